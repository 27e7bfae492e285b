#pragma once

#include <memory>
#include <string>

namespace lotmark::platform {

// Keeps the desktop from idling into sleep (and asks before logging out) while held.
// `begin` and `end` only record the wanted state; the implementation reconciles towards
// it without ever blocking the caller.
class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    virtual void begin(const std::string& reason) = 0;
    virtual void end() = 0;

    // The desktop portal's Inhibit on the session bus (idle and logout, never suspend),
    // with a 5-second timeout per call. Without a session bus or portal: nothing.
    static std::shared_ptr<IdleInhibitor> portal();
    // Same, on the bus at `address` (tests).
    static std::shared_ptr<IdleInhibitor> portalOnBus(const std::string& address);
    // Holds nothing.
    static std::shared_ptr<IdleInhibitor> none();

    // The portal's Inhibit flags: logout (1) and idle (8).
    static constexpr unsigned portalFlags = 1 | 8;
};

}  // namespace lotmark::platform
