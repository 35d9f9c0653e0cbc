// Downloads end to end: the real MainWindow against korvana-sim over a pseudo-terminal, paced at the line
// rate. The sensors are listed by auto-detection and the action is sent from the panel, as an operator
// does; the files written are compared whole with the simulator's ground truth, computed by its own
// generator rather than by decoding the pages it sent.
#include "tests/app/window_fixture.h"
#include "tests/support/working_dir.h"

#include "codec/ini_text.h"
#include "link/connection_dialog.h"
#include "tests/support/sim_process.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <map>
#include <memory>
#include <sys/resource.h>

namespace {

const QString CATALOGUE = QStringLiteral(KORVANA_SCENARIOS "/sensor.ini");

// Three sensor types: the 8-channel page layout (serial bits 16..23 zero), a pulse counter that wraps past
// 65535 several times, and a memory ring that wraps past page 3967.
constexpr uint32_t LEGACY = 0x1200D004;
constexpr uint32_t PULSES = 0x0041C003;
constexpr uint32_t RING = 0x0031E005;
constexpr uint32_t SENSORS[] = {LEGACY, PULSES, RING};

const QString FINISHED = QStringLiteral("<font color= green><b>Action Finished</b></font>");
const QString INTERRUPTED = QStringLiteral("<font color= red><b>Action Interrupted</b></font>");
const QString PROGRESS = QStringLiteral("DL data : ");

constexpr int PDC_BLOCK = 548;
constexpr int LONG_WAIT_MS = 30000;

struct memory_sizes {
    int legacy = 5; // erased page 3, end marker on page 1, one channel from page 4 on
    int pulses = 4;
    int ring = 8; // ring pages 3964..3967 then 0..3
};

// Memories recorded two days ago, so the dates stay selectable in the panel's editors whatever the year.
QDate memory_day() {
    return QDate::currentDate().addDays(-2);
}

QDateTime at(const QString& hms) {
    return QDateTime(memory_day(), QTime::fromString(hms, "hh:mm:ss"));
}

QString sim_time(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QByteArray scenario_text(const memory_sizes& pages) {
    const QString day = memory_day().toString(QStringLiteral("yyyy-MM-dd"));
    return QStringLiteral("[sensor.legacy]\n"
                          "serial=1200D004\n"
                          "type=14\n"
                          "version=1\n"
                          "period=3\n"
                          "channels=03\n"
                          "ch0=ramp:-500:2400:3600\n"
                          "ch1=sine:480:200:900\n"
                          "pages=%1\n"
                          "memory_start=%4 08:00:00\n"
                          "erased=3\n"
                          "end_markers=1\n"
                          "mask_changes=4:01\n"
                          "[sensor.pulses]\n"
                          "serial=0041C003\n"
                          "version=2\n"
                          "period=3\n"
                          "channels=0003\n"
                          "ch0=counter:65000:50\n"
                          "ch1=ramp:0:250:600\n"
                          "pages=%2\n"
                          "memory_start=%4 08:00:00\n"
                          "[sensor.ring]\n"
                          "serial=0031E005\n"
                          "version=3\n"
                          "period=7\n"
                          "channels=000F\n"
                          "ch0=sine:200:50:86400\n"
                          "ch1=sine:-50:80:43200\n"
                          "ch2=constant:-400\n"
                          "ch3=ramp:-100:100:7200\n"
                          "pages=%3\n"
                          "ring_start=3964\n"
                          "memory_start=%4 12:00:00\n"
                          "last_page_records=20\n"
                          "end_markers=%5\n")
        .arg(pages.legacy)
        .arg(pages.pulses)
        .arg(pages.ring)
        .arg(day)
        .arg(pages.ring - 1)
        .toLatin1();
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Control characters spelled out, so a differing row reads on one line.
QString visible(const QByteArray& bytes) {
    return QString::fromLatin1(bytes).replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t");
}

// Empty when equal; otherwise where and how the two first differ.
QString difference(const QByteArray& actual, const QByteArray& expected) {
    if (actual == expected) return {};
    int k = 0;
    while (k < actual.size() && k < expected.size() && actual[k] == expected[k])
        ++k;
    const int from = std::max(0, k - 60);
    // Appended, not substituted: the file's bytes may hold '%' signs.
    return QStringLiteral("sizes %1 and %2 differ from byte %3:")
               .arg(actual.size())
               .arg(expected.size())
               .arg(k) +
           "\n  written:  " + visible(actual.mid(from, 120)) +
           "\n  expected: " + visible(expected.mid(from, 120));
}

// The data-page payloads the simulator put on the line for one sensor, in order.
QList<QByteArray> pages_sent(const sim_process& sim, uint32_t serial) {
    QList<QByteArray> pages;
    for (const QByteArray& p : sim.sent_payloads()) {
        if (p.size() < 5 || uint8_t(p[0]) != 0x74) continue;
        const uint32_t s =
            uint8_t(p[1]) | uint8_t(p[2]) << 8 | uint8_t(p[3]) << 16 | uint32_t(uint8_t(p[4])) << 24;
        if (s == serial) pages << p;
    }
    return pages;
}

} // namespace

class tst_download_sim : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void download_all_matches_the_truth();
    void download_between_dates_writes_the_range();
    void interruption_keeps_every_row_whole();
    void pdc_keeps_every_page_received();
    void unwritable_folder_is_reported_not_finished();
    void unplugged_dongle_ends_the_download();
    void radio_faults_are_reported_data();
    void radio_faults_are_reported();
    void noisy_line_writes_no_wrong_row_data();
    void noisy_line_writes_no_wrong_row();

  private:
    // Starts the simulator (writing its truth for the dates given), prepares the working directory with the
    // sample catalogue, the simulator's link as the stored port and config_lines under [W_DATA], then opens
    // the window, which connects by itself.
    void start(const memory_sizes& pages, const QString& folder, const QStringList& config_lines = {},
               const QStringList& sim_args = {});
    // Auto-detection through the panel until the three sensors are listed with their types, then stopped.
    void detect_sensors();
    // Presses Send Action and waits until the action ends by itself.
    void send_and_wait_for_the_end();
    sensor_line& line_of(uint32_t serial) { return window->lines[window->find_line(serial)]; }
    const sensor_record& sensor_of(uint32_t serial) const {
        return window->engine->sensors[window->engine->get_index(serial)];
    }
    // The .tsv (or .pdc) files of a sensor in the output folder.
    QStringList files_of(uint32_t serial, const QString& extension) const;
    QString truth_path(uint32_t serial, const QString& suffix = QString()) const {
        return dir->filePath("truth/" + MainWindow::serial_text(serial) + suffix + ".tsv");
    }
    // Percentages of the progress texts a line showed, in order.
    QList<double> progress_of(uint32_t serial) const;
    // Rows of a .tsv: every line after the serial and title lines, each begun by CR LF.
    static QList<QByteArray> rows_of(const QByteArray& tsv);
    // The sensor's one .tsv is the beginning of the truth, cut at the end of a row, and holds at least
    // what it held before.
    void verify_truth_prefix(uint32_t serial, const QByteArray& held);

    std::unique_ptr<temp_working_dir> dir;
    QString out;
    std::unique_ptr<sim_process> sim;
    QStringList sim_arguments;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<modal_answer> dialogs;
    // Each line's status texts as seen after every report of the engine, changes only.
    std::map<uint32_t, QStringList> seen;
    int pages_processed = 0;
    QDateTime sent_at;
    QDateTime ended_at;
};

void tst_download_sim::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
    out = dir->filePath("out");
    seen.clear();
    pages_processed = 0;
    // No dialog may show in these runs; one that did is answered and recorded, so the test cannot hang.
    dialogs = std::make_unique<modal_answer>();
}

