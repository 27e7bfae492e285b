#pragma once

#include "platform/main_loop.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace lotmark {

// An executor's watchdogs: each wakes once after its time, and only destroying its owner
// cancels it. Without a sleep seam none starts.
class Watchdogs {
public:
    using Sleep = std::function<platform::Timer(double seconds, std::function<void()> wake)>;

    explicit Watchdogs(Sleep sleep) : sleep_(std::move(sleep)) {}

    void start(double seconds, std::function<void()> wake) {
        if (!sleep_) return;
        std::erase_if(pending_, [](const platform::Timer& timer) { return !timer.active(); });
        pending_.push_back(sleep_(seconds, std::move(wake)));
    }

private:
    Sleep sleep_;
    std::vector<platform::Timer> pending_;
};

}  // namespace lotmark
