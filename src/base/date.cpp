/*
 * Reads the wall clock and shifts its Unix seconds to the 2001 reference.
 */
#include "base/date.hpp"

#include <time.h>

namespace lotmark {

Date Date::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Date(static_cast<double>(ts.tv_sec - 978307200) + static_cast<double>(ts.tv_nsec) / 1e9);
}

}  // namespace lotmark
