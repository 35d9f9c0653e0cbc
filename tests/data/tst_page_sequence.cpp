// The pages of a download against the sequence its first page announces: which pages are refused before
// anything is written, and which are counted missing.
#include "data/page_sequence.h"
#include "tests/data/data_page.h"

#include <QtTest>

namespace {

// Sensor 0012AB34, period 10 s, channels 0 and 1, 3 records from 5 March 2024 07:08:09, end marker 4 s.
QByteArray good_page(uint16_t page, uint16_t end_page) {
    // Mask 0x0003 gives two channels, so the three records fill words 0 to 5 and the marker is
    // word 6, 4 s after 07:08:29.
    return numbered(page16(3, 0x0003, 3, {1, 2, 3, 4, 5, 6, 0xA004}), page, end_page);
}

// The page is taken by value, so the caller's copy stays as it was. Offsets used below are
// 16-channel header fields: 11 month, 14 minute, 16 period code, 19 record count.
QByteArray with_byte(QByteArray page, int offset, uint8_t value) {
    page[offset] = static_cast<char>(value);
    return page;
}

// The same records, dated where the page before good_page's records would go on (07:08:39).
QByteArray continuing_page(uint16_t page, uint16_t end_page) {
    return numbered(page16(3, 0x0003, 3, {1, 2, 3, 4, 5, 6}, 0, 0, QByteArray::fromHex("240305070839")), page,
                    end_page);
}

} // namespace

class tst_page_sequence : public QObject {
    Q_OBJECT
  private slots:
    void refused_pages_data();
    void refused_pages();
    void missing_pages_across_the_ring_end();
    void one_page_download_is_whole();
    void refused_before_the_first_page_count();
};

void tst_page_sequence::refused_pages_data() {
    QTest::addColumn<QByteArray>("first"); // started with this page, when not empty
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("reason"); // start of the reason; empty: taken

    // Rows with a first page check against a sequence that has already started with and taken page
    // 100 of a download ending at 110.
    const QByteArray started = good_page(100, 110);
    // A page without its end marker: the next page may go on record for record.
    const QByteArray open_ended = numbered(page16(3, 0x0003, 3, {1, 2, 3, 4, 5, 6}), 100, 110);
    QTest::newRow("first page") << QByteArray() << good_page(100, 110) << "";
    QTest::newRow("next page") << started << good_page(101, 110) << "";
    QTest::newRow("pages skipped") << started << good_page(104, 110) << "";
    QTest::newRow("last page") << started << good_page(110, 110) << "";
    // Five zero bytes, then 0xFF: an erased page is taken, not refused as an impossible date.
    QTest::newRow("erased page") << started
                                 << numbered(QByteArray(5, '\0') + QByteArray(533, '\xFF'), 101, 110) << "";
    // The ring holds pages 0 to 3967.
    QTest::newRow("page outside the ring") << started << good_page(3968, 110) << "page number 3968";
    QTest::newRow("first page outside the ring")
        << QByteArray() << good_page(4000, 110) << "page number 4000";
    QTest::newRow("end page outside the ring") << QByteArray() << good_page(100, 3968) << "end page 3968";
    QTest::newRow("page again") << started << good_page(100, 110) << "page 100 out of sequence";
    // 99 after 100 goes on round the ring, past end 110, so it is refused as past the end, not as
    // out of sequence.
    QTest::newRow("page before the first") << started << good_page(99, 110) << "page 99 past the end";
    QTest::newRow("page past the end") << started << good_page(111, 110) << "page 111 past the end";
    QTest::newRow("month 13") << started << with_byte(good_page(101, 110), 11, 0x13) << "impossible date";
    QTest::newRow("minute not BCD") << started << with_byte(good_page(101, 110), 14, 0x1A)
                                    << "impossible date";
    QTest::newRow("no such period") << started << with_byte(good_page(101, 110), 16, 13) << "no such period";
    // 129 x 2 = 258 words, more than the page holds after offset 26.
    QTest::newRow("records beyond the page")
        << started << with_byte(good_page(101, 110), 19, 129) << "129 records of 2 channels";
    QTest::newRow("end marker longer than the period")
        << started << numbered(page16(3, 0x0003, 3, {1, 2, 3, 4, 5, 6, 0xA00B}), 101, 110)
        << "end marker of 11 s";
    QTest::newRow("number skips pages its date does not")
        << open_ended << continuing_page(103, 110) << "page 103 continues page 100";
    QTest::newRow("date goes on from the page before") << open_ended << continuing_page(101, 110) << "";
    // After an end marker the recording paused: a later date says nothing about the pages between.
    QTest::newRow("after an end marker") << started << continuing_page(103, 110) << "";
    // Past the end of the ring, positions go on from 3967 to 0.
    QTest::newRow("across the ring end") << good_page(3966, 2) << good_page(1, 2) << "";
    QTest::newRow("across the ring end, past its end")
        << good_page(3966, 2) << good_page(3, 2) << "page 3 past the end";
}

