// S-record lines to the bytes the update modes take, the whole-file check before anything is sent, and the
// sensor firmware frames, against bytes written out by hand.
#include "firmware/srec.h"
#include "tests/support/working_dir.h"

#include <QFile>
#include <QtTest>

// QByteArray::fromHex skips characters that are not hex digits, so expected bytes can be grouped
// with spaces.
static QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// A data record of two bytes at 0x0010, a header "HDR" and an end record, checksums worked out by hand.
static const QByteArray DATA_RECORD = "S1050010AABB85";
// 06 + 00 + 00 + 48 + 44 + 52 sums to 0xE4, whose complement is 0x1B.
static const QByteArray HEADER_RECORD = "S00600004844521B";
// 03 + 00 + 00 is 0x03, complemented to 0xFC.
static const QByteArray END_RECORD = "S9030000FC";

class tst_srec : public QObject {
    Q_OBJECT
  private slots:
    void line_conversion_data();
    void line_conversion();
    void refused_files_data();
    void refused_files();
    void accepted_file_data();
    void accepted_file();
    void unreadable_file();
    void sensor_frames_of_1000_bytes();
    void sensor_frames_data();
    void sensor_frames();
};

void tst_srec::line_conversion_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("converted");
    // "S" and the type stay as ASCII bytes 53 and 31; the rest is read two characters at a time as
    // hex.
    QTest::newRow("even, LF") << QByteArray("S10312AB\n") << hex("5331 0312ab");
    QTest::newRow("even, CR LF") << QByteArray("S10312AB\r\n") << hex("5331 0312ab");
    QTest::newRow("last line without LF") << QByteArray("S10312AB") << hex("5331 0312ab");
    QTest::newRow("odd, LF: last pair is the digit and the LF")
        << QByteArray("S10312A\n") << hex("5331 03120a");
    QTest::newRow("odd without LF: last digit dropped") << QByteArray("S10312A") << hex("5331 0312");
    // A lone character is kept and a zero byte appended, as with "S" giving 53 00.
    QTest::newRow("bare LF") << QByteArray("\n") << hex("0a00");
    QTest::newRow("one character") << QByteArray("S") << hex("5300");
    QTest::newRow("length 2") << QByteArray("S9") << hex("5339");
    QTest::newRow("length 3") << QByteArray("S9\n") << hex("5339");
    QTest::newRow("length 4") << QByteArray("S90\n") << hex("5339 00");
    QTest::newRow("non-hex: no digit gives 0, a digit stops at the letter")
        << QByteArray("S1G31ZZ\n") << hex("5331 00 01 00");
    QTest::newRow("leading blank skipped, trailing blank stops")
        << QByteArray("S1 55 \n") << hex("5331 05 05");
    QTest::newRow("lower-case digits") << QByteArray("S1ab\n") << hex("5331 ab");
}

void tst_srec::line_conversion() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, converted);
    const QList<QByteArray> lines = split_srec_lines(text);
    // Each row holds a single line, so splitting must give exactly one.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(convert_srec_line(lines.first()).toHex(), converted.toHex());
}

void tst_srec::refused_files_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray() << "the file is empty";
    QTest::newRow("blank lines only") << QByteArray("\r\n\n") << "the file is empty";
    QTest::newRow("not S-records") << QByteArray("hello\n") << "line 1 is not an S-record";
    // S4 is not among the record types accepted.
    QTest::newRow("no such record type") << QByteArray("S4050010AABB85\n") << "line 1 is not an S-record";
    QTest::newRow("non-hex character")
        << DATA_RECORD + "\nS1050010AXBB85\n"
        << "line 2 is not an S-record (it must hold pairs of hexadecimal digits)";
    QTest::newRow("odd digit count")
        << QByteArray("S1050010AABB8\n")
        << "line 1 is not an S-record (it must hold pairs of hexadecimal digits)";
    QTest::newRow("trailing blank") << QByteArray("S1050010AABB85 \n")
                                    << "line 1 is not an S-record (it must hold pairs of hexadecimal digits)";
    QTest::newRow("count too large") << QByteArray("S1060010AABB84\n")
                                     << "line 1: its byte count (6) does not match the record";
    QTest::newRow("count shorter than the address")
        << QByteArray("S1020010ED\n") << "line 1: its byte count (2) does not match the record";
    QTest::newRow("wrong checksum") << HEADER_RECORD + "\n" + DATA_RECORD.left(12) + "86\n" + END_RECORD
                                    << "line 2: wrong checksum";
    QTest::newRow("no data record") << HEADER_RECORD + "\n" + END_RECORD + "\n"
                                    << "the file holds no data record (S1, S2 or S3)";
}

void tst_srec::refused_files() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const firmware_file f = check_srec_text(text);
    QCOMPARE(f.error, error);
    QVERIFY(!f.ok());
    // A refused file leaves no converted lines and no image behind.
    QVERIFY(f.lines.isEmpty());
    QVERIFY(f.image.isEmpty());
}

