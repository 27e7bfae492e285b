#pragma once

#include "base/parallel.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lotmark::testing {

// CPU load of the process's own making, on and off: one spinning thread per CPU the process may use, all
// paused and resumed together every `period`, so that the main loop and the web
// processes are starved at changing moments. Stops when destroyed.
class IntermittentLoad {
public:
    explicit IntermittentLoad(std::chrono::milliseconds period = std::chrono::milliseconds(40)) {
        const unsigned cores = parallel::usableCpus();
        for (unsigned i = 0; i < cores; ++i) {
            busy_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                    if (!on_.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
        switcher_ = std::thread([this, period] {
            while (!stop_.load()) {
                std::this_thread::sleep_for(period);
                on_.store(!on_.load());
            }
        });
    }
    ~IntermittentLoad() {
        stop_.store(true);
        switcher_.join();
        for (auto& thread : busy_) thread.join();
    }
    IntermittentLoad(const IntermittentLoad&) = delete;
    IntermittentLoad& operator=(const IntermittentLoad&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> on_{true};
    std::vector<std::thread> busy_;
    std::thread switcher_;
};

}  // namespace lotmark::testing