void tst_page_sequence::refused_pages() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, page);
    QFETCH(QString, reason);
    page_sequence sequence;
    // The first page must pass. Then start sets the sequence up from it and accept takes it, in
    // that order, before the page under test is checked.
    if (!first.isEmpty()) {
        QCOMPARE(sequence.reject_reason(first, SIXTEEN_CHANNEL_SERIAL), QString());
        sequence.start(first);
        sequence.accept(first, SIXTEEN_CHANNEL_SERIAL);
    }
    const QString got = sequence.reject_reason(page, SIXTEEN_CHANNEL_SERIAL);
    if (reason.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.startsWith(reason), qPrintable(got));
}

void tst_page_sequence::missing_pages_across_the_ring_end() {
    page_sequence sequence;
    const QByteArray first = good_page(3965, 3);
    sequence.start(first);
    // 3967 and 0 are skipped between 3966 and 1.
    for (uint16_t p : {3965, 3966, 1}) {
        QCOMPARE(sequence.reject_reason(good_page(p, 3), SIXTEEN_CHANNEL_SERIAL), QString());
        sequence.accept(good_page(p, 3), SIXTEEN_CHANNEL_SERIAL);
    }
    QCOMPARE(sequence.missing_count(), 2);
    QCOMPARE(sequence.missing_text(), QString("3967-0"));
    // Until finish, only gaps between taken pages count; finish adds the pages after the last one
    // up to the end page, here 2 and 3. A range across the ring end is written as first-last,
    // 3967-0.
    sequence.finish();
    QCOMPARE(sequence.missing_count(), 4);
    QCOMPARE(sequence.missing_text(), QString("3967-0, 2-3"));
}

void tst_page_sequence::one_page_download_is_whole() {
    page_sequence sequence;
    sequence.start(good_page(7, 7));
    sequence.accept(good_page(7, 7), SIXTEEN_CHANNEL_SERIAL);
    sequence.finish();
    QCOMPARE(sequence.missing_count(), 0);
    QCOMPARE(sequence.missing_text(), QString());
}

void tst_page_sequence::refused_before_the_first_page_count() {
    page_sequence sequence;
    QVERIFY(!sequence.reject_reason(good_page(5000, 9), SIXTEEN_CHANNEL_SERIAL).isEmpty());
    // A page refused before start is counted through rejected() and reported apart from gaps in
    // the numbering, since pages 8 and 9 leave none.
    sequence.rejected();
    sequence.start(good_page(8, 9));
    sequence.accept(good_page(8, 9), SIXTEEN_CHANNEL_SERIAL);
    sequence.accept(good_page(9, 9), SIXTEEN_CHANNEL_SERIAL);
    sequence.finish();
    QCOMPARE(sequence.missing_count(), 1);
    QCOMPARE(sequence.missing_text(), QString("1 before the first page"));
}

QTEST_GUILESS_MAIN(tst_page_sequence)
#include "tst_page_sequence.moc"
