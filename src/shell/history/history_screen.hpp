#pragma once

#include "base/uuid.hpp"
#include "shell/history/history_model.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <functional>
#include <map>
#include <memory>

namespace lotmark {

class Prototype;
class ProductViewState;

// One finished live auction in History: its bar, item, outcome, maximum, deadline and, where the
// owner may record the result, "Won" and "Outbid".
class HistoryRecordRow : public Gtk::Box {
public:
    explicit HistoryRecordRow(std::function<void(AuctionResult result, const AuctionRecord&)> setOutcome);
    void update(const HistoryModel::RecordRow& row);

    Gtk::Label& outcome() { return outcome_; }
    Gtk::Button& won() { return won_; }
    Gtk::Button& outbid() { return outbid_; }

private:
    std::function<void(AuctionResult, const AuctionRecord&)> setOutcome_;
    std::optional<AuctionRecord> record_;
    Gtk::Box bar_;
    std::string barClass_;
    Gtk::Label item_;
    Gtk::Label outcome_;
    Gtk::Label maximum_;
    Gtk::Label deadline_;
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button won_;
    Gtk::Button outbid_;
};

// One preparation the owner cancelled before authorizing it, with its remove button.
class HistoryPreviewRow : public Gtk::Box {
public:
    explicit HistoryPreviewRow(std::function<void(const AuctionPreview&)> remove);
    void update(const HistoryModel::PreviewRow& row);

    Gtk::Button& remove() { return remove_; }

private:
    std::function<void(const AuctionPreview&)> removePreview_;
    std::optional<AuctionPreview> preview_;
    Gtk::Label item_;
    Gtk::Label date_;
    Gtk::Button remove_;
};

// The History destination: header, filter bar, error line and the list of finished auctions and
// cancelled preparations, derived anew from the coordinator at every refresh. Rows are keyed by
// record id and preview id and updated in place.
class HistoryScreen : public Gtk::Box {
public:
    HistoryScreen(Prototype& coordinator, ProductViewState& state, std::function<void()> add);

    void refresh();

    Gtk::Button& clearHistory() { return clear_; }
    Gtk::Button& newAuction() { return newAuction_; }
    Gtk::ToggleButton& chip(HistoryFilter filter);
    Gtk::Label& errorLine() { return error_; }
    Gtk::Widget& emptyState() { return empty_; }
    HistoryRecordRow* recordRow(const Uuid& id) const;
    HistoryPreviewRow* previewRow(const std::string& id) const;
    // The rows in the list, top to bottom.
    std::vector<Gtk::Widget*> shownRows() const;

private:
    void setHistoryOutcome(AuctionResult result, const AuctionRecord& record);
    void removePreview(const AuctionPreview& preview);

    Prototype& coordinator_;
    ProductViewState& state_;
    Gtk::Button clear_;
    Gtk::Button newAuction_;
    std::array<Gtk::ToggleButton*, 5> chips_{};
    Gtk::Label error_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box list_{Gtk::Orientation::VERTICAL, 7};
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 8};
    std::map<Uuid, std::unique_ptr<HistoryRecordRow>> records_;
    std::map<std::string, std::unique_ptr<HistoryPreviewRow>> previews_;
    Coalescer refresh_;
    viewSupport::ScopedConnection modelChanged_;
    viewSupport::ScopedConnection stateChanged_;
};

}  // namespace lotmark
