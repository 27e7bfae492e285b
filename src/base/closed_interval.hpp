#pragma once

namespace lotmark {

// A closed interval [lowerBound, upperBound]. Unlike a range type that cannot be built
// inverted, this one can; an inverted interval contains nothing.
template <typename T>
struct ClosedInterval {
    T lowerBound;
    T upperBound;

    bool contains(const T& value) const { return lowerBound <= value && value <= upperBound; }

    bool operator==(const ClosedInterval&) const = default;
};

}  // namespace lotmark
