#include "coordinator/audit_log.hpp"
#include "coordinator/prototype.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"

#include <gtk/gtk.h>

namespace lotmark {

namespace {
// Renamed into place without fsync: logging must never make the tick wait for the disk.
fileio::AtomicWriteOptions fastWrite() {
    fileio::AtomicWriteOptions options;
    options.durable = false;
    return options;
}
}  // namespace

void Prototype::loadEvents() {
    const auto path = directory_ / eventsFileName;
    const auto text = fileio::readFileIfPresent(path);
    if (!text) return;
    events_ = audit::parseLog(*text);
    eventTexts_.reserve(events_.size());
    for (const auto& event : events_) eventTexts_.push_back(audit::serializeEvent(event));
}

void Prototype::log(const std::string& event, json::Json fields) {
    json::Json entry = fields.is_object() ? std::move(fields) : json::Json::object();
    entry["event"] = event;
    entry["wall"] = clock().wallNow().epochSeconds();
    entry["appActive"] = applicationActive();
    entry["appHidden"] = applicationHidden();
    audit::sanitize(entry);

    eventTexts_.push_back(audit::serializeEvent(entry));
    events_.push_back(std::move(entry));
    auditPending_ = true;
    if (eventObserver_) eventObserver_(events_.back());
    if (!bufferingLiveAudit_) flushAudit();
}

void Prototype::flushAudit() {
    try {
        audit::joinLog(eventTexts_, auditBuffer_);
        fileio::atomicWrite(directory_ / eventsFileName, auditBuffer_, fastWrite());
        auditPending_ = false;
    } catch (const std::exception& error) {
        setNotice(std::string("Audit log storage failed: ") + error.what());
    }
}

void Prototype::finalFlush() {
    if (!auditPending_) return;
    try {
        fileio::atomicWrite(directory_ / eventsFileName, audit::joinLog(eventTexts_), fastWrite());
    } catch (const std::exception&) {
        // Nobody is left to tell; the events were in memory only.
    }
}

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
