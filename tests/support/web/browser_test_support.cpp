/*
 * Creates a uniquely named temporary folder for an object's lifetime and deletes its whole tree
 * afterwards.
 */
#include "support/web/browser_test_support.hpp"

#include <stdexcept>

namespace lotmark::testing {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lotmark-browser-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code, remove_all reports a failed deletion here instead of throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lotmark::testing
