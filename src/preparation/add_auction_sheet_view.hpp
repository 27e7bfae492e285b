#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "preparation/add_auction_sheet.hpp"
#include "ui/brand_text_field.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

namespace lotmark {

// A radio-style row of the tab list: a plain button filling the width with the radio glyph
// and its title; a selected row carries the accessible SELECTED state.
class SheetChoice : public Gtk::Button {
public:
    SheetChoice(std::string title, bool selected, std::function<void()> action);
    void setTitle(const std::string& title);
    void setSelected(bool selected);
    bool selected() const { return selected_; }

private:
    Gtk::Box content_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image* glyph_ = nullptr;
    Gtk::Label* title_ = nullptr;
    bool selected_ = false;
    std::string shownTitle_;
};

// The add-auction sheet: a modal window transient for its presenter, 440 wide, not
// resizable, over a new AddAuctionSheet each time it opens. Cancel, Escape, the window's own
// close and a successful submission all close it; however it closes (the presenter destroying
// it included), `closed` runs exactly once. `closed` runs inside the sheet's own handlers and
// must not destroy the sheet there.
class AddAuctionSheetView : public Gtk::Window {
public:
    static constexpr int width = 440;

    AddAuctionSheetView(Prototype& model, std::optional<std::string> reconnect, std::function<void()> closed);
    ~AddAuctionSheetView() override;

    // Builds the sheet and shows it over `parent` (when given).
    static std::unique_ptr<AddAuctionSheetView> present(Gtk::Window* parent, Prototype& model,
                                                        std::optional<std::string> reconnect,
                                                        std::function<void()> closed);

    AddAuctionSheet& sheet() { return *sheet_; }
    // Hides the sheet and runs the presenter's callback.
    void dismiss();
    bool dismissed() const { return dismissed_; }

private:
    void build();
    void redraw();
    void syncRows();
    void followTabs();

    Prototype& coordinator_;
    std::unique_ptr<AddAuctionSheet> sheet_;
    std::shared_ptr<std::function<void()>> closed_;
    bool dismissed_ = false;

    Gtk::Box frame_{Gtk::Orientation::VERTICAL, 14};
    Gtk::Label* title_ = nullptr;
    Gtk::Box hint_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::ScrolledWindow list_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 8};
    std::map<std::pair<int, Uuid>, SheetChoice*> rowWidgets_;
    std::vector<SheetChoice*> rowOrder_;

    Gtk::Box itemRow_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label* itemText_ = nullptr;
    Gtk::Box fallbackBox_{Gtk::Orientation::VERTICAL, 8};
    BrandTextField fallback_{AddAuctionSheet::fallbackPrompt};
    Gtk::CheckButton confirmed_{AddAuctionSheet::confirmationLabel};
    Gtk::Label* practiceText_ = nullptr;
    Gtk::Label* noItemText_ = nullptr;
    Gtk::Label* error_ = nullptr;
    Gtk::Button cancel_{"Cancel"};
    Gtk::Button primary_;

    std::vector<viewSupport::ScopedConnection> tabConnections_;
    std::vector<Uuid> followed_;
    viewSupport::ScopedConnection modelChanged_;
    viewSupport::ScopedConnection sheetChanged_;
    Coalescer redraw_{*this, [this] { redraw(); }};
};

}  // namespace lotmark
