#pragma once
// Data-page payloads (response 0x74) as a sensor sends them, built byte by byte from the protocol.
#include <QByteArray>
#include <cstdint>
#include <initializer_list>

constexpr uint32_t SIXTEEN_CHANNEL_SERIAL = 0x0012AB34; // type byte 0x12
constexpr uint32_t EIGHT_CHANNEL_SERIAL = 0x1200ABCD;   // bits 16..23 zero

// 538 bytes in the 16-channel layout, for sensor 0012AB34, page 0 of a download ending at page 0;
// 5 March 2024 07:08:09 unless told otherwise. Sample words are little-endian from offset 26.
inline QByteArray page16(uint8_t period, uint16_t mask, uint8_t count, std::initializer_list<uint16_t> words,
                         uint16_t high0 = 0, uint16_t high1 = 0,
                         const QByteArray& time = QByteArray::fromHex("240305070809")) {
    QByteArray p(538, '\0');
    p.replace(0, 5, QByteArray::fromHex("7434AB1200"));
    p.replace(10, 6, time);
    p[16] = static_cast<char>(period);
    p[17] = static_cast<char>(mask >> 8);
    p[18] = static_cast<char>(mask);
    p[19] = static_cast<char>(count);
    p[20] = static_cast<char>(high0 >> 8);
    p[21] = static_cast<char>(high0);
    p[22] = static_cast<char>(high1 >> 8);
    p[23] = static_cast<char>(high1);
    int offset = 26;
    for (uint16_t w : words) {
        p[offset++] = static_cast<char>(w);
        p[offset++] = static_cast<char>(w >> 8);
    }
    return p;
}

// The same page with its page number (bytes 6..7) and end page (bytes 8..9), both big-endian.
inline QByteArray numbered(QByteArray p, uint16_t page, uint16_t end_page) {
    p[6] = static_cast<char>(page >> 8);
    p[7] = static_cast<char>(page);
    p[8] = static_cast<char>(end_page >> 8);
    p[9] = static_cast<char>(end_page);
    return p;
}
