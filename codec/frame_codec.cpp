#include "codec/frame_codec.h"

#include <QDebug>

uint8_t frame_checksum(const QByteArray& payload) {
    uint8_t sum = 0;
    for (char c : payload)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return static_cast<uint8_t>(~sum);
}

QByteArray make_frame(const QByteArray& payload) {
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    frame.append(static_cast<char>(FRAME_START));
    // Big-endian length: the same as "high byte 0, low byte N" for every payload the PC composes, and still
    // right for the longer payloads the simulator sends (data pages).
    frame.append(static_cast<char>((payload.size() >> 8) & 0xFF));
    frame.append(static_cast<char>(payload.size() & 0xFF));
    frame.append(payload);
    frame.append(static_cast<char>(frame_checksum(payload)));
    return frame;
}

// One pass of the receiver, computed directly rather than byte by byte so that a partial frame waiting in
// rx_buffer costs nothing to re-examine. A pass that starts inside a frame finds the frame's 0x7E first in
// rx_buffer; a length of 0 or above 2047 drops that false start byte, and the hunt for 0x7E goes on from the
// next byte; a bad checksum drops the bytes up to the checksum, except a checksum byte that is 0x7E: a byte
// lost inside a frame makes its checksum the next frame's start byte, which is kept so that one lost byte
// costs one frame, not two. After a good frame the next frame is expected at the very next byte, but only a
// 0x7E starts it: any other byte (line noise) sends the receiver back to hunting, so that the noise cannot
// lose the frame behind it, nor make a length that swallows what follows. Bytes skipped while hunting are
// dropped at once, so that a frame arriving in pieces after line noise is not then read from the noise.
QByteArray extract_frame(QByteArray& rx_buffer, bool& in_frame, QByteArray* skipped) {
    int start = 0;
    if (in_frame && !rx_buffer.isEmpty() && static_cast<uint8_t>(rx_buffer.at(0)) != FRAME_START)
        in_frame = false;
    if (!in_frame) {
        start = rx_buffer.indexOf(static_cast<char>(FRAME_START));
        if (skipped) skipped->append(start < 0 ? rx_buffer : rx_buffer.left(start));
        if (start < 0) {
            in_frame = false;
            rx_buffer.clear();
            return {};
        }
        in_frame = true;
    }
    const int available = rx_buffer.size() - start;
    if (available < 3) {
        rx_buffer.remove(0, start);
        return {};
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(rx_buffer.constData()) + start;
    const int length = bytes[1] * 256 + bytes[2];
    if (length == 0 || length > FRAME_MAX_PAYLOAD) {
        qDebug().nospace().noquote() << "Error : frame size > 2047 or 0 "
                                     << hex_dump(QByteArray::fromRawData(rx_buffer.constData() + start, 3));
        in_frame = false;
        rx_buffer.remove(0, start + 1);
        return {};
    }
    if (available < length + 4) {
        rx_buffer.remove(0, start);
        return {};
    }
    uint8_t sum = 0;
    for (int k = 3; k < length + 3; ++k)
        sum = static_cast<uint8_t>(sum + bytes[k]);
    const uint8_t expected = static_cast<uint8_t>(~sum);
    const uint8_t received = bytes[length + 3];
    if (received != expected) {
        qDebug().noquote() << "bad checksum" << QString::number(received, 16) << QString::number(expected, 16)
                           << hex_dump(QByteArray::fromRawData(rx_buffer.constData() + start, length + 4));
        in_frame = false;
        rx_buffer.remove(0, start + length + (received == FRAME_START ? 3 : 4));
        return {};
    }
    QByteArray payload = rx_buffer.mid(start + 3, length);
    rx_buffer.remove(0, start + length + 4);
    return payload;
}

static uint8_t bcd_encode(int v) {
    return static_cast<uint8_t>((v / 10) * 16 + v % 10);
}

void pack_datetime(const QDateTime& t, uint8_t* out6) {
    const QDate d = t.date();
    const QTime tm = t.time();
    out6[0] = bcd_encode(d.year() - 2000);
    out6[1] = bcd_encode(d.month());
    out6[2] = bcd_encode(d.day());
    out6[3] = bcd_encode(tm.hour());
    out6[4] = bcd_encode(tm.minute());
    out6[5] = bcd_encode(tm.second());
}

QByteArray pack_datetime(const QDateTime& t) {
    QByteArray out(6, '\0');
    pack_datetime(t, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

uint8_t bcd_decode(uint8_t b) {
    return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F));
}

QDateTime unpack_datetime(const uint8_t* in6) {
    const int year = 2000 + bcd_decode(static_cast<uint8_t>(in6[0] % 100));
    const QDate date(year, bcd_decode(in6[1]), bcd_decode(in6[2]));
    const QTime time(bcd_decode(in6[3]), bcd_decode(in6[4]), bcd_decode(in6[5]));
    // QDateTime would take an invalid time as midnight; an impossible field must give an invalid result.
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Qt::LocalTime);
}

QDateTime unpack_datetime(const QByteArray& bytes, int offset) {
    uint8_t field[6];
    for (int k = 0; k < 6; ++k)
        field[k] = byte_at(bytes, offset + k);
    return unpack_datetime(field);
}

QString serial_text(uint32_t serial) {
    return QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
}

uint32_t parse_serial(const QString& text, bool* ok) {
    return text.toUInt(ok, 16);
}

int bit_count(uint16_t mask) {
    int count = 0;
    for (; mask; mask &= static_cast<uint16_t>(mask - 1))
        ++count;
    return count;
}

QString hex_dump(const QByteArray& bytes) {
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0x0F]));
        out.append(QLatin1Char(' '));
    }
    return out;
}

uint8_t byte_at(const QByteArray& p, int offset) {
    return offset >= 0 && offset < p.size() ? static_cast<uint8_t>(p.at(offset)) : 0;
}

uint16_t le16(const QByteArray& p, int offset) {
    return static_cast<uint16_t>(byte_at(p, offset) | byte_at(p, offset + 1) << 8);
}

uint16_t be16(const QByteArray& p, int offset) {
    return static_cast<uint16_t>(byte_at(p, offset) << 8 | byte_at(p, offset + 1));
}

uint32_t le32(const QByteArray& p, int offset) {
    return static_cast<uint32_t>(le16(p, offset)) | static_cast<uint32_t>(le16(p, offset + 2)) << 16;
}
