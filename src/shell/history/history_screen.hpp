#pragma once

#include "base/uuid.hpp"
#include "ledger/queue_records.hpp"
#include "shell/history/history_model.hpp"
#include "ui/coalescer.hpp"
#include "ui/view_support.hpp"

#include <giomm/liststore.h>
#include <glibmm/extraclassinit.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace lotmark {

class Prototype;
class ProductViewState;

// One finished live auction in History: its bar, item, outcome, maximum, deadline and, where the
// owner may record the result, "Won" and "Outbid". The recorded one is pressed and selected,
// and its name says so ("Won, recorded"): a toggle reads as a plain push button to a screen
// reader, which speaks no state for it. Each tells it the row's item.
class HistoryRecordRow : public Gtk::Box {
public:
    explicit HistoryRecordRow(std::function<void(AuctionResult result, const AuctionRecord&)> setOutcome);
    void update(const HistoryModel::RecordRow& row);

    Gtk::Label& item() { return item_; }
    Gtk::Label& outcome() { return outcome_; }
    Gtk::Label& maximum() { return maximum_; }
    Gtk::Label& deadline() { return deadline_; }
    Gtk::Widget& bar() { return bar_; }
    Gtk::Box& buttons() { return buttons_; }
    Gtk::ToggleButton& won() { return won_; }
    Gtk::ToggleButton& outbid() { return outbid_; }

private:
    void showSelection();

    std::function<void(AuctionResult, const AuctionRecord&)> setOutcome_;
    std::optional<AuctionRecord> record_;
    bool wonSelected_ = false;
    bool outbidSelected_ = false;
    Gtk::Box bar_;
    std::string barClass_;
    Gtk::Label item_;
    Gtk::Label outcome_;
    Gtk::Label maximum_;
    Gtk::Label deadline_;
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::ToggleButton won_;
    Gtk::ToggleButton outbid_;
};

// One preparation the owner cancelled before authorizing it, with its remove button.
class HistoryPreviewRow : public Gtk::Box {
public:
    explicit HistoryPreviewRow(std::function<void(const AuctionPreview&)> remove);
    void update(const HistoryModel::PreviewRow& row);

    Gtk::Label& item() { return item_; }
    Gtk::Label& date() { return date_; }
    Gtk::Button& remove() { return remove_; }

private:
    std::function<void(const AuctionPreview&)> removePreview_;
    std::optional<AuctionPreview> preview_;
    Gtk::Label item_;
    Gtk::Label date_;
    Gtk::Button remove_;
};

// One row of the listing as the list model holds it, a record's or a cancelled preview's. A
// record's row that changed is written into its item, which takes a new serial, and the row
// widget showing it is bound again: the list model is not touched, since any change to it
// makes GTK restyle and measure every row widget it has built.
class HistoryItem : public Glib::Object {
public:
    static Glib::RefPtr<HistoryItem> create(HistoryModel::RecordRow row);
    static Glib::RefPtr<HistoryItem> create(HistoryModel::PreviewRow row);

    const std::optional<HistoryModel::RecordRow>& record() const { return record_; }
    const std::optional<HistoryModel::PreviewRow>& preview() const { return preview_; }
    void replace(HistoryModel::RecordRow row);
    // Unique to this item and what it holds, for the process's life.
    std::uint64_t serial() const { return serial_; }

private:
    HistoryItem();

    std::uint64_t serial_ = 0;
    std::optional<HistoryModel::RecordRow> record_;
    std::optional<HistoryModel::PreviewRow> preview_;
};

// The list of History's rows, walked as one stop of the window's Tab chain: the arrow keys, Page
// Up, Page Down, Home and End move from row to row; Tab from a row reaches its buttons and then
// leaves the list, as Shift+Tab from the row does backwards.
class HistoryList : public Glib::ExtraClassInit, public Gtk::ListView {
public:
    HistoryList();
};

// The History destination: header, filter bar, error line and the list of finished auctions and
// cancelled preparations. The rows live in a recycling list over the listing, so only the rows
// near the view have widgets; a refresh replaces only the items whose rows changed. It re-reads
// alone the records that the ledger's changes (whoever made them) and the log's events named
// since the listing; a change the ledger cannot name, a new filter or new previews walk the
// listing again. Hidden, the screen does not refresh until it is shown again.
class HistoryScreen : public Gtk::Box {
public:
    HistoryScreen(Prototype& coordinator, ProductViewState& state, std::function<void()> add);
    ~HistoryScreen() override;

    void refresh();

