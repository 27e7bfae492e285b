/*
 * Delivers a yes or no answer at most once through state shared by a reply's copies, and creates
 * views through the configuration's network session.
 */
#include "browser/web_view.hpp"

#include <stdexcept>

namespace lotmark::web {

struct Reply::State {
    std::function<void(bool)> answer;
    bool fallback = false;
    bool done = false;

    void give(bool value) {
        if (done) return;
        done = true;
        // The callback is moved out after done is set, so a call that re-enters finds the reply
        // already answered.
        auto answerNow = std::move(answer);
        answer = nullptr;
        if (answerNow) answerNow(value);
    }
    // When the last copy goes unanswered, the fallback is given, so a dropped reply still answers.
    ~State() { give(fallback); }
};

Reply::Reply(std::function<void(bool)> answer, bool fallback) : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    state_->fallback = fallback;
}

void Reply::operator()(bool value) const {
    if (state_) state_->give(value);
}

bool Reply::answered() const { return !state_ || state_->done; }

std::unique_ptr<WebView> createView(const WebViewConfiguration& configuration) {
    if (!configuration.session) throw std::invalid_argument("a web view needs a network session");
    return configuration.session->createView(configuration);
}

}  // namespace lotmark::web
