// The sensor type catalogue read from sensor.ini: parsing rules, defaults, the locale, and edits taking
// effect at the next status report.
#include "codec/ini_text.h"
#include "link/sensor_catalogue.h"
#include "link/wireless_system.h"
#include "tests/link/status_report.h"
#include "tests/support/working_dir.h"
#include "tests/support/memory_port.h"

#include <QFile>
#include <QtTest>
#include <clocale>
#include <memory>

// QVERIFY here returns only from this helper, so a failed open is recorded but the calling test
// carries on.
static void write_file(const QString& name, const QByteArray& text) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A file that cannot be opened reads as an empty array.
static QByteArray read_file(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Group 12 with two channels; the tests add serial 0x0012ABCD to pick it up, whereas 0x0000ABCD in
// unknown_type does not.
static const QByteArray power_type = "[12]\n"
                                     "TITLE=Power\n"
                                     "TITLE_DATA=U;I\n"
                                     "COEFF=0.1;0.01\n"
                                     "FORMAT=1;2\n"
                                     "UNIT=V;A\n"
                                     "SIZE=0;0\n";

class tst_catalogue : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void power_sensor_values();
    void group_parsing_data();
    void group_parsing();
    void unknown_type_data();
    void unknown_type();
    void comma_decimal_locale();
    void edit_takes_effect_at_next_report();
    void same_size_edit_is_seen();
    void storing_the_port_keeps_the_lists();

  private:
    // init makes a new one before each test function and cleanup destroys it after, so every test
    // starts from its own directory.
    std::unique_ptr<temp_working_dir> dir;
};

void tst_catalogue::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
}

void tst_catalogue::cleanup() {
    dir.reset();
}

void tst_catalogue::power_sensor_values() {
    write_file(QStringLiteral("sensor.ini"), power_type);
    QDir out(dir->path());
    wireless_system engine(&out, nullptr, new memory_port);
    QVERIFY(engine.add_sensor(0x0012ABCD));
    sensor_record& r = engine.sensors[0];
    QCOMPARE(r.title, QStringLiteral("Power"));
    // Each value is scaled by its coefficient and printed with FORMAT decimals and the unit: 215 ×
    // 0.1 = 21.5 with 1 decimal and V; 4321 × 0.01 = 43.21 with 2 decimals and A; channel 2 has no
    // entries, so coefficient 1, no decimals and no unit give "7".
    r.values[0] = 215;
    r.values[1] = 4321;
    r.values[2] = 7;
    QCOMPARE(channel_text(r, 0), QStringLiteral("21.5V"));
    QCOMPARE(channel_text(r, 1), QStringLiteral("43.21A"));
    QCOMPARE(channel_text(r, 2), QStringLiteral("7"));
    QCOMPARE(r.data_titles[1], QStringLiteral("I"));
    // Channels past the two listed entries take the defaults: coefficient 1, format 0, empty unit
    // and title.
    for (int k = 2; k < 16; ++k) {
        QCOMPARE(r.coeffs[k], 1.0f);
        QCOMPARE(int(r.formats[k]), 0);
        QVERIFY(r.units[k].isEmpty());
        QVERIFY(r.data_titles[k].isEmpty());
    }
    // A counter channel shows its 32-bit value.
    r.sizes[2] = 1;
    r.values32[2] = 131075;
    QCOMPARE(channel_text(r, 2), QStringLiteral("131075"));
}

