#pragma once

#include "base/file_io.hpp"

#include <stdexcept>
#include <utility>

namespace lotmark::testing {

// The write-fault hook, installed for the guard's lifetime: it is cleared however the
// test ends, so a failed ASSERT or a throw cannot leave it failing later cases' writes.
// Hold it in a std::optional to install it later or clear it early. One at a time: a
// second guard while one is alive throws, since either one's end would clear both.
class ScopedWriteFault {
public:
    [[nodiscard]] explicit ScopedWriteFault(fileio::WriteFault fault) {
        if (installed()) throw std::logic_error("a write fault is already installed");
        fileio::setWriteFaultForTesting(std::move(fault));
        installed() = true;
    }
    ~ScopedWriteFault() {
        fileio::setWriteFaultForTesting(nullptr);
        installed() = false;
    }
    ScopedWriteFault(const ScopedWriteFault&) = delete;
    ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

private:
    static bool& installed() {
        static bool value = false;
        return value;
    }
};

}  // namespace lotmark::testing
