// Frames, checksums, BCD dates, serial text and the frame receiver, against bytes written out from the
// protocol.
#include "codec/frame_codec.h"

#include <QtTest>

static QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

class tst_frame_codec : public QObject {
    Q_OBJECT
  private slots:
    void checksum_data();
    void checksum();
    void frame_of_payload_data();
    void frame_of_payload();
    void pack_datetime_bytes();
    void unpacked_dates_data();
    void unpacked_dates();
    void serial_text_and_parse();
    void bit_count_of_masks();
    void hex_dump_format();
    void readers_past_the_end();

    void extraction_data();
    void extraction();
    void frame_completed_by_later_reads();
    void longest_frame_waits_for_its_last_byte();
    void noise_then_a_frame_in_pieces();
};

// The expected checksum is 0xFF minus the low byte of the payload's sum. 0x37 gives 0xFF - 0x37 =
// 0xC8. b1 0a sums to 0xBB, giving 0x44. ff ff 02 sums to 0x200, whose low byte 0 gives 0xFF, the
// same result as an empty payload.
void tst_frame_codec::checksum_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("checksum");
    QTest::newRow("channel query") << hex("37") << 0xC8;
    QTest::newRow("poll window 10") << hex("b10a") << 0x44;
    QTest::newRow("sum wraps") << hex("ffff02") << 0xFF;
    QTest::newRow("empty") << QByteArray() << 0xFF;
    // A 26-byte action record: all 26 bytes summed, nothing else.
    QTest::newRow("action record") << hex("b2240305070809001234560055000000000000000000000000ff") << 0x19;
}

void tst_frame_codec::checksum() {
    QFETCH(QByteArray, payload);
    QFETCH(int, checksum);
    QCOMPARE(int(frame_checksum(payload)), checksum);
}

// A frame is 0x7E, then the payload length as two big-endian bytes, then the payload, then the
// checksum of the payload alone. 36 16 sums to 0x4C, so that frame ends in 0xFF - 0x4C = 0xB3.
void tst_frame_codec::frame_of_payload_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("channel query") << hex("37") << hex("7e000137c8");
    QTest::newRow("poll") << hex("b10a") << hex("7e0002b10a44");
    QTest::newRow("set channel 22") << hex("3616") << hex("7e00023616b3");
}

void tst_frame_codec::frame_of_payload() {
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(make_frame(payload).toHex(), frame.toHex());
}

// Dates travel as six BCD bytes: the year within its century, month, day, hour, minute and second.
// So 2024-03-05 07:08:09 packs to 24 03 05 07 08 09 and unpacks to an equal QDateTime.
void tst_frame_codec::pack_datetime_bytes() {
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9));
    QCOMPARE(pack_datetime(t).toHex(), QByteArray("240305070809"));
    QCOMPARE(unpack_datetime(pack_datetime(t), 0), t);
    const QDateTime late(QDate(2031, 12, 31), QTime(23, 59, 58));
    QCOMPARE(pack_datetime(late).toHex(), QByteArray("311231235958"));
}

// Out-of-range fields, an all-0xFF page and impossible calendar dates such as 30 February all
// unpack to an invalid QDateTime rather than being clamped. The year byte 99 is the one odd value
// here that still yields a date, 2035.
void tst_frame_codec::unpacked_dates_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("plain") << hex("240305070809") << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
    QTest::newRow("year 63") << hex("630101000000") << QDateTime(QDate(2063, 1, 1), QTime(0, 0, 0));
    QTest::newRow("year byte 99 reduced to 53")
        << hex("990101000000") << QDateTime(QDate(2035, 1, 1), QTime(0, 0, 0));
    QTest::newRow("month 13 day 40") << hex("241340000000") << QDateTime();
    QTest::newRow("hour 25") << hex("240305250000") << QDateTime();
    QTest::newRow("erased page") << hex("ffffffffffff") << QDateTime();
    QTest::newRow("february 30") << hex("240230000000") << QDateTime();
}

