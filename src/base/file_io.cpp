#include "base/file_io.hpp"

#include "base/uuid.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <system_error>

namespace lotmark::fileio {

namespace {

std::mutex faultMutex;
std::shared_ptr<WriteFault> faultHook;

int injected(WriteStep step, const std::filesystem::path& target) {
    std::shared_ptr<WriteFault> hook;
    {
        std::lock_guard lock(faultMutex);
        hook = faultHook;
    }
    return hook && *hook ? (*hook)(step, target) : 0;
}

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

int retryingClose(int fd) {
    // close() must not be retried on EINTR on Linux: the descriptor is already gone.
    return ::close(fd);
}

}  // namespace

void setWriteFaultForTesting(WriteFault fault) {
    std::lock_guard lock(faultMutex);
    faultHook = fault ? std::make_shared<WriteFault>(std::move(fault)) : nullptr;
}

void atomicWrite(const std::filesystem::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::filesystem::path temporary = folder / ("." + target.filename().string() + "." + Uuid::random().string() + ".tmp");

    int fd = -1;
    auto abandon = [&](int error, const char* what) {
        if (fd >= 0) retryingClose(fd);
        ::unlink(temporary.c_str());
        fail(error, std::string(what) + " " + target.string());
    };

    if (int e = injected(WriteStep::open, target)) fail(e, "cannot create a file beside " + target.string());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                options.mode ? *options.mode : 0666);
    if (fd < 0) fail(errno, "cannot create a file beside " + target.string());
    if (options.mode && ::fchmod(fd, *options.mode) != 0) abandon(errno, "cannot set the mode of");

    if (int e = injected(WriteStep::write, target)) abandon(e, "cannot write");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot write");
        }
        written += static_cast<std::size_t>(n);
    }

    if (options.durable) {
        if (int e = injected(WriteStep::sync, target)) abandon(e, "cannot sync");
        if (::fsync(fd) != 0) abandon(errno, "cannot sync");
    }
    if (int e = injected(WriteStep::close, target)) abandon(e, "cannot close");
    const int closed = retryingClose(fd);
    fd = -1;
    if (closed != 0) abandon(errno, "cannot close");

    if (int e = injected(WriteStep::rename, target)) abandon(e, "cannot replace");
    if (::rename(temporary.c_str(), target.c_str()) != 0) abandon(errno, "cannot replace");

    if (options.durable) {
        // The rename is only durable once the folder entry is; until then a crash can
        // bring back the older file the caller was told had been replaced.
        if (int e = injected(WriteStep::syncFolder, target)) fail(e, "cannot sync the folder of " + target.string());
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) fail(errno, "cannot sync the folder of " + target.string());
        const int synced = ::fsync(dir);
        const int error = errno;
        retryingClose(dir);
        if (synced != 0) fail(error, "cannot sync the folder of " + target.string());
    }
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(errno, "cannot open " + path.string());
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail(error, "cannot read " + path.string());
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

void createDirectories(const std::filesystem::path& path, mode_t mode) {
    std::filesystem::path current;
    for (const auto& component : path) {
        current /= component;
        if (component == "/" || component.empty()) continue;
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "not a folder: " + current.string());
            continue;
        }
        if (errno != ENOENT) fail(errno, "cannot inspect " + current.string());
        if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) fail(errno, "cannot create " + current.string());
        // mkdir applies the umask; the mode asked for is the mode wanted.
        if (::chmod(current.c_str(), mode) != 0) fail(errno, "cannot set the mode of " + current.string());
    }
}

}  // namespace lotmark::fileio
