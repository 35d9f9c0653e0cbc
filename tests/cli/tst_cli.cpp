// korvana-cli end to end: the real program, run as a cron job would run it, against korvana-sim over a
// pseudo-terminal. Its files are compared whole with the simulator's ground truth.
#include "codec/ini_text.h"
#include "tests/support/sim_process.h"
#include "tests/support/working_dir.h"

#include <QDir>
#include <QProcess>
#include <QtTest>
#include <memory>

namespace {

const QString CLI = QStringLiteral(KORVANA_CLI_PATH);
const QString CATALOGUE = QStringLiteral(KORVANA_SCENARIOS "/sensor.ini");
// Bound for one whole program run: two minutes.
constexpr int RUN_TIMEOUT_MS = 120000;

// A power meter (16-channel page layout, end marker on its last page), a sensor with the 8-channel layout and
// an erased page, and one out of radio range that never answers.
QString memory_day() {
    // Two days before the current date, so the simulated memory always lies in the past.
    return QDate::currentDate().addDays(-2).toString(QStringLiteral("yyyy-MM-dd"));
}

// power_lines: further settings of the power meter.
QByteArray scenario_text(int power_pages = 4, const QString& power_lines = QString()) {
    // QString::arg fills the lowest-numbered marker everywhere it appears, so `day` fills both
    // memory_start lines. With power_pages 4 the meter gets pages=4 and end_markers=3, and
    // power_lines is inserted verbatim before the legacy section.
    const QString day = memory_day();
    return QStringLiteral("[sensor.power]\n"
                          "serial=0026A001\n"
                          "version=4\n"
                          "period=3\n"
                          "channels=0007\n"
                          "memory=85\n"
                          "ch0=sine:2300:40:60\n"
                          "ch1=sine:520:150:300\n"
                          "ch2=sine:1100:300:300\n"
                          "pages=%2\n"
                          "memory_start=%1 08:00:00\n"
                          "last_page_records=40\n"
                          "end_markers=%3\n"
                          "%4"
                          "[sensor.legacy]\n"
                          "serial=1200D004\n"
                          "type=14\n"
                          "version=1\n"
                          "period=3\n"
                          "channels=03\n"
                          "clock_drift=3\n"
                          "ch0=ramp:1800:2400:3600\n"
                          "ch1=constant:480\n"
                          "pages=3\n"
                          "erased=1\n"
                          "memory_start=%1 12:00:00\n"
                          "[sensor.away]\n"
                          "serial=0014F006\n"
                          "rssi=0\n"
                          "pages=2\n")
        .arg(day)
        .arg(power_pages)
        .arg(power_pages - 1)
        .arg(power_lines)
        .toLatin1();
}

// status stays -1 when the run timed out or did not exit normally.
struct run_result {
    int status = -1;
    QString out;
    QString err;
};

run_result run_cli(const QStringList& args) {
    QProcess p;
    p.start(CLI, args);
    run_result r;
    // On timeout the process is killed and reaped, and the result carries only the error text with
    // status -1.
    if (!p.waitForFinished(RUN_TIMEOUT_MS)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("korvana-cli did not finish");
        return r;
    }
    // A crash gives -1, so tests can tell it apart from any exit code the program returns.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    // An unreadable or missing file gives an empty array, which is why tests check that the truth
    // is not empty before comparing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString describe(const run_result& r) {
    // Builds the failure message that QVERIFY2 prints with each check.
    return QStringLiteral("status %1\nstdout:\n%2\nstderr:\n%3").arg(r.status).arg(r.out, r.err);
}

} // namespace

class tst_cli : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void usage_errors_data();
    void usage_errors();
    void help_of_each_command_data();
    void help_of_each_command();
    void no_dongle_data();
    void no_dongle();
    void detect_lists_the_sensors_that_answer();
    void download_detected_matches_the_truth();
    void download_between_dates_matches_the_truth();
    void dropped_page_makes_the_download_incomplete();
    void killed_run_keeps_whole_rows_and_says_so();
    void download_from_a_list_into_an_unwritable_folder_fails();
    void set_time_of_named_sensors();

  private:
    void start_sim(const QStringList& extra = {}, int power_pages = 4,
                   const QString& power_lines = QString());
    // Both are recreated for each test function by init and dropped by cleanup.
    std::unique_ptr<temp_working_dir> dir;
    std::unique_ptr<sim_process> sim;
};