void tst_frame_codec::unpacked_dates() {
    QFETCH(QByteArray, bytes);
    QFETCH(QDateTime, expected);
    const QDateTime t = unpack_datetime(bytes, 0);
    QCOMPARE(t.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(t, expected);
        // The result must be in local time with no milliseconds, so that it compares equal to
        // dates built from QDate and QTime.
        QCOMPARE(t.timeSpec(), Qt::LocalTime);
        QCOMPARE(t.time().msec(), 0);
    }
}

// Serial numbers print as eight uppercase hex digits, zero-padded on the left. Parsing accepts
// lowercase and reports a non-hex digit such as G through ok.
void tst_frame_codec::serial_text_and_parse() {
    QCOMPARE(serial_text(0x12ABCD), QStringLiteral("0012ABCD"));
    QCOMPARE(serial_text(0xFFFFFFFFu), QStringLiteral("FFFFFFFF"));
    QCOMPARE(serial_text(0), QStringLiteral("00000000"));
    bool ok = false;
    QCOMPARE(parse_serial(QStringLiteral("12abcd"), &ok), 0x12ABCDu);
    QVERIFY(ok);
    parse_serial(QStringLiteral("12G4"), &ok);
    QVERIFY(!ok);
}

// bit_count counts the set bits of a 16-bit channel mask: 0x8001 has bits 15 and 0 set, giving 2.
void tst_frame_codec::bit_count_of_masks() {
    QCOMPARE(bit_count(0), 0);
    QCOMPARE(bit_count(0x0005), 2);
    QCOMPARE(bit_count(0x8001), 2);
    QCOMPARE(bit_count(0xFFFF), 16);
}

// Each byte becomes two lowercase hex digits followed by a space, the last one included, which is
// why every diagnostic below ends in a space.
void tst_frame_codec::hex_dump_format() {
    QCOMPARE(hex_dump(hex("7e00a1ff")), QStringLiteral("7e 00 a1 ff "));
}

// From p = 26 78 56 34 12 0a, four little-endian bytes at offset 1 give 0x12345678, and two at
// offset 4 give 0x0A12 (0x120A big-endian). A byte past the end or before the start reads as 0, so
// le16 at 5 combines 0x0A with a zero to give 0x000A.
void tst_frame_codec::readers_past_the_end() {
    const QByteArray p = hex("26785634120a");
    QCOMPARE(le32(p, 1), 0x12345678u);
    QCOMPARE(le16(p, 4), uint16_t(0x0A12));
    QCOMPARE(be16(p, 4), uint16_t(0x120A));
    QCOMPARE(le16(p, 5), uint16_t(0x000A));
    QCOMPARE(byte_at(p, 6), uint8_t(0));
    QCOMPARE(byte_at(p, -1), uint8_t(0));
}