// Group [7] of a file; the expected channel parameters as text "title|coeff|format|unit|size" for channels
// 0, 1 and 15.
void tst_catalogue::group_parsing_data() {
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<int>("nb_data");
    QTest::addColumn<QStringList>("channels");

    // An empty list entry gives coefficient 0, not the default 1, while channels past the list
    // keep 1: "COEFF=;2" gives 0, 2 and 1 for channel 15, and "COEFF=" gives 0 then 1.
    QTest::newRow("empty COEFF entry")
        << QByteArray("TITLE=T\nCOEFF=;2\n") << 0 << QStringList{"|0|0||0", "|2|0||0", "|1|0||0"};
    QTest::newRow("COEFF present but empty")
        << QByteArray("TITLE=T\nCOEFF=\n") << 0 << QStringList{"|0|0||0", "|1|0||0", "|1|0||0"};
    // An unparsable entry gives 0 just as an empty one does; "2e1" reads as 20.
    QTest::newRow("not a number") << QByteArray("TITLE=T\nCOEFF=x;2e1\nFORMAT=two;3\nSIZE=a;4\n") << 0
                                  << QStringList{"|0|0||0", "|20|3||4", "|1|0||0"};
    // Entries past the sixteenth are dropped, so channel 15 keeps the sixteenth entry, c15 with
    // coefficient 16.
    QTest::newRow("20 entries") << QByteArray(
                                       "TITLE=T\n"
                                       "TITLE_DATA=c0;c1;c2;c3;c4;c5;c6;c7;c8;c9;c10;c11;c12;c13;c14;c15;"
                                       "c16;c17;c18;c19\n"
                                       "COEFF=1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20\n")
                                << 0 << QStringList{"c0|1|0||0", "c1|2|0||0", "c15|16|0||0"};
    // Only the low 8 bits are kept: 300 - 256 = 44. A value beyond 16 bits, as in the next row, or
    // text gives 0 instead.
    QTest::newRow("NB_DATA 300 keeps low 8 bits")
        << QByteArray("TITLE=T\nNB_DATA=300\n") << 44 << QStringList{"|1|0||0", "|1|0||0", "|1|0||0"};
    QTest::newRow("NB_DATA beyond 16 bits")
        << QByteArray("TITLE=T\nNB_DATA=70000\n") << 0 << QStringList{"|1|0||0", "|1|0||0", "|1|0||0"};
    QTest::newRow("NB_DATA not a number")
        << QByteArray("TITLE=T\nNB_DATA=six\n") << 0 << QStringList{"|1|0||0", "|1|0||0", "|1|0||0"};
    // Spaces around each entry are trimmed before it is parsed.
    QTest::newRow("spaces around entries") << QByteArray("TITLE=T\nCOEFF= 0.5 ; 0.25\nFORMAT= 1 ;2\n") << 0
                                           << QStringList{"|0.5|1||0", "|0.25|2||0", "|1|0||0"};
    // Commas are not separators, and the UTF-8 bytes of the UNIT entry decode to the degree sign.
    QTest::newRow("commas and non-ASCII kept")
        << QByteArray("TITLE=Temp, humidity\nTITLE_DATA=T, dry;H\n"
                      "UNIT=\xc2\xb0"
                      "C;%\n")
        << 0 << QStringList{"T, dry|1|0|\u00b0C|0", "H|1|0|%|0", "|1|0||0"};
    // Quotes around the whole value are removed before it is split at ';'.
    QTest::newRow("quoted as QSettings writes")
        << QByteArray("TITLE=T\nTITLE_DATA=\"U;I\"\nCOEFF=\"0.1;2\"\n") << 0
        << QStringList{"U|0.1|0||0", "I|2|0||0", "|1|0||0"};
    QTest::newRow("counter channel") << QByteArray("TITLE=T\nSIZE=0;1\nNB_DATA=3\n") << 3
                                     << QStringList{"|1|0||0", "|1|0||1", "|1|0||0"};
}

// QString::number prints the float with the default six significant digits, so 0.1f shows as "0.1"
// and not its exact double expansion.
static QString channel_summary(const sensor_type& t, int k) {
    return QStringList{t.data_titles[k], QString::number(double(t.coeffs[k])), QString::number(t.formats[k]),
                       t.units[k], QString::number(t.sizes[k])}
        .join(QLatin1Char('|'));
}

void tst_catalogue::group_parsing() {
    QFETCH(QByteArray, group);
    QFETCH(int, nb_data);
    QFETCH(QStringList, channels);
    // The group is wrapped between a [COM] group and a [8] group, so entries from neighbouring
    // groups must not leak into group 7.
    write_file(QStringLiteral("sensor.ini"),
               "[COM]\nCOM_PORT=/dev/ttyUSB0\n\n[7]\n" + group + "\n[8]\nTITLE=Other\n");
    // read_sensor_type takes the whole key map from read_ini_values and picks out the group by
    // number.
    const sensor_type t = read_sensor_type(read_ini_values(QStringLiteral("sensor.ini")), 7);
    QVERIFY(!t.title.isEmpty());
    QCOMPARE(int(t.nb_data), nb_data);
    QCOMPARE(channel_summary(t, 0), channels[0]);
    QCOMPARE(channel_summary(t, 1), channels[1]);
    QCOMPARE(channel_summary(t, 15), channels[2]);
}

