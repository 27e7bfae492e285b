#pragma once

#include "shell/auctions/live_exposure_review_model.hpp"
#include "shell/auctions/workspace_model.hpp"
#include "shell/main_view/product_view_state.hpp"

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lotmark {

class Prototype;
class CompactPreparationView;
class LiveSummaryView;

// One row of the workspace list: the whole card is the row button; preview rows and armed
// record rows carry an actions menu whose one item names the row's id.
class WorkspaceRow : public Gtk::Box {
public:
    // `tap` runs on the row button; `action` with the row's key on the menu item.
    WorkspaceRow(std::function<void()> tap, std::function<void(const std::string& key)> action);
    void update(const WorkspaceModel::Row& row);
    const WorkspaceModel::Row& row() const { return row_; }
    Gtk::Button& button() { return button_; }
    Gtk::MenuButton& menu() { return menu_; }

private:
    WorkspaceModel::Row row_;
    Gtk::Button button_;
    Gtk::Label item_;
    Gtk::Label tag_;
    Gtk::Label detail_;
    Gtk::Box menuColumn_{Gtk::Orientation::VERTICAL, 0};
    Gtk::MenuButton menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gio::SimpleAction> act_;
    std::string tagClass_;
    bool built_ = false;
};

// The Auctions screen's workspace column: the list (empty state, preview rows, slot-record rows,
// the Outstanding exposure section), the detail pane of the selection and the bid-limit footer.
// Rows and exposure slots are keyed and updated in place at every refresh.
class AuctionWorkspace : public Gtk::Box {
public:
    static constexpr int detailMaximumHeight = 400;

    // Drawn by the first refresh() of the screen that holds it.
    AuctionWorkspace(Prototype& coordinator, ProductViewState& state, std::function<void()> add);
    ~AuctionWorkspace() override;

    void refresh();

    // Test and later-round access.
    const std::vector<WorkspaceRow*>& rows() const { return order_; }
    WorkspaceRow* row(const std::string& key) const;
    // The slot of one exposure record, by the record's id; null when it is not listed.
    Gtk::Box* exposureSlot(const std::string& recordID) const;
    CompactPreparationView* preparation() const { return preparation_.get(); }
    LiveSummaryView* liveSummary() const { return summary_; }
    Gtk::Widget& emptyState() { return empty_; }
    Gtk::Label& footerAmount() { return footerAmount_; }
    int refreshCount() const { return refreshes_; }

private:
    void refreshRows(const std::vector<AuctionRecord>& live);
    void refreshExposure(const std::vector<AuctionRecord>& held);
    void refreshDetail(const std::vector<AuctionRecord>& live);
    void tap(const std::string& key);
    void act(const std::string& key);
    void dropPreparation();

    Prototype& coordinator_;
    ProductViewState& state_;

    Gtk::ScrolledWindow list_;
    Gtk::Box listBox_{Gtk::Orientation::VERTICAL, 7};
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 11};
    Gtk::Box rowsBox_{Gtk::Orientation::VERTICAL, 7};
    std::map<std::string, WorkspaceRow*> rowsByKey_;
    std::vector<WorkspaceRow*> order_;
    Gtk::Box exposure_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Box exposureSlots_{Gtk::Orientation::VERTICAL, 8};
    std::map<std::string, Gtk::Box*> exposureByID_;
    LiveExposureReviewModel reviews_;

    Gtk::Box detailDivider_;
    Gtk::ScrolledWindow previewDetail_;
    // Owned here and dropped before their widgets are disposed, so the card's own teardown runs
    // on a live widget.
    std::unique_ptr<Gtk::Box> preparationPadding_;
    std::unique_ptr<CompactPreparationView> preparation_;
    std::string preparationItem_;
    Gtk::Box liveDetail_{Gtk::Orientation::VERTICAL, 0};
    LiveSummaryView* summary_ = nullptr;

    Gtk::Label footerAmount_;
    int refreshes_ = 0;
};

}  // namespace lotmark