void tst_cli::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
    // Fails every test early with a clear message when the program under test has not been built.
    QVERIFY2(QFileInfo(CLI).isExecutable(), qPrintable(CLI + " is missing: build korvana-cli"));
}

void tst_cli::cleanup() {
    // The simulator is stopped before its directory, which holds its link, scenario and truth
    // files, is removed.
    sim.reset();
    dir.reset();
}

void tst_cli::start_sim(const QStringList& extra, int power_pages, const QString& power_lines) {
    const QString scenario = dir->filePath("scenario.ini");
    QFile file(scenario);
    // QVERIFY fails and returns from this helper only, so each caller checks
    // QTest::currentTestFailed afterwards.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(scenario_text(power_pages, power_lines));
    file.close();
    // The simulator writes its ground-truth files under truth/ in the test directory, and extra
    // arguments are appended after the common ones.
    sim = std::make_unique<sim_process>(
        QStringList{"--scenario", scenario, "--catalogue", CATALOGUE, "--truth", dir->filePath("truth")} +
            extra,
        dir->path());
    QVERIFY2(sim->start(), qPrintable(sim->error()));
    // The program's working directory as the window leaves it: the catalogue with the dongle's port stored.
    QVERIFY(QFile::copy(CATALOGUE, "sensor.ini"));
    QFile::setPermissions("sensor.ini", QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(write_ini_value("sensor.ini", "COM", "COM_PORT", sim->link_path()));
}

void tst_cli::usage_errors_data() {
    // Every row must exit with status 2, with the message somewhere in stderr and nothing at all
    // on stdout.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"fetch"} << "unknown command \"fetch\"";
    QTest::newRow("download names no sensor") << QStringList{"download"} << "exactly one of";
    QTest::newRow("serials and --detect")
        << QStringList{"download", "0026A001", "--detect"} << "exactly one of";
    QTest::newRow("not a serial") << QStringList{"set-time", "12345678Z"} << "\"12345678Z\" is not a serial";
    QTest::newRow("--from without --to")
        << QStringList{"download", "--detect", "--from", "2024-01-01"} << "--from and --to go together";
    QTest::newRow("not a date") << QStringList{"download",  "--detect", "--from",
                                               "yesterday", "--to",     "2024-01-02"}
                                << "--from: \"yesterday\" is not a date";
    QTest::newRow("dates reversed") << QStringList{"download",   "--detect", "--from",
                                                   "2024-01-02", "--to",     "2024-01-01 23:59"}
                                    << "--from is later than --to";
    QTest::newRow("option of another command")
        << QStringList{"set-time", "--detect", "--out", "x"} << "--out is not an option of this command";
    QTest::newRow("option without its value")
        << QStringList{"detect", "--seconds"} << "--seconds needs a value";
    QTest::newRow("unknown option") << QStringList{"detect", "--fast"} << "unknown option --fast";
}

void tst_cli::usage_errors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const run_result r = run_cli(args);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(message), qPrintable(describe(r)));
    QVERIFY(r.out.isEmpty());
}

void tst_cli::help_of_each_command_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("usage");
    // Each help request, whether with --help or -h, exits with 0 and prints its usage line first
    // on stdout.
    QTest::newRow("program") << QStringList{"--help"} << "Usage: korvana-cli COMMAND";
    QTest::newRow("ports") << QStringList{"ports", "--help"} << "Usage: korvana-cli ports";
    QTest::newRow("detect") << QStringList{"detect", "--help"} << "Usage: korvana-cli detect";
    QTest::newRow("download") << QStringList{"download", "--help"} << "Usage: korvana-cli download";
    QTest::newRow("set-time") << QStringList{"set-time", "-h"} << "Usage: korvana-cli set-time";
}

void tst_cli::help_of_each_command() {
    QFETCH(QStringList, args);
    QFETCH(QString, usage);
    const run_result r = run_cli(args);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith(usage), qPrintable(describe(r)));
}

void tst_cli::no_dongle_data() {
    QTest::addColumn<bool>("silent_dongle");
    QTest::newRow("no such port") << false;
    QTest::newRow("a port where nothing answers") << true;
}