// Every row must end in the Unknown type: no file, a group lacking TITLE or with an empty one, a
// group named "[012]" that is not matched to 12, or a serial that group 12 does not match.
void tst_catalogue::unknown_type_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<uint32_t>("serial");
    QTest::newRow("missing file") << QByteArray() << 0x0012ABCDu;
    QTest::newRow("group without TITLE") << QByteArray("[12]\nNB_DATA=3\nCOEFF=2;2\n") << 0x0012ABCDu;
    QTest::newRow("empty TITLE") << QByteArray("[12]\nTITLE=\nCOEFF=2;2\n") << 0x0012ABCDu;
    QTest::newRow("group with leading zero") << QByteArray("[012]\nTITLE=Power\n") << 0x0012ABCDu;
    QTest::newRow("serial without type") << power_type << 0x0000ABCDu;
}

void tst_catalogue::unknown_type() {
    QFETCH(QByteArray, file);
    QFETCH(uint32_t, serial);
    // An empty file column means no sensor.ini is written.
    if (!file.isEmpty()) write_file(QStringLiteral("sensor.ini"), file);
    QDir out(dir->path());
    wireless_system engine(&out, nullptr, new memory_port);
    engine.sensors[0].coeffs.fill(5.0f); // left over in the slot: must not survive
    QVERIFY(engine.add_sensor(serial));
    const sensor_record& r = engine.sensors[0];
    // The Unknown type has 8 channels, and all 16 channel slots are reset to the defaults.
    QCOMPARE(r.title, QStringLiteral("Unknown"));
    QCOMPARE(int(r.nb_data), 8);
    for (int k = 0; k < 16; ++k) {
        QCOMPARE(r.coeffs[k], 1.0f);
        QCOMPARE(int(r.formats[k]), 0);
        QCOMPARE(int(r.sizes[k]), 0);
        QVERIFY(r.units[k].isEmpty());
        QVERIFY(r.data_titles[k].isEmpty());
    }
}

void tst_catalogue::comma_decimal_locale() {
    // A system set to a comma decimal separator must not change how the file's numbers read.
    const QLocale saved = QLocale();
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // The current C locale name is copied into a std::string because the pointer setlocale returns
    // may be overwritten by the next setlocale call.
    const std::string c_locale = std::setlocale(LC_ALL, nullptr);
    // French is tried first, then German; with neither installed the test still runs, covering
    // only Qt's default locale.
    const bool have_c_locale = std::setlocale(LC_ALL, "fr_FR.UTF-8") || std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!have_c_locale) qInfo("no comma-decimal C locale installed; only Qt's default locale is switched");
    write_file(QStringLiteral("sensor.ini"), "[12]\nTITLE=P\nCOEFF=0.1;0,5;1.25\nFORMAT=1;1;2\n");
    const sensor_type t = read_sensor_type(read_ini_values(QStringLiteral("sensor.ini")), 12);
    sensor_record r;
    r.coeffs = t.coeffs;
    r.formats = t.formats;
    r.values[0] = 215;
    r.values[2] = 3;
    // Both texts are produced while the comma locales are still active.
    const QString shown = channel_text(r, 0);
    const QString shown2 = channel_text(r, 2);
    // Locales are restored before any QCOMPARE, because a failing comparison returns from the
    // function and would leave them switched for later tests.
    std::setlocale(LC_ALL, c_locale.c_str());
    QLocale::setDefault(saved);
    QCOMPARE(t.coeffs[0], 0.1f);
    // "0,5" is not read as 0.5 under the comma locale; it gives 0, like any other unparsable
    // entry.
    QCOMPARE(t.coeffs[1], 0.0f);
    QCOMPARE(t.coeffs[2], 1.25f);
    QCOMPARE(shown, QStringLiteral("21.5"));
    // 3 × 1.25 = 3.75 with format 2, shown with a dot whatever the locale.
    QCOMPARE(shown2, QStringLiteral("3.75"));
}

void tst_catalogue::edit_takes_effect_at_next_report() {
    write_file(QStringLiteral("sensor.ini"), power_type);
    QDir out(dir->path());
    wireless_system engine(&out, nullptr, new memory_port);
    QVERIFY(engine.add_sensor(0x0012ABCD));
    // The default report carries serial 0x0012ABCD, matching the sensor just added.
    engine.decode_status(status_report({}));
    QCOMPARE(channel_text(engine.sensors[0], 0), QStringLiteral("21.5V"));

    write_file(QStringLiteral("sensor.ini"), "[12]\nTITLE=Mains power\nCOEFF=0.01\nFORMAT=2\nUNIT=kV\n");
    QCOMPARE(engine.sensors[0].title, QStringLiteral("Power")); // nothing changes before the report
    // Decoding a report rereads sensor.ini and reapplies the type to the sensor.
    engine.decode_status(status_report({}));
    QCOMPARE(engine.sensors[0].title, QStringLiteral("Mains power"));
    // The new coefficient and format give 215 × 0.01 = 2.15 with 2 decimals, followed by the new
    // unit.
    QCOMPARE(channel_text(engine.sensors[0], 0), QStringLiteral("2.15kV"));

    // Once the file is gone, the next report turns the sensor into the Unknown type.
    QVERIFY(QFile::remove(QStringLiteral("sensor.ini")));
    engine.decode_status(status_report({}));
    QCOMPARE(engine.sensors[0].title, QStringLiteral("Unknown"));
}

