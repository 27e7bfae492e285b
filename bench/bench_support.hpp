// What the benchmarks share: statistics, the process's CPU time, and the loopback item page
// whose click handler stamps its own clock into the POST it sends.
#pragma once

#include "base/parallel.hpp"
#include "support/web/loopback_http_server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace lotmark::bench {

// Load from other work on the machine: one spinning thread per CPU the process may use from start() until
// stop() (or destruction).
class BusyThreads {
public:
    BusyThreads() = default;
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;
    ~BusyThreads() { stop(); }

    void start() {
        if (!threads_.empty()) return;
        running_ = true;
        const unsigned cores = parallel::usableCpus();
        for (unsigned i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t spin = 0;
                while (running_.load(std::memory_order_relaxed)) spin = spin + 1;
            });
    }
    void stop() {
        running_ = false;
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    std::atomic<bool> running_{false};
    std::vector<std::thread> threads_;
};

// Linear interpolation between the closest ranks; `p` from 0 (the minimum) to 1 (the maximum).
inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const double rank = p * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const auto high = static_cast<std::size_t>(std::ceil(rank));
    return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

struct Figures {
    double median;
    double p99;
};
// The nearest-rank median and 99th percentile.
inline Figures figures(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// The milliseconds `step` takes on the steady clock.
template <typename Step>
double timedMilliseconds(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// User and system time of the whole process so far.
inline double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

namespace dispatch {

inline constexpr const char* item = "123456789012";
inline constexpr const char* itemURL = "http://127.0.0.1:18752/itm/123456789012";

// The click handler writes the page's clock into the form, so the POST carries it.
inline constexpr const char* page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Review and confirm your bid</title></head><body>"
    "<h1>Review your bid</h1><form method=\"post\" action=\"/bid\">"
    "<input type=\"hidden\" name=\"clicked\" id=\"clicked\" value=\"\">"
    "<button type=\"submit\" id=\"confirm\">Confirm bid</button></form><script>"
    "document.getElementById('confirm').addEventListener('click', () => {"
    " document.getElementById('clicked').value = performance.now().toFixed(3); });</script></body></html>";

struct Post {
    std::uint64_t arrivedAwake = 0;
    double clickedPerformance = NAN;
};
// Every POST to /bid so far, in arrival order.
inline std::vector<Post> posts;

// The server's answer; a POST to /bid records its arrival and the page clock it carries.
inline testing::LoopbackHttpServer::Response serve(const testing::LoopbackHttpServer::Request& request) {
    if (request.method == "POST" && request.path == "/bid") {
        Post post{request.arrivedAwakeNanoseconds, NAN};
        const auto at = request.body.find("clicked=");
        if (at != std::string::npos) post.clickedPerformance = std::atof(request.body.c_str() + at + 8);
        posts.push_back(post);
        return {200, "<p>Bid received</p>"};
    }
    if (request.path == "/itm/123456789012") return {200, page};
    return {404, "missing"};
}

}  // namespace dispatch
}  // namespace lotmark::bench
