#include "platform/data_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lotmark::platform {

std::filesystem::path dataDirectory(const Environment& environment) {
    std::filesystem::path base;
    if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else {
        std::string home;
        if (auto h = environment("HOME"); h && !h->empty()) {
            home = *h;
        } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
            home = entry->pw_dir;
        }
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "com.corvanta.lotmark-next-dev" / "Quorvel4Queue";
}

std::filesystem::path dataDirectory() {
    return dataDirectory([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace lotmark::platform
