/*
 * Runs korvana-sim as a child process and reads back what it logged. start() deletes the old log
 * and link files, launches the simulator with its link and log paths ahead of the caller's
 * arguments, and polls standard output for the banner; the destructor calls stop(). The frame
 * getters reread the log file on every call, so the wait functions poll them while pumping the
 * event loop.
 */
#include "tests/support/sim_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <csignal>

namespace {

constexpr int START_TIMEOUT_MS = 15000;
constexpr int STOP_TIMEOUT_MS = 5000;

// QTest::qWait keeps processing events between checks, so signals and reads in the test can
// progress; done() is tested before the deadline, so a condition met at the last moment still
// counts.
template <typename Condition> bool pumped_wait(Condition done, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace

sim_process::sim_process(const QStringList& args, const QString& directory)
    : args(args), dir(QDir(directory.isEmpty() ? QDir::currentPath() : directory).absolutePath()),
      link(dir + QStringLiteral("/tty-sim")), log(dir + QStringLiteral("/sim.log")) {}

sim_process::~sim_process() {
    stop();
}

QString sim_process::executable() {
    return QStringLiteral(KORVANA_SIM_PATH);
}

bool sim_process::start() {
    if (!QFileInfo(executable()).isExecutable()) {
        failure = QStringLiteral("korvana-sim not found at %1: build the korvana-sim target first")
                      .arg(executable());
        return false;
    }
    // Removing leftovers means log_lines() only sees entries written by this run.
    QFile::remove(log);
    QFile::remove(link);
    process.setWorkingDirectory(dir);
    process.setProgram(executable());
    process.setArguments(QStringList{QStringLiteral("--link"), link, QStringLiteral("--log"), log} + args);
    process.start();
    if (!process.waitForStarted(START_TIMEOUT_MS)) {
        failure = QStringLiteral("korvana-sim did not start: %1").arg(process.errorString());
        return false;
    }
    // The simulator names its terminal on its standard output once the link is in place.
    QByteArray banner;
    const bool ready = pumped_wait(
        [this, &banner] {
            banner += process.readAllStandardOutput();
            // Waiting also ends when the process exits, so a crash is reported at once instead of
            // after the full timeout; the state check below tells the two outcomes apart.
            return process.state() != QProcess::Running || banner.contains(" -> ");
        },
        START_TIMEOUT_MS);
    if (!ready || process.state() != QProcess::Running) {
        failure = QStringLiteral("korvana-sim %1 did not make %2 ready: %3")
                      .arg(process.arguments().join(QLatin1Char(' ')), link, diagnostics());
        stop();
        return false;
    }
    return true;
}

void sim_process::stop() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    // If SIGTERM is not obeyed within STOP_TIMEOUT_MS, kill() forces the exit.
    if (!process.waitForFinished(STOP_TIMEOUT_MS)) {
        process.kill();
        process.waitForFinished(STOP_TIMEOUT_MS);
    }
}

void sim_process::signal(int sig) {
    if (process.state() == QProcess::Running) ::kill(static_cast<pid_t>(process.processId()), sig);
}

QString sim_process::diagnostics() {
    return QString::fromLocal8Bit(process.readAllStandardError());
}

QStringList sim_process::log_lines() const {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QStringList lines;
    // Only whole lines: the simulator may be writing the next one.
    const QByteArray text = file.readAll();
    // For the text "RX 7E\nTX 0", end is 5 and only "RX 7E" is kept; with no newline at all, end
    // is -1, left(0) is empty and the single empty piece is skipped.
    const int end = text.lastIndexOf('\n');
    for (const QByteArray& line : text.left(end + 1).split('\n'))
        if (!line.isEmpty()) lines.append(QString::fromLatin1(line));
    return lines;
}

QList<QByteArray> sim_process::frames(const QString& tag) const {
    QList<QByteArray> result;
    const QString prefix = tag + QLatin1Char(' ');
    for (const QString& line : log_lines())
        if (line.startsWith(prefix)) result.append(QByteArray::fromHex(line.mid(prefix.size()).toLatin1()));
    return result;
}

QList<QByteArray> sim_process::received_frames() const {
    return frames(QStringLiteral("RX"));
}
QList<QByteArray> sim_process::sent_frames() const {
    return frames(QStringLiteral("TX"));
}

static QList<QByteArray> payloads_of(const QList<QByteArray>& frames) {
    QList<QByteArray> payloads;
    for (const QByteArray& frame : frames)
        payloads.append(frame.mid(3, frame.size() - 4));
    return payloads;
}

QList<QByteArray> sim_process::received_payloads() const {
    return payloads_of(received_frames());
}
QList<QByteArray> sim_process::sent_payloads() const {
    return payloads_of(sent_frames());
}

QByteArray sim_process::received_raw() const {
    QByteArray raw;
    for (const QByteArray& bytes : frames(QStringLiteral("RX-RAW")))
        raw.append(bytes);
    return raw;
}

bool sim_process::wait_for_received(int count, int timeout_ms) const {
    return pumped_wait([&] { return received_frames().size() >= count; }, timeout_ms);
}

bool sim_process::wait_for_sent(int count, int timeout_ms) const {
    return pumped_wait([&] { return sent_frames().size() >= count; }, timeout_ms);
}
