#include "ledger/auction_record.hpp"
#include "ledger/queue_snapshot.hpp"

#include <array>
#include <initializer_list>
#include <utility>

namespace lotmark {

namespace {

using enum RecordState;

// Every state with its stored name, in declaration order.
constexpr std::array<std::pair<RecordState, std::string_view>, 14> stateNames = {{
    {ready, "ready"},
    {armed, "armed"},
    {claimed, "claimed"},
    {attempting, "attempting"},
    {attempted, "attempted"},
    {executed, "executed"},
    {settled, "settled"},
    {rejected, "rejected"},
    {cancelled, "cancelled"},
    {expired, "expired"},
    {interrupted, "interrupted"},
    {invalid, "invalid"},
    {unknown, "unknown"},
    {accepted, "accepted"},
}};

bool oneOf(RecordState state, std::initializer_list<RecordState> states) {
    for (RecordState candidate : states)
        if (state == candidate) return true;
    return false;
}

}  // namespace

std::string_view recordStateName(RecordState state) {
    for (const auto& [known, name] : stateNames)
        if (known == state) return name;
    return "unrecognized";
}

RecordState recordStateNamed(std::string_view name) {
    for (const auto& [state, known] : stateNames)
        if (known == name) return state;
    return unrecognized;
}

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

bool AuctionRecord::isTerminalState(RecordState state) {
    return oneOf(state, {executed, settled, rejected, cancelled, expired, interrupted, invalid});
}

bool AuctionRecord::isPendingState(RecordState state) { return oneOf(state, {armed, claimed, attempting, attempted}); }

bool AuctionRecord::isAcceptedState(RecordState state) { return oneOf(state, {accepted, settled}); }

bool AuctionRecord::isBeforeAttemptState(RecordState state) { return oneOf(state, {ready, armed}); }

bool AuctionRecord::isNoActionEndState(RecordState state) {
    return oneOf(state, {cancelled, expired, invalid, interrupted});
}

bool AuctionRecord::occupiesActiveCapacity() const {
    if (isTerminal()) return false;
    if (state == unknown || state == accepted) return !consumed;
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
        .put("state", recordStateName(state))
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
    record.state = recordStateNamed(r.string("state"));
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
    if (r.has("acknowledgementReferences"))
        record.acknowledgementReferences_ = r.stringArray("acknowledgementReferences");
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
