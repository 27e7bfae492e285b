#include "coordinator/audit_log.hpp"

#include "coordinator/audit_log_reader.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"
#include "base/json_scan.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace lotmark::audit {

namespace {

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = text::utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = text::utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}


constexpr std::string_view separator = ",\n";

}  // namespace

std::vector<json::Json> parseLog(std::string_view text) {
    json::Json document = json::parse(text);
    const json::DismantleOnExit dismantled(document);
    if (!document.is_array() && !document.is_object())
        throw json::DecodeError("The audit log is a bare JSON value, not an array.");
    if (!document.is_array()) throw SafetyError::storageFailure();
    std::vector<json::Json> events;
    try {
        events.reserve(document.size());
        for (auto& element : document) {
            if (!element.is_object()) throw SafetyError::storageFailure();
            events.push_back(std::move(element));
        }
    } catch (...) {
        for (json::Json& event : events) json::dismantle(event);
        throw;
    }
    return events;
}

namespace {

// The shape parseLog() asks for, from the tokens alone: an array whose elements are objects.
class LogShape final : public nlohmann::json_sax<json::Json> {
public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // After a whole text scanned without error.
    void check() const {
        if (top_ == Top::scalar) throw json::DecodeError("The audit log is a bare JSON value, not an array.");
        if (top_ != Top::array || !elementsAreObjects_) throw SafetyError::storageFailure();
    }

private:
    enum class Top { none, scalar, array, object };

    bool scalar() {
        if (depth_ == 0) top_ = Top::scalar;
        if (depth_ == 1) elementsAreObjects_ = false;
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) top_ = object ? Top::object : Top::array;
        if (depth_ == 1 && !object) elementsAreObjects_ = false;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Top top_ = Top::none;
    int depth_ = 0;
    bool elementsAreObjects_ = true;
};

// The library's words for a syntax error name its line and column; they are counted from
// the start of what it read: `opening` bytes in place of the `lines` lines and `columns`
// bytes of the text before it.
std::string movedPosition(const std::string& error, std::size_t lines, std::size_t columns, std::size_t opening) {
    static constexpr std::string_view lineWord = " at line ", columnWord = ", column ";
    if (!error.starts_with("[json.exception.parse_error.")) return error;
    const std::size_t lineAt = error.find(lineWord);
    if (lineAt == std::string::npos) return error;
    const char* const first = error.data() + lineAt + lineWord.size();
    const char* const last = error.data() + error.size();
    std::size_t line = 0, column = 0;
    const auto lineRead = std::from_chars(first, last, line);
    if (lineRead.ec != std::errc() || !std::string_view(lineRead.ptr, last).starts_with(columnWord)) return error;
    const auto columnRead = std::from_chars(lineRead.ptr + columnWord.size(), last, column);
    if (columnRead.ec != std::errc()) return error;
    if (line == 1) column = column + columns - opening;
    line += lines;
    return error.substr(0, lineAt) + std::string(lineWord) + std::to_string(line) + std::string(columnWord) +
           std::to_string(column) + std::string(columnRead.ptr, last);
}

}  // namespace

// Syntax first, over the whole text, as the value parser reports it; then the shape.
void checkLog(std::string_view text) {
    LogShape shape;
    json::scan(text, shape);
    shape.check();
}

// The part known good is an array's opening and whole objects: the library resumes in the
// state it leaves, after an opening of the same nesting that holds no line break.
void checkLog(std::string_view text, const Unread& known) {
    if (known.bytes == 0) return checkLog(text);
    const std::string_view opening = known.afterElement ? "[{}," : "[";
    const std::string_view read = text.substr(0, known.bytes);
    const std::size_t lines = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const std::size_t lastBreak = read.rfind('\n');
    const std::size_t columns = (lastBreak == std::string_view::npos ? read.size() : read.size() - lastBreak - 1);
    LogShape shape;
    try {
        json::scan(opening, text.substr(known.bytes), shape);
    } catch (const json::DecodeError& error) {
        json::DecodeError moved(movedPosition(error.what(), lines, columns, opening.size()));
        moved.breaksAt = error.breaksAt;
        if (moved.breaksAt) {
            if (moved.breaksAt->line == 1) moved.breaksAt->column = moved.breaksAt->column + columns - opening.size();
            moved.breaksAt->line += lines;
        }
        throw moved;
    }
    shape.check();
}

