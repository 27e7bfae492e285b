#include "coordinator/audit_log.hpp"
#include "coordinator/prototype.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "browser/attempt_events.hpp"

#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <algorithm>
#include <new>

namespace lotmark {

Prototype::Preread Prototype::Preread::read(const std::filesystem::path& directory) {
    Preread early;
    early.queue = QueueLedger::preread(directory / "queue.json");
    try {
        early.events = audit::readLogFile(directory / eventsFileName);
    } catch (const std::exception&) {
        // The opening reads it again and says why.
    }
    return early;
}

void Prototype::loadEvents(std::optional<audit::ReadLog> early) {
    const auto file = directory_ / eventsFileName;
    // What was read ahead stands only for the bytes the file holds now, under the lock.
    if (!early || !fileio::holdsExactly(file, early->text.view())) {
        early.reset();
        early = audit::readLogFile(file);
    }
    if (early) {
        // Keeping what was read takes a little more; memory that runs out there ends the
        // reading as it would have ended inside it.
        const std::uint64_t size = early->text.view().size();
        bool outOfMemory = false;
        try {
            auditLog_.adopt(std::move(*early));
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        if (outOfMemory) fileio::refuseForMemory(file, size);
    }
    startAuditWriter();
}

void Prototype::startAuditWriter() {
    std::weak_ptr<Prototype> weak = weak_from_this();
    auditWriter_ = std::make_unique<audit::Writer>(
        directory_ / eventsFileName, auditLog_.texts(), [weak](const std::string& description) {
            platform::postToMain([weak, description] {
                if (auto self = weak.lock()) self->setNotice("Audit log storage failed: " + description);
            });
        });
    // Quiets begin on the continuous clock, which the writer reads only through the main thread.
    const Clock* clock = environment_.clock;
    auditWriter_->setCoordinatorClock(
        [clock] { return static_cast<double>(clock->continuousNow().nanoseconds) / 1e9; });
}

void Prototype::log(std::string event, json::Json fields) {
    const json::DismantleOnExit dismantled(fields);
    Unlogged unlogged(std::move(event), clock().wallNow().epochSeconds(), applicationActive(), applicationHidden());
    unlogged.entry = std::move(fields);
    logUnlogged(std::move(unlogged));
}

void Prototype::logWritten(std::string event, json::OrderedJson fields) {
    const json::DismantleOnExit dismantled(fields);
    Unlogged unlogged(std::move(event), clock().wallNow().epochSeconds(), applicationActive(), applicationHidden());
    unlogged.written = std::move(fields);
    logUnlogged(std::move(unlogged));
}

void Prototype::logUnlogged(Unlogged event) {
    try {
        unlogged_.push_back(std::move(event));  // within its room
    } catch (const std::bad_alloc&) {
        // Only when the room could not be taken again after memory ran out before.
        try {
            setNotice(memorySentence);
        } catch (const std::bad_alloc&) {
        }
        return;
    }
    appendUnlogged();
    auditWriter_->flush();
}

void Prototype::appendUnlogged() {
    // Each step can be made again where memory ran out, so an event kept is appended whole.
    const auto complete = [&](Unlogged& event) {
        if (!event.written.is_null()) {
            json::Json converted = json::unordered(event.written);
            json::dismantle(event.entry);
            event.entry = std::move(converted);
            json::dismantle(event.written);
            event.written = nullptr;
        }
        if (!event.entry.is_object()) {
            json::dismantle(event.entry);
            event.entry = json::Json::object();
        }
        event.entry[attempt_events::nameKey] = event.name;
        event.entry["wall"] = event.wall;
        event.entry["appActive"] = event.active;
        event.entry["appHidden"] = event.hidden;
        audit::sanitize(event.entry);
        auditLog_.append(event.entry, audit::serializeEvent(event.entry));
    };
    while (!unlogged_.empty()) {
        Unlogged& event = unlogged_.front();
        try {
            complete(event);
        } catch (const std::bad_alloc&) {
            try {
                setNotice(memorySentence);
            } catch (const std::bad_alloc&) {
            }
            break;
        } catch (const std::exception& error) {
            // Not reached after sanitize(); an event that cannot be written is not kept.
            setNotice(std::string("Audit log storage failed: ") + error.what());
            unlogged_.erase(unlogged_.begin());
            continue;
        }
        if (eventObserver_) eventObserver_(event.entry);
        unlogged_.erase(unlogged_.begin());
    }
    if (unlogged_.size() == unlogged_.capacity()) {
        try {
            unlogged_.reserve(std::max<std::size_t>(4, 2 * unlogged_.capacity()));
        } catch (const std::bad_alloc&) {
            // Taken again at the next event.
        }
    }
}

void Prototype::flushAudit() { auditWriter_->flush(); }

// Twice the writer's own measure of a rewrite: one begun just before the quiet has ended
// within the lead even when the disk is slower than for the last one, and the last second
// lies between it and the claim besides.
double Prototype::auditQuietLead() const { return 2.0 * auditWriter_->rewriteSeconds(); }


bool Prototype::applicationActive() const {
    if (!environment_.application) return false;
    GList* windows = gtk_application_get_windows(environment_.application->gobj());
    for (GList* item = windows; item; item = item->next)
        if (gtk_window_is_active(GTK_WINDOW(item->data))) return true;
    return false;
}

// Hidden: no window shown, or every shown window minimized.
bool Prototype::applicationHidden() const {
    if (!environment_.application) return false;
    GList* windows = gtk_application_get_windows(environment_.application->gobj());
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (!gtk_widget_get_visible(widget)) continue;
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
        if (surface && GDK_IS_TOPLEVEL(surface) &&
            (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED))
            continue;
        return false;
    }
    return true;
}

}  // namespace lotmark