void tst_download_sim::cleanup() {
    if (dialogs) QVERIFY2(dialogs->seen.isEmpty(), qPrintable(dialogs->seen.join('\n')));
    window.reset();
    sim.reset();
    dialogs.reset();
    dir.reset();
}

void tst_download_sim::start(const memory_sizes& pages, const QString& folder,
                             const QStringList& config_lines, const QStringList& sim_args) {
    const QString scenario = dir->filePath("scenario.ini");
    {
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(scenario_text(pages));
    }
    sim_arguments =
        QStringList{"--scenario", scenario, "--catalogue", CATALOGUE, "--truth", dir->filePath("truth")} +
        sim_args;
    sim = std::make_unique<sim_process>(sim_arguments, dir->path());
    QVERIFY2(sim->start(), qPrintable(sim->error()));
    // A warning means the truth itself is doubtful.
    const QString diagnostics = sim->diagnostics();
    QVERIFY2(!diagnostics.contains("warning"), qPrintable(diagnostics));

    QVERIFY(QFile::copy(CATALOGUE, "sensor.ini"));
    QFile::setPermissions("sensor.ini", QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(write_ini_value("sensor.ini", "COM", "COM_PORT", sim->link_path()));
    {
        QFile config("config.ini");
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(("[W_DATA]\nDEST_FOLDER=" + folder + "\n" + config_lines.join('\n') + "\n").toUtf8());
    }

    window = std::make_unique<MainWindow>();
    QCOMPARE(window->connection_dialog->message(), QString("<font color=green>Connection OK</font>"));
    QCOMPARE(window->folder_edit->text(), folder);
    connect(window->engine, &wireless_system::sensor_changed, window.get(), [this](uint8_t, uint8_t cmd) {
        if (cmd == 0x74) ++pages_processed;
        for (size_t i = 0; i + 1 < window->lines.size(); ++i) {
            QStringList& texts = seen[window->lines[i].serial];
            const QString text = window->lines[i].line_status_label->text();
            if (texts.isEmpty() || texts.last() != text) texts << text;
        }
    });
}

void tst_download_sim::detect_sensors() {
    QTest::mouseClick(window->detect_button, Qt::LeftButton);
    QVERIFY(window->detecting);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(std::begin(SENSORS), std::end(SENSORS),
                    [this](uint32_t s) { return window->find_line(s) >= 0 && sensor_of(s).version != 0; }),
        LONG_WAIT_MS);
    QCOMPARE(window->lines.size(), size_t(4));
    // Known from its status only: its serial carries no type.
    QCOMPARE(int(sensor_of(LEGACY).type_code), 14);
    // The dongle confirms the stop with an interruption report; it must not reach the action sent next.
    QSignalSpy confirmed(window->engine, &wireless_system::action_interrupted);
    QTest::mouseClick(window->detect_button, Qt::LeftButton);
    QVERIFY(!window->detecting);
    QVERIFY(confirmed.count() > 0 || confirmed.wait(LONG_WAIT_MS));
}

