/*
 * Turns S-record text into the sensor image and builds the sensor firmware frames. read_srec_file
 * loads the whole file, and check_srec_text validates and converts it line by line. Any refusal
 * returns a fresh result, so a refused file yields no lines and no image. The converted lines,
 * back to back, form the image that sensor_firmware_data_frames cuts into page-aligned frames
 * behind a shared five-byte header.
 */
#include "firmware/srec.h"

#include "codec/protocol.h"

#include <QFile>
#include <algorithm>

namespace {

// Larger than any image a dongle or a sensor holds; a bigger file is not firmware.
constexpr qint64 MAX_FILE_BYTES = 16 * 1024 * 1024;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Two characters as a hexadecimal number: leading white space skipped, stops at the first non-digit.
uint8_t pair_value(char first, char second) {
    const char chars[2] = {first, second};
    int k = 0;
    // For example, " A" and "A " both give 10, "1G" gives 1, and two spaces give 0.
    while (k < 2 && is_space(chars[k]))
        ++k;
    int value = 0;
    for (; k < 2 && hex_digit(chars[k]) >= 0; ++k)
        value = value * 16 + hex_digit(chars[k]);
    return static_cast<uint8_t>(value & 0xFF);
}

// Address bytes of each record type; -1 for a type that does not exist (S4).
int address_bytes(char type) {
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return -1;
    }
}

// Only the low 16 bits of the serial go into the header, high byte first, between the command byte
// and two 0x01 bytes.
QByteArray frame_header(uint32_t serial) {
    QByteArray p;
    p.append(static_cast<char>(CMD_SENSOR_FIRMWARE));
    p.append('\x01');
    p.append(static_cast<char>((serial >> 8) & 0xFF));
    p.append(static_cast<char>(serial & 0xFF));
    p.append('\x01');
    return p;
}

firmware_file refused(const QString& error) {
    firmware_file f;
    f.error = error;
    return f;
}

} // namespace

QByteArray convert_srec_line(const QByteArray& line) {
    QByteArray out;
    if (line.isEmpty()) return out;
    out.append(line.at(0));
    out.append(line.size() > 1 ? line.at(1) : '\0');
    // Pairs start at position 2 and stop before the last character. For "S10312AB\n" (9
    // characters), p takes 2, 4 and 6, so the LF is never read as a digit.
    if (line.size() > 3)
        for (int p = 2; p < line.size() - 1; p += 2)
            out.append(static_cast<char>(pair_value(line.at(p), line.at(p + 1))));
    return out;
}

QList<QByteArray> split_srec_lines(const QByteArray& text) {
    QList<QByteArray> lines;
    int from = 0;
    while (from < text.size()) {
        const int lf = text.indexOf('\n', from);
        const int end = lf < 0 ? text.size() : lf;
        QByteArray line = text.mid(from, end - from);
        // A CR is removed only when it comes before an LF. "a\r\nb" gives "a\n" and "b", and a
        // trailing LF adds no empty last line.
        if (line.endsWith('\r') && lf >= 0) line.chop(1);
        if (lf >= 0) line.append('\n');
        lines.append(line);
        from = end + 1;
    }
    return lines;
}

