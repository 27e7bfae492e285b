#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lotmark::platform {

// Where the application keeps its state:
// $XDG_DATA_HOME (when absolute, else ~/.local/share) /com.corvanta.lotmark-next-dev/Quorvel4Queue.
// Nothing is created here; the ledger creates the folders it needs.
std::filesystem::path dataDirectory();

// The same rule over an environment lookup, for tests.
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::filesystem::path dataDirectory(const Environment& environment);

}  // namespace lotmark::platform
