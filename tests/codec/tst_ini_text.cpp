// sensor.ini as text: encodings, the quoting and escapes of a settings library, line ends, repeated
// definitions, and storing one value without touching any other byte of the file.
#include "codec/ini_text.h"
#include "tests/support/working_dir.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

namespace {

// The relative name puts the file in the current working directory. A failing QVERIFY here returns
// only from this helper, so the failure is recorded but the calling slot goes on.
void write_file(const QByteArray& bytes) {
    QFile file(QStringLiteral("sensor.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Returns an empty array when the file cannot be opened, which compares the same as reading an
// empty file.
QByteArray read_file() {
    QFile file(QStringLiteral("sensor.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_ini_text : public QObject {
    Q_OBJECT
    temp_working_dir dir;

  private slots:
    // dir must be valid before any slot writes sensor.ini.
    void initTestCase() { QVERIFY(dir.isValid()); }

    void reading_data();
    void reading();
    void settings_library_file_reads_the_same();
    void storing_the_port_data();
    void storing_the_port();
    void stored_value_reads_back_data();
    void stored_value_reads_back();
};

// Each row holds raw file bytes and the group/key path under which read_ini_values must return the
// decoded value.
void tst_ini_text::reading_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString degrees = QStringLiteral("\u00b0C");
    // A semicolon inside a value is kept whether or not the value is quoted, and surrounding
    // quotes are stripped.
    QTest::newRow("plain list") << QByteArray("[12]\nUNIT=V;A\n") << "12/UNIT"
                                << "V;A";
    QTest::newRow("quoted list") << QByteArray("[12]\nUNIT=\"V;A\"\n") << "12/UNIT"
                                 << "V;A";
    // Valid UTF-8 is decoded as such. The latin-1 row holds bytes b0 and e9, which are not valid
    // UTF-8, yet still read as ° and é.
    QTest::newRow("utf-8") << QByteArray("[12]\nUNIT=\xc2\xb0"
                                         "C\n")
                           << "12/UNIT" << degrees;
    QTest::newRow("latin-1") << QByteArray("[12]\nUNIT=\xb0"
                                           "C;\xe9t\xe9\n")
                             << "12/UNIT" << QStringLiteral("\u00b0C;\u00e9t\u00e9");
    // A \xNN escape gives code point NN, so \xb0\x43 reads as °C.
    QTest::newRow("hex escapes") << QByteArray("[12]\nUNIT=\\xb0\\x43;\\xe9t\\xe9\n") << "12/UNIT"
                                 << QStringLiteral("\u00b0C;\u00e9t\u00e9");
    // Inside quotes, a backslash before a quote gives the quote, a doubled backslash gives one
    // backslash, and \t gives a tab.
    QTest::newRow("escapes and quotes") << QByteArray("[12]\nTITLE=\"a \\\"b\\\"\\\\c\\td\"\n") << "12/TITLE"
                                        << "a \"b\"\\c\td";
    QTest::newRow("leading space kept in quotes") << QByteArray("[12]\nUNIT=\" V\"\n") << "12/UNIT"
                                                  << " V";
    // The CR of a CRLF line end is not part of the value, and a UTF-8 byte-order mark does not
    // hide the first group header.
    QTest::newRow("crlf") << QByteArray("[12]\r\nTITLE=Power\r\nUNIT=V\r\n") << "12/TITLE"
                          << "Power";
    QTest::newRow("bom") << QByteArray("\xef\xbb\xbf[12]\nTITLE=Power\n") << "12/TITLE"
                         << "Power";
    // The explicit length lets the literal carry its NUL byte; the key on the line after it must
    // still be read.
    QTest::newRow("nul byte keeps the rest") << QByteArray("[12]\nTITLE=P\0x\nUNIT=V\n", 23) << "12/UNIT"
                                             << "V";
    // A repeated key reads as its last value, including when its group appears again further down.
    QTest::newRow("repeated key") << QByteArray("[COM]\nCOM_PORT=COM1\nCOM_PORT=COM2\n") << "COM/COM_PORT"
                                  << "COM2";
    QTest::newRow("repeated group") << QByteArray(
                                           "[COM]\nCOM_PORT=COM1\n[12]\nTITLE=P\n[COM]\nCOM_PORT=COM2\n")
                                    << "COM/COM_PORT"
                                    << "COM2";
}

void tst_ini_text::reading() {
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QString, value);
    write_file(file);
    QCOMPARE(read_ini_values(QStringLiteral("sensor.ini")).value(key), value);
}

void tst_ini_text::settings_library_file_reads_the_same() {
    const QString title = QStringLiteral("Temp\u00e9rature \"ext\" \\ 1\t2");
    const QString units = QStringLiteral("\u00b0C;%");
    // The file is removed first so QSettings starts from no file, not the one left by the previous
    // slot.
    QFile::remove(QStringLiteral("sensor.ini"));
    {
        QSettings settings(QStringLiteral("sensor.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("12/TITLE"), title);
        settings.setValue(QStringLiteral("12/UNIT"), units);
        settings.setValue(QStringLiteral("COM/COM_PORT"), QStringLiteral("COM4"));
    }
    const QHash<QString, QString> values = read_ini_values(QStringLiteral("sensor.ini"));
    QCOMPARE(values.value(QStringLiteral("12/TITLE")), title);
    QCOMPARE(values.value(QStringLiteral("12/UNIT")), units);
    QCOMPARE(values.value(QStringLiteral("COM/COM_PORT")), QStringLiteral("COM4"));
}

// Each row gives the file before and after COM_PORT=COM9 is stored in group COM. Every other byte,
// line ends and encoding included, must come out unchanged.
void tst_ini_text::storing_the_port_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("crlf, latin-1 and escapes kept")
        << QByteArray("; types\r\n[12]\r\nUNIT=\xb0"
                      "C;\\xb0\\x43\r\nTITLE=\"a;b\"\r\n\r\n[COM]\r\nCOM_PORT=COM3\r\n")
        << QByteArray("; types\r\n[12]\r\nUNIT=\xb0"
                      "C;\\xb0\\x43\r\nTITLE=\"a;b\"\r\n\r\n[COM]\r\nCOM_PORT=COM9\r\n");
    QTest::newRow("spaces around the sign kept")
        << QByteArray("[COM]\nCOM_PORT = COM3\n") << QByteArray("[COM]\nCOM_PORT = COM9\n");
    // Only the last line holding the key is rewritten, whichever of the repeated groups it sits
    // in.
    QTest::newRow("repeated key: the last")
        << QByteArray("[COM]\nCOM_PORT=COM1\nCOM_PORT=COM2\n[12]\nTITLE=P\n")
        << QByteArray("[COM]\nCOM_PORT=COM1\nCOM_PORT=COM9\n[12]\nTITLE=P\n");
    QTest::newRow("repeated group: the last")
        << QByteArray("[COM]\nCOM_PORT=COM1\n[12]\nTITLE=P\n[COM]\nCOM_PORT=COM2\n")
        << QByteArray("[COM]\nCOM_PORT=COM1\n[12]\nTITLE=P\n[COM]\nCOM_PORT=COM9\n");
    QTest::newRow("key in the first of two groups") << QByteArray("[COM]\nCOM_PORT=COM1\n[COM]\nOTHER=1\n")
                                                    << QByteArray("[COM]\nCOM_PORT=COM9\n[COM]\nOTHER=1\n");
    // A missing key is added after the group's last line, ahead of the blank line that separates
    // it from the next group.
    QTest::newRow("key missing in the group") << QByteArray("[COM]\nOTHER=1\n\n[12]\nTITLE=P")
                                              << QByteArray("[COM]\nOTHER=1\nCOM_PORT=COM9\n\n[12]\nTITLE=P");
    // A missing group is appended after a blank line using the file's CRLF line end, once the
    // unterminated last line has been ended.
    QTest::newRow("no group, no final line end")
        << QByteArray("[12]\r\nTITLE=P") << QByteArray("[12]\r\nTITLE=P\r\n\r\n[COM]\r\nCOM_PORT=COM9\r\n");
    QTest::newRow("nul byte kept") << QByteArray("[12]\nTITLE=P\0x\n[COM]\nCOM_PORT=COM1\n", 34)
                                   << QByteArray("[12]\nTITLE=P\0x\n[COM]\nCOM_PORT=COM9\n", 34);
    // An empty file receives the group and key with LF line ends.
    QTest::newRow("empty file") << QByteArray() << QByteArray("[COM]\nCOM_PORT=COM9\n");
}

void tst_ini_text::storing_the_port() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    write_file(before);
    // write_ini_value must report success. The result is then checked both as exact bytes and as
    // the value read back.
    QVERIFY(write_ini_value(QStringLiteral("sensor.ini"), QStringLiteral("COM"), QStringLiteral("COM_PORT"),
                            QStringLiteral("COM9")));
    QCOMPARE(read_file(), after);
    QCOMPARE(read_ini_values(QStringLiteral("sensor.ini")).value(QStringLiteral("COM/COM_PORT")),
             QStringLiteral("COM9"));
}

void tst_ini_text::stored_value_reads_back_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("device path") << "/dev/ttyUSB0" << QByteArray("COM_PORT=/dev/ttyUSB0");
    // Each backslash in the value is written doubled.
    QTest::newRow("backslashes") << "\\\\.\\COM10" << QByteArray("COM_PORT=\\\\\\\\.\\\\COM10");
    // é is written as \xe9 and the following a as \x61, since a is a hex digit that would
    // otherwise be read as part of the escape.
    QTest::newRow("accent before a hex digit")
        << QStringLiteral("port \u00e9a") << QByteArray("COM_PORT=port \\xe9\\x61");
    // Spaces at either end force quotes, while a semicolon alone does not.
    QTest::newRow("spaces at the ends") << " COM4 " << QByteArray("COM_PORT=\" COM4 \"");
    QTest::newRow("semicolon") << "a;b" << QByteArray("COM_PORT=a;b");
}

void tst_ini_text::stored_value_reads_back() {
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    write_file("[COM]\nCOM_PORT=COM1\n");
    QVERIFY(write_ini_value(QStringLiteral("sensor.ini"), QStringLiteral("COM"), QStringLiteral("COM_PORT"),
                            value));
    // The whole file must be the group line and the stored line, each ending in LF.
    QCOMPARE(read_file(), "[COM]\n" + line + "\n");
    QCOMPARE(read_ini_values(QStringLiteral("sensor.ini")).value(QStringLiteral("COM/COM_PORT")), value);
}

// Creates a QCoreApplication rather than a GUI application before running the slots.
QTEST_GUILESS_MAIN(tst_ini_text)
#include "tst_ini_text.moc"
