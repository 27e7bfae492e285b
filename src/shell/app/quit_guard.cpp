/*
 * Decides from a queue snapshot whether quitting needs a question, with one flag that request()
 * sets and answer() clears, so a second request during an open question changes nothing.
 */
#include "shell/app/quit_guard.hpp"

namespace lotmark {

bool QuitGuard::isActiveState(RecordState state) { return AuctionRecord::isPendingState(state); }

bool QuitGuard::hasActiveRecord(const QueueSnapshot& snapshot) {
    for (const auto& record : snapshot.records) {
        if (isActiveState(record.state)) return true;
    }
    return false;
}

QuitGuard::Request QuitGuard::request(const QueueSnapshot* snapshot) {
    if (asking_) return Request::alreadyAsking;
    if (!snapshot || !hasActiveRecord(*snapshot)) return Request::quitNow;
    asking_ = true;
    return Request::ask;
}

bool QuitGuard::answer(Answer answer) {
    asking_ = false;
    return answer == Answer::quit;
}

}  // namespace lotmark
