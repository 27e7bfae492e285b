#include "coordinator/audit_log.hpp"
#include "coordinator/prototype.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "browser/attempt_events.hpp"

#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <algorithm>

namespace lotmark {

Prototype::Preread Prototype::Preread::read(const std::filesystem::path& directory) {
    Preread early;
    early.queue = QueueLedger::preread(directory / "queue.json");
    try {
        if (auto text = fileio::readBytesIfPresent(directory / eventsFileName, audit::maximumFileSize))
            early.events = audit::readLog(std::move(*text));
    } catch (const std::exception&) {
        // The opening reads it again and says why.
    }
    return early;
}

void Prototype::loadEvents(std::optional<audit::ReadLog> early) {
    const auto file = directory_ / eventsFileName;
    // What was read ahead stands only for the bytes the file holds now, under the lock.
    if (early && fileio::holdsExactly(file, early->text.view())) {
        auditLog_.adopt(std::move(*early));
        startAuditWriter();
        return;
    }
    early.reset();
    auto text = fileio::readBytesIfPresent(file, audit::maximumFileSize);
    if (text) {
        try {
            auditLog_.load(std::move(*text));
        } catch (const json::DecodeError& error) {
            throw json::FileDecodeError(file.string(), error);
        } catch (const SafetyError& refusal) {
            throw refusal.inFile(file.string());
        }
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
    if (!dispatch_.buffersAudit()) auditWriter_->flush();
}

void Prototype::flushAudit() {
    auditWriter_->release();
    auditWriter_->flush();
}

void Prototype::quietAudit(ContinuousInstant until) {
    if (!environment_.sleep) return;  // nothing would end a quiet that no execution follows
    auditWriter_->hold();
    const std::uint64_t span = ++auditQuietSpan_;
    std::weak_ptr<Prototype> weak = weak_from_this();
    auditQuietTimer_ = environment_.sleep(std::max(until - clock().continuousNow(), 0.0), [weak, span] {
        auto self = weak.lock();
        // A live execution under way ends the quiet itself.
        if (self && span == self->auditQuietSpan_ && !self->dispatch_.buffersAudit()) self->endAuditQuiet();
    });
}

void Prototype::endAuditQuiet() {
    ++auditQuietSpan_;
    auditQuietTimer_.cancel();
    auditWriter_->release();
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