void tst_download_sim::send_and_wait_for_the_end() {
    sent_at = QDateTime::currentDateTime();
    QTest::mouseClick(window->send_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->action_running, LONG_WAIT_MS);
    ended_at = QDateTime::currentDateTime();
    QCOMPARE(window->send_button->text(), QString("Send Action"));
}

QStringList tst_download_sim::files_of(uint32_t serial, const QString& extension) const {
    const QDir folder(out);
    QStringList paths;
    for (const QString& name :
         folder.entryList({MainWindow::serial_text(serial) + "*" + extension}, QDir::Files))
        paths << folder.filePath(name);
    return paths;
}

QList<double> tst_download_sim::progress_of(uint32_t serial) const {
    QList<double> percents;
    const auto found = seen.find(serial);
    if (found == seen.end()) return percents;
    static const QRegularExpression progress("^DL data : (\\S+) %$");
    for (const QString& text : found->second) {
        const QRegularExpressionMatch m = progress.match(text);
        if (m.hasMatch()) percents << m.captured(1).toDouble();
    }
    return percents;
}

QList<QByteArray> tst_download_sim::rows_of(const QByteArray& tsv) {
    QList<QByteArray> rows;
    int start = tsv.indexOf("\r\n", tsv.indexOf("\r\n") + 2);
    while (start >= 0) {
        const int next = tsv.indexOf("\r\n", start + 2);
        rows << tsv.mid(start + 2, next < 0 ? -1 : next - start - 2);
        start = next;
    }
    return rows;
}

void tst_download_sim::verify_truth_prefix(uint32_t serial, const QByteArray& held) {
    const QString sn = MainWindow::serial_text(serial);
    const QStringList files = files_of(serial, ".tsv");
    QVERIFY2(files.size() == 1, qPrintable(sn + ": " + files.join(", ")));
    const QByteArray written = read_all(files[0]);
    const QByteArray truth = read_all(truth_path(serial));
    QVERIFY2(written.startsWith(held), qPrintable(sn + ": rows written before were lost"));
    QVERIFY2(written.size() < truth.size(), qPrintable(sn));
    const QString diff = difference(written, truth.left(written.size()));
    QVERIFY2(diff.isEmpty(), qPrintable(sn + ": " + diff));
    QVERIFY2(truth.mid(written.size()).startsWith("\r\n"), qPrintable(sn + ": a row was cut"));
    QVERIFY2(rows_of(written).size() > 10, qPrintable(sn));
    QVERIFY(!sensor_of(serial).files_open);
}

