#pragma once
// Frames and payload encodings of the dongle protocol. Pure functions, no I/O.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

constexpr uint8_t FRAME_START = 0x7E;
constexpr int FRAME_MAX_PAYLOAD = 2047;

// 8-bit sum of the payload, inverted.
uint8_t frame_checksum(const QByteArray& payload);
// Start byte, 16-bit big-endian length, payload, checksum. Payloads the PC composes fit in 255 bytes, so
// their high length byte is 0.
QByteArray make_frame(const QByteArray& payload);

// Next payload found in rx_buffer, or empty. Consumes what it has used; keeps in_frame between calls,
// so a frame split over several reads completes once its last byte arrives. Only a 0x7E starts a frame.
// Bytes dropped outside any frame are appended to skipped (the sensor firmware acknowledgement is such a
// byte).
QByteArray extract_frame(QByteArray& rx_buffer, bool& in_frame, QByteArray* skipped = nullptr);

// Six packed BCD bytes: year-2000, month, day, hour, minute, second.
QByteArray pack_datetime(const QDateTime& t);
void pack_datetime(const QDateTime& t, uint8_t* out6);
// Invalid date-time for impossible fields; a year byte is reduced modulo 100 before BCD decoding.
QDateTime unpack_datetime(const uint8_t* in6);
QDateTime unpack_datetime(const QByteArray& bytes, int offset);
uint8_t bcd_decode(uint8_t b);

// Eight upper-case hexadecimal digits.
QString serial_text(uint32_t serial);
// Text typed by the operator or read back from a cell, as hexadecimal.
uint32_t parse_serial(const QString& text, bool* ok = nullptr);
int bit_count(uint16_t mask);
// Each byte as two lower-case hex digits followed by a space.
QString hex_dump(const QByteArray& bytes);

// Little/big-endian readers; bytes past the end read as 0.
uint8_t byte_at(const QByteArray& p, int offset);
uint16_t le16(const QByteArray& p, int offset);
uint16_t be16(const QByteArray& p, int offset);
uint32_t le32(const QByteArray& p, int offset);