void tst_cli::no_dongle() {
    QFETCH(bool, silent_dongle);
    // A path inside the test directory, which nothing ever creates.
    QString port = dir->filePath("no-such-tty");
    if (silent_dongle) {
        start_sim({"--silent"});
        if (QTest::currentTestFailed()) return;
        port = sim->link_path();
    }
    const run_result r = run_cli({"download", "--port", port, "--detect", "--out", dir->filePath("out")});
    // Both cases exit with 3, name the port in stderr, and leave the output folder absent or
    // empty.
    QCOMPARE(r.status, 3);
    QVERIFY2(r.err.contains(port), qPrintable(describe(r)));
    QVERIFY(!QDir(dir->filePath("out")).exists() || QDir(dir->filePath("out")).isEmpty());
}

void tst_cli::detect_lists_the_sensors_that_answer() {
    start_sim();
    if (QTest::currentTestFailed()) return;
    // The stored port is used when none is given.
    const run_result r = run_cli({"detect", "--seconds", "3"});
    QCOMPARE(r.status, 0);
    QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // Sorting puts 0026A001 before 1200D004, whatever order the sensors were reported in.
    lines.sort();
    // Only two lines: the away sensor, with rssi=0, must not appear, as the last check confirms.
    QCOMPARE(lines.size(), 2);
    const QStringList power = lines[0].split('\t');
    const QStringList legacy = lines[1].split('\t');
    // Tab-separated columns as these checks read them: serial, type name, version, a value ending
    // in " V", memory as a percentage, and clock offset.
    QCOMPARE(power.mid(0, 3), (QStringList{"0026A001", "Power meter", "4"}));
    QCOMPARE(power[4], QString("85 %"));
    QCOMPARE(legacy.mid(0, 3), (QStringList{"1200D004", "Thermo-hygro", "1"}));
    QVERIFY2(legacy[3].endsWith(" V"), qPrintable(lines[1]));
    // The simulated clock runs 3 s ahead; a report may take a second to arrive.
    QVERIFY2(legacy[5] == "+3 s" || legacy[5] == "+2 s" || legacy[5] == "+4 s", qPrintable(lines[1]));
    QVERIFY2(!r.out.contains("0014F006"), qPrintable(r.out));
}

