#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lotmark::platform {

// Will-sleep and did-wake from logind. The monitor subscribes to the manager's
// PrepareForSleep signal and holds a "delay" sleep inhibitor, so a suspend waits until
// the will-sleep handler has said it is done; a new inhibitor is taken after every wake.
// Everything is asynchronous on the default main context. Without a bus or logind the
// monitor does nothing and reports nothing.
class SleepMonitor {
public:
    struct Handlers {
        // Runs on PrepareForSleep(true). The inhibitor is closed once `done` is called
        // (or when the monitor goes away), so suspend proceeds only after the handler.
        std::function<void(std::function<void()> done)> willSleep;
        // Runs on PrepareForSleep(false).
        std::function<void()> didWake;
    };
    using Factory = std::function<std::unique_ptr<SleepMonitor>(Handlers handlers)>;

    // On the system bus.
    static std::unique_ptr<SleepMonitor> system(Handlers handlers);
    // On the bus at `address` (tests run a private bus with a fake logind).
    static std::unique_ptr<SleepMonitor> onBus(const std::string& address, Handlers handlers);

    ~SleepMonitor();
    SleepMonitor(const SleepMonitor&) = delete;
    SleepMonitor& operator=(const SleepMonitor&) = delete;

    // Whether a delay inhibitor's descriptor is held now.
    bool holdsDelay() const;

    static constexpr const char* inhibitWho = "Lotmark";
    static constexpr const char* inhibitWhy = "Lotmark stops pending auctions before sleep.";

    struct State;

private:
    explicit SleepMonitor(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace lotmark::platform
