#pragma once

namespace lotmark {

// Initialises libsodium once per process; throws std::runtime_error if it cannot.
// Call before any libsodium primitive.
void ensureSodium();

}  // namespace lotmark
