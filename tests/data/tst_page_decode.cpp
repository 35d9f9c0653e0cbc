// Data pages to .tsv rows, header lines, .pdc blocks, file names and download progress.
#include "data/page_decode.h"
#include "tests/data/data_page.h"

#include <QtTest>

namespace {

// Catalogue entry: coefficient 1, no decimals, no titles, no counters unless a test says otherwise.
sensor_record plain_sensor(uint32_t serial = SIXTEEN_CHANNEL_SERIAL) {
    sensor_record s;
    s.serial = serial;
    s.coeffs.fill(1.0f);
    return s;
}

// The header is read with the sensor's own serial, which picks the layout. When written is given
// it gets append_page_rows' return value, which the date filter rows expect to count record rows
// only, not the end-marker row.
QByteArray rows_of(const QByteArray& page, const sensor_record& s, const date_filter& filter = {},
                   int* written = nullptr) {
    QByteArray out;
    const int n = append_page_rows(out, page, read_page_header(page, s.serial), s, filter);
    if (written) *written = n;
    return out;
}

// Read as local time; text in any other format gives an invalid QDateTime.
QDateTime local(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd hh:mm:ss");
}

} // namespace

class tst_page_decode : public QObject {
    Q_OBJECT

  private slots:
    void period_seconds_table_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("seconds");
        // Codes 10 to 12 follow 3600 out of ascending order; codes 13 to 15 give 0, which
        // tst_page_sequence refuses as no such period.
        const int seconds[] = {1, 2, 5, 10, 15, 20, 30, 60, 600, 3600, 120, 300, 900, 0, 0, 0};
        for (int code = 0; code < 16; ++code)
            QTest::addRow("code %d", code) << code << seconds[code];
    }
    void period_seconds_table() {
        QFETCH(int, code);
        QFETCH(int, seconds);
        QCOMPARE(period_seconds(static_cast<uint8_t>(code)), seconds);
    }

    // The same bytes read by both layouts: which one applies is decided by serial bits 16..23.
    void header_layouts_data() {
        QTest::addColumn<uint32_t>("serial");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("period_code");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("high0");
        QTest::addColumn<int>("high1");
        QTest::newRow("16 channels") << 0x0012ABCDu << 2024 << 9 << 3 << 0x2105 << 0x03 << 0x0102 << 0x0304;
        QTest::newRow("8 channels") << 0x1200ABCDu << 2005 << 21 << 5 << 0x03 << 0x01 << 0x0203 << 0x0405;
    }
    void header_layouts() {
        QFETCH(uint32_t, serial);
        // 538 bytes: ten leading bytes, then 528 of content from offset 10, the span pdc_block
        // copies.
        QByteArray p(538, '\0');
        // Offsets 10..25. 16 channels: time 24 03 05 07 08 09, period A3, mask 21 05, n 03, high words 01 02
        // and 03 04. 8 channels: time 05 07 08 09 A3 21, period 05, mask 03, n 01, high words 02 03 and 04
        // 05.
        p.replace(10, 16, QByteArray::fromHex("240305070809A3210503010203040500"));
        // In the 16-channel layout time and period start at offset 10 and the mask has two bytes.
        // In the 8-channel one time and period start two bytes later, and after its one-byte mask
        // the rest start one byte later. Multi-byte fields are big-endian, 21 05 giving 0x2105,
        // and the high bits of A3 are dropped, leaving period code 3.
        const page_header h = read_page_header(p, serial);
        QTEST(h.time.year, "year");
        QTEST(static_cast<int>(h.period_code), "period_code");
        QTEST(static_cast<int>(h.mask), "mask");
        QTEST(static_cast<int>(h.record_count), "count");
        QTEST(static_cast<int>(h.high_words[0]), "high0");
        QTEST(static_cast<int>(h.high_words[1]), "high1");
        QFETCH(int, second);
        QCOMPARE(h.time.second, second);
    }

    void page_times_data() {
        QTest::addColumn<QByteArray>("bcd");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("year");
        QTest::newRow("ordinary") << QByteArray::fromHex("240305070809") << true << 2024;
        QTest::newRow("year 0x63") << QByteArray::fromHex("630101000000") << true << 2063;
        QTest::newRow("year 0x99 reduced to 53") << QByteArray::fromHex("990101000000") << true << 2035;
        // The year comes out even when the time is invalid; validity covers month and day ranges,
        // 29 February only in leap years, and seconds up to 59.
        QTest::newRow("month 13 day 40") << QByteArray::fromHex("241340000000") << false << 2024;
        QTest::newRow("29 February of a leap year") << QByteArray::fromHex("240229000000") << true << 2024;
        QTest::newRow("29 February otherwise") << QByteArray::fromHex("250229000000") << false << 2025;
        QTest::newRow("second 60") << QByteArray::fromHex("240305000060") << false << 2024;
        QTest::newRow("erased") << QByteArray::fromHex("FFFFFFFFFFFF") << false << 2037;
    }
    void page_times() {
        QFETCH(QByteArray, bcd);
        // Six BCD bytes: year past 2000, month, day, hour, minute, second.
        const wall_time t = unpack_wall_time(reinterpret_cast<const uint8_t*>(bcd.constData()));
        QTEST(t.is_valid(), "valid");
        QTEST(t.year, "year");
    }

    void mask_0005_page() {
        // Period code 3 is 10 s and mask 0x0005 selects two channels, so words go two to a record,
        // 10 and 20 first. Each row starts with CR LF and each value ends with a tab.
        const QByteArray p = page16(3, 0x0005, 3, {10, 20, 11, 21, 12, 22});
        QCOMPARE(rows_of(p, plain_sensor()), QByteArray("\r\n05/03/24 07:08:09\t10\t20\t"
                                                        "\r\n05/03/24 07:08:19\t11\t21\t"
                                                        "\r\n05/03/24 07:08:29\t12\t22\t"));
    }

    void eight_channel_page() {
        QByteArray p(538, '\0');
        p.replace(12, 6, QByteArray::fromHex("240305070809"));
        p[18] = 0x00;                    // 1 s
        p[19] = static_cast<char>(0x82); // channels 1 and 7
        p[20] = 2;
        // Samples start at offset 26 in both layouts and are little-endian, 01 00 being 1, unlike
        // the header fields.
        p.replace(26, 8, QByteArray::fromHex("0100020003000400"));
        QCOMPARE(rows_of(p, plain_sensor(EIGHT_CHANNEL_SERIAL)), QByteArray("\r\n05/03/24 07:08:09\t1\t2\t"
                                                                            "\r\n05/03/24 07:08:10\t3\t4\t"));
    }

    void counter_wraps_within_page() {
        sensor_record s = plain_sensor();
        // Size 1 makes channel 0 a counter: high word x 65536 plus the sample, 65536 + 65530 =
        // 131066. A sample below the previous one adds one to the high word, so 3 after 65535 is 2
        // x 65536 + 3 = 131075.
        s.sizes[0] = 1;
        const QByteArray p = page16(0, 0x0001, 3, {65530, 65535, 3}, 1);
        QCOMPARE(rows_of(p, s), QByteArray("\r\n05/03/24 07:08:09\t131066\t"
                                           "\r\n05/03/24 07:08:10\t131071\t"
                                           "\r\n05/03/24 07:08:11\t131075\t"));
    }

    // The second counter uses the second high word; a third has no high word and counts its own wraps.
    void three_counters() {
        sensor_record s = plain_sensor();
        s.sizes[1] = 4;
        s.sizes[3] = 4;
        s.sizes[5] = 4;
        // Mask 0x002A selects channels 1, 3 and 5 with high words 2 and 7: 2 x 65536 + 5 = 131077
        // and 7 x 65536 + 6 = 458758. Every sample of record two is below its predecessor, so each
        // high word grows by one, the third from 0, giving 65536 + 2 = 65538.
        const QByteArray p = page16(0, 0x002A, 2, {5, 6, 65535, 4, 3, 2}, 2, 7);
        QCOMPARE(rows_of(p, s), QByteArray("\r\n05/03/24 07:08:09\t131077\t458758\t65535\t"
                                           "\r\n05/03/24 07:08:10\t196612\t524291\t65538\t"));
    }

    void scaled_values_data() {
        QTest::addColumn<uint16_t>("word");
        QTest::addColumn<float>("coeff");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("counter");
        QTest::addColumn<QByteArray>("text");
        // A channel that is not a counter reads its word as signed 16 bits times the coefficient,
        // formats giving the decimals: 0xFFFF is -1, times 0.1 is -0.1.
        QTest::newRow("signed 0xFFFF x 0.1") << uint16_t(0xFFFF) << 0.1f << 1 << false << QByteArray("-0.1");
        QTest::newRow("signed minimum") << uint16_t(0x8000) << 1.0f << 0 << false << QByteArray("-32768");
        QTest::newRow("counter 0xFFFF is positive")
            << uint16_t(0xFFFF) << 1.0f << 0 << true << QByteArray("65535");
        // The float coefficient is widened, not rounded to its decimal text.
        QTest::newRow("float widened") << uint16_t(3) << 0.1f << 9 << false << QByteArray("0.300000004");
        QTest::newRow("215 x 0.1") << uint16_t(215) << 0.1f << 1 << false << QByteArray("21.5");
        // -1 x 0.01 rounds to -0.0 and keeps its sign, but a zero coefficient writes 0.00
        // unsigned.
        QTest::newRow("rounding to zero keeps the sign")
            << uint16_t(0xFFFF) << 0.01f << 1 << false << QByteArray("-0.0");
        QTest::newRow("zero coefficient") << uint16_t(0xFFFF) << 0.0f << 2 << false << QByteArray("0.00");
    }
    void scaled_values() {
        QFETCH(uint16_t, word);
        sensor_record s = plain_sensor();
        QFETCH(float, coeff);
        QFETCH(int, decimals);
        s.coeffs[0] = coeff;
        s.formats[0] = static_cast<uint8_t>(decimals);
        QFETCH(bool, counter);
        s.sizes[0] = counter ? 1 : 0;
        QFETCH(QByteArray, text);
        QCOMPARE(rows_of(page16(0, 0x0001, 1, {word}), s), "\r\n05/03/24 07:08:09\t" + text + "\t");
    }

    void time_crosses_day_month_year() {
        // Period code 2 is 5 s, so the second record falls on midnight of a new year; dates print
        // as day/month/two-digit year. Below, code 9 is 3600 s and 2024 is a leap year.
        const QByteArray p = page16(2, 0x0001, 3, {1, 2, 3}, 0, 0, QByteArray::fromHex("251231235955"));
        QCOMPARE(rows_of(p, plain_sensor()), QByteArray("\r\n31/12/25 23:59:55\t1\t"
                                                        "\r\n01/01/26 00:00:00\t2\t"
                                                        "\r\n01/01/26 00:00:05\t3\t"));
        const QByteArray leap = page16(9, 0x0001, 2, {1, 2}, 0, 0, QByteArray::fromHex("240228233000"));
        QCOMPARE(rows_of(leap, plain_sensor()), QByteArray("\r\n28/02/24 23:30:00\t1\t"
                                                           "\r\n29/02/24 00:30:00\t2\t"));
    }

    // Titles of two characters or more make header columns and empty cells; a one-character title neither.
    void titles_and_empty_cells() {
        sensor_record s = plain_sensor();
        s.data_titles[0] = "U1";
        s.data_titles[1] = "I1";
        s.data_titles[2] = "P1";
        s.data_titles[4] = "X";
        // A cell is written in channel order for each mask channel (its value) and for each other
        // channel titled with two or more characters (empty). Mask 0x0003 gives 7, 8 and an empty
        // P1; mask 0x0010 gives three empty cells, then 9 for channel 4.
        QCOMPARE(rows_of(page16(0, 0x0003, 1, {7, 8}), s), QByteArray("\r\n05/03/24 07:08:09\t7\t8\t\t"));
        QCOMPARE(rows_of(page16(0, 0x0010, 1, {9}), s), QByteArray("\r\n05/03/24 07:08:09\t\t\t\t9\t"));
        s.nb_data = 2;
        // One SN cell per titled column after the serial, then Time and the titles.
        QCOMPARE(tsv_header(s), QByteArray("0012AB34\tSN 0012AB34\tSN 0012AB34\r\nTime\tU1\tI1\tP1"));
    }

    void header_without_titles() {
        sensor_record s = plain_sensor(0x1A2B3);
        QCOMPARE(tsv_header(s), QByteArray("0001A2B3\r\nTime"));
    }

    void end_markers_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("rows");
        // A marker has 0xA0 in its high byte and seconds in its low byte, and is the word after
        // the records. With no records it counts from the page time, 07:08:09 + 5 = 07:08:14;
        // otherwise from the last record, 07:08:19 + 3 = 07:08:22. Over the period it writes
        // nothing. Its row has -1 in the first mask channel and 0 in the others.
        QTest::newRow("n=0, 5 s into a 10 s period")
            << page16(3, 0x0001, 0, {0xA005}) << QByteArray("\r\n05/03/24 07:08:14\t-1\t");
        QTest::newRow("n=0, 11 s is more than the period") << page16(3, 0x0001, 0, {0xA00B}) << QByteArray();
        QTest::newRow("exactly one period")
            << page16(3, 0x0001, 0, {0xA00A}) << QByteArray("\r\n05/03/24 07:08:19\t-1\t");
        QTest::newRow("not a marker") << page16(3, 0x0001, 0, {0xB005}) << QByteArray();
        QTest::newRow("after the last of two records, m=3")
            << page16(3, 0x0007, 2, {1, 2, 3, 4, 5, 6, 0xA003})
            << QByteArray("\r\n05/03/24 07:08:09\t1\t2\t3\t"
                          "\r\n05/03/24 07:08:19\t4\t5\t6\t"
                          "\r\n05/03/24 07:08:22\t-1\t0\t0\t");
    }
    void end_markers() {
        QFETCH(QByteArray, page);
        QTEST(rows_of(page, plain_sensor()), "rows");
    }

    // Word m*n is looked at only while m*n is at most 255.
    void end_marker_beyond_word_255() {
        // 255 one-channel records fill words 0 to 254, so the marker is word 255 at bytes 536 and
        // 537. At 1 s a record the last record is 07:08:09 + 254 s = 07:12:23, and the marker adds
        // 0 s.
        QByteArray full = page16(0, 0x0001, 255, {});
        full[26 + 2 * 255] = 0x00;
        full[27 + 2 * 255] = static_cast<char>(0xA0);
        QVERIFY(rows_of(full, plain_sensor()).endsWith("\r\n05/03/24 07:12:23\t-1\t"));
        // 128 two-channel records make the marker word 256, which is in the buffer yet not read.
        QByteArray two = page16(0, 0x0003, 128, {});
        two.append(QByteArray::fromHex("00A0")); // word 256
        QVERIFY(!rows_of(two, plain_sensor()).contains("-1"));
    }

    void end_marker_row_ignores_titles() {
        sensor_record s = plain_sensor();
        // A title adds an empty cell to data rows only; the marker row has mask channels alone.
        s.data_titles[5] = "Temp";
        QCOMPARE(rows_of(page16(3, 0x0001, 0, {0xA005}), s), QByteArray("\r\n05/03/24 07:08:14\t-1\t"));
    }

    void samples_past_the_payload_read_zero() {
        // 28 bytes keep just the first word, 0x1234 = 4660; the second record's word lies past the
        // end and reads 0.
        const QByteArray p = page16(0, 0x0001, 2, {0x1234, 0x5678}).left(28);
        QCOMPARE(rows_of(p, plain_sensor()), QByteArray("\r\n05/03/24 07:08:09\t4660\t"
                                                        "\r\n05/03/24 07:08:10\t0\t"));
    }

    void date_filter_ends_data() {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<int>("written");
        // Records at 07:08:09, :19, :29, :39; end marker at :44.
        const QByteArray marker("\r\n05/03/24 07:08:44\t-1\t");
        // Both ends are inclusive, and the marker row is written whatever the range, even one
        // wholly before the page.
        QTest::newRow("both ends on records")
            << local("2024-03-05 07:08:19") << local("2024-03-05 07:08:29")
            << "\r\n05/03/24 07:08:19\t2\t\r\n05/03/24 07:08:29\t3\t" + marker << 2;
        QTest::newRow("one second inside both")
            << local("2024-03-05 07:08:20") << local("2024-03-05 07:08:28") << marker << 0;
        QTest::newRow("one second outside both")
            << local("2024-03-05 07:08:18") << local("2024-03-05 07:08:30")
            << "\r\n05/03/24 07:08:19\t2\t\r\n05/03/24 07:08:29\t3\t" + marker << 2;
        QTest::newRow("range before the page")
            << local("2024-03-04 00:00:00") << local("2024-03-05 07:08:08") << marker << 0;
    }
    void date_filter_ends() {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        int written = -1;
        const QByteArray p = page16(3, 0x0001, 4, {1, 2, 3, 4, 0xA005});
        QTEST(rows_of(p, plain_sensor(), date_filter::between(from, to), &written), "rows");
        QTEST(written, "written");
    }

    // A record outside the range writes no row, but its counter sample still counts for the wrap: the
    // first record ends at 65535, so the 3 that follows it has wrapped into the next high word.
    void skipped_records_still_track_counters() {
        sensor_record s = plain_sensor();
        s.sizes[0] = 1;
        const QByteArray p = page16(3, 0x0001, 2, {65535, 3}, 1);
        const date_filter filter =
            date_filter::between(local("2024-03-05 07:08:19"), local("2024-03-05 09:00:00"));
        QCOMPARE(rows_of(p, s, filter), QByteArray("\r\n05/03/24 07:08:19\t131075\t"));
    }

    void pdc_block_layout() {
        // 548 bytes: an 18-byte head, the 528 content bytes from page offset 10, and two more. The
        // head holds the serial's low 16 bits at 6 (34 ab), page bytes 5 and 6 at 10 and 11, and
        // type_code and version as little-endian words at 14 and 16. Page byte 7 becomes block
        // byte 546.
        QByteArray p = page16(3, 0x0001, 1, {0x0201});
        p[5] = 0x42; // radio level
        p[6] = 0x0F; // page number high byte
        p[7] = 0x7F;
        sensor_record s = plain_sensor();
        s.type_code = 12;
        s.version = 7;
        const QByteArray block = pdc_block(p, s);
        QCOMPARE(block.size(), 548);
        QCOMPARE(block.left(18).toHex(), QByteArray("800110020011"
                                                    "34ab"
                                                    "0000"
                                                    "420f"
                                                    "0000"
                                                    "0c00"
                                                    "0700"));
        QCOMPARE(block.mid(18, 528), p.mid(10, 528));
        QCOMPARE(block.right(2).toHex(), QByteArray("7ffd"));
        // A short payload leaves the rest of the content at 0.
        const QByteArray shortened = pdc_block(p.left(20), s);
        QCOMPARE(shortened.size(), 548);
        QCOMPARE(shortened.mid(18, 10), p.mid(10, 10));
        QCOMPARE(shortened.mid(28, 518), QByteArray(518, '\0'));
    }

    void file_names_data() {
        QTest::addColumn<uint32_t>("serial");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name");
        // Serial as eight hexadecimal digits; then day, month and two-digit year; then hour,
        // minute and second; then the extension as given. So 6 December 2026 14:30:05 is
        // 061226_143005.
        QTest::newRow("tsv") << 0x0012AB34u << ".tsv"
                             << "0012AB34_061226_143005.tsv";
        QTest::newRow("short serial") << 0x1A2B3u << ".pdc"
                                      << "0001A2B3_061226_143005.pdc";
    }
    void file_names() {
        QFETCH(uint32_t, serial);
        QFETCH(QString, extension);
        QTEST(data_file_name(serial, local("2026-12-06 14:30:05"), extension), "name");
    }

    void progress_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("kept_end");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("percent");
        // The ring holds pages 0 to 3967. An end at or below the start, and a page below it, move
        // on by 3968, so end 10 from 3960 is 3978 and page 5 is 3973: 13 of 18 pages, 72. An end
        // equal to the start is a whole ring, 4068, and 3967 of 3968 gives 99, so the percent is
        // truncated.
        QTest::newRow("across the ring end") << 3960 << 10 << 5 << 3978 << 3973 << 72;
        QTest::newRow("first page") << 3960 << 10 << 3960 << 3978 << 3960 << 0;
        QTest::newRow("end equal to start: whole ring") << 100 << 100 << 99 << 4068 << 4067 << 99;
        QTest::newRow("plain range") << 0 << 3967 << 3967 << 3967 << 3967 << 100;
        // A corrupt start page past the ring: no division by zero.
        QTest::newRow("corrupt start") << 3978 << 10 << 3978 << 3978 << 3978 << 0;
    }
    void progress() {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, page);
        const uint16_t kept = download_end_page(static_cast<uint16_t>(start), static_cast<uint16_t>(end));
        QTEST(static_cast<int>(kept), "kept_end");
        const int position = download_position(static_cast<uint16_t>(page), static_cast<uint16_t>(start));
        QTEST(position, "position");
        QTEST(download_percent(position, static_cast<uint16_t>(start), kept), "percent");
    }

    void waveform_halves() {
        // Each merge writes one byte of each of the 528 samples from content bytes 10 to 537: the
        // low byte for false, the high byte for true, keeping the other. So 0xAAAA becomes 0xAA00,
        // then 0xFF00. The test bytes keep their low eight bits, 527 giving 0x0F and 0xFF - 527
        // giving 0xF0.
        std::array<uint16_t, PAGE_CONTENT_SIZE> samples;
        samples.fill(0xAAAA);
        QByteArray low(538, '\0');
        QByteArray high(538, '\0');
        for (int k = 0; k < 528; ++k) {
            low[10 + k] = static_cast<char>(k);
            high[10 + k] = static_cast<char>(0xFF - k);
        }
        merge_waveform_page(samples, low, false);
        QCOMPARE(samples[0], uint16_t(0xAA00));
        QCOMPARE(samples[527], uint16_t(0xAA0F));
        merge_waveform_page(samples, high, true);
        QCOMPARE(samples[0], uint16_t(0xFF00));
        QCOMPARE(samples[1], uint16_t(0xFE01));
        QCOMPARE(samples[527], uint16_t(0xF00F));
    }
};

QTEST_APPLESS_MAIN(tst_page_decode)
#include "tst_page_decode.moc"