void tst_download_sim::download_all_matches_the_truth() {
    start(memory_sizes{}, out);
    if (QTest::currentTestFailed()) return;
    detect_sensors();
    if (QTest::currentTestFailed()) return;

    QTest::mouseClick(window->download_all_box, Qt::LeftButton);
    QVERIFY(window->download_all_box->isChecked());
    send_and_wait_for_the_end();
    if (QTest::currentTestFailed()) return;

    static const QRegularExpression name("^([0-9A-F]{8})_(\\d{6}_\\d{6})\\.tsv$");
    for (uint32_t serial : SENSORS) {
        const QString sn = MainWindow::serial_text(serial);
        const sensor_line& line = line_of(serial);
        QCOMPARE(line.line_status_label->text(), FINISHED);

        // Progress on the line, rising to the whole memory (also across the ring's end).
        QVERIFY2(seen[serial].filter(PROGRESS).size() > 0, qPrintable(sn + ": " + seen[serial].join(" | ")));
        const QList<double> percents = progress_of(serial);
        QVERIFY2(std::is_sorted(percents.begin(), percents.end()), qPrintable(seen[serial].join(" | ")));
        QCOMPARE(percents.last(), 100.0);

        const QStringList files = files_of(serial, ".tsv");
        QCOMPARE(files.size(), 1);
        const QRegularExpressionMatch m = name.match(QFileInfo(files[0]).fileName());
        QVERIFY2(m.hasMatch(), qPrintable(files[0]));
        QCOMPARE(m.captured(1), sn);
        const QDateTime opened = QDateTime::fromString(m.captured(2), "ddMMyy_hhmmss").addYears(100);
        QVERIFY2(opened >= sent_at.addSecs(-1) && opened <= ended_at, qPrintable(m.captured(2)));

        const QString diff = difference(read_all(files[0]), read_all(truth_path(serial)));
        QVERIFY2(diff.isEmpty(), qPrintable(sn + ": " + diff));
    }
    // Without the option no page file is written.
    QCOMPARE(QDir(out).entryList({"*.pdc"}, QDir::Files), QStringList());
}

void tst_download_sim::download_between_dates_writes_the_range() {
    // Records lie exactly on both ends; the legacy sensor's end marker of 08:42:15 lies past the end and is
    // still written. The ring sensor recorded nothing in the range: it sends no page and gets no file.
    const QDateTime from = at("08:20:00");
    const QDateTime to = at("08:30:00");
    start(memory_sizes{}, out, {}, {"--truth-from", sim_time(from), "--truth-to", sim_time(to)});
    if (QTest::currentTestFailed()) return;
    detect_sensors();
    if (QTest::currentTestFailed()) return;

    QTest::mouseClick(window->download_between_box, Qt::LeftButton);
    QVERIFY(window->download_between_box->isChecked());
    window->from_editor->setDateTime(from);
    window->to_editor->setDateTime(to);
    QCOMPARE(window->from_editor->dateTime(), from);
    QCOMPARE(window->to_editor->dateTime(), to);
    send_and_wait_for_the_end();
    if (QTest::currentTestFailed()) return;

    for (uint32_t serial : SENSORS) {
        const QString sn = MainWindow::serial_text(serial);
        QCOMPARE(line_of(serial).line_status_label->text(), FINISHED);
        const QStringList files = files_of(serial, ".tsv");
        if (serial == RING) {
            QCOMPARE(files, QStringList());
            continue;
        }
        QCOMPARE(files.size(), 1);
        const QByteArray written = read_all(files[0]);
        const QString diff = difference(written, read_all(truth_path(serial, "_range")));
        QVERIFY2(diff.isEmpty(), qPrintable(sn + ": " + diff));
        // The range is not empty, nor the whole memory.
        QVERIFY(written.startsWith(sn.toLatin1()));
        QVERIFY(written.contains(from.toString("\r\ndd/MM/yy hh:mm:ss\t").toLatin1()));
        QVERIFY(written.contains(to.toString("\r\ndd/MM/yy hh:mm:ss\t").toLatin1()));
        QVERIFY(written.size() < read_all(truth_path(serial)).size());
    }
    QVERIFY(read_all(files_of(LEGACY, ".tsv").value(0))
                .contains(at("08:42:15").toString("\r\ndd/MM/yy hh:mm:ss\t-1\t").toLatin1()));
}

