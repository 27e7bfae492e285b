#pragma once

#include "base/uuid.hpp"

#include <optional>
#include <string_view>

namespace lotmark::platform {

// The kernel's identifier of this boot, read once per process. It survives suspend
// and changes on restart. Absent when it cannot be read or parsed.
std::optional<Uuid> bootSessionId();

// The parse applied to the raw file content: at most 64 bytes, cut at a NUL,
// surrounding whitespace (the kernel's trailing newline) trimmed.
std::optional<Uuid> parseBootId(std::string_view raw);

}  // namespace lotmark::platform
