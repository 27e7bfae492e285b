/*
 * Translates a grant's execution window from seconds since synchronization into the page's own
 * millisecond clock. The page is read at some moment between sending and receiving, so its zero is
 * known only as an interval, which a second reading can narrow. The constructor takes the stricter
 * end of that interval for each limit and throws when no instant is left. latenessBounds goes the
 * other way, from a page time to a range of lateness.
 */
#include "rules/live_browser_window.hpp"

#include <algorithm>
#include <cmath>

namespace lotmark {

namespace {

// When the page clock read 0, as seconds since synchronization; each bound widened by 1 ms.
ClosedInterval<double> origin(const LiveBrowserWindow::Reading& reading) {
    const double performance = reading.performanceMilliseconds;
    if (!std::isfinite(performance) || performance < 0) throw LiveAdmissionError::clock();
    if (!std::isfinite(reading.sentElapsed) || !std::isfinite(reading.receivedElapsed))
        throw LiveAdmissionError::clock();
    if (reading.sentElapsed > reading.receivedElapsed) throw LiveAdmissionError::clock();
    // Sending gives the lower bound and receiving the upper: a reading of 5000 ms sent at 10.0 s
    // and received at 10.2 s puts the zero between 4.999 and 5.201 s.
    return {(reading.sentElapsed - performance / 1000.0) - 0.001,
            (reading.receivedElapsed - performance / 1000.0) + 0.001};
}

}  // namespace

LiveBrowserWindow::LiveBrowserWindow(const LiveAuthorization& grant, double performanceMilliseconds, double sentElapsed,
                                     double receivedElapsed, const std::optional<Reading>& reference,
                                     std::optional<double> dispatchElapsed) {
    // T is the target and L the expiry, on the same scale as the elapsed arguments.
    const double T = grant.target - grant.synchronizedAt;
    const double L = grant.expires - grant.synchronizedAt;

    // Comparisons are written as "not (allowed)" so that NaN refuses.
    if (!dispatchElapsed) {
        // With no dispatch instant, the reading itself must have been sent at the target or later.
        // With one, the reading may precede the target and the dispatch has to meet the limits.
        if (!(sentElapsed >= T)) throw LiveAdmissionError::targetNotReached();
    } else {
        const double d = *dispatchElapsed;
        if (!std::isfinite(d) || !(d >= T)) throw LiveAdmissionError::targetNotReached();
        if (!(d <= L)) throw LiveAdmissionError::targetExpired();
        if (!reference) throw LiveAdmissionError::clock();
        // The reading that goes with a dispatch is at most 1.25 s old at the target and
        // was answered by the dispatch instant.
        if (!(sentElapsed >= T - 1.25) || !(receivedElapsed <= d)) throw LiveAdmissionError::clock();
    }
    if (!(receivedElapsed <= L)) throw LiveAdmissionError::targetExpired();

    ClosedInterval<double> bounds = origin({performanceMilliseconds, sentElapsed, receivedElapsed});
    if (reference) {
        const ClosedInterval<double> earlier = origin(*reference);
        // Both intervals contain the same zero, so it lies in their overlap: 4.999 to 5.201 and
        // 5.050 to 5.300 leave 5.050 to 5.201.
        bounds.lowerBound = std::max(bounds.lowerBound, earlier.lowerBound);
        bounds.upperBound = std::min(bounds.upperBound, earlier.upperBound);
        // The two readings disagree by more than the allowance.
        if (bounds.lowerBound > bounds.upperBound) throw LiveAdmissionError::clock();
    }

    // The lowest origin sets the earliest time and the highest the latest, so the window holds
    // wherever the zero really lies. With T = 60, L = 60.25 and an origin of 4.999 to 5.201, the
    // page may act from 55002 to 55048 ms.
    const double earliest = (T - bounds.lowerBound) * 1000.0 + 1.0;
    const double latest = (L - bounds.upperBound) * 1000.0 - 1.0;
    if (!(earliest <= latest)) throw LiveAdmissionError::targetExpired();

    earliestMilliseconds = earliest;
    latestMilliseconds = latest;
    originLower = bounds.lowerBound;
    originUpper = bounds.upperBound;
    targetElapsed = T;
}

std::optional<ClosedInterval<double>> LiveBrowserWindow::latenessBounds(double pageMilliseconds) const {
    const double x = pageMilliseconds;
    // NaN needs the isfinite test, since both range comparisons are false for it and would let it
    // through.
    if (!std::isfinite(x) || x < earliestMilliseconds || x > latestMilliseconds) return std::nullopt;
    // Continuing those numbers, a page time of 55010 ms means a lateness between 0.008 and 0.212
    // s.
    return ClosedInterval<double>{((x / 1000.0 + originLower) - targetElapsed) - 0.001,
                                  ((x / 1000.0 + originUpper) - targetElapsed) + 0.001};
}

}  // namespace lotmark
