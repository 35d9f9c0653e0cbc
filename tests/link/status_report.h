/*
 * Builds a sensor status report for tests. report_fields holds a default for every field, and
 * status_report writes them at fixed offsets into a zero-filled 71-byte array that the tests hand
 * to the decoder. Callers override only the fields a case needs; status_report({}) gives the
 * all-default report.
 */
#pragma once
// A sensor's 71-byte status report (code B0), laid out by offset as the sensors send it.
#include <QByteArray>
#include <array>
#include <cstdint>

struct report_fields {
    uint32_t serial = 0x0012ABCD;
    uint8_t type_bcd = 0x12;
    uint8_t version = 7;
    uint8_t period_code = 3;
    uint16_t channel_mask = 0x0003;
    uint8_t memory = 40;
    uint8_t battery = 3;
    QByteArray start = QByteArray::fromHex("240301120000");     // 2024-03-01 12:00:00
    QByteArray values_at = QByteArray::fromHex("240305070809"); // 2024-03-05 07:08:09
    std::array<int16_t, 8> values{{215, 4321, 0, 0, 0, 0, 0, 0}};
    std::array<uint16_t, 2> extension{{0, 0}};
    uint8_t rssi = 0x30;
    uint8_t age = 2;
    QByteArray read_value = QByteArray::fromHex("0102030405060708");
    uint16_t clock_offset = 0;
};

inline QByteArray status_report(const report_fields& f) {
    QByteArray p(71, '\0');
    // Multi-byte fields go low byte first: channel_mask 0x0003 at offset 8 gives byte 8 = 03, byte
    // 9 = 00.
    auto put16 = [&p](int at, uint16_t v) {
        p[at] = char(v & 0xFF);
        p[at + 1] = char(v >> 8);
    };
    p[0] = char(0xB0);
    // The serial is also low byte first, so 0x0012ABCD fills offsets 1 to 4 with CD AB 12 00.
    for (int k = 0; k < 4; ++k)
        p[1 + k] = char((f.serial >> (8 * k)) & 0xFF);
    p[5] = char(f.type_bcd);
    p[6] = char(f.version);
    p[7] = char(f.period_code);
    put16(8, f.channel_mask);
    p[10] = char(f.memory);
    p[11] = char(f.battery);
    // replace overwrites exactly 6 bytes only when start is 6 bytes long; any other length changes
    // the report's size and shifts every later offset.
    p.replace(12, 6, f.start);
    p.replace(18, 6, f.values_at);
    for (int k = 0; k < 8; ++k)
        put16(24 + 2 * k, uint16_t(f.values[k]));
    put16(40, f.extension[0]);
    put16(42, f.extension[1]);
    p[44] = char(f.rssi);
    p[45] = char(f.age);
    // Bytes 46 to 60 are never written and stay zero.
    p.replace(61, 8, f.read_value);
    put16(69, f.clock_offset);
    return p;
}
