#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <system_error>

using namespace lotmark;
namespace fs = std::filesystem;

namespace {

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lotmark-fileio-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fileio::setWriteFaultForTesting(nullptr);
        fs::remove_all(dir);
    }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
    fs::path dir;
};

}  // namespace

TEST_F(FileIo, WritesWholeFileWithTheAskedMode) {
    const fs::path target = dir / "queue.json";
    fileio::atomicWrite(target, "first", {.mode = 0600});
    EXPECT_EQ(fileio::readFileIfPresent(target), "first");
    EXPECT_EQ(modeOf(target), 0600u);
    fileio::atomicWrite(target, std::string(200000, 'x'), {.mode = 0640});
    EXPECT_EQ(fileio::readFileIfPresent(target)->size(), 200000u);
    EXPECT_EQ(modeOf(target), 0640u);
    const mode_t old = ::umask(022);
    fileio::atomicWrite(dir / "plain.json", "{}", {.mode = std::nullopt, .durable = false});
    ::umask(old);
    EXPECT_EQ(modeOf(dir / "plain.json"), 0644u);
    EXPECT_EQ(entries(), 2u);  // no temporary file left behind
}

TEST_F(FileIo, AFailedStepLeavesTheOldFileAndNoTemporary) {
    const fs::path target = dir / "queue.json";
    fileio::atomicWrite(target, "old");
    for (auto step : {fileio::WriteStep::open, fileio::WriteStep::write, fileio::WriteStep::sync,
                      fileio::WriteStep::close, fileio::WriteStep::rename}) {
        fileio::setWriteFaultForTesting([step](fileio::WriteStep s, const fs::path&) { return s == step ? EIO : 0; });
        try {
            fileio::atomicWrite(target, "new");
            ADD_FAILURE() << "step " << static_cast<int>(step) << " did not fail";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EIO);
        }
        EXPECT_EQ(fileio::readFileIfPresent(target), "old") << static_cast<int>(step);
        EXPECT_EQ(entries(), 1u) << static_cast<int>(step);
    }
    // A failure after the rename still reports failure: the caller must not proceed as if durable.
    fileio::setWriteFaultForTesting([](fileio::WriteStep s, const fs::path&) { return s == fileio::WriteStep::syncFolder ? EIO : 0; });
    EXPECT_THROW(fileio::atomicWrite(target, "new"), std::system_error);
}

TEST_F(FileIo, RenameOntoAFolderFailsEvenForRoot) {
    fs::create_directories(dir / "queue.json" / "occupied");
    EXPECT_THROW(fileio::atomicWrite(dir / "queue.json", "x"), std::system_error);
    EXPECT_TRUE(fs::is_directory(dir / "queue.json"));
}

TEST_F(FileIo, OnlyAMissingFileIsAbsent) {
    EXPECT_EQ(fileio::readFileIfPresent(dir / "missing.json"), std::nullopt);
    std::ofstream(dir / "empty.json").close();
    EXPECT_EQ(fileio::readFileIfPresent(dir / "empty.json"), "");
    fs::create_directories(dir / "folder.json");
    EXPECT_THROW(fileio::readFileIfPresent(dir / "folder.json"), std::system_error);  // EISDIR
    std::ofstream(dir / "file").close();
    EXPECT_THROW(fileio::readFileIfPresent(dir / "file" / "below"), std::system_error);  // ENOTDIR
}

TEST_F(FileIo, CreatesMissingFoldersWithTheModeAndLeavesExistingOnes) {
    fs::create_directories(dir / "existing");
    fs::permissions(dir / "existing", fs::perms(0755));
    const mode_t old = ::umask(077);
    fileio::createDirectories(dir / "existing" / "a" / "b", 0700);
    ::umask(old);
    EXPECT_EQ(modeOf(dir / "existing"), 0755u);
    EXPECT_EQ(modeOf(dir / "existing" / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "existing" / "a" / "b"), 0700u);
    fileio::createDirectories(dir / "existing" / "a" / "b", 0700);  // again: nothing to do
    std::ofstream(dir / "plainfile").close();
    EXPECT_THROW(fileio::createDirectories(dir / "plainfile" / "x", 0700), std::system_error);
}
