/*
 * Initialises libsodium through a function-local static, so concurrent first callers wait for one
 * attempt.
 */
#include "base/sodium.hpp"

#include <sodium.h>

#include <stdexcept>

namespace lotmark {

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace lotmark
