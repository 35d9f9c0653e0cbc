#pragma once
// korvana-sim as a child process for end-to-end tests: started in a directory with its port at
// <dir>/tty-sim and its log at <dir>/sim.log, stopped with SIGTERM when the object goes.
//
//     sim_process sim({"--unpaced", "--scenario", path});
//     QVERIFY2(sim.start(), qPrintable(sim.error()));
//     engine.open_port(sim.link_path());
//     QVERIFY(sim.wait_for_received(1));
//     QCOMPARE(sim.received_frames().first(), QByteArray::fromHex("7E000137C8"));
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class sim_process {
  public:
    // args come after "--link <dir>/tty-sim --log <dir>/sim.log"; dir empty = the current directory.
    explicit sim_process(const QStringList& args = {}, const QString& dir = QString());
    ~sim_process();
    sim_process(const sim_process&) = delete;
    sim_process& operator=(const sim_process&) = delete;

    // The simulator's path, as the build gives it.
    static QString executable();
    // Starts it and waits (generously) until its port exists. False with error() set otherwise, including
    // when the executable is missing.
    bool start();
    QString error() const { return failure; }
    // SIGTERM, then waits for the exit (the simulator removes its link). Also done by the destructor.
    void stop();
    // Sends a signal: SIGUSR1 makes the dongle report another dongle.
    void signal(int sig);

    QString link_path() const { return link; }
    QString log_path() const { return log; }
    QString directory() const { return dir; }
    // What the simulator printed on its standard error so far.
    QString diagnostics();

    // The log as it stands, one entry a line ("RX 7E 00 01 37 C8", "TX ...", "RX-RAW A1").
    QStringList log_lines() const;
    // Whole frames (start byte to checksum) from the log's "RX " and "TX " lines, in order.
    QList<QByteArray> received_frames() const;
    QList<QByteArray> sent_frames() const;
    // The payloads of those frames (code byte first, no checksum).
    QList<QByteArray> received_payloads() const;
    QList<QByteArray> sent_payloads() const;
    // Raw bytes received outside frames, e.g. the A1 probe.
    QByteArray received_raw() const;
    // Pumps the event loop until at least count frames were received (or sent), within timeout_ms.
    bool wait_for_received(int count, int timeout_ms = 5000) const;
    bool wait_for_sent(int count, int timeout_ms = 5000) const;

  private:
    QList<QByteArray> frames(const QString& tag) const;

    QStringList args;
    QString dir;
    QString link;
    QString log;
    QString failure;
    QProcess process;
};