namespace {

// Bounded like the codec: a container nested deeper than it reads back becomes null.
void sanitize(json::Json& value, int depth) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (!isUtf8(text)) text = repaired(text);
    } else if (value.is_number_float()) {
        if (!std::isfinite(value.get<double>())) value = nullptr;
    } else if ((value.is_array() || value.is_object()) && depth > json::maximumDepth) {
        value = nullptr;
    } else if (value.is_array()) {
        for (auto& element : value) sanitize(element, depth + 1);
    } else if (value.is_object()) {
        bool badKey = false;
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!isUtf8(it.key())) badKey = true;
        if (badKey) {
            // Copied, so that memory running out leaves `value` whole for another try.
            json::Json rebuilt = json::Json::object();
            const json::DismantleOnExit dismantled(rebuilt);
            for (auto it = value.begin(); it != value.end(); ++it) rebuilt[repaired(it.key())] = it.value();
            json::dismantle(value);
            std::swap(value, rebuilt);
        }
        for (auto it = value.begin(); it != value.end(); ++it) sanitize(it.value(), depth + 1);
    }
}

}  // namespace

// An event is an element of the log's array: one level of the file's bound is the array's.
void sanitize(json::Json& value) { sanitize(value, 2); }

std::string serializeEvent(const json::Json& event) {
    const std::string text = json::dumpPrettySorted(event);
    std::string indented;
    // Exactly what it takes: a text that is kept should not keep room it never uses.
    indented.reserve(text.size() + 2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 2);
    indented += "  ";
    for (char c : text) {
        indented += c;
        if (c == '\n') indented += "  ";
    }
    return indented;
}

std::string joinLog(const std::vector<std::string>& events) {
    if (events.empty()) return "[]\n";
    std::size_t size = 4;
    for (const auto& event : events) size += event.size() + 2;
    std::string out;
    out.reserve(size);
    out += "[\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i) out += separator;
        out += events[i];
    }
    out += "\n]\n";
    return out;
}

// ---- Texts ----

void Texts::adopt(fileio::Bytes text) {
    std::lock_guard lock(mutex_);
    adopted_ = std::move(text);
}

void Texts::appendAdopted(std::string_view event) {
    std::lock_guard lock(mutex_);
    extend(event);
}

void Texts::extend(std::string_view event) {
    const std::size_t added = (runs_.empty() ? 0 : separator.size()) + event.size();
    if (!runs_.empty()) {
        std::string_view& last = runs_.back();
        const char* after = last.data() + last.size();
        if (after + separator.size() == event.data() && std::memcmp(after, separator.data(), separator.size()) == 0) {
            last = std::string_view(last.data(), last.size() + separator.size() + event.size());
            runBytes_ += added;
            return;
        }
    }
    runs_.push_back(event);  // first: memory that runs out here leaves the texts as they were
    runBytes_ += added;
}

std::string_view Texts::append(std::string_view event) {
    std::lock_guard lock(mutex_);
    char* block = blocks_.empty() ? nullptr : blocks_.back().get();
    // Right after the last run, in its block: the separator goes first, so the run grows.
    const bool follows = block && !runs_.empty() && runs_.back().data() + runs_.back().size() == block + blockUsed_;
    const std::size_t needed = (follows ? separator.size() : 0) + event.size();
    if (!block || blockCapacity_ - blockUsed_ < needed) {
        blockCapacity_ = std::max(textBlockSize, event.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockCapacity_));
        blockUsed_ = 0;
        block = blocks_.back().get();
    } else if (follows) {
        std::memcpy(block + blockUsed_, separator.data(), separator.size());
        blockUsed_ += separator.size();
    }
    char* at = block + blockUsed_;
    std::memcpy(at, event.data(), event.size());
    blockUsed_ += event.size();
    const std::string_view stored(at, event.size());
    extend(stored);
    return stored;
}

std::string_view Texts::keep(std::string event) {
    // A short text lies inside its string, which moves.
    if (event.size() < sizeof(std::string)) return append(event);
    std::lock_guard lock(mutex_);
    const std::string_view kept = kept_.emplace_back(std::move(event));
    extend(kept);
    return kept;
}

Texts::Mark Texts::end() const {
    std::lock_guard lock(mutex_);
    return {runs_.size(), runs_.empty() ? 0 : runs_.back().size()};
}

std::size_t Texts::bytes() const {
    std::lock_guard lock(mutex_);
    // "[\n" and "\n]\n" around the runs, "[]\n" for none.
    return runs_.empty() ? 3 : runBytes_ + 5;
}

std::vector<std::string_view> Texts::pieces(Mark mark) const {
    std::lock_guard lock(mutex_);
    const std::size_t runs = std::min(mark.runs, runs_.size());
    if (runs == 0) return {"[]\n"};
    std::vector<std::string_view> out;
    out.reserve(2 * runs + 1);
    out.push_back("[\n");
    for (std::size_t i = 0; i < runs; ++i) {
        if (i) out.push_back(separator);
        out.push_back(i + 1 == runs ? runs_[i].substr(0, mark.lastRunSize) : runs_[i]);
    }
    out.push_back("\n]\n");
    return out;
}

