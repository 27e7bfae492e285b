#pragma once

#include <exception>
#include <string>

namespace lotmark {

// Failures without a sentence of their own; the numeric code is the case's position.
class SafetyError : public std::exception {
public:
    enum class Code { invalidItem = 0, invalidAmount = 1, occupied = 2, notArmed = 3, storageFailure = 4 };

    explicit SafetyError(Code code);

    // The same case, naming the stored file it was found in (a view's sentence says which).
    SafetyError inFile(std::string file) const;

    static SafetyError invalidItem() { return SafetyError(Code::invalidItem); }
    static SafetyError invalidAmount() { return SafetyError(Code::invalidAmount); }
    static SafetyError occupied() { return SafetyError(Code::occupied); }
    static SafetyError notArmed() { return SafetyError(Code::notArmed); }
    static SafetyError storageFailure() { return SafetyError(Code::storageFailure); }

    Code code() const { return code_; }
    int number() const { return static_cast<int>(code_); }
    // "The operation couldn’t be completed. (SafetyError error N.)": the platform's generic
    // description, which files and logs keep. A view shows sentence() instead.
    const char* what() const noexcept override { return text_.c_str(); }
    // A plain sentence of the case's own that tells the owner what to do.
    std::string sentence() const;
    const std::string& file() const { return file_; }

    bool operator==(const SafetyError& other) const { return code_ == other.code_; }

private:
    Code code_;
    std::string text_;
    std::string file_;
};

// The one user-facing error value: a finished sentence, shown unchanged.
class QueueError : public std::exception {
public:
    static QueueError rejected(std::string message) { return QueueError(std::move(message)); }

    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const QueueError& other) const { return message_ == other.message_; }

private:
    explicit QueueError(std::string message) : message_(std::move(message)) {}
    std::string message_;
};

// What the owner is told wherever memory ran out: the operation that asked ended there, and
// nothing it had not finished was kept.
inline constexpr const char* memorySentence =
    "There was not enough memory to finish this. Close other programs and try again.";

// The text a view shows for a caught error: a SafetyError's sentence, a sentence of its own for
// memory that ran out, else what().
std::string errorSentence(const std::exception& error);

}  // namespace lotmark
