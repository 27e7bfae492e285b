/*
 * Takes a clock reference for an armed live record by having the page check run on the record's
 * tab, and keeps it in dispatchClocks_ under the record's id. The early checks run done at once
 * and start nothing; otherwise the check's callback looks at the deadline and the record again
 * before it stores. The early exits, the callback and the catch all end in done, which is told
 * nothing of the outcome.
 */
#include "coordinator/prototype.hpp"

#include "coordinator/run_once.hpp"

#include <algorithm>

namespace lotmark {

// Silent: every give-up leaves everything as it was, and only a confirmed reading taken
// before the deadline for a record still armed is kept.
void Prototype::calibrateDispatchClock(const AuctionRecord& record, ContinuousInstant deadline,
                                       std::function<void()> done) {
    auto finished = std::make_shared<RunOnce>(std::move(done));
    if (busyID_) return finished->run();
    if (!(clock().continuousNow() < deadline)) return finished->run();
    // The record handed in may be older than the queue, so its state is looked up anew by id.
    const auto current = this->record(record.id);
    if (!current || current->state != RecordState::armed) return finished->run();
    if (!record.live()) return finished->run();
    const auto found = std::find_if(observationTabs_.begin(), observationTabs_.end(),
                                    [&](const std::shared_ptr<ObservationTab>& tab) { return tab->id == record.tab; });
    if (found == observationTabs_.end()) return finished->run();
    std::shared_ptr<ObservationTab> tab = *found;

    // Shared by the two callbacks: the first fills it, the second reads it, and it stays empty
    // when no reading was taken.
    auto reading = std::make_shared<std::optional<NativeFinalClick::ClockReference>>();
    std::weak_ptr<Prototype> weak = weak_from_this();
    const Uuid id = record.id;
    try {
        NativeFinalClick::verifyPrepared(
            *record.live(), *tab, [reading](const NativeFinalClick::ClockReference& taken) { *reading = taken; }, {},
            [weak, id, deadline, reading, finished](NativeFinalClick::Verification verification) {
                auto self = weak.lock();
                const bool confirmed =
                    std::holds_alternative<bool>(verification) && std::get<bool>(verification) && reading->has_value();
                if (self && confirmed && self->clock().continuousNow() < deadline) {
                    const auto again = self->record(id);
                    if (again && again->state == RecordState::armed)
                        self->dispatchClocks_.insert_or_assign(id, **reading);
                }
                finished->run();
            });
    } catch (...) {
        finished->run();
    }
}

}  // namespace lotmark
