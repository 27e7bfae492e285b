#pragma once

#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"
#include "ui/width_bin.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>

namespace lotmark {

class Prototype;
class UpdateDiscovery;

// The Settings destination: the bid limit and what is in use, the timing and safety details,
// the coordinator's notice, and the application card with the update check and the links.
// Built on every visit, so the details start collapsed each time.
class SettingsPage : public Gtk::ScrolledWindow {
public:
    static constexpr int maximumColumnWidth = 760;
    static constexpr int bidLimitWidth = 82;

    explicit SettingsPage(Prototype& coordinator);
    ~SettingsPage() override;

    void refresh();

    Gtk::Entry& bidLimit() { return bidLimit_; }
    Gtk::Button& save() { return save_; }
    Gtk::Label& amounts() { return amounts_; }
    Gtk::Label& notice() { return notice_; }
    Gtk::Expander& details() { return details_; }
    Gtk::Button& updateButton() { return update_; }
    Gtk::Label& versionLine() { return version_; }
    Gtk::Label& updateMessage() { return message_; }

private:
    void open(const std::string& address);

    Prototype& coordinator_;
    UpdateDiscovery& updateDiscovery_;
    Gtk::Box column_{Gtk::Orientation::VERTICAL, 17};
    std::unique_ptr<WidthBin> bin_;
    Gtk::Entry bidLimit_;
    Gtk::Button save_;
    Gtk::Label amounts_;
    Gtk::Expander details_;
    Gtk::Label notice_;
    Gtk::Label version_;
    Gtk::Button update_;
    Gtk::Box updateRows_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label headline_;
    Gtk::Button download_;
    std::string downloadAddress_;
    Gtk::Label message_;
    Coalescer refresh_;
    viewSupport::ScopedConnection modelChanged_;
    viewSupport::ScopedConnection updateChanged_;
};

}  // namespace lotmark
