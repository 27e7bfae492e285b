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

void Prototype::log(const std::string& event, json::Json fields) {
    json::Json entry = fields.is_object() ? std::move(fields) : json::Json::object();
    entry[attempt_events::nameKey] = event;
    entry["wall"] = clock().wallNow().epochSeconds();
    entry["appActive"] = applicationActive();
    entry["appHidden"] = applicationHidden();
    audit::sanitize(entry);

    try {
        auditLog_.append(entry, audit::serializeEvent(entry));
    } catch (const std::exception& error) {
        // Not reached after sanitize(); an event that cannot be written is not kept.
        setNotice(std::string("Audit log storage failed: ") + error.what());
    }
    if (eventObserver_) eventObserver_(entry);
    auditWriter_->flush();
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
