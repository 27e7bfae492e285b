/*
 * Gives a test its own writable copy of the resource folder and points FixtureResources at it
 * between construction and destruction. The override is one process-wide setting, so two of these
 * objects alive together would replace each other's folder. Alterations touch the copy alone;
 * restoring reads from the source tree again.
 */
#include "support/web/practice_resources.hpp"

#include "base/uuid.hpp"
#include "browser/fixture_resources.hpp"

#include <fstream>
#include <sstream>

namespace lotmark::practice_test {

namespace fs = std::filesystem;

namespace {
fs::path shipped() { return fs::path(LOTMARK_SOURCE_DIR) / "resources"; }

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
}  // namespace

PracticeResources::PracticeResources() {
    // The random name keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("lotmark-practice-" + Uuid::random().string());
    fs::create_directories(root_);
    fs::copy(shipped(), root_ / "Resources", fs::copy_options::recursive);
    FixtureResources::setBundleForTesting(root_);
}

PracticeResources::~PracticeResources() {
    // The override goes first, so FixtureResources is not left pointing at a deleted folder.
    FixtureResources::setBundleForTesting(std::nullopt);
    // With an error code remove_all reports failure instead of throwing, which would end the
    // process from a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

fs::path PracticeResources::file(const std::string& name) const { return root_ / "Resources" / name; }

// The read finishes before write truncates the file, because arguments are evaluated before the
// call.
void PracticeResources::alter(const std::string& name) { write(file(name), read(file(name)) + " "); }

void PracticeResources::restore(const std::string& name) { write(file(name), read(shipped() / name)); }

std::string PracticeResources::read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace lotmark::practice_test
