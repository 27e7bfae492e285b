/*
 * Reads the kernel release text through uname and reduces it to three dot-separated numbers; a
 * failed uname yields the same "0.0.0" as a text without a leading number.
 */
#include "platform/operating_system_version.hpp"

#include <sys/utsname.h>

namespace lotmark::platform {

std::string leadingVersion(std::string_view release) {
    std::string parts[3] = {"0", "0", "0"};
    std::size_t at = 0;
    for (int index = 0; index < 3; ++index) {
        if (index > 0) {
            // A dot counts only when a digit follows it. "6.8-rc1" stops here at '-' with index 2,
            // so the parts stay 6, 8 and 0.
            if (at + 1 >= release.size() || release[at] != '.' || release[at + 1] < '0' || release[at + 1] > '9') break;
            ++at;
        }
        const std::size_t start = at;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') ++at;
        if (at == start) break;
        // Leading zeros carry no meaning and would only lengthen the text.
        std::string_view digits = release.substr(start, at - start);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        parts[index] = std::string(digits);
    }
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string operatingSystemVersion() {
    struct utsname name {};
    if (uname(&name) != 0) return "0.0.0";
    return leadingVersion(name.release);
}

}  // namespace lotmark::platform
