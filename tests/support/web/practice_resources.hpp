#pragma once

#include <filesystem>
#include <string>

namespace lotmark::practice_test {

// A copy of the shipped resources in a temporary folder, which FixtureResources reads
// instead for the copy's life, so a test can alter one file.
class PracticeResources {
public:
    PracticeResources();
    ~PracticeResources();
    PracticeResources(const PracticeResources&) = delete;
    PracticeResources& operator=(const PracticeResources&) = delete;

    std::filesystem::path file(const std::string& name) const;
    // Appends one byte to the file; `restore` puts the shipped bytes back.
    void alter(const std::string& name);
    void restore(const std::string& name);

    static std::string read(const std::filesystem::path& path);

private:
    std::filesystem::path root_;
};

}  // namespace lotmark::practice_test
