// Sensor list files: what the window exports reads back as the same list, and what people write by hand is
// read line by line, every unreadable line named.
#include "data/sensor_list.h"

#include <QtTest>

using serials = QList<uint32_t>;
// Lets QTest columns and QFETCH carry the serials alias.
Q_DECLARE_METATYPE(serials)

namespace {
// Serials in list order, without names.
serials serials_of(const sensor_list& list) {
    serials out;
    for (const sensor_list_entry& e : list.entries)
        out << e.serial;
    return out;
}
} // namespace

class tst_sensor_list : public QObject {
    Q_OBJECT
  private slots:
    void export_then_import_gives_the_same_list();
    void written_file_layout();
    void parse_data();
    void parse();
};

void tst_sensor_list::export_then_import_gives_the_same_list() {
    // Edge serials 00000001 and FFFFFFFF, an empty name, and a name with a tab and a non-ASCII
    // letter; the tab comes back as a space, since a tab separates serial and name.
    const std::vector<sensor_list_entry> listed{{0x0026A001, "Power meter", 0},
                                                {0x00000001, "", 0},
                                                {0xFFFFFFFF, "Unknown", 0},
                                                {0x1200D004, "Température\tambiante", 0}};
    const sensor_list back = parse_sensor_list(write_sensor_list(listed, QDateTime::currentDateTime()));
    QVERIFY2(back.problems.isEmpty(), qPrintable(back.problems.join('\n')));
    QCOMPARE(serials_of(back), (serials{0x0026A001, 0x00000001, 0xFFFFFFFF, 0x1200D004}));
    QCOMPARE(back.entries[0].type_name, QString("Power meter"));
    QCOMPARE(back.entries[3].type_name, QString("Température ambiante"));
}

void tst_sensor_list::written_file_layout() {
    const QDateTime when(QDate(2026, 12, 6), QTime(14, 30, 5));
    // A comment line with the count and the time as yyyy-MM-dd hh:mm:ss, then one LF-ended line
    // per sensor. Each line has eight uppercase hexadecimal digits, plus a tab and the name only
    // when the name is not empty.
    const QByteArray text = write_sensor_list({{0x0012AB34, "Power", 0}, {0x1A2B3, "", 0}}, when);
    QCOMPARE(text, QByteArray("# Korvana sensor list: 2 sensor(s), written 2026-12-06 14:30:05\n"
                              "0012AB34\tPower\n"
                              "0001A2B3\n"));
}

void tst_sensor_list::parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<serials>("expected");
    QTest::addColumn<QStringList>("problems");

    // Lowercase digits are read too: 0014b002 is 0x0014B002.
    QTest::newRow("valid, with and without type names") << QByteArray("0026A001\tPower meter\n0014b002\n")
                                                        << serials{0x0026A001, 0x0014B002} << QStringList{};
    QTest::newRow("CR LF endings, no final line break")
        << QByteArray("0026A001\tPower meter\r\n0014B002\r\n0041C003")
        << serials{0x0026A001, 0x0014B002, 0x0041C003} << QStringList{};
    QTest::newRow("comments and blank lines are skipped")
        << QByteArray("# my cabinet\n\n   \n  # indented comment\n0026A001\n\r\n") << serials{0x0026A001}
        << QStringList{};
    // Serials compare as numbers, so 0026a001 repeats 0026A001; the repeat is dropped without a
    // problem.
    QTest::newRow("duplicate kept once, at its first line")
        << QByteArray("0026A001\tA\n0014B002\n0026a001\tB\n") << serials{0x0026A001, 0x0014B002}
        << QStringList{};
    // A serial needs exactly eight hexadecimal digits and must not be 00000000. Lines count from
    // 1, each refused line gives one problem quoting it, and the lines around it are still read.
    QTest::newRow("invalid lines named with their numbers")
        << QByteArray("0026A001\nhello\n00000000\n123456789\n0014B002\n-1\n")
        << serials{0x0026A001, 0x0014B002}
        << QStringList{"line 2: \"hello\" is not a serial number (8 hexadecimal digits)",
                       "line 3: \"00000000\" is not a serial number (8 hexadecimal digits)",
                       "line 4: \"123456789\" is not a serial number (8 hexadecimal digits)",
                       "line 6: \"-1\" is not a serial number (8 hexadecimal digits)"};
    // A leading tab leaves the serial field empty, quoted as "".
    QTest::newRow("type name alone is not a serial")
        << QByteArray("\tPower meter\n") << serials{}
        << QStringList{"line 1: \"\" is not a serial number (8 hexadecimal digits)"};
    QTest::newRow("empty file") << QByteArray() << serials{} << QStringList{};
}

void tst_sensor_list::parse() {
    QFETCH(QByteArray, text);
    QFETCH(serials, expected);
    QFETCH(QStringList, problems);
    const sensor_list list = parse_sensor_list(text);
    // Both the serials and the problem texts must match exactly, in order.
    QCOMPARE(serials_of(list), expected);
    QCOMPARE(list.problems, problems);
}

QTEST_APPLESS_MAIN(tst_sensor_list)
#include "tst_sensor_list.moc"
