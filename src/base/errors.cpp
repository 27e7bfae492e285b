#include "base/errors.hpp"

namespace lotmark {

SafetyError::SafetyError(Code code)
    : code_(code),
      text_("The operation couldn\u2019t be completed. (SafetyError error " + std::to_string(static_cast<int>(code)) +
            ".)") {}

}  // namespace lotmark
