#pragma once

#include "base/json_codec.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The form of events.json: a pretty-printed array of objects with sorted keys. Each
// event is serialized once, when it is logged, so writing the log only joins texts.
namespace lotmark::audit {

// The events of a log file. Throws json::DecodeError for a text that is not one JSON
// value or is a bare scalar, SafetyError::storageFailure for anything but an array of
// objects.
std::vector<json::Json> parseLog(std::string_view text);

// Replaces what the strict codec cannot write: a string (or key) that is not UTF-8 gets
// U+FFFD for each bad byte, a non-finite number becomes null, and so does an array or
// object nested so deep that the log holding it would be deeper than the codec reads.
void sanitize(json::Json& value);

// One event as an element of the log's array: sorted keys, indented one level.
// Throws json::EncodeError for a value sanitize() would have replaced.
std::string serializeEvent(const json::Json& event);

// The whole file from the serialized events, in order.
std::string joinLog(const std::vector<std::string>& events);
// The same into `out`, whose capacity is reused (a large log is not faulted in afresh).
void joinLog(const std::vector<std::string>& events, std::string& out);

// The one background writer of events.json. The main thread hands it each serialized
// event and asks for writes; the writer keeps every event in order and, when asked,
// rewrites the whole file with everything it holds, so requests that pile up while it
// writes become one write of the latest content. A failed write keeps the events for
// the next one. Destruction writes what is not on disk yet, then stops.
class Writer {
public:
    // Called on the writer thread with the failed write's description.
    using Failure = std::function<void(const std::string& description)>;

    Writer(std::filesystem::path file, std::vector<std::string> events, Failure failure);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Main thread: one more serialized event, not yet asked to be written.
    void append(std::string event);
    // Main thread: write everything appended so far; returns at once. Lifts a hold.
    void flush();
    // Main thread: until the next flush(), a write asked for earlier takes only the events
    // appended before this call; the later ones stay off the disk.
    void hold();
    // Until no write is asked for or running (tests and benchmarks).
    void waitIdle();

private:
    void run();

    const std::filesystem::path file_;
    const Failure failure_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<std::string> incoming_;  // appended, not yet taken by the writer
    bool requested_ = false;
    bool writing_ = false;
    bool stopping_ = false;
    bool unwritten_ = false;           // something the file does not hold (appended or failed)
    std::optional<std::size_t> held_;  // while held: how many of incoming_ a write may take
    // The writer thread's own.
    bool stale_ = false;  // the last write failed
    std::vector<std::string> events_;
    std::string buffer_;
    std::thread thread_;
};

}  // namespace lotmark::audit