firmware_file check_srec_text(const QByteArray& text) {
    firmware_file f;
    const QList<QByteArray> lines = split_srec_lines(text);
    if (text.trimmed().isEmpty()) return refused(QStringLiteral("the file is empty"));
    bool has_data = false;
    for (int i = 0; i < lines.size(); ++i) {
        // Blank lines are skipped below but still counted, so reported numbers match the file's
        // lines; a line with leading spaces fails the 'S' test and is refused.
        const int number = i + 1;
        QByteArray body = lines.at(i);
        if (body.endsWith('\n')) body.chop(1);
        if (body.trimmed().isEmpty()) continue;
        const char type = body.size() >= 2 ? body.at(1) : '\0';
        const int address_size = address_bytes(type);
        if (body.at(0) != 'S' || address_size < 0)
            return refused(QStringLiteral("line %1 is not an S-record").arg(number));
        const QByteArray digits = body.mid(2);
        const bool all_hex =
            std::all_of(digits.begin(), digits.end(), [](char c) { return hex_digit(c) >= 0; });
        if (!all_hex || digits.size() % 2 != 0 || digits.size() < 2)
            return refused(QStringLiteral("line %1 is not an S-record (it must hold pairs of hexadecimal "
                                          "digits)")
                               .arg(number));
        const QByteArray bytes = QByteArray::fromHex(digits);
        const int count = static_cast<uint8_t>(bytes.at(0));
        // The count covers the address, the data and the checksum. It must equal the number of
        // bytes after it and leave room for at least the address and the checksum.
        if (count != bytes.size() - 1 || count < address_size + 1)
            return refused(QStringLiteral("line %1: its byte count (%2) does not match the record")
                               .arg(number)
                               .arg(count));
        // The checksum is the one's complement of the sum, modulo 256, of every byte before it.
        // For S1030000FC the sum is 03 + 00 + 00 = 03, and its complement is FC; that record
        // carries 3 - 2 - 1 = 0 data bytes.
        uint8_t sum = 0;
        for (int k = 0; k + 1 < bytes.size(); ++k)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes.at(k)));
        if (static_cast<uint8_t>(bytes.back()) != static_cast<uint8_t>(~sum))
            return refused(QStringLiteral("line %1: wrong checksum").arg(number));
        if (type == '1' || type == '2' || type == '3') {
            has_data = true;
            f.data_bytes += count - address_size - 1;
        }
        // The whole line is converted, so the image keeps each record's 'S' and type character in
        // front of its bytes.
        f.lines.append(convert_srec_line(lines.at(i)));
        f.image.append(f.lines.back());
    }
    if (!has_data) return refused(QStringLiteral("the file holds no data record (S1, S2 or S3)"));
    return f;
}

firmware_file read_srec_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refused(QStringLiteral("The file can't be opened"));
    if (file.size() > MAX_FILE_BYTES) return refused(QStringLiteral("the file is too large for firmware"));
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) return refused(QStringLiteral("The file can't be read"));
    return check_srec_text(text);
}

QByteArray sensor_firmware_start_frame(uint32_t serial) {
    return frame_header(serial) + static_cast<char>(FIRMWARE_FRAME_START_MARK);
}

QList<QByteArray> sensor_firmware_data_frames(uint32_t serial, const QByteArray& image) {
    QList<QByteArray> frames;
    const QByteArray header = frame_header(serial);
    int sent = 0;
    int page_position = 0;
    while (sent < image.size()) {
        QByteArray frame = header;
        // Bytes past the page end or past the image are 0xFF. With 528-byte pages and 107-byte
        // frames, positions run 0, 107, 214, 321 and 428; the frame at 428 takes 100 image bytes
        // and seven 0xFF, and 428 + 107 reaching 528 starts the next page at 0.
        for (int k = 0; k < FIRMWARE_FRAME_DATA; ++k)
            frame.append(page_position + k < FIRMWARE_PAGE_SIZE && sent < image.size() ? image.at(sent++)
                                                                                       : '\xFF');
        page_position = page_position + FIRMWARE_FRAME_DATA >= FIRMWARE_PAGE_SIZE
                            ? 0
                            : page_position + FIRMWARE_FRAME_DATA;
        frames.append(frame);
    }
    return frames;
}

int sensor_firmware_bytes_after(int frame, int image_size) {
    const int frames = frame + 1;
    // Whole pages count their full size, and the frames of an unfinished page count their data
    // size each. With five frames per page, frame 6 means 7 frames: 528 + 2 × 107 = 742, capped at
    // the image size.
    const int bytes = frames / FIRMWARE_FRAMES_PER_PAGE * FIRMWARE_PAGE_SIZE +
                      frames % FIRMWARE_FRAMES_PER_PAGE * FIRMWARE_FRAME_DATA;
    return std::min(bytes, image_size);
}

QByteArray sensor_firmware_end_frame(uint32_t serial, uint32_t image_size) {
    QByteArray p = frame_header(serial);
    // After the end mark comes the image size, most significant byte first.
    for (uint8_t b : FIRMWARE_FRAME_END_MARK)
        p.append(static_cast<char>(b));
    for (int shift = 24; shift >= 0; shift -= 8)
        p.append(static_cast<char>((image_size >> shift) & 0xFF));
    return p;
}
