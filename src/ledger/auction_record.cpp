/*
 * Defines how auction records and queue snapshots are classified and turned to and from JSON.
 * States and results are stored by name through paired lookup functions, and the codecs built from
 * those pairs plug into one field table that drives both encoding and decoding. A snapshot encodes
 * or decodes its records one by one through that table. The state predicates are the shared
 * vocabulary the ledger's load rules and the timing checks use to decide what a record may still
 * do.
 */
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

std::string_view auctionResultName(AuctionResult result) {
    switch (result) {
    case AuctionResult::won: return "won";
    case AuctionResult::outbid: return "outbid";
    // With no default label, a compiler can warn when a new enumerator lacks a case.
    case AuctionResult::unrecognized: break;
    }
    return "unrecognized";
}

AuctionResult auctionResultNamed(std::string_view name) {
    if (name == "won") return AuctionResult::won;
    if (name == "outbid") return AuctionResult::outbid;
    return AuctionResult::unrecognized;
}

std::string_view recordStateName(RecordState state) {
    for (const auto& [known, name] : stateNames)
        if (known == state) return name;
    // Reached for a state that has no row in the table, so the function has an answer for every
    // value.
    return "unrecognized";
}

RecordState recordStateNamed(std::string_view name) {
    for (const auto& [state, known] : stateNames)
        if (known == name) return state;
    // An unknown name does not throw here; it becomes a state that the ledger's consistency checks
    // accept for neither live nor practice records.
    return unrecognized;
}

// Inside the parentheses each name means the parameter, not the member. Fields not listed, such as
// state, reservation and outcome, take the defaults in their declarations.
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
    // Unknown and accepted are left out on purpose of the rule: such records can still hold a
    // reservation, and accepted can still become settled.
    return oneOf(state, {executed, settled, rejected, cancelled, expired, interrupted, invalid});
}

bool AuctionRecord::isPendingState(RecordState state) { return oneOf(state, {armed, claimed, attempting, attempted}); }

bool AuctionRecord::isAcceptedState(RecordState state) { return oneOf(state, {accepted, settled}); }

bool AuctionRecord::isBeforeAttemptState(RecordState state) { return oneOf(state, {ready, armed}); }

bool AuctionRecord::isNoActionEndState(RecordState state) {
    return oneOf(state, {cancelled, expired, invalid, interrupted});
}

// Decides by state first and looks at consumed only for unknown and accepted. An armed record
// takes a slot, a settled one does not, and an unknown one takes a slot only until it is consumed.
// A state outside these groups, unrecognized included, counts as occupying.
bool AuctionRecord::occupiesActiveCapacity() const {
    if (isTerminal()) return false;
    if (state == unknown || state == accepted) return !consumed;
    return true;
}

namespace {

using StateCodec = json::NameCodec<RecordState, recordStateName, recordStateNamed>;
using ResultCodec = json::OptionalCodec<json::NameCodec<AuctionResult, auctionResultName, auctionResultNamed>>;

}  // namespace

// Each row ties a member to its stored key, and the row order is the key order in the file. A
// persistent member without a row would not be written and would come back with its default after
// a load. Changing a key changes the file format, so records stored under the old key would no
// longer match. The enum members name a codec explicitly so that they are stored as text.
const json::Field<AuctionRecord> AuctionRecord::fields[] = {
    json::field<&AuctionRecord::id>("id"),
    json::field<&AuctionRecord::item>("item"),
    json::field<&AuctionRecord::tab>("tab"),
    json::field<&AuctionRecord::url>("url"),
    json::field<&AuctionRecord::document>("document"),
    json::field<&AuctionRecord::control>("control"),
    json::field<&AuctionRecord::pageGeneration>("pageGeneration"),
    json::field<&AuctionRecord::cents>("cents"),
    json::field<&AuctionRecord::state, StateCodec>("state"),
    json::field<&AuctionRecord::authorization>("authorization"),
    json::field<&AuctionRecord::hours>("hours"),
    json::field<&AuctionRecord::minutes>("minutes"),
    json::field<&AuctionRecord::seconds>("seconds"),
    json::field<&AuctionRecord::secondsSpecified>("secondsSpecified"),
    json::field<&AuctionRecord::synchronizedAt>("synchronizedAt"),
    json::field<&AuctionRecord::deadline>("deadline"),
    json::field<&AuctionRecord::consumed>("consumed"),
    json::field<&AuctionRecord::reservation>("reservation"),
    json::field<&AuctionRecord::outcome>("outcome"),
    json::field<&AuctionRecord::live_>("live"),
    json::field<&AuctionRecord::invokedAt_>("invokedAt"),
    json::field<&AuctionRecord::acknowledgementReferences_>("acknowledgementReferences"),
    json::field<&AuctionRecord::acknowledgedAt_>("acknowledgedAt"),
    json::field<&AuctionRecord::acknowledgementConflict_>("acknowledgementConflict"),
    json::field<&AuctionRecord::acknowledgementMethod_>("acknowledgementMethod"),
    json::field<&AuctionRecord::marketplaceResult_, ResultCodec>("marketplaceResult"),
    json::field<&AuctionRecord::winningCents_>("winningCents"),
    json::field<&AuctionRecord::manualHistoryOutcome_, ResultCodec>("manualHistoryOutcome"),
    json::field<&AuctionRecord::historyClearedAt_>("historyClearedAt"),
};

json::OrderedJson AuctionRecord::toJson() const { return json::encodeFields<AuctionRecord>(*this, fields); }

AuctionRecord AuctionRecord::fromJson(const json::Json& object) {
    // Decoding starts from the private empty record, so a field the decoder leaves untouched keeps
    // its declared default.
    return json::decodeFields<AuctionRecord>(object, AuctionRecord(), fields);
}

// Sums in cents over all records, whatever their state: reservations of 500, 0 and 1200 give 1700,
// and setCap then refuses a cap below 1700. An empty queue gives 0. The load rules check the range
// of each reservation before they ask for this total.
std::int64_t QueueSnapshot::reserved() const {
    std::int64_t total = 0;
    for (const auto& record : records) total += record.reservation;
    return total;
}

json::OrderedJson QueueSnapshot::toJson() const {
    json::OrderedJson list = json::OrderedJson::array();
    json::DismantleOnExit dismantled(list);
    // Reserves on the underlying array, so the appends below do not have to reallocate it.
    list.get_ref<json::OrderedJson::array_t&>().reserve(records.size());
    for (const auto& record : records) list.push_back(record.toJson());  // room taken: nothing left unheld
    json::Writer w;
    // The list is moved into the document, so it must not be read after this line.
    w.put("capCents", capCents).put("records", std::move(list));
    return w.take();
}

QueueSnapshot QueueSnapshot::fromJson(const json::Json& document) {
    const json::Reader r(document);
    QueueSnapshot snapshot;
    snapshot.capCents = r.integer("capCents");
    const auto& records = r.array("records");
    // The amount from recordRoom adds capacity, not elements: the vector's size still ends up
    // equal to the number of decoded records.
    snapshot.records.reserve(records.size() + recordRoom(records.size()));
    // A record that fails to decode throws out of the loop, so no partial snapshot is returned.
    // Ranges, duplicates and the cap are not checked here; that is the work of the ledger's
    // validate.
    for (const auto& element : records) snapshot.records.push_back(AuctionRecord::fromJson(element));
    return snapshot;
}


}  // namespace lotmark
