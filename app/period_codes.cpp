/*
 * Maps period codes to selector positions through one table indexed by code, and back by searching
 * that table; values outside the table pass through unchanged.
 */
#include "app/period_codes.h"

#include <array>

namespace {
// Selector position of codes 0..12.
constexpr std::array<int, PERIOD_COUNT> INDEX_OF_CODE{0, 1, 2, 3, 4, 5, 6, 7, 10, 12, 8, 9, 11};
} // namespace

QStringList make_period_names() {
    return {"1 sec", "2 secs", "5 secs", "10 secs", "15 secs", "20 secs", "30 secs",
            "1 min", "2 mins", "5 mins", "10 mins", "15 mins", "1 hour"};
}

int period_index_of_code(int code) {
    if (code < 0 || code >= PERIOD_COUNT) return code;
    return INDEX_OF_CODE[code];
}

int period_code_of_index(int index) {
    for (int code = 0; code < PERIOD_COUNT; ++code)
        if (INDEX_OF_CODE[code] == index) return code;
    return index;
}