// Reads delivered one after the other; after each read the receiver extracts until it finds nothing more
// (as the engine does). Expected: the payloads in order, the diagnostics, and what is left waiting.
void tst_frame_codec::extraction_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("left");

    QTest::newRow("one frame") << QList<QByteArray>{hex("7e000137c8")} << QList<QByteArray>{hex("37")}
                               << QStringList() << QByteArray();
    QTest::newRow("split in two reads") << QList<QByteArray>{hex("7e00"), hex("0137c8")}
                                        << QList<QByteArray>{hex("37")} << QStringList() << QByteArray();
    // The checksum b2 = 0xFF - (0x37 + 0x16) arrives alone and completes the waiting frame.
    QTest::newRow("split before the checksum")
        << QList<QByteArray>{hex("7e00023716"), hex("b2")} << QList<QByteArray>{hex("3716")} << QStringList()
        << QByteArray();
    // In the second frame a0 + 03 = 0xA3, so its checksum is 0x5C.
    QTest::newRow("two frames in one read")
        << QList<QByteArray>{hex("7e000137c8"
                                 "7e0002a003"
                                 "5c")}
        << QList<QByteArray>{hex("37"), hex("a003")} << QStringList() << QByteArray();
    // The three bytes before the 0x7E are discarded without any message.
    QTest::newRow("garbage before a frame") << QList<QByteArray>{hex("0102037e000137c8")}
                                            << QList<QByteArray>{hex("37")} << QStringList() << QByteArray();
    // Line noise right after a frame sends the receiver back to hunting for 0x7E: the frames behind it are
    // received, even when the noise would read as a plausible length.
    QTest::newRow("stray byte after a frame")
        << QList<QByteArray>{hex("7e000137c8"
                                 "55"
                                 "7e000137c8"
                                 "7e0002a003"
                                 "5c")}
        << QList<QByteArray>{hex("37"), hex("37"), hex("a003")} << QStringList() << QByteArray();
    // The 55 00 40 at the end of the first read is dropped as noise, so nothing of it delays the
    // frames in the second read.
    QTest::newRow("noise like a length after a frame")
        << QList<QByteArray>{hex("7e000137c8"
                                 "550040"),
                             hex("7e000137c8"
                                 "7e0002a003"
                                 "5c")}
        << QList<QByteArray>{hex("37"), hex("37"), hex("a003")} << QStringList() << QByteArray();
    // The stray byte arrives alone while the receiver still expects a frame at the next byte. It
    // is dropped, and the following frame, split over two reads, is still received.
    QTest::newRow("stray byte after a frame, in its own read")
        << QList<QByteArray>{hex("7e000137c8"), hex("55"), hex("7e0001"), hex("37c8")}
        << QList<QByteArray>{hex("37"), hex("37")} << QStringList() << QByteArray();
    // A length of 0, or of 2048 (0x0800) and above, is rejected with the three header bytes dumped
    // in the message, and nothing is left waiting.
    QTest::newRow("length 0") << QList<QByteArray>{hex("7e0000")} << QList<QByteArray>()
                              << QStringList{QStringLiteral("Error : frame size > 2047 or 0 7e 00 00 ")}
                              << QByteArray();
    QTest::newRow("length 2048") << QList<QByteArray>{hex("7e0800")} << QList<QByteArray>()
                                 << QStringList{QStringLiteral("Error : frame size > 2047 or 0 7e 08 00 ")}
                                 << QByteArray();
    // 2047 (0x07FF) is an accepted length, so all four bytes wait for the rest of the payload.
    QTest::newRow("length 2047 waits")
        << QList<QByteArray>{hex("7e07ff01")} << QList<QByteArray>() << QStringList() << hex("7e07ff01");
    // The message gives the checksum received, then the one computed, then a dump of the whole
    // frame. The rejected frame does not stop the good one behind it.
    QTest::newRow("bad checksum then a good frame")
        << QList<QByteArray>{hex("7e000137c9"
                                 "7e000137c8")}
        << QList<QByteArray>{hex("37")} << QStringList{QStringLiteral("bad checksum c9 c8 7e 00 01 37 c9 ")}
        << QByteArray();
    QTest::newRow("bad checksum, good frame in the next read")
        << QList<QByteArray>{hex("7e000137c9"), hex("7e000137c8")} << QList<QByteArray>{hex("37")}
        << QStringList{QStringLiteral("bad checksum c9 c8 7e 00 01 37 c9 ")} << QByteArray();
    // A byte lost inside a frame: its checksum is read from the next frame's start byte, which still starts
    // that frame.
    QTest::newRow("byte lost inside a frame")
        << QList<QByteArray>{hex("7e0002a05c"
                                 "7e000137c8")}
        << QList<QByteArray>{hex("37")} << QStringList{QStringLiteral("bad checksum 7e 3 7e 00 02 a0 5c 7e ")}
        << QByteArray();
    // Here a0 + 5c = 0xFC, so the computed checksum is 3, printed without a leading zero. The 0x7E
    // taken as the checksum ends the first read, and the frame it starts is completed by the
    // second read.
    QTest::newRow("byte lost inside a frame, next frame in the next read")
        << QList<QByteArray>{hex("7e0002a05c7e"), hex("000137c8")} << QList<QByteArray>{hex("37")}
        << QStringList{QStringLiteral("bad checksum 7e 3 7e 00 02 a0 5c 7e ")} << QByteArray();
    // A 0x7E read as a start byte whose length cannot be: the hunt goes on from the very next byte.
    QTest::newRow("false start byte before a frame")
        << QList<QByteArray>{hex("7e"
                                 "7e000137c8")}
        << QList<QByteArray>{hex("37")}
        << QStringList{QStringLiteral("Error : frame size > 2047 or 0 7e 7e 00 ")} << QByteArray();
    // A 0x7E inside a payload needs no escaping.
    QTest::newRow("start byte in the payload")
        << QList<QByteArray>{hex("7e00027e7e03")} << QList<QByteArray>{hex("7e7e")} << QStringList()
        << QByteArray();
    // Bytes before any 0x7E are thrown away, so a run of noise leaves nothing waiting.
    QTest::newRow("noise only") << QList<QByteArray>{hex("0102"), hex("0304")} << QList<QByteArray>()
                                << QStringList() << QByteArray();
}

