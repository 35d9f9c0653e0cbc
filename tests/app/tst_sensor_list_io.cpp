// Export and Import Sensor List in the main window: the exported file lists the rows as shown, and an
// import lists each new serial as if typed in, naming every line it could not list in one message.
#include "tests/app/window_fixture.h"

#include "codec/frame_codec.h"
#include "data/sensor_list.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using serials = QList<uint32_t>;
// Lets a list of serials be a data column of QTest.
Q_DECLARE_METATYPE(serials)

namespace {
// The serials of all lines but the last, the empty new line. Writing i + 1 < size keeps the
// unsigned size from wrapping if lines were empty.
serials listed(const MainWindow& window) {
    serials out;
    for (size_t i = 0; i + 1 < window.lines.size(); ++i)
        out << window.lines[i].serial;
    return out;
}

// Writes the text to list.txt in the test's folder and gives back its path for an import.
QString write_file(const temp_working_dir& dir, const QByteArray& text) {
    const QString path = dir.filePath("list.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

// Counts the one-byte payloads that are exactly CMD_STATUS.
int status_requests(const QList<QByteArray>& sent) {
    return int(std::count(sent.begin(), sent.end(), QByteArray(1, char(CMD_STATUS))));
}
} // namespace

class tst_sensor_list_io : public QObject {
    Q_OBJECT
  private slots:
    void export_then_import_restores_the_list();
    void import_data();
    void import();
    void import_refused_during_an_action();
    void unwritable_export_is_reported();
};

// The export is made in an inner scope, so the first window is gone before a second, empty window
// imports the file.
void tst_sensor_list_io::export_then_import_restores_the_list() {
    QByteArray exported;
    serials before;
    {
        window_fixture f;
        f.list_reported(fields_for(POWER_A));
        f.list(THERMO_A);
        f.list_reported(fields_for(WAVE_A));
        before = listed(*f.window);
        const QString path = f.dir.filePath("exported.txt");
        QVERIFY(f.window->export_sensor_list_to(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        exported = file.readAll();
    }
    QVERIFY(exported.startsWith("# Korvana sensor list: 3 sensor(s), written "));
    // Reported sensors carry their type name, for the reader.
    QVERIFY2(exported.contains("00121A2B\tPower\n"), exported.constData());
    QVERIFY2(exported.contains("00260202\tWave\n"), exported.constData());

    window_fixture f;
    modal_answer boxes;
    // The import must list the same serials in the same order, without any message box.
    f.window->import_sensor_list_from(write_file(f.dir, exported));
    QCOMPARE(listed(*f.window), before);
    QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join('\n')));
    QVERIFY(f.window->status_label->text().contains("3 sensor(s) imported"));
}

void tst_sensor_list_io::import_data() {
    QTest::addColumn<serials>("already");
    // none (-1) leaves the registry as it is.
    QTest::addColumn<int>("registry_fill"); // further registry entries, as many as to leave this many free
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<serials>("expected");
    QTest::addColumn<QStringList>("message"); // lines the one message box must hold; empty = no box

    // none (-1) leaves the registry as it is.
    const int none = -1;
    QTest::newRow("valid") << serials{} << none << QByteArray("00121A2B\tPower\n00150101\n")
                           << serials{POWER_A, THERMO_A} << QStringList{};
    QTest::newRow("CR LF and comments")
        << serials{} << none << QByteArray("# cabinet 4\r\n\r\n00121A2B\r\n00150101\tThermo\r\n")
        << serials{POWER_A, THERMO_A} << QStringList{};
    QTest::newRow("duplicate of a listed sensor skipped")
        << serials{POWER_A} << none << QByteArray("00121A2B\n00123C4D\n") << serials{POWER_A, POWER_B}
        << QStringList{};
    QTest::newRow("invalid lines named in one message")
        << serials{} << none << QByteArray("00121A2B\nabc!\n\n0\n00150101\n80000001\n")
        << serials{POWER_A, THERMO_A}
        << QStringList{"2 sensor(s) imported from",
                       "line 2: \"abc!\" is not a serial number (8 hexadecimal digits)",
                       "line 4: \"0\" is not a serial number (8 hexadecimal digits)",
                       "line 6: 80000001 cannot be listed in the table"};
    // POWER_A is already listed; with two places left, POWER_B and THERMO_A take them, so 00260202
    // and 00000077 are the two not added.
    QTest::newRow("list full: stops and counts the rest")
        << serials{POWER_A} << 2 << QByteArray("00121A2B\n00123C4D\n00150101\n00260202\n00000077\n")
        << serials{POWER_A, POWER_B, THERMO_A}
        << QStringList{"2 sensor(s) imported from", ", 1 already listed",
                       "The sensor list is full: 2 sensor(s) were not added."};
}

void tst_sensor_list_io::import() {
    QFETCH(serials, already);
    QFETCH(int, registry_fill);
    QFETCH(QByteArray, text);
    QFETCH(serials, expected);
    QFETCH(QStringList, message);

    window_fixture f;
    for (uint32_t s : already)
        f.list(s);
    wireless_system* engine = f.window->engine;
    if (registry_fill >= 0)
        for (uint32_t s = 1; engine->sensor_count < MAX_SENSORS - registry_fill; ++s)
            QVERIFY(engine->add_sensor(0x00990000 + s));
    // The log is cleared so that only requests caused by the import are counted.
    f.clear_sent();

    modal_answer boxes;
    f.window->import_sensor_list_from(write_file(f.dir, text));
    QCOMPARE(listed(*f.window), expected);
    // The sensors listed are asked for their status, as one typed in is (the engine folds requests made
    // moments apart into one).
    if (expected.size() > already.size())
        QVERIFY(window_fixture::pump_until([&] { return status_requests(f.sent()) >= 1; }));
    if (message.isEmpty()) {
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.join('\n')));
        return;
    }
    QCOMPARE(boxes.seen.size(), 1);
    // Each entry seen by modal_answer is the box's title, a bar, then its text.
    QVERIFY(boxes.seen[0].startsWith("Import Sensor List|"));
    for (const QString& part : message)
        QVERIFY2(boxes.seen[0].contains(part), qPrintable(part + "\nnot in\n" + boxes.seen[0]));
}

void tst_sensor_list_io::import_refused_during_an_action() {
    window_fixture f;
    f.list(POWER_A);
    // The import is made while an action is marked as running; it must list nothing and show one
    // box.
    f.window->action_running = true;
    modal_answer boxes;
    f.window->import_sensor_list_from(write_file(f.dir, "00150101\n"));
    f.window->action_running = false;
    QCOMPARE(listed(*f.window), serials{POWER_A});
    QCOMPARE(boxes.seen.size(), 1);
}

void tst_sensor_list_io::unwritable_export_is_reported() {
    window_fixture f;
    f.list(POWER_A);
    modal_answer boxes;
    // The folder does not exist, so the write fails: the export gives false and shows one message
    // box.
    QVERIFY(!f.window->export_sensor_list_to(f.dir.filePath("missing/folder/list.txt")));
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen[0].startsWith("Export Sensor List|The sensor list could not be written to "));
}

QTEST_MAIN(tst_sensor_list_io)
#include "tst_sensor_list_io.moc"
