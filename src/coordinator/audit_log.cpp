#include "coordinator/audit_log.hpp"

#include "base/errors.hpp"
#include "base/file_io.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace lotmark::audit {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlongs
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlongs
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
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

}  // namespace

std::vector<json::Json> parseLog(std::string_view text) {
    json::Json document = json::parse(text);
    if (!document.is_array() && !document.is_object())
        throw json::DecodeError("The audit log is a bare JSON value, not an array.");
    if (!document.is_array()) throw SafetyError::storageFailure();
    std::vector<json::Json> events;
    events.reserve(document.size());
    for (auto& element : document) {
        if (!element.is_object()) throw SafetyError::storageFailure();
        events.push_back(std::move(element));
    }
    return events;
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
            json::Json rebuilt = json::Json::object();
            for (auto it = value.begin(); it != value.end(); ++it) rebuilt[repaired(it.key())] = std::move(it.value());
            value = std::move(rebuilt);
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
    indented.reserve(text.size() + text.size() / 8 + 2);
    indented += "  ";
    for (char c : text) {
        indented += c;
        if (c == '\n') indented += "  ";
    }
    return indented;
}

std::string joinLog(const std::vector<std::string>& events) {
    std::string out;
    joinLog(events, out);
    return out;
}

void joinLog(const std::vector<std::string>& events, std::string& out) {
    out.clear();
    if (events.empty()) {
        out = "[]\n";
        return;
    }
    std::size_t size = 4;
    for (const auto& event : events) size += event.size() + 2;
    out.reserve(size);
    out += "[\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i) out += ",\n";
        out += events[i];
    }
    out += "\n]\n";
}

Writer::Writer(std::filesystem::path file, std::vector<std::string> events, Failure failure)
    : file_(std::move(file)), failure_(std::move(failure)), events_(std::move(events)) {
    thread_ = std::thread([this] { run(); });
}

Writer::~Writer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (unwritten_) requested_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Writer::append(std::string event) {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(event));
    unwritten_ = true;
}

void Writer::flush() {
    {
        std::lock_guard lock(mutex_);
        held_.reset();
        requested_ = true;
    }
    wake_.notify_one();
}

void Writer::hold() {
    std::lock_guard lock(mutex_);
    held_ = incoming_.size();
}

void Writer::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !requested_ && !writing_; });
}

void Writer::run() {
    // Durable (file and folder synced) on this thread, so no log() waits for the disk.
    fileio::AtomicWriteOptions options;
    options.durable = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        if (!requested_) break;  // stopping with nothing to write
        requested_ = false;
        if (stopping_) held_.reset();
        const std::size_t taken = held_ ? std::min(*held_, incoming_.size()) : incoming_.size();
        if (held_ && taken == 0 && !stale_) {
            idle_.notify_all();
            continue;  // nothing from before the hold: the file already has it all
        }
        writing_ = true;
        for (std::size_t i = 0; i < taken; ++i) events_.push_back(std::move(incoming_[i]));
        incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(taken));
        if (held_) held_ = 0;
        unwritten_ = !incoming_.empty();
        lock.unlock();

        std::optional<std::string> failed;
        try {
            joinLog(events_, buffer_);
            fileio::atomicWrite(file_, buffer_, options);
        } catch (const std::exception& error) {
            failed = error.what();
        }

        lock.lock();
        stale_ = failed.has_value();
        if (failed) unwritten_ = true;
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