void tst_frame_codec::extraction() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, left);

    // ignoreMessage both silences each expected qDebug line and fails the test if that line is
    // never printed, so the diagnostics must match to the character.
    for (const QString& m : messages)
        QTest::ignoreMessage(QtDebugMsg, m.toLatin1().constData());
    QByteArray rx_buffer;
    bool in_frame = false;
    QList<QByteArray> received;
    for (const QByteArray& read : reads) {
        rx_buffer.append(read);
        // Extraction repeats while it yields a payload or shortens the buffer, as it does when
        // dropping noise or a rejected frame. It stops only when a pass leaves the buffer
        // unchanged, meaning the remaining bytes wait for the next read.
        for (;;) {
            const int before = rx_buffer.size();
            const QByteArray p = extract_frame(rx_buffer, in_frame);
            if (!p.isEmpty())
                received.append(p);
            else if (rx_buffer.size() == before)
                break;
        }
    }
    QCOMPARE(received, payloads);
    // Comparing hex text makes a mismatch readable in the failure output.
    QCOMPARE(rx_buffer.toHex(), left.toHex());
}

void tst_frame_codec::frame_completed_by_later_reads() {
    // Only the read that brings the checksum yields the payload; the earlier passes leave the bytes waiting.
    QByteArray rx_buffer;
    bool in_frame = false;
    rx_buffer.append(hex("7e00"));
    QVERIFY(extract_frame(rx_buffer, in_frame).isEmpty());
    QVERIFY(in_frame);
    rx_buffer.append(hex("0137"));
    QVERIFY(extract_frame(rx_buffer, in_frame).isEmpty());
    // The whole partial frame, start byte included, stays in the buffer until its checksum
    // arrives.
    QCOMPARE(rx_buffer.toHex(), QByteArray("7e000137"));
    rx_buffer.append(hex("c8"));
    QCOMPARE(extract_frame(rx_buffer, in_frame).toHex(), QByteArray("37"));
    QVERIFY(rx_buffer.isEmpty());
    // After a good frame the receiver expects the next frame at the very next byte (if it is a 0x7E).
    QVERIFY(in_frame);
}

void tst_frame_codec::longest_frame_waits_for_its_last_byte() {
    // This is the largest accepted payload. The header 7e 07 ff, 2047 payload bytes and the
    // checksum make 2051 bytes, so without the checksum all 2050 bytes must stay in the buffer.
    QByteArray payload(2047, '\x11');
    const QByteArray frame = hex("7e07ff") + payload + QByteArray(1, char(frame_checksum(payload)));
    QByteArray rx_buffer = frame.left(frame.size() - 1);
    bool in_frame = false;
    QVERIFY(extract_frame(rx_buffer, in_frame).isEmpty());
    QCOMPARE(rx_buffer.size(), 2050);
    rx_buffer.append(frame.right(1));
    QCOMPARE(extract_frame(rx_buffer, in_frame), payload);
}

void tst_frame_codec::noise_then_a_frame_in_pieces() {
    // The noise is dropped while the frame waits, so the frame's own 0x7E heads the buffer when it completes.
    QByteArray rx_buffer = hex("00ff7e00");
    bool in_frame = false;
    QVERIFY(extract_frame(rx_buffer, in_frame).isEmpty());
    QCOMPARE(rx_buffer.toHex(), QByteArray("7e00"));
    rx_buffer.append(hex("0137c8"));
    QCOMPARE(extract_frame(rx_buffer, in_frame).toHex(), QByteArray("37"));
}

// Runs the slots without creating any Qt application object.
QTEST_APPLESS_MAIN(tst_frame_codec)
#include "tst_frame_codec.moc"