void tst_download_sim::interruption_keeps_every_row_whole() {
    // Two long downloads and a short one that finishes before the interruption.
    start(memory_sizes{40, 40, 3}, out);
    if (QTest::currentTestFailed()) return;
    detect_sensors();
    if (QTest::currentTestFailed()) return;

    QTest::mouseClick(window->download_all_box, Qt::LeftButton);
    QSignalSpy confirmed(window->engine, &wireless_system::action_interrupted);
    QTest::mouseClick(window->send_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(line_of(RING).line_done && sensor_of(LEGACY).dl_percent >= 10 &&
                                 sensor_of(PULSES).dl_percent >= 10,
                             LONG_WAIT_MS);
    QVERIFY(window->action_running);
    QVERIFY2(!sensor_of(LEGACY).action_done && !sensor_of(PULSES).action_done,
             "the downloads were too short");

    // Pages follow each other without a pause, so one is nearly always on its way when the operator presses.
    // Pressed at such a moment: the simulator has written a page that the program has not read yet.
    const auto total_sent = [this] {
        return pages_sent(*sim, LEGACY).size() + pages_sent(*sim, PULSES).size() +
               pages_sent(*sim, RING).size();
    };
    QDeadlineTimer deadline(LONG_WAIT_MS);
    while (total_sent() <= pages_processed && !deadline.hasExpired())
        QThread::usleep(500);
    QVERIFY(total_sent() > pages_processed);
    // What the files held at the press: none of it may be lost.
    std::map<uint32_t, QByteArray> held;
    for (uint32_t serial : SENSORS)
        held[serial] = read_all(files_of(serial, ".tsv").value(0));
    confirmed.clear();
    window->send_button->click();
    QVERIFY(!window->action_running);
    QCOMPARE(window->send_button->text(), QString("Send Action"));
    QCOMPARE(line_of(LEGACY).line_status_label->text(), INTERRUPTED);
    QCOMPARE(line_of(PULSES).line_status_label->text(), INTERRUPTED);
    QCOMPARE(line_of(RING).line_status_label->text(), FINISHED);

    // The dongle confirms the stop after every page it had already put on the line: once the confirmation is
    // in, the program has handled every page it will ever get.
    QVERIFY(confirmed.count() > 0 || confirmed.wait(LONG_WAIT_MS));
    QVERIFY(total_sent() < 40 + 40 + 3);

    for (uint32_t serial : SENSORS) {
        const QString sn = MainWindow::serial_text(serial);
        // One file each: pages still arriving after the stop must not start another (or truncate this one).
        const QStringList files = files_of(serial, ".tsv");
        QVERIFY2(files.size() == 1, qPrintable(sn + ": " + files.join(", ")));
        const QByteArray written = read_all(files[0]);
        const QByteArray truth = read_all(truth_path(serial));
        if (serial == RING) {
            const QString diff = difference(written, truth);
            QVERIFY2(diff.isEmpty(), qPrintable(sn + ": " + diff));
            continue;
        }
        QVERIFY2(written.startsWith(held[serial]),
                 qPrintable(sn + ": rows written before the press were lost"));
        // The beginning of the truth, cut at the end of a row; every row complete, ending with a tab.
        QVERIFY2(written.size() < truth.size(), qPrintable(sn));
        const QString diff = difference(written, truth.left(written.size()));
        QVERIFY2(diff.isEmpty(), qPrintable(sn + ": " + diff));
        QVERIFY2(truth.mid(written.size()).startsWith("\r\n"), qPrintable(sn + ": a row was cut"));
        const QList<QByteArray> rows = rows_of(written);
        QVERIFY2(rows.size() > 10, qPrintable(sn));
        for (const QByteArray& row : rows)
            QVERIFY2(row.endsWith('\t'), row.constData());
        QVERIFY(!sensor_of(serial).files_open);
    }
}

void tst_download_sim::pdc_keeps_every_page_received() {
    start(memory_sizes{}, out, {"PDC_ENABLE=true"});
    if (QTest::currentTestFailed()) return;
    QVERIFY(window->engine->pdc_enabled);
    detect_sensors();
    if (QTest::currentTestFailed()) return;

    QTest::mouseClick(window->download_all_box, Qt::LeftButton);
    send_and_wait_for_the_end();
    if (QTest::currentTestFailed()) return;

    const memory_sizes sizes;
    const std::map<uint32_t, int> page_count{
        {LEGACY, sizes.legacy}, {PULSES, sizes.pulses}, {RING, sizes.ring}};
    for (uint32_t serial : SENSORS) {
        const QString sn = MainWindow::serial_text(serial);
        QCOMPARE(line_of(serial).line_status_label->text(), FINISHED);
        const QStringList tsv = files_of(serial, ".tsv");
        const QStringList pdc = files_of(serial, ".pdc");
        QCOMPARE(tsv.size(), 1);
        QCOMPARE(pdc.size(), 1);
        QCOMPARE(QFileInfo(pdc[0]).completeBaseName(), QFileInfo(tsv[0]).completeBaseName());
        QVERIFY(difference(read_all(tsv[0]), read_all(truth_path(serial))).isEmpty());

        // One block per page received, the erased page of the legacy sensor included.
        const QList<QByteArray> pages = pages_sent(*sim, serial);
        QCOMPARE(pages.size(), page_count.at(serial));
        const QByteArray blocks = read_all(pdc[0]);
        QCOMPARE(blocks.size(), PDC_BLOCK * pages.size());
        const sensor_record& s = sensor_of(serial);
        for (int k = 0; k < pages.size(); ++k) {
            const QByteArray& p = pages[k];
            const QByteArray expected = QByteArray::fromHex("800110020011") + char(serial) +
                                        char(serial >> 8) + QByteArray(2, '\0') + p.mid(5, 2) +
                                        QByteArray(2, '\0') + char(s.type_code) + '\0' + char(s.version) +
                                        '\0' + p.mid(10, 528) + QByteArray::fromHex("7FFD");
            QVERIFY2(blocks.mid(PDC_BLOCK * k, PDC_BLOCK) == expected,
                     qPrintable(sn + " block " + QString::number(k)));
        }
    }
}

void tst_download_sim::unwritable_folder_is_reported_not_finished() {
    // A folder that exists, so the panel takes it, but where no file can be made, not even by root.
    const QString folder = QStringLiteral("/proc");
    QFile probe(folder + "/korvana_probe.tsv");
    if (!QFileInfo(folder).isDir() || probe.open(QIODevice::WriteOnly)) QSKIP("needs a mounted /proc");
    start(memory_sizes{}, folder);
    if (QTest::currentTestFailed()) return;
    out = folder;
    detect_sensors();
    if (QTest::currentTestFailed()) return;

    QTest::mouseClick(window->download_all_box, Qt::LeftButton);
    send_and_wait_for_the_end();
    if (QTest::currentTestFailed()) return;

    for (uint32_t serial : SENSORS) {
        const QString sn = MainWindow::serial_text(serial);
        const sensor_line& line = line_of(serial);
        const QString text = line.line_status_label->text();
        QVERIFY2(text.contains(QRegularExpression("color= ?red")), qPrintable(sn + ": " + text));
        QVERIFY2(!seen[serial].join('\n').contains("Action Finished"), qPrintable(seen[serial].join(" | ")));
        QVERIFY(line.items[COL_SN]->foreground().color() != QColor(Qt::darkGreen));
        QCOMPARE(files_of(serial, ".tsv"), QStringList());
    }
}

void tst_download_sim::radio_faults_are_reported_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("all_rows");
    QTest::newRow("page lost") << "drop_page:2"
                               << "1 page missing" << false;
    // Rows of the second and third pages come in the same page: a count of 255 would read far past them.
    QTest::newRow("page corrupt, checksum good") << "corrupt_page:1"
                                                 << "1 page missing" << false;
    QTest::newRow("first page lost, unseen, and the fourth") << "drop_page:0,drop_page:3"
                                                             << "1 page missing" << false;
    QTest::newRow("action end lost") << "lose_end"
                                     << "Incomplete: no data for 2 s" << true;
}

