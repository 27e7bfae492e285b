/*
 * Implements the Clock interface by forwarding to the platform's free clock and boot-session
 * functions.
 */
#include "platform/system_clock.hpp"

#include "platform/boot_session.hpp"
#include "platform/clocks.hpp"

namespace lotmark::platform {

// The platform:: qualifier is needed: a plain wallNow() would find this member and call itself
// without end.
Date SystemClock::wallNow() const { return platform::wallNow(); }
std::uint64_t SystemClock::continuousNanoseconds() const { return platform::continuousNanoseconds(); }
std::uint64_t SystemClock::awakeNanoseconds() const { return platform::awakeNanoseconds(); }
std::optional<Uuid> SystemClock::bootSession() const { return bootSessionId(); }

const SystemClock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace lotmark::platform
