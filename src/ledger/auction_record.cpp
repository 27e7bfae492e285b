#include "ledger/auction_record.hpp"
#include "ledger/queue_snapshot.hpp"

#include <array>
#include <utility>

namespace lotmark {

namespace {

constexpr std::array<std::string_view, 7> terminalStates = {"executed", "settled",     "rejected", "cancelled",
                                                            "expired",  "interrupted", "invalid"};

}  // namespace

AuctionRecord::AuctionRecord(Uuid id, std::string item, Uuid tab, std::string url, std::string document,
                             std::string control, std::int64_t cents, std::optional<std::int64_t> pageGeneration)
    : id(id),
      item(std::move(item)),
      tab(tab),
      url(std::move(url)),
      document(std::move(document)),
      control(std::move(control)),
      pageGeneration(pageGeneration),
      cents(cents) {}

bool AuctionRecord::isTerminalState(std::string_view state) {
    for (auto terminal : terminalStates)
        if (state == terminal) return true;
    return false;
}

bool AuctionRecord::isPendingState(std::string_view state) {
    return state == "armed" || state == "claimed" || state == "attempting" || state == "attempted";
}

bool AuctionRecord::occupiesActiveCapacity() const {
    if (isTerminal()) return false;
    if (state == "unknown" || state == "accepted") return !consumed;
    return true;
}

json::OrderedJson AuctionRecord::toJson() const {
    json::Writer w;
    w.put("id", id)
        .put("item", item)
        .put("tab", tab)
        .put("url", url)
        .put("document", document)
        .put("control", control)
        .putOptional("pageGeneration", pageGeneration)
        .put("cents", cents)
        .put("state", state)
        .putOptional("authorization", authorization)
        .putOptional("hours", hours)
        .putOptional("minutes", minutes)
        .putOptional("seconds", seconds)
        .put("secondsSpecified", secondsSpecified)
        .putOptional("synchronizedAt", synchronizedAt)
        .putOptional("deadline", deadline)
        .put("consumed", consumed)
        .put("reservation", reservation)
        .put("outcome", outcome);
    if (live_) w.put("live", live_->toJson());
    w.putOptional("invokedAt", invokedAt_)
        .putOptional("acknowledgementReferences", acknowledgementReferences_)
        .putOptional("acknowledgedAt", acknowledgedAt_)
        .putOptional("acknowledgementConflict", acknowledgementConflict_)
        .putOptional("acknowledgementMethod", acknowledgementMethod_)
        .putOptional("marketplaceResult", marketplaceResult_)
        .putOptional("winningCents", winningCents_)
        .putOptional("manualHistoryOutcome", manualHistoryOutcome_)
        .putOptional("historyClearedAt", historyClearedAt_);
    return w.take();
}

AuctionRecord AuctionRecord::fromJson(const json::Json& object) {
    const json::Reader r(object);
    AuctionRecord record(r.uuid("id"), r.string("item"), r.uuid("tab"), r.string("url"), r.string("document"),
                         r.string("control"), r.integer("cents"), r.optionalInteger("pageGeneration"));
    record.state = r.string("state");
    record.authorization = r.optionalUuid("authorization");
    record.hours = r.optionalInteger("hours");
    record.minutes = r.optionalInteger("minutes");
    record.seconds = r.optionalInteger("seconds");
    record.secondsSpecified = r.boolean("secondsSpecified");
    record.synchronizedAt = r.optionalDate("synchronizedAt");
    record.deadline = r.optionalDate("deadline");
    record.consumed = r.boolean("consumed");
    record.reservation = r.integer("reservation");
    record.outcome = r.string("outcome");
    if (const json::Json* live = r.optionalObject("live")) record.live_ = LiveAuthorization::fromJson(*live);
    record.invokedAt_ = r.optionalDate("invokedAt");
    if (r.has("acknowledgementReferences")) record.acknowledgementReferences_ = r.stringArray("acknowledgementReferences");
    record.acknowledgedAt_ = r.optionalDate("acknowledgedAt");
    record.acknowledgementConflict_ = r.optionalBoolean("acknowledgementConflict");
    record.acknowledgementMethod_ = r.optionalString("acknowledgementMethod");
    record.marketplaceResult_ = r.optionalString("marketplaceResult");
    record.winningCents_ = r.optionalInteger("winningCents");
    record.manualHistoryOutcome_ = r.optionalString("manualHistoryOutcome");
    record.historyClearedAt_ = r.optionalDate("historyClearedAt");
    return record;
}

std::int64_t QueueSnapshot::reserved() const {
    std::int64_t total = 0;
    for (const auto& record : records) total += record.reservation;
    return total;
}

json::OrderedJson QueueSnapshot::toJson() const {
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& record : records) list.push_back(record.toJson());
    json::Writer w;
    w.put("capCents", capCents).put("records", std::move(list));
    return w.take();
}

QueueSnapshot QueueSnapshot::fromJson(const json::Json& document) {
    const json::Reader r(document);
    QueueSnapshot snapshot;
    snapshot.capCents = r.integer("capCents");
    for (const auto& element : r.array("records")) snapshot.records.push_back(AuctionRecord::fromJson(element));
    return snapshot;
}

QueueSnapshot QueueSnapshot::decode(std::string_view text) { return fromJson(json::parse(text)); }

}  // namespace lotmark