void tst_cli::download_detected_matches_the_truth() {
    start_sim();
    if (QTest::currentTestFailed()) return;
    const QString out = dir->filePath("out");
    const run_result r = run_cli({"download", "--detect", "--seconds", "3", "--out", out});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    // For each answering sensor there must be exactly one file, named serial_digits_digits.tsv,
    // that is byte-identical to the simulator's truth and reported as complete on its own line.
    for (const QString sn : {"0026A001", "1200D004"}) {
        const QStringList files = QDir(out).entryList({sn + "_*.tsv"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression("^" + sn + "_\\d{6}_\\d{6}\\.tsv$").match(files[0]).hasMatch());
        const QByteArray written = read_all(QDir(out).filePath(files[0]));
        const QByteArray truth = read_all(dir->filePath("truth/" + sn + ".tsv"));
        QVERIFY(!truth.isEmpty());
        QVERIFY2(written == truth, qPrintable(sn + ": written file differs from the truth"));
        QVERIFY2(r.out.contains(QRegularExpression("^" + sn + "\tcomplete, \\d+ rows$",
                                                   QRegularExpression::MultilineOption)),
                 qPrintable(describe(r)));
    }
    // The summary is the last line of stdout.
    QVERIFY2(r.out.endsWith("2 of 2 sensor(s) complete\n"), qPrintable(describe(r)));
    // Not a terminal: no progress lines.
    QVERIFY2(!r.err.contains("DL data"), qPrintable(r.err));
}

void tst_cli::download_between_dates_matches_the_truth() {
    const QString from = memory_day() + " 08:05:00";
    const QString to = memory_day() + " 08:20:00";
    // The simulator also writes the truth for this window as 0026A001_range.tsv.
    start_sim({"--truth-from", from, "--truth-to", to});
    if (QTest::currentTestFailed()) return;
    const QString out = dir->filePath("out");
    // The sensor is named directly, without --detect or --seconds.
    const run_result r = run_cli({"download", "0026A001", "--from", from, "--to", to, "--out", out});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    const QStringList files = QDir(out).entryList({"0026A001_*.tsv"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QByteArray truth = read_all(dir->filePath("truth/0026A001_range.tsv"));
    QVERIFY(!truth.isEmpty());
    QVERIFY2(read_all(QDir(out).filePath(files[0])) == truth, "written file differs from the truth");
    // 15 minutes at 10 s, both ends included.
    QVERIFY2(r.out.startsWith("0026A001\tcomplete, 91 rows\n"), qPrintable(describe(r)));
}

void tst_cli::dropped_page_makes_the_download_incomplete() {
    // The radio loses the power meter's second page; the other sensor downloads whole.
    start_sim({}, 4, "behaviour=drop_page:1\n");
    if (QTest::currentTestFailed()) return;
    const run_result r = run_cli({"download", "--detect", "--seconds", "3", "--out", dir->filePath("out")});
    // Exit status 1 when at least one sensor is incomplete, even though the other one completed.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.out.contains(
                 QRegularExpression("^0026A001\tincomplete: .*1 page", QRegularExpression::MultilineOption)),
             qPrintable(describe(r)));
    QVERIFY2(r.out.contains(
                 QRegularExpression("^1200D004\tcomplete, \\d+ rows$", QRegularExpression::MultilineOption)),
             qPrintable(describe(r)));
    QVERIFY2(r.out.endsWith("1 of 2 sensor(s) complete; not complete: 0026A001\n"), qPrintable(describe(r)));
}

void tst_cli::killed_run_keeps_whole_rows_and_says_so() {
    // 300 pages makes the run long enough to be stopped partway; end_markers becomes 299.
    start_sim({}, 300);
    if (QTest::currentTestFailed()) return;
    const QString out = dir->filePath("out");
    QProcess p;
    p.start(CLI, {"download", "0026A001", "--out", out});
    // Killed once rows are on the disk, well before the 300 pages are through.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(out).entryInfoList({"0026A001_*.tsv"}, QDir::Files).value(0).size() > 20000,
                             30000);
    // The program must still exit normally, with code 1, and report the interruption on stdout.
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString stdout_text = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(QRegularExpression("^0026A001\tincomplete: interrupted after \\d+ rows\n")
                 .match(stdout_text)
                 .hasMatch(),
             qPrintable(stdout_text));
    QVERIFY2(stdout_text.endsWith("not complete: 0026A001\n"), qPrintable(stdout_text));
    // What was written is the truth's beginning, cut between two rows.
    const QString file = QDir(out).entryList({"0026A001_*.tsv"}, QDir::Files).value(0);
    const QByteArray written = read_all(QDir(out).filePath(file));
    const QByteArray truth = read_all(dir->filePath("truth/0026A001.tsv"));
    QVERIFY(written.size() < truth.size());
    QVERIFY(truth.startsWith(written));
    // The truth's next two bytes are the row terminator, which proves the written file ends
    // exactly at a row boundary.
    QCOMPARE(truth.mid(written.size(), 2), QByteArray("\r\n"));
}

void tst_cli::download_from_a_list_into_an_unwritable_folder_fails() {
    start_sim();
    if (QTest::currentTestFailed()) return;
    QFile list(dir->filePath("cabinet.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // A comment line, then the serial followed by a tab and a label, with CRLF line ends.
    list.write("# cabinet\r\n0026A001\tPower meter\r\n");
    list.close();
    // A folder that exists but where no file can be made, not even by root.
    const run_result r = run_cli({"download", "--list", list.fileName(), "--out", "/proc"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.out.contains("0026A001\tincomplete: Download failed: can't open file"),
             qPrintable(describe(r)));
    QVERIFY2(r.out.endsWith("0 of 1 sensor(s) complete; not complete: 0026A001\n"), qPrintable(describe(r)));
}

void tst_cli::set_time_of_named_sensors() {
    start_sim();
    if (QTest::currentTestFailed()) return;
    // The second serial is given in lower case, and the output shows it in upper case.
    const run_result r = run_cli({"set-time", "0026A001", "1200d004"});
    QVERIFY2(r.status == 0, qPrintable(describe(r)));
    QCOMPARE(r.out, QString("0026A001\tcomplete\n1200D004\tcomplete\n2 of 2 sensor(s) complete\n"));
    // Each got one configuration action asking for the time to be set.
    int set_time_actions = 0;
    // Counts the configuration payloads the simulator received, matched by size and by bytes 0, 12
    // and 13.
    for (const QByteArray& p : sim->received_payloads())
        if (p.size() >= 14 && uint8_t(p[0]) == 0xB2 && uint8_t(p[12]) == 0x52 && uint8_t(p[13]) == 0x01)
            ++set_time_actions;
    QCOMPARE(set_time_actions, 2);
}

// QTEST_GUILESS_MAIN runs these tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_cli)
#include "tst_cli.moc"