// ---- Log ----

ReadLog readLog(fileio::Bytes text, const fileio::MemoryReservation* own) {
    const auto room = [own] { return fileio::memoryToAdmit(own); };
    Unread known;
    std::optional<WrittenLog> written;
    {
        ReadingBudget budget(room);
        written = readWrittenForm(text.view(), &known, &budget);
    }
    if (!written) {
        // Not the writer's form. The verdict comes first, from a pass that keeps no values
        // over what the fast reading left in doubt; only a log that passes has its values
        // counted, and then, when they fit, every event read as a value and serialized afresh.
        checkLog(text.view(), known);
        const EventCost cost = costOfLog(text.view());
        ReadingBudget(room).charge(cost.whileRead, cost.kept);
        std::vector<json::Json> events = parseLog(text.view());
        // Each tree goes without allocating, whether the loop ends or throws.
        struct Dismantled {
            std::vector<json::Json>& events;
            ~Dismantled() {
                for (json::Json& event : events) json::dismantle(event);
            }
        } dismantled{events};
        written.emplace();
        written->events.resize(events.size());
        written->serialized.reserve(events.size());
        for (json::Json& event : events) {
            written->serialized.push_back(serializeEvent(event));
            written->facts.add(HistoryFields::of(event));
            json::dismantle(event);  // its tree is no longer needed
        }
    }
    return {std::move(text), std::move(*written)};
}

std::optional<ReadLog> readLogFile(const std::filesystem::path& file) {
    fileio::MemoryReservation claim;
    auto text = fileio::readBytesIfPresent(file, fileReading, claim);
    if (!text) return std::nullopt;
    const std::uint64_t size = text->view().size();
    // The sentence is made once the reading has unwound and given back what it took.
    try {
        return readLog(std::move(*text), &claim);
    } catch (const std::bad_alloc&) {
    } catch (const json::DecodeError& error) {
        throw json::FileDecodeError(file.string(), error);
    } catch (const SafetyError& refusal) {
        throw refusal.inFile(file.string());
    }
    fileio::refuseForMemory(file, size);
}

void Log::load(fileio::Bytes text) { adopt(readLog(std::move(text))); }

void Log::adopt(ReadLog read) {
    WrittenLog& written = read.log;
    events_ = std::move(written.events);
    // The bytes stay where they are when adopted, and with them the views into them.
    if (written.serialized.size() < events_.size()) texts_.adopt(std::move(read.text));
    std::size_t next = 0;
    for (std::string_view& event : events_) {
        if (event.data()) {
            texts_.appendAdopted(event);
        } else {
            event = texts_.keep(std::move(written.serialized[next++]));
        }
    }
    facts_ = std::move(written.facts);
}

void Log::append(const json::Json& event, std::string_view serialized) {
    // Whatever runs out of memory leaves the event out of the log, so it can be appended again:
    // its facts first (adding them twice adds nothing), then the room for its text's place.
    facts_.add(HistoryFields::of(event));
    if (events_.size() == events_.capacity()) events_.reserve(std::max<std::size_t>(64, 2 * events_.capacity()));
    events_.push_back(texts_.append(serialized));
}

json::Json Log::operator[](std::size_t index) const { return json::parse(events_.at(index)); }

// ---- Writer ----

Writer::Writer(std::filesystem::path file, const Texts& texts, Failure failure)
    : file_(std::move(file)),
      texts_(texts),
      failure_(std::move(failure)),
      seconds_([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      }),
      written_(texts.end()) {
    thread_ = std::thread([this] { run(); });
}

Writer::~Writer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (stale_ || written_ != texts_.end()) requested_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Writer::flush() {
    const double now = coordinatorClock_ ? coordinatorClock_() : 0;
    {
        std::lock_guard lock(mutex_);
        stampLocked(now);
        requested_ = true;
    }
    wake_.notify_one();
}

void Writer::setCoordinatorClock(std::function<double()> seconds) {
    const double now = seconds();
    std::lock_guard lock(mutex_);
    coordinatorClock_ = std::move(seconds);
    stampLocked(now);
}

Writer::Quiet::Quiet(Writer& writer, double begins) : writer_(&writer) {
    const double now = writer.coordinatorClock_ ? writer.coordinatorClock_() : 0;
    {
        std::lock_guard lock(writer.mutex_);
        writer.stampLocked(now);
        id_ = writer.nextQuiet_++;
        writer.quiets_.emplace(id_, begins);
    }
    writer.idle_.notify_all();
}