void tst_catalogue::same_size_edit_is_seen() {
    write_file(QStringLiteral("sensor.ini"), "[12]\nTITLE=AAAA\n");
    QDir out(dir->path());
    wireless_system engine(&out, nullptr, new memory_port);
    QVERIFY(engine.add_sensor(0x0012ABCD));
    QCOMPARE(engine.sensors[0].title, QStringLiteral("AAAA"));
    QFile file(QStringLiteral("sensor.ini"));
    const QDateTime modified = QFileInfo(file).lastModified();
    // "AAAA" and "BBBB" are the same length, so the file size does not change; only the content
    // and the pushed-forward modification time tell the two versions apart.
    write_file(QStringLiteral("sensor.ini"), "[12]\nTITLE=BBBB\n");
    // setFileTime needs an open file; the 2 s step keeps the two times distinct on file systems
    // with coarse timestamps.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified.addSecs(2), QFileDevice::FileModificationTime));
    file.close();
    engine.decode_status(status_report({}));
    QCOMPARE(engine.sensors[0].title, QStringLiteral("BBBB"));
}

void tst_catalogue::storing_the_port_keeps_the_lists() {
    const QByteArray original =
        "; sensor types\n[12]\nTITLE=Power\nTITLE_DATA=U;I\nCOEFF=;2\n\n[COM]\nCOM_PORT=COM3\n";
    write_file(QStringLiteral("sensor.ini"), original);
    // Only the value of the existing key changes; the comment line, group order and the "COEFF=;2"
    // entry stay byte for byte.
    QVERIFY(write_ini_value(QStringLiteral("sensor.ini"), QStringLiteral("COM"), QStringLiteral("COM_PORT"),
                            QStringLiteral("/tmp/tty-sim")));
    QCOMPARE(
        read_file(QStringLiteral("sensor.ini")),
        QByteArray(
            "; sensor types\n[12]\nTITLE=Power\nTITLE_DATA=U;I\nCOEFF=;2\n\n[COM]\nCOM_PORT=/tmp/tty-sim\n"));

    // With no [COM] group in the file, a new key in the existing group [12] goes after that
    // group's last line, and the new group is appended after a blank line.
    write_file(QStringLiteral("sensor.ini"), "[12]\nTITLE=Power\nTITLE_DATA=U;I\n");
    QVERIFY(write_ini_value(QStringLiteral("sensor.ini"), QStringLiteral("COM"), QStringLiteral("COM_PORT"),
                            QStringLiteral("COM4")));
    QVERIFY(write_ini_value(QStringLiteral("sensor.ini"), QStringLiteral("12"), QStringLiteral("UNIT"),
                            QStringLiteral("V;A")));
    QCOMPARE(read_file(QStringLiteral("sensor.ini")),
             QByteArray("[12]\nTITLE=Power\nTITLE_DATA=U;I\nUNIT=V;A\n\n[COM]\nCOM_PORT=COM4\n"));
    const QHash<QString, QString> values = read_ini_values(QStringLiteral("sensor.ini"));
    QCOMPARE(values.value(QStringLiteral("COM/COM_PORT")), QStringLiteral("COM4"));
    QCOMPARE(values.value(QStringLiteral("12/TITLE_DATA")), QStringLiteral("U;I"));

    // A file that does not exist is created holding just the one group and key.
    QVERIFY(write_ini_value(QStringLiteral("new.ini"), QStringLiteral("COM"), QStringLiteral("COM_PORT"),
                            QStringLiteral("COM5")));
    QCOMPARE(read_file(QStringLiteral("new.ini")), QByteArray("[COM]\nCOM_PORT=COM5\n"));
}

QTEST_GUILESS_MAIN(tst_catalogue)
#include "tst_catalogue.moc"
