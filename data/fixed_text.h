#pragma once
// Fixed-point text of channel values, byte for byte what QString::number(v, 'f', decimals) gives, without
// going through QString for the values a download writes by the hundred thousand.
#include <QByteArray>

// Room write_fixed needs at out.
constexpr int FIXED_TEXT_ROOM = 64;

// Writes v with `decimals` digits after the point and returns the end of the text. Returns nullptr, writing
// nothing, for what it leaves to Qt: infinities, NaN, |v| >= 2^64, more than 19 decimals.
char* write_fixed(char* out, double v, int decimals);

// Appends v as QString::number(v, 'f', decimals), whatever v and decimals are.
void append_fixed(QByteArray& out, double v, int decimals);
