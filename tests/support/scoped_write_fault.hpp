#pragma once

#include "base/file_io.hpp"

#include <stdexcept>
#include <utility>

namespace lotmark::testing {

// A file seam's test hook, installed for the guard's lifetime: it is cleared however the
// test ends, so a failed ASSERT or a throw cannot leave it acting on later cases' files.
// Hold it in a std::optional to install it later or clear it early. One per hook at a
// time: a second guard while one is alive throws, since either one's end would clear both.
template <typename Hook, void (*install)(Hook)>
class ScopedFileHook {
public:
    [[nodiscard]] explicit ScopedFileHook(Hook hook) {
        if (installed()) throw std::logic_error("this file hook is already installed");
        install(std::move(hook));
        installed() = true;
    }
    ~ScopedFileHook() {
        install(nullptr);
        installed() = false;
    }
    ScopedFileHook(const ScopedFileHook&) = delete;
    ScopedFileHook& operator=(const ScopedFileHook&) = delete;

private:
    static bool& installed() {
        static bool value = false;
        return value;
    }
};

// Fails the chosen steps of the durable writes.
using ScopedWriteFault = ScopedFileHook<fileio::WriteFault, fileio::setWriteFaultForTesting>;
// What the memory bound takes the system to have available.
using ScopedAvailableMemory = ScopedFileHook<fileio::AvailableMemory, fileio::setAvailableMemoryForTesting>;
// Sees each change the file functions made.
using ScopedFileOperationObserver =
    ScopedFileHook<fileio::FileOperationObserver, fileio::setFileOperationObserverForTesting>;

}  // namespace lotmark::testing