void tst_srec::accepted_file_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray lf = HEADER_RECORD + "\n" + DATA_RECORD + "\n" + END_RECORD + "\n";
    QTest::newRow("LF") << lf;
    QTest::newRow("CR LF") << QByteArray(lf).replace("\n", "\r\n");
    QTest::newRow("last line without LF") << lf.left(lf.size() - 1);
    QTest::newRow("blank lines between records") << QByteArray(lf).replace("\n", "\n\n");
    // Only the record letter goes back to upper case; the hex digits stay lower case.
    QTest::newRow("lower-case digits") << lf.toLower().replace('s', 'S');
}

void tst_srec::accepted_file() {
    QFETCH(QByteArray, text);
    const firmware_file f = check_srec_text(text);
    QVERIFY2(f.ok(), qPrintable(f.error));
    const QList<QByteArray> expected = {hex("5330 06 0000 484452 1b"), hex("5331 05 0010 aabb 85"),
                                        hex("5339 03 0000 fc")};
    QCOMPARE(f.lines, expected);
    QCOMPARE(f.image.toHex(), (expected[0] + expected[1] + expected[2]).toHex());
    QCOMPARE(f.data_bytes, 2);
}

void tst_srec::unreadable_file() {
    temp_working_dir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(read_srec_file(dir.filePath("missing.srec")).error, QStringLiteral("The file can't be opened"));
    QFile file(dir.filePath("good.srec"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A file without a header record is accepted.
    file.write(DATA_RECORD + "\r\n" + END_RECORD + "\r\n");
    file.close();
    const firmware_file f = read_srec_file(file.fileName());
    QVERIFY2(f.ok(), qPrintable(f.error));
    QCOMPARE(f.lines.size(), 2);
}

void tst_srec::sensor_frames_of_1000_bytes() {
    QByteArray image;
    for (int k = 0; k < 1000; ++k)
        image.append(static_cast<char>(k % 251));
    const QList<QByteArray> frames = sensor_firmware_data_frames(0x0026A1B2, image);
    QCOMPARE(frames.size(), 10);
    const QByteArray header = hex("0101a1b201");
    for (const QByteArray& frame : frames) {
        // Five header bytes and 107 payload bytes; the header holds the serial's low bytes a1b2.
        QCOMPARE(frame.size(), 112);
        QCOMPARE(frame.left(5).toHex(), header.toHex());
    }
    // Each page: four frames of 107 image bytes, a fifth of 100 and seven 0xFF.
    QCOMPARE(frames[4].mid(5), image.mid(428, 100) + QByteArray(7, '\xFF'));
    QCOMPARE(frames[5].mid(5), image.mid(528, 107));
    // Frames 5 to 8 carry 428 bytes up to offset 956, leaving 44 for the last frame and 107 - 44 =
    // 63 bytes of padding.
    QCOMPARE(frames[9].mid(5), image.mid(956, 44) + QByteArray(63, '\xFF'));
    // After frame 0, 107 bytes are sent, and 107 * 100 / 1000 is 10 % in integer arithmetic.
    QCOMPARE(sensor_firmware_bytes_after(0, 1000) * 100 / 1000, 10);
    QCOMPARE(sensor_firmware_bytes_after(4, 1000), 528);
    QCOMPARE(sensor_firmware_bytes_after(9, 1000), 1000);
    QCOMPARE(sensor_firmware_start_frame(0x0026A1B2).toHex(), QByteArray("0101a1b201ff"));
    // The frame ends with the image size, 1000 as 0x03e8.
    QCOMPARE(sensor_firmware_end_frame(0x0026A1B2, 1000).toHex(), QByteArray("0101a1b2017aa8000003e8"));
}

void tst_srec::sensor_frames_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("frames");
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("one frame exactly") << 107 << 1;
    QTest::newRow("one page exactly") << 528 << 5;
    QTest::newRow("one byte into the second page") << 529 << 6;
    // 65536 bytes are 124 full pages (65472 bytes) in 620 frames, plus 64 bytes in one more frame:
    // 621.
    QTest::newRow("64 KB") << 65536 << 621;
}

void tst_srec::sensor_frames() {
    QFETCH(int, size);
    QFETCH(int, frames);
    // An image of 0x5A bytes lets the count of 0x5A in each payload give the image bytes carried,
    // apart from the 0xFF padding.
    QByteArray image(size, '\x5A');
    const QList<QByteArray> built = sensor_firmware_data_frames(0x1234, image);
    QCOMPARE(built.size(), frames);
    int carried = 0;
    for (int f = 0; f < built.size(); ++f)
        carried += built[f].mid(5, f % 5 == 4 ? 100 : 107).count('\x5A');
    QCOMPARE(carried, size);
    // The last frame's progress reaches the full size.
    QCOMPARE(sensor_firmware_bytes_after(frames - 1, size), size);
}

QTEST_GUILESS_MAIN(tst_srec)
#include "tst_srec.moc"