// The pulse counter's radio loses or spoils what the given behaviour says; the other sensors download whole.
void tst_download_sim::radio_faults_are_reported() {
    QFETCH(QString, behaviour);
    QFETCH(QString, warning);
    QFETCH(bool, all_rows);
    start(memory_sizes{}, out, {}, {"--sensor-behaviour", MainWindow::serial_text(PULSES) + "=" + behaviour});
    if (QTest::currentTestFailed()) return;
    window->engine->download_quiet_ms = 2000;
    detect_sensors();
    if (QTest::currentTestFailed()) return;

    QTest::mouseClick(window->download_all_box, Qt::LeftButton);
    send_and_wait_for_the_end();
    if (QTest::currentTestFailed()) return;

    for (uint32_t serial : {LEGACY, RING}) {
        QCOMPARE(line_of(serial).line_status_label->text(), FINISHED);
        QVERIFY(
            difference(read_all(files_of(serial, ".tsv").value(0)), read_all(truth_path(serial))).isEmpty());
    }
    const QString text = line_of(PULSES).line_status_label->text();
    QVERIFY2(text.contains("color=red") && text.contains(warning), qPrintable(text));
    QVERIFY2(!seen[PULSES].join('\n').contains("Action Finished"), qPrintable(seen[PULSES].join(" | ")));
    QVERIFY(line_of(PULSES).items[COL_SN]->foreground().color() != QColor(Qt::darkGreen));
    QVERIFY(!sensor_of(PULSES).files_open);

    // Whatever was written is true: the truth's rows in their order, some left out when pages are missing.
    const QStringList files = files_of(PULSES, ".tsv");
    QCOMPARE(files.size(), 1);
    const QByteArray written = read_all(files[0]);
    const QByteArray truth = read_all(truth_path(PULSES));
    if (all_rows) {
        const QString diff = difference(written, truth);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        return;
    }
    const QList<QByteArray> truth_rows = rows_of(truth);
    int at = 0;
    for (const QByteArray& row : rows_of(written)) {
        while (at < truth_rows.size() && truth_rows[at] != row)
            ++at;
        QVERIFY2(at < truth_rows.size(), qPrintable("not in the truth, or out of order: " + visible(row)));
        ++at;
    }
    QVERIFY(rows_of(written).size() < truth_rows.size());
    QVERIFY(written.startsWith(truth.left(truth.indexOf("\r\n", truth.indexOf("\r\n") + 2))));
}

