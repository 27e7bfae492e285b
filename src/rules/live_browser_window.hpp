#pragma once

#include "base/closed_interval.hpp"
#include "rules/live_authorization.hpp"

#include <optional>

namespace lotmark {

// An authorization's target and expiry translated onto the page's own clock
// (performance.now() milliseconds), so the page script can refuse to act too early or
// too late, and a page-reported moment translated back into lateness.
//
// Application instants are seconds since the grant's synchronizedAt on the monotonic
// clock. A reading brackets the page's clock value between the moment its request was
// sent and the moment the answer arrived.
struct LiveBrowserWindow {
    struct Reading {
        double performanceMilliseconds;
        double sentElapsed;
        double receivedElapsed;
    };

    double earliestMilliseconds;
    double latestMilliseconds;
    double originLower;
    double originUpper;
    double targetElapsed;

    // Throws LiveAdmissionError: targetNotReached, targetExpired or clock.
    LiveBrowserWindow(const LiveAuthorization& grant, double performanceMilliseconds, double sentElapsed,
                      double receivedElapsed, const std::optional<Reading>& reference,
                      std::optional<double> dispatchElapsed);

    // The lateness of page-clock moment `pageMilliseconds` against the target, in seconds
    // (negative before it); nothing when the moment is not finite or outside the window.
    std::optional<ClosedInterval<double>> latenessBounds(double pageMilliseconds) const;
};

}  // namespace lotmark
