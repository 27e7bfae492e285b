#include "coordinator/live_executor.hpp"

#include "coordinator/prototype.hpp"
#include "coordinator/record_timings.hpp"

#include "coordinator/run_once.hpp"

#include <algorithm>

namespace lotmark {

// Silent: every give-up leaves everything as it was, and only a confirmed reading taken
// before the deadline for a record still armed is kept.
void LiveExecutor::calibrate(const AuctionRecord& record, ContinuousInstant deadline, std::function<void()> done) {
    auto finished = std::make_shared<RunOnce>(std::move(done));
    if (owner_.busyID()) return finished->run();
    if (!(owner_.clock().continuousNow() < deadline)) return finished->run();
    const auto current = owner_.record(record.id);
    if (!current || current->state != RecordState::armed) return finished->run();
    if (!record.live()) return finished->run();
    const auto& tabs = owner_.observationTabs();
    const auto found = std::find_if(tabs.begin(), tabs.end(),
                                    [&](const std::shared_ptr<ObservationTab>& tab) { return tab->id == record.tab; });
    if (found == tabs.end()) return finished->run();
    std::shared_ptr<ObservationTab> tab = *found;

    auto reading = std::make_shared<std::optional<NativeFinalClick::ClockReference>>();
    // The executor lives exactly as long as its coordinator.
    std::weak_ptr<Prototype> weak = owner_.weak_from_this();
    const Uuid id = record.id;
    try {
        NativeFinalClick::verifyPrepared(
            *record.live(), *tab, owner_.clock(),
            [reading](const NativeFinalClick::ClockReference& taken) { *reading = taken; }, {},
            [this, weak, id, deadline, reading, finished](NativeFinalClick::Verification verification) {
                auto self = weak.lock();
                const bool confirmed =
                    std::holds_alternative<bool>(verification) && std::get<bool>(verification) && reading->has_value();
                if (self && confirmed && self->clock().continuousNow() < deadline) {
                    const auto again = self->record(id);
                    LiveTiming* timing = timings_.find(id);
                    if (again && again->state == RecordState::armed && timing) timing->dispatchClock = **reading;
                }
                finished->run();
            });
    } catch (...) {
        // A page check that cannot start is one more give-up.
        finished->run();
    }
}

}  // namespace lotmark
