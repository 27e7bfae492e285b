#pragma once

#include <exception>
#include <string_view>

namespace lotmark {

// The refusals of live admission and execution. Each one's text is a finished sentence
// that callers show unchanged.
class LiveAdmissionError : public std::exception {
public:
    enum class Kind {
        releaseReview,
        ownerAuthorization,
        preparedContext,
        exposure,
        officialClose,
        target,
        clock,
        state,
        targetNotReached,
        targetExpired,
    };

    explicit LiveAdmissionError(Kind kind) : kind_(kind) {}

    static LiveAdmissionError releaseReview() { return LiveAdmissionError(Kind::releaseReview); }
    static LiveAdmissionError ownerAuthorization() { return LiveAdmissionError(Kind::ownerAuthorization); }
    static LiveAdmissionError preparedContext() { return LiveAdmissionError(Kind::preparedContext); }
    static LiveAdmissionError exposure() { return LiveAdmissionError(Kind::exposure); }
    static LiveAdmissionError officialClose() { return LiveAdmissionError(Kind::officialClose); }
    static LiveAdmissionError target() { return LiveAdmissionError(Kind::target); }
    static LiveAdmissionError clock() { return LiveAdmissionError(Kind::clock); }
    static LiveAdmissionError state() { return LiveAdmissionError(Kind::state); }
    static LiveAdmissionError targetNotReached() { return LiveAdmissionError(Kind::targetNotReached); }
    static LiveAdmissionError targetExpired() { return LiveAdmissionError(Kind::targetExpired); }

    Kind kind() const { return kind_; }
    // The sentence shown to the owner.
    std::string_view sentence() const;
    // The case's name ("state", "targetExpired"), for the audit log.
    std::string_view caseName() const;
    const char* what() const noexcept override;

    bool operator==(const LiveAdmissionError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace lotmark
