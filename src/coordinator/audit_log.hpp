#pragma once

#include "base/file_io.hpp"
#include "base/json_codec.hpp"
#include "coordinator/audit_facts.hpp"
#include "coordinator/audit_log_reader.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The form of events.json: a pretty-printed array of objects with sorted keys. Each
// event is serialized once, when it is logged, and kept as that text; writing the log
// only writes the texts, in order, between the array's brackets.
namespace lotmark::audit {

// How events.json is read: the log only grows and the app never trims it, so it has no fixed
// bound, only the memory its reading takes: the bytes, kept as the events' texts, and an
// index of them.
inline constexpr fileio::MemoryBound fileReading{1.5};

// The events of a log file. Throws json::DecodeError for a text that is not one JSON
// value or is a bare scalar, SafetyError::storageFailure for anything but an array of
// objects.
std::vector<json::Json> parseLog(std::string_view text);
// parseLog()'s verdict without its values: throws what it throws, returns where it returns.
// `known` says how much of the text the fast reader found beyond doubt (readWrittenForm()),
// which is then not read again.
struct Unread;
void checkLog(std::string_view text);
void checkLog(std::string_view text, const Unread& known);

// Replaces what the strict codec cannot write: a string (or key) that is not UTF-8 gets
// U+FFFD for each bad byte, a non-finite number becomes null, and so does an array or
// object nested so deep that the log holding it would be deeper than the codec reads.
void sanitize(json::Json& value);

// One event as an element of the log's array: sorted keys, indented one level.
// Throws json::EncodeError for a value sanitize() would have replaced.
std::string serializeEvent(const json::Json& event);

// The whole file from the serialized events, in order.
std::string joinLog(const std::vector<std::string>& events);

// Events logged since start-up go into blocks of this size (a larger event gets a block of its
// own size). A block's untouched tail costs address space, not memory.
inline constexpr std::size_t textBlockSize = std::size_t(1) << 20;

// The serialized events, kept where the log's file can be written from without joining
// them: runs of events separated by ",\n" in memory that never moves (the file's text as
// read, blocks for the events logged since). One thread appends; any thread may ask for
// the file's pieces up to a mark and read them while later events are appended.
class Texts {
public:
    // How far the texts went at one moment: a write up to it takes the events appended
    // before that moment.
    struct Mark {
        std::size_t runs = 0;
        std::size_t lastRunSize = 0;
        auto operator<=>(const Mark&) const = default;
    };

    Texts() = default;
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;

    // Takes over the file's text (once, before anything is appended); events then name
    // their place in it.
    void adopt(fileio::Bytes text);
    // One event whose text lies in the adopted text, where it stays.
    void appendAdopted(std::string_view event);
    // One event, copied; returns where its text stays.
    std::string_view append(std::string_view event);
    // One event whose text is taken over where it is, without a copy (one serialized afresh
    // when the log was read); returns where its text stays.
    std::string_view keep(std::string event);

    Mark end() const;
    // The size of the file up to end().
    std::size_t bytes() const;
    // The file up to `mark`: "[\n", the runs joined by ",\n", "\n]\n" ("[]\n" for none).
    std::vector<std::string_view> pieces(Mark mark) const;

private:
    // Extends the last run with `event` when it directly follows it, else starts a run.
    void extend(std::string_view event);

    mutable std::mutex mutex_;
    fileio::Bytes adopted_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::deque<std::string> kept_;  // each longer than a string holds in itself, so its text never moves
    std::size_t blockUsed_ = 0;
    std::size_t blockCapacity_ = 0;
    std::vector<std::string_view> runs_;
    std::size_t runBytes_ = 0;  // the runs' bytes, separators between them included
};

// events.json's text as read and checked: its events and what they tell History, for a Log to
// keep. Made on any thread.
struct ReadLog {
    fileio::Bytes text;
    WrittenLog log;
};
// A text in the form the writer gives it is kept as read, without a value per event; any
// other text gets checkLog()'s verdict and, accepted, goes through the strict reader. Values
// are counted before they are built: a log whose values would need more memory than
// fileio::memoryToAdmit(own) leaves throws std::bad_alloc, as one that runs out does.
ReadLog readLog(fileio::Bytes text, const fileio::MemoryReservation* own = nullptr);
// events.json at `file` read and checked (readLog()), or nothing when there is none. A log too
// large for the memory, whose values would not fit, or whose reading runs out of memory is
// refused with the sentence that names it (std::system_error, ENOMEM); a decoding error or a
// refusal names the file.
std::optional<ReadLog> readLogFile(const std::filesystem::path& file);

// The audit log in memory: each event as its serialized text (what the file holds) and,
// per record, what History reads of the events (the only reader besides the file).
// Confined to one thread (the main thread); its Texts are shared with the writer.
class Log {
public:
    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Loads events.json's text (once, before anything is logged): adopt(readLog(text)).
    void load(fileio::Bytes text);
    // Keeps what readLog() read (once, before anything is logged).
    void adopt(ReadLog read);
    // One more event, already sanitized; `serialized` is serializeEvent(event).
    void append(const json::Json& event, std::string_view serialized);

    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    // The event as the file holds it.
    std::string_view text(std::size_t index) const { return events_[index]; }
    // The event as a value, read from its text.
    json::Json operator[](std::size_t index) const;
    json::Json front() const { return (*this)[0]; }
    json::Json back() const { return (*this)[size() - 1]; }