    Gtk::Button& clearHistory() { return clear_; }
    Gtk::Button& newAuction() { return newAuction_; }
    Gtk::Button& chip(HistoryFilter filter);
    Gtk::Label& errorLine() { return error_; }
    Gtk::Widget& emptyState() { return empty_; }
    // The row widget a listed record or preview is bound to; null when it is not listed or has no
    // widget (far from the view).
    HistoryRecordRow* recordRow(const Uuid& id) const;
    HistoryPreviewRow* previewRow(const std::string& id) const;
    // The rows that have widgets, top to bottom.
    std::vector<Gtk::Widget*> shownRows() const;
    // The listed items, top to bottom.
    const std::vector<Glib::RefPtr<HistoryItem>>& items() const { return items_; }
    // How many times the list bound an item to a row widget that showed another.
    int bindCount() const { return binds_; }
    // How many records were re-read alone, and how many times the whole listing was walked.
    int rereadCount() const { return rereads_; }
    int walkCount() const { return walks_; }
    // How many items the list holds.
    unsigned itemCount() const;
    // The list, whose model is what it shows.
    Gtk::ListView& list() { return list_; }

private:
    class Slot;

    void setHistoryOutcome(AuctionResult result, const AuctionRecord& record);
    void removePreview(const AuctionPreview& preview);
    // Writes `row` into the listed item and binds the row widget showing it again, if any.
    void replaceRow(const Glib::RefPtr<HistoryItem>& item, HistoryModel::RecordRow row);
    // Names the list row around `slot` for what it shows.
    void nameRow(Slot& slot, const HistoryItem& item);
    // Puts `next` in the list model, replacing only the run of items that differs.
    void replaceItems(std::vector<Glib::RefPtr<HistoryItem>> next);
    // The one way the listed items change: `added` takes the place of `removed` items from
    // `position`, in the list model, `items_` and the maps by id alike.
    void spliceItems(std::size_t position, std::size_t removed, std::vector<Glib::RefPtr<HistoryItem>> added);
    // Walks every listed record, keeping the items whose rows are unchanged.
    void relist(HistoryFilter filter);
    // Re-reads the records the ledger's changes since the listing touched (`touched`, each with
    // a position to look first) and those the log's facts grew for (`grown`), each once; false
    // when there are too many to take one by one.
    bool relistRecords(const std::vector<QueueRecords::Touched>& touched, std::span<const Uuid> grown,
                       HistoryFilter filter);
    // The rows a re-reading takes out of the listing and puts in, spliced once they are all known.
    struct Moves {
        struct Join {
            Glib::RefPtr<HistoryItem> item;
            // The listed record it goes after (none: first), its own index in the ledger, and
            // the position in the list it takes once that is known.
            std::optional<Uuid> after;
            std::size_t ledgerIndex = 0;
            std::size_t position = 0;
        };
        std::vector<Glib::RefPtr<HistoryItem>> leaving;
        std::vector<Join> joining;
    };
    // Re-reads one record: its item is replaced in place, or it leaves the listing or joins it
    // in ledger order (into `moves`). `changed` says the ledger changed it (it may join the
    // listing whatever the filter); otherwise only its events grew.
    void relistRecord(const Uuid& id, std::optional<std::size_t> at, bool changed, HistoryFilter filter,
                      Moves& moves);

    Prototype& coordinator_;
    ProductViewState& state_;
    Gtk::Button clear_;
    Gtk::Button newAuction_;
    std::array<Gtk::Button*, 5> chips_{};
    Gtk::Label error_;
    Gtk::Box empty_{Gtk::Orientation::VERTICAL, 8};
    Gtk::ScrolledWindow scroller_;
    Glib::RefPtr<Gio::ListStore<HistoryItem>> store_;
    Glib::RefPtr<Gtk::SignalListItemFactory> factory_;
    HistoryList list_;
    // The listed items in model order, and by record id and preview id.
    std::vector<Glib::RefPtr<HistoryItem>> items_;
    std::unordered_map<Uuid, Glib::RefPtr<HistoryItem>> records_;
    std::map<std::string, Glib::RefPtr<HistoryItem>> previews_;
    // The row widget each item with one is bound to.
    std::unordered_map<const HistoryItem*, Slot*> bound_;
    int binds_ = 0;
    int rereads_ = 0;
    int walks_ = 0;
    bool stale_ = false;
    // What the listing was made from: the filter, the ledger's revision, how far the log's
    // facts had grown and the saved previews.
    std::optional<HistoryFilter> shownFilter_;
    std::uint64_t listedRevision_ = 0;
    std::size_t listedFacts_ = 0;
    std::vector<AuctionPreview> listedPreviews_;
    // The ledger's revision "Clear History" was last enabled or disabled for.
    std::optional<std::uint64_t> clearableAt_;
    // The list's accessible name as last set.
    std::string named_;
    Coalescer refresh_;
    viewSupport::ScopedConnection modelChanged_;
    viewSupport::ScopedConnection stateChanged_;
};

}  // namespace lotmark