void tst_download_sim::noisy_line_writes_no_wrong_row_data() {
    QTest::addColumn<QString>("errors");
    QTest::newRow("1e-4") << "byte_errors:0.0001:1";
    QTest::newRow("1e-3") << "byte_errors:0.001:1";
    QTest::newRow("1e-3, other bytes") << "byte_errors:0.001:2";
}

// Bytes towards the program lost or replaced at random (a fixed sequence): the engine downloads two long
// memories one after the other. Every row written must be true and in order, and a file that lacks rows
// must say so on its record; only a loss of the very first page cannot be seen (nothing on the line tells
// where a download starts), and then the file is the truth without its first pages.
void tst_download_sim::noisy_line_writes_no_wrong_row() {
    QFETCH(QString, errors);
    const QString scenario = dir->filePath("scenario.ini");
    {
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(scenario_text(memory_sizes{1, 30, 30}));
    }
    sim =
        std::make_unique<sim_process>(QStringList{"--scenario", scenario, "--catalogue", CATALOGUE, "--truth",
                                                  dir->filePath("truth"), "--dongle-behaviour", errors},
                                      dir->path());
    QVERIFY2(sim->start(), qPrintable(sim->error()));
    QVERIFY(QFile::copy(CATALOGUE, "sensor.ini"));
    QVERIFY(QDir().mkpath(out));
    QDir folder(out);
    wireless_system engine(&folder);
    QVERIFY(engine.open_port(sim->link_path()));
    engine.download_quiet_ms = 3000;

    for (uint32_t serial : {PULSES, RING}) {
        QVERIFY(engine.add_sensor(serial));
        const int i = engine.get_index(serial);
        action download;
        for (int k = 0; k < 4; ++k)
            download.bytes[8 + k] = uint8_t(serial >> (8 * k));
        download.bytes[12] = 0x55;
        engine.set_action(download);
        QTRY_VERIFY_WITH_TIMEOUT(engine.sensors[i].action_done, LONG_WAIT_MS);
    }
    for (uint32_t serial : {PULSES, RING}) {
        const sensor_record& sensor = engine.sensors[engine.get_index(serial)];
        const QString sn = MainWindow::serial_text(serial);
        const QStringList files = files_of(serial, ".tsv");
        QCOMPARE(files.size(), 1);
        const QList<QByteArray> written = rows_of(read_all(files[0]));
        const QList<QByteArray> truth = rows_of(read_all(truth_path(serial)));
        int at = 0;
        for (const QByteArray& row : written) {
            while (at < truth.size() && truth[at] != row)
                ++at;
            QVERIFY2(at < truth.size(),
                     qPrintable(sn + ": not in the truth, or out of order: " + visible(row)));
            ++at;
        }
        const bool whole = written == truth;
        const bool tail = !written.isEmpty() && written == truth.mid(truth.size() - written.size());
        qInfo("%s: %d of %d rows, %d pages missing, %s", qPrintable(sn), int(written.size()),
              int(truth.size()), sensor.dl_missing_pages,
              qPrintable(sensor.dl_error.isEmpty() ? "whole" : sensor.dl_error));
        if (sensor.dl_error.isEmpty())
            QVERIFY2(whole || tail, qPrintable(sn + ": rows missing without a word"));
        else
            QVERIFY2(sensor.dl_error.contains(QRegularExpression("^(Incomplete: |\\d+ pages? missing)")),
                     qPrintable(sensor.dl_error));
    }
}

