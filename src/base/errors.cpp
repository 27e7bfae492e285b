/*
 * Gives a SafetyError two texts, a generic numbered one fixed at construction and a plain sentence
 * composed on request, and picks the text shown for a caught exception.
 */
#include "base/errors.hpp"

#include <new>

namespace lotmark {

// The number is the enumerator's value: occupied gives "SafetyError error 2.".
SafetyError::SafetyError(Code code)
    : code_(code),
      text_("The operation couldn\u2019t be completed. (SafetyError error " + std::to_string(static_cast<int>(code)) +
            ".)") {}

// Names a copy and leaves this error unchanged; only the storageFailure sentence uses the name,
// while what() and equality ignore it.
SafetyError SafetyError::inFile(std::string file) const {
    SafetyError named = *this;
    named.file_ = std::move(file);
    return named;
}

std::string SafetyError::sentence() const {
    switch (code_) {
    case Code::invalidItem: return "Enter an eBay item URL or its 12-digit item number.";
    case Code::invalidAmount: return "Enter an amount from $0.01 to $1,000, with at most two decimals.";
    case Code::occupied: return "This item or tab is already in use. Finish or close it, then try again.";
    case Code::notArmed: return "This auction is not armed. Review and authorize it again.";
    case Code::storageFailure:
        return (file_.empty() ? std::string("The saved auction data") : "The stored file " + file_) +
               " breaks its own rules and was left untouched. To start over, move the data folder away, then "
               "open Lotmark again.";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "The operation couldn\u2019t be completed. Try again.";
}

std::string errorSentence(const std::exception& error) {
    if (const auto* safety = dynamic_cast<const SafetyError*>(&error)) return safety->sentence();
    // Not the library's "std::bad_alloc": what the owner can do about it.
    if (dynamic_cast<const std::bad_alloc*>(&error)) return memorySentence;
    return error.what();
}

}  // namespace lotmark