Writer::Quiet& Writer::Quiet::operator=(Quiet&& other) noexcept {
    if (this != &other) {
        end();
        writer_ = std::exchange(other.writer_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Writer::Quiet::end() {
    if (Writer* writer = std::exchange(writer_, nullptr)) writer->endQuiet(std::exchange(id_, 0));
}

void Writer::endQuiet(std::uint64_t id) {
    const double now = coordinatorClock_ ? coordinatorClock_() : 0;
    {
        std::lock_guard lock(mutex_);
        stampLocked(now);
        quiets_.erase(id);
    }
    wake_.notify_one();
    idle_.notify_all();
}

void Writer::stampLocked(double now) {
    if (!coordinatorClock_) return;
    stamp_ = now;
    stampSeconds_ = seconds_();
}

double Writer::nowLocked() const {
    const double seconds = seconds_();
    return coordinatorClock_ ? stamp_ + (seconds - stampSeconds_) : seconds;
}

double Writer::expectedLocked() const {
    // A log that grew since the last rewrite takes longer than that one did.
    const double rate = bytesPerSecond_ > 0 ? bytesPerSecond_ : assumedBytesPerSecond;
    return std::max(static_cast<double>(texts_.bytes()) / rate, lastWriteSeconds_);
}

// A rewrite started now would run into a quiet: into one begun, or past one's begin.
bool Writer::blockedLocked() const {
    if (quiets_.empty()) return false;
    const double end = nowLocked() + expectedLocked();
    for (const auto& [id, begins] : quiets_)
        if (begins < end) return true;
    return false;
}

// The rewrite under way runs into a quiet: one has begun, or one begins before it is expected
// to end. Stopping writes everything, whatever still lives.
bool Writer::giveUpLocked() const {
    if (stopping_ || quiets_.empty()) return false;
    const double now = nowLocked();
    for (const auto& [id, begins] : quiets_)
        if (begins <= now || begins < expectedEnd_) return true;
    return false;
}

double Writer::rewriteSeconds() const {
    std::lock_guard lock(mutex_);
    const double seconds = expectedLocked();
    return writing_ ? std::max(seconds, seconds_() - writeStarted_) : seconds;
}

void Writer::setClockForTesting(std::function<double()> seconds) {
    const double now = coordinatorClock_ ? coordinatorClock_() : 0;
    std::lock_guard lock(mutex_);
    seconds_ = std::move(seconds);
    // The writer counts on from here in the new clock's seconds.
    stampLocked(now);
}

void Writer::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (!requested_ || blockedLocked()) && !writing_; });
}

void Writer::run() {
    // Durable (file and folder synced) on this thread, so no log() waits for the disk.
    fileio::AtomicWriteOptions options;
    options.durable = true;
    const std::function<bool()> giveUp = [this] {
        std::lock_guard lock(mutex_);
        return giveUpLocked();
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        // Stopping writes what a quiet keeps back too.
        wake_.wait(lock, [this] { return (requested_ && !blockedLocked()) || stopping_; });
        if (!requested_) break;  // stopping with nothing to write
        requested_ = false;
        const Texts::Mark target = texts_.end();
        if (target == written_ && !stale_) {
            idle_.notify_all();
            if (stopping_) break;
            continue;  // the file already holds all of it
        }
        writing_ = true;
        writeStarted_ = seconds_();
        expectedEnd_ = nowLocked() + expectedLocked();
        lock.unlock();

        std::optional<std::string> failed;
        bool givenUp = false;
        std::size_t bytes = 0;
        try {
            const std::vector<std::string_view> pieces = texts_.pieces(target);
            for (std::string_view piece : pieces) bytes += piece.size();
            fileio::atomicWrite(file_, pieces, options, giveUp);
        } catch (const fileio::WriteAbandoned&) {
            givenUp = true;
        } catch (const std::exception& error) {
            failed = error.what();
        }

        lock.lock();
        if (givenUp) {
            // Not a failure: the file is as it was, and the write is made once the quiet ends.
            writing_ = false;
            requested_ = true;
            idle_.notify_all();
            continue;
        }
        stale_ = failed.has_value();
        if (!failed) written_ = target;
        lastWriteSeconds_ = seconds_() - writeStarted_;
        if (!failed && lastWriteSeconds_ > 0) bytesPerSecond_ = static_cast<double>(bytes) / lastWriteSeconds_;
        writing_ = false;
        const bool stop = stopping_ && !requested_;
        idle_.notify_all();
        if (failed && failure_ && !stopping_) {
            lock.unlock();
            failure_(*failed);
            lock.lock();
        }
        if (stop) break;
    }
    idle_.notify_all();
}

}  // namespace lotmark::audit
