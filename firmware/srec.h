#pragma once
// S-record firmware files as the devices' update modes take them, and the sensor firmware frames. Pure
// functions over bytes: no port, no window.
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// One line of the file, with its LF when it has one (CR LF already read as LF): the first two characters
// unchanged (the second 0x00 for a one-character line), then, for a line longer than three characters,
// every pair of characters from position 2 on read as a hexadecimal byte. A well-formed record loses
// nothing: "S10312AB\n" becomes 53 31 03 12 AB.
QByteArray convert_srec_line(const QByteArray& line);

// The file's lines as text mode reads them: CR LF as LF, each line keeping its LF, a last line without one.
QList<QByteArray> split_srec_lines(const QByteArray& text);

// A firmware file read and checked as a whole, before anything is sent to a device.
struct firmware_file {
    QString error;           // empty when the file can be sent
    QList<QByteArray> lines; // converted lines, in file order (blank lines are not sent)
    QByteArray image;        // the converted lines back to back: the sensor image
    int data_bytes = 0;      // bytes carried by the data records (S1, S2, S3)
    bool ok() const { return error.isEmpty(); }
};

// Refuses (error set, nothing converted) a text with no data record, a line that is not an S-record
// (start, record type, hexadecimal pairs), a byte count that disagrees with the line, or a wrong checksum.
firmware_file check_srec_text(const QByteArray& text);
// The same for a file; an unreadable or oversized file is refused too.
firmware_file read_srec_file(const QString& path);

// Sensor firmware frames (payloads of normal frames) for the sensor with this serial.
QByteArray sensor_firmware_start_frame(uint32_t serial);
// Pages of 528 image bytes in five frames of 107, 107, 107, 107 and 100 bytes, the fifth completed with
// seven 0xFF; frames stop once the image is sent, the last one filled with 0xFF.
QList<QByteArray> sensor_firmware_data_frames(uint32_t serial, const QByteArray& image);
// Image bytes sent once data frame `frame` (0-based) is through.
int sensor_firmware_bytes_after(int frame, int image_size);
QByteArray sensor_firmware_end_frame(uint32_t serial, uint32_t image_size);