    const RecordFacts& facts() const { return facts_; }
    Texts& texts() { return texts_; }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = json::Json;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = json::Json;
        Iterator(const Log* log, std::size_t index) : log_(log), index_(index) {}
        json::Json operator*() const { return (*log_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        const Log* log_;
        std::size_t index_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    Texts texts_;
    std::vector<std::string_view> events_;
    RecordFacts facts_;
};

// The one background writer of events.json. The main thread appends events to the
// shared Texts and asks for writes; when asked, the writer rewrites the whole file with
// everything appended so far, so requests that pile up while it writes become one write
// of the latest content. A failed write is tried again by the next request. Destruction
// writes what is not on disk yet, then stops.
class Writer {
public:
    // Called on the writer thread with the failed write's description.
    using Failure = std::function<void(const std::string& description)>;

    // Keeps the disk quiet for a live click and the ledger's save before it, from its begin
    // (on the coordinator's clock; at once for one begun already) until it ends. No rewrite
    // starts whose expected end falls after the begin of a quiet that lives, and one under way
    // is given up once a quiet begins or once its expected end is found to fall after one's
    // begin; the writes asked for meanwhile become one write of everything, in order, once no
    // quiet stands in the way. Movable; ends with its destruction or end(), and must end
    // before its writer goes. Main thread.
    class Quiet {
    public:
        Quiet() = default;
        Quiet(Writer& writer, double begins);
        Quiet(Quiet&& other) noexcept
            : writer_(std::exchange(other.writer_, nullptr)), id_(std::exchange(other.id_, 0)) {}
        Quiet& operator=(Quiet&& other) noexcept;
        ~Quiet() { end(); }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

        explicit operator bool() const { return writer_ != nullptr; }
        void end();

    private:
        Writer* writer_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // `texts` must outlive the writer.
    Writer(std::filesystem::path file, const Texts& texts, Failure failure);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Main thread: write everything appended so far; returns at once. A write that would run
    // into a quiet waits for that quiet's end.
    void flush();
    // A quiet from now.
    Quiet quiet() { return Quiet(*this, -std::numeric_limits<double>::infinity()); }
    // A quiet from `begins`, in the seconds of the coordinator's clock (setCoordinatorClock()).
    Quiet quietFrom(double begins) { return Quiet(*this, begins); }
    // The coordinator's clock, read on the main thread whenever it asks something of the
    // writer; between those moments the writer counts on from the last reading. Unset, quiets'
    // begins are in the seconds rewrites are timed in.
    void setCoordinatorClock(std::function<double()> seconds);
    // How long a rewrite of the log as it stands takes: its size at the rate the last rewrite
    // wrote (before the first, at assumedBytesPerSecond), or the last one's duration, or the one
    // under way's so far, whichever is longest. Any thread.
    double rewriteSeconds() const;
    // The rate a rewrite is taken to write before one has been timed: a slow disk's, so that the
    // first quiet after a start does not begin too late for a long log.
    static constexpr double assumedBytesPerSecond = 100e6;
    // The seconds rewrites are timed in (a monotonic clock's); main thread.
    void setClockForTesting(std::function<double()> seconds);
    // Until no write is running and none is asked for that may start (one asked for during
    // a quiet waits for its end, not here); tests and benchmarks.
    void waitIdle();

private:
    void run();
    void endQuiet(std::uint64_t id);
    // Under the lock.
    void stampLocked(double now);
    double nowLocked() const;
    double expectedLocked() const;
    bool blockedLocked() const;
    bool giveUpLocked() const;

    const std::filesystem::path file_;
    const Texts& texts_;
    const Failure failure_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    bool requested_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    // Each living quiet's begin, on the coordinator's clock.
    std::map<std::uint64_t, double> quiets_;
    std::uint64_t nextQuiet_ = 1;
    std::function<double()> coordinatorClock_;
    double stamp_ = 0;         // the coordinator's clock at its last reading
    double stampSeconds_ = 0;  // seconds_() then
    double expectedEnd_ = 0;   // the write under way's expected end, on the coordinator's clock
    // When the write under way began, and how long the last one took.
    std::function<double()> seconds_;
    double writeStarted_ = 0;
    double lastWriteSeconds_ = 0;
    double bytesPerSecond_ = 0;  // the last timed rewrite's rate; 0 before one
    // What the file holds (the writer thread's own, read under the lock).
    Texts::Mark written_;
    bool stale_ = false;  // the last write failed
    std::thread thread_;
};

}  // namespace lotmark::audit
