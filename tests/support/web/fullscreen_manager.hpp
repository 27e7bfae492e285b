#pragma once

#include <memory>

namespace lotmark::testing {

// What a window manager does for full screen, on a display that has none (the tests' Xvfb): it
// answers the toolkit's requests to enter or leave full screen (_NET_WM_STATE client messages)
// by setting the window's state, as a manager does, so that the window and its pages see full
// screen begin and end. It serves requests from the main loop while it lives.
class FullscreenManager {
public:
    FullscreenManager();
    ~FullscreenManager();
    FullscreenManager(const FullscreenManager&) = delete;
    FullscreenManager& operator=(const FullscreenManager&) = delete;

    // False when the display could not be opened.
    explicit operator bool() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lotmark::testing
