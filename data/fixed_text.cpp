#include "data/fixed_text.h"

#include <QString>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

using u128 = unsigned __int128;

constexpr int MAX_DECIMALS = 19;

constexpr std::array<uint64_t, MAX_DECIMALS + 1> POW10 = [] {
    std::array<uint64_t, MAX_DECIMALS + 1> p{};
    uint64_t v = 1;
    for (uint64_t& e : p) {
        e = v;
        v *= 10;
    }
    return p;
}();

// Decimal digits of q, right-aligned so that they end at `end`; returns where they begin.
char* digits_before(char* end, uint64_t q) {
    do {
        *--end = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q != 0);
    return end;
}

char* digits_before(char* end, u128 q) {
    if (q >> 64 == 0) return digits_before(end, static_cast<uint64_t>(q));
    // Low 19 digits, zero-padded, then the rest.
    const uint64_t low = static_cast<uint64_t>(q % POW10[MAX_DECIMALS]);
    char* begin = digits_before(end, low);
    while (end - begin < MAX_DECIMALS)
        *--begin = '0';
    return digits_before(begin, static_cast<uint64_t>(q / POW10[MAX_DECIMALS]));
}

} // namespace

// v is m * 2^e exactly; q = v * 10^decimals rounded to the nearest integer, ties away from zero, which is how
// Qt rounds the exact binary value. The sign is shown for every v < 0, even when the digits are all zero
// (-0.04 with 1 decimal is "-0.0"), but not for -0.0 itself.
char* write_fixed(char* out, double v, int decimals) {
    if (decimals < 0 || decimals > MAX_DECIMALS) return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    if (biased == 0x7FF) return nullptr;
    const bool negative = bits >> 63 != 0;
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    u128 q = 0;
    if (e >= 0) {
        if (e > 11) // v >= 2^64
            return nullptr;
        q = static_cast<u128>(m << e) * POW10[decimals];
    } else {
        const u128 product = static_cast<u128>(m) * POW10[decimals]; // below 2^117
        const int shift = -e;
        if (shift < 128) {
            q = product >> shift;
            const u128 rest = product - (q << shift);
            if (rest >= u128{1} << (shift - 1)) ++q;
        }
    }
    char buffer[48];
    char* const end = buffer + sizeof buffer;
    char* begin = digits_before(end, q);
    while (end - begin < decimals + 1)
        *--begin = '0';
    if (negative && m != 0) *out++ = '-';
    const int whole = static_cast<int>(end - begin) - decimals;
    std::memcpy(out, begin, static_cast<size_t>(whole));
    out += whole;
    if (decimals > 0) {
        *out++ = '.';
        std::memcpy(out, begin + whole, static_cast<size_t>(decimals));
        out += decimals;
    }
    return out;
}

void append_fixed(QByteArray& out, double v, int decimals) {
    char text[FIXED_TEXT_ROOM];
    if (const char* end = write_fixed(text, v, decimals))
        out.append(text, static_cast<int>(end - text));
    else
        out.append(QString::number(v, 'f', decimals).toLatin1());
}