// CPU time of this process, user and system, in seconds.
static double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void tst_download_sim::unplugged_dongle_ends_the_download() {
    start(memory_sizes{40, 40, 3}, out);
    if (QTest::currentTestFailed()) return;
    detect_sensors();
    if (QTest::currentTestFailed()) return;

    QTest::mouseClick(window->download_all_box, Qt::LeftButton);
    QTest::mouseClick(window->send_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(line_of(RING).line_done && sensor_of(LEGACY).dl_percent >= 10 &&
                                 sensor_of(PULSES).dl_percent >= 10,
                             LONG_WAIT_MS);
    std::map<uint32_t, QByteArray> held;
    for (uint32_t serial : {LEGACY, PULSES})
        held[serial] = read_all(files_of(serial, ".tsv").value(0));

    // The dongle is pulled out: its end of the line closes at once.
    sim->signal(SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!window->action_running, LONG_WAIT_MS);
    const QString message = window->connection_dialog->message();
    QVERIFY2(message.contains("color=red") && message.contains("disconnected"), qPrintable(message));

    // A port left open on a hung-up line wakes the program without end: it must now sit idle.
    const double cpu_before = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(3000);
    const double cpu = cpu_seconds() - cpu_before;
    qInfo("CPU after the hang-up: %.3f s in %.1f s", cpu, wall.elapsed() / 1000.0);
    QVERIFY2(cpu < 0.5, qPrintable(QString::number(cpu)));
    QVERIFY(!window->engine->port->is_open());

    QCOMPARE(window->send_button->text(), QString("Send Action"));
    QCOMPARE(line_of(RING).line_status_label->text(), FINISHED);
    for (uint32_t serial : {LEGACY, PULSES}) {
        const QString text = line_of(serial).line_status_label->text();
        QVERIFY2(text.contains("color=red") && text.contains("dongle disconnected"), qPrintable(text));
        verify_truth_prefix(serial, held[serial]);
        if (QTest::currentTestFailed()) return;
    }

    // Plugged in again: one press of "Refresh List" reconnects, and the list stays as it was.
    sim = std::make_unique<sim_process>(sim_arguments, dir->path());
    QVERIFY2(sim->start(), qPrintable(sim->error()));
    QTest::mouseClick(window->connection_dialog->refresh_button(), Qt::LeftButton);
    QCOMPARE(window->connection_dialog->message(), QString("<font color=green>Connection OK</font>"));
    QCOMPARE(window->lines.size(), size_t(4));
    QCOMPARE(int(window->engine->sensor_count), 3);
    for (uint32_t serial : SENSORS)
        QVERIFY(window->find_line(serial) >= 0);
}

QTEST_MAIN(tst_download_sim)
#include "tst_download_sim.moc"
