#pragma once

#include "ledger/queue_snapshot.hpp"

#include <string_view>

namespace lotmark {

// Whether the application may stop now: it asks the owner first while any ledger record is in a
// state that acts only from a running process. One question at a time.
class QuitGuard {
public:
    static constexpr std::string_view message = "Auctions are still active";
    static constexpr std::string_view informativeText =
        "Lotmark cannot execute while closed. Quitting cannot undo any bid already submitted. "
        "Unexecuted authorizations will not automatically resume after a restart.";
    static constexpr std::string_view keepRunningButton = "Keep Running";
    static constexpr std::string_view quitButton = "Quit Lotmark";

    // A pending state: armed, claimed, attempted or attempting.
    static bool isActiveState(RecordState state);
    static bool hasActiveRecord(const QueueSnapshot& snapshot);

    enum class Request {
        quitNow,       // nothing to confirm
        ask,           // show the alert; its answer goes to answer()
        alreadyAsking  // an alert is already up; nothing more happens
    };
    // `snapshot` is null when start-up created no coordinator.
    Request request(const QueueSnapshot* snapshot);

    enum class Answer { keepRunning, quit, dismissed };
    // Ends the question; true only for "Quit Lotmark". Escape, the window manager's close and a
    // destroyed dialog keep the application running.
    bool answer(Answer answer);

    bool asking() const { return asking_; }

private:
    bool asking_ = false;
};

}  // namespace lotmark
