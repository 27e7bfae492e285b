#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace lotmark::platform {

// No absolute folder to keep the application's state in.
struct DataDirectoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the application keeps its state: <base>/com.corvanta.lotmark-next-dev/Quorvel4Queue,
// with <base> $XDG_DATA_HOME when absolute, else <home>/.local/share with <home> an absolute
// $HOME, else the password database's absolute home of the process's user. The folder must
// never depend on where the process starts, or two launches would open two ledgers, each
// under its own lock; without an absolute base it throws DataDirectoryError.
// Nothing is created here; the ledger creates the folders it needs.
std::filesystem::path dataDirectory();

// The home folder of the process's user in the password database, if it has an entry.
std::optional<std::string> passwordDatabaseHome();

// The same rule over an environment lookup and a password-database lookup, for tests.
using Environment = std::function<std::optional<std::string>(const char* name)>;
using HomeLookup = std::function<std::optional<std::string>()>;
std::filesystem::path dataDirectory(const Environment& environment,
                                    const HomeLookup& homeLookup = passwordDatabaseHome);

}  // namespace lotmark::platform
