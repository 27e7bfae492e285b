#pragma once

#include <memory>

namespace lotmark {

// Tells deferred work (an idle callback, a reply, a timer) whether what it would touch still
// exists. The owner is a member of the object the work belongs to; the work captures a
// `Watch`, which holds nothing alive and reads false once the owner has ended or renewed.
// Watches may be copied and dropped on any thread; asking and ending belong to the owner's.
class Liveness {
public:
    class Watch {
    public:
        Watch() = default;
        bool alive() const { return !token_.expired(); }
        explicit operator bool() const { return alive(); }

    private:
        friend class Liveness;
        explicit Watch(const std::shared_ptr<const char>& token) : token_(token) {}
        std::weak_ptr<const char> token_;
    };

    Liveness() = default;
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Watch watch() const { return Watch(token_); }

    // Ends every watch handed out so far; watches taken afterwards are alive. For work of which
    // only the newest request may act.
    void renew() { token_ = std::make_shared<const char>(); }

    // Ends every watch for good, before the owner's own destruction has begun to undo anything.
    void end() { token_.reset(); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>();
};

}  // namespace lotmark
