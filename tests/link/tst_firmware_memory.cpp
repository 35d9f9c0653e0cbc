// The engine's firmware transfers against an in-memory port answering as the devices' update modes would:
// the dongle's handshake and line acknowledgements at 38400 baud, and the sensor frame acknowledgement.
#include "codec/frame_codec.h"
#include "link/wireless_system.h"
#include "tests/link/status_report.h"
#include "tests/support/memory_port.h"
#include "tests/support/working_dir.h"

#include <QTimer>
#include <QtTest>
#include <memory>

// Turns a hex literal into raw bytes. The protocol constants and test frames below are all written
// this way.
static QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// The dongle's update mode as this system defines it, written out from the protocol.
static const QByteArray ENTER_UPDATE_FRAME = hex("7e0003e51ac33d");
// These handshake bytes are exchanged only once the port runs at the update rate. act_as_dongle
// compares writes with the request, and requests() counts them.
static const QByteArray HANDSHAKE_REQUEST = hex("c53a5ca3");
static const QByteArray HANDSHAKE_REPLY = hex("c65c3a6c");
// When acknowledgement is on, each firmware line the engine writes is answered with this reply.
static const QByteArray LINE_ACK = hex("c7060679");
// Bytes fed to the port, each after its delay in ms.
using feeds = QList<QPair<int, QByteArray>>;
// There are two firmware lines, one per page. Status and progress therefore run to 2/2, and
// line_acknowledgement can check that the second line is never written after the first fails.
static const QList<QByteArray> LINES = {hex("5331050010aabb85"), hex("5339030000fc")};

// init gives each slot a fresh working directory, port and engine, so replies scripted on
// port->on_write never carry over between tests.
class tst_firmware_memory : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void dongle_upload_in_order();
    void handshake_data();
    void handshake();
    void line_acknowledgement_data();
    void line_acknowledgement();
    void port_cannot_be_reopened();
    void second_upload_refused();
    void sensor_frame_acknowledgement_data();
    void sensor_frame_acknowledgement();
    void stale_acknowledgement_is_not_taken();

  private:
    // Answers handshake attempt `from` with the given feeds (delays in ms) and the attempts after it with
    // `later` (nothing when empty), and every line with `ack` after `ack_delay` ms.
    void act_as_dongle(feeds reply, int from, QByteArray later, QByteArray ack, int ack_delay);
    // Counts the handshake requests in what the port was given since init cleared its history.
    // This is how the tests see the number of attempts.
    int requests() const { return port->written().count(HANDSHAKE_REQUEST); }

    std::unique_ptr<temp_working_dir> dir;
    QDir output_dir;
    // Kept as a raw pointer after it is handed to the engine's constructor. The tests reach
    // through it to script replies and to read the history.
    memory_port* port = nullptr;
    std::unique_ptr<wireless_system> engine;
};

void tst_firmware_memory::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
    output_dir.setPath(dir->path());
    port = new memory_port;
    engine = std::make_unique<wireless_system>(&output_dir, nullptr, port);
    // Opening the port under mem0 records history entries. Clearing them afterwards makes the
    // expected history in dongle_upload_in_order start at the upload itself.
    QVERIFY(engine->open_port(QStringLiteral("mem0")));
    port->history.clear();
}

void tst_firmware_memory::cleanup() {
    // The engine is reset first, while its output directory still exists.
    engine.reset();
    dir.reset();
}

void tst_firmware_memory::act_as_dongle(feeds reply, int from, QByteArray later, QByteArray ack,
                                        int ack_delay) {
    // The counter lives behind a shared pointer because the by-copy lambda is not mutable and may
    // itself be copied into on_write. Every copy then bumps the same count.
    auto attempt = std::make_shared<int>(0);
    port->on_write = [=](const QByteArray& w) {
        // Writes at any other rate get no answer, as from a device not yet in update mode. This
        // includes the enter command, which goes out at the normal rate.
        if (port->baud != 38400) return;
        if (w == HANDSHAKE_REQUEST) {
            ++*attempt;
            // Attempts after `from` get `later` at once. With from 1 and later set to the reply,
            // attempt 1 takes the scripted stray byte and attempt 2 succeeds, giving the two
            // requests the handshake table expects.
            if (*attempt > from && !later.isEmpty()) port->feed(later);
            // Attempts before `from` go unanswered, so with from 31 the engine must retry 30 times
            // before a reply comes.
            if (*attempt != from) return;
            // Each feed is timed from this write, which lets a reply arrive in pieces. The
            // init-capture gives the timer callback its own copy of the bytes, and tying the
            // callback to port drops it if the port is gone.
            for (const auto& [delay, bytes] : reply)
                QTimer::singleShot(delay, port, [this, bytes = bytes] { port->feed(bytes); });
        } else if (LINES.contains(w) && !ack.isEmpty()) {
            // Every write equal to a known line is acknowledged after ack_delay ms. An empty ack
            // leaves every line unacknowledged.
            QTimer::singleShot(ack_delay, port, [this, ack] { port->feed(ack); });
        }
    };
}

void tst_firmware_memory::dongle_upload_in_order() {
    // Replying on the first attempt and acknowledging each line at once gives the straight path
    // through an upload.
    act_as_dongle({{0, HANDSHAKE_REPLY}}, 1, {}, LINE_ACK, 0);
    QSignalSpy status(engine.get(), &wireless_system::update_program_status);
    QSignalSpy progress(engine.get(), &wireless_system::dongle_upload_progress);
    QSignalSpy finished(engine.get(), &wireless_system::dongle_upload_finished);
    QVERIFY(engine->upload_dongle_firmware(LINES));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toInt(), int(DONGLE_UPDATE_OK));
    QStringList texts;
    for (const auto& args : status)
        texts << args.first().toString();
    // The status texts come in order: one wait, one per page, then the success text.
    QCOMPARE(texts, (QStringList{"Wait for dongle response", "Writing page 1/2", "Writing page 2/2",
                                 "Update OK, please unplug/plug the dongle"}));
    QCOMPARE(progress.size(), 2);
    // The last progress signal carries the pages done and the total, both 2.
    QCOMPARE(progress.last(), (QList<QVariant>{2, 2}));
    // The enter command leaves the port before it is closed for the rate change; the port ends back at the
    // normal rate.
    const QStringList expected = {"write " + ENTER_UPDATE_FRAME.toHex(),
                                  "drain",
                                  "close",
                                  "open",
                                  "baud 38400",
                                  "write " + HANDSHAKE_REQUEST.toHex(),
                                  "write " + LINES[0].toHex(),
                                  "write " + LINES[1].toHex(),
                                  "close",
                                  "open",
                                  "baud 250000"};
    // Besides the commands, the history proves two things. The rate change closes and reopens the
    // port before the handshake, and the normal rate is restored after the last line.
    QCOMPARE(port->history, expected);
    // Both flags are down once finished has fired, so a new transfer would be accepted.
    QVERIFY(!engine->fw_upload_active);
    QVERIFY(!engine->firmware_busy());
}

void tst_firmware_memory::handshake_data() {
    QTest::addColumn<feeds>("reply");
    QTest::addColumn<int>("from_attempt");
    QTest::addColumn<QByteArray>("later");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("last_text");
    const QString ok = QStringLiteral("Update OK, please unplug/plug the dongle");
    // Two bytes now and two more 40 ms later still count as one reply, with a single request.
    QTest::newRow("in pieces") << feeds{{0, HANDSHAKE_REPLY.left(2)}, {40, HANDSHAKE_REPLY.mid(2)}} << 1
                               << QByteArray() << 0 << 1 << ok;
    // The first four bytes must be the reply: a stray byte costs the attempt, the next one succeeds.
    QTest::newRow("stray byte before the reply")
        << feeds{{0, hex("55") + HANDSHAKE_REPLY}} << 1 << HANDSHAKE_REPLY << 0 << 2 << ok;
    QTest::newRow("stray byte in a read of its own")
        << feeds{{0, hex("55")}, {30, HANDSHAKE_REPLY}} << 1 << HANDSHAKE_REPLY << 0 << 2 << ok;
    // Thirty silent attempts are followed by a reply, so the engine must keep retrying through at
    // least 31 attempts.
    QTest::newRow("reply from the 31st attempt")
        << feeds{{0, HANDSHAKE_REPLY}} << 31 << QByteArray() << 0 << 31 << ok;
    // Silence ends after exactly 31 requests, with the timeout text and no line written.
    QTest::newRow("no reply at all") << feeds{} << 1 << QByteArray() << 3 << 31 << "Timeout expired";
    // The request echoed back on every attempt is not a reply, so it fails just like silence.
    QTest::newRow("always a wrong reply")
        << feeds{{0, HANDSHAKE_REQUEST}} << 1 << HANDSHAKE_REQUEST << 3 << 31 << "Timeout expired";
}

void tst_firmware_memory::handshake() {
    QFETCH(feeds, reply);
    QFETCH(int, from_attempt);
    QFETCH(QByteArray, later);
    QFETCH(int, result);
    QFETCH(int, requests);
    QFETCH(QString, last_text);
    act_as_dongle(reply, from_attempt, later, LINE_ACK, 0);
    QSignalSpy status(engine.get(), &wireless_system::update_program_status);
    QSignalSpy finished(engine.get(), &wireless_system::dongle_upload_finished);
    // QTest::ignoreMessage both hides the debug line and fails the test if the line never appears.
    // It is therefore set only for the handshake failure.
    if (result == DONGLE_NO_HANDSHAKE) QTest::ignoreMessage(QtDebugMsg, "Timeout when receiving ack");
    QVERIFY(engine->upload_dongle_firmware(LINES));
    // The wait leaves room for 31 attempts at 200 ms each, 6200 ms, plus 10000 ms of slack.
    QVERIFY(finished.wait(31 * 200 + 10000));
    QCOMPARE(finished.first().first().toInt(), result);
    QCOMPARE(this->requests(), requests);
    QCOMPARE(status.last().first().toString(), last_text);
    // Whatever the outcome, the port is left at the normal rate.
    QCOMPARE(port->baud, 250000);
    if (result != DONGLE_UPDATE_OK) QCOMPARE(port->written().count(LINES[0]), 0);
}

void tst_firmware_memory::line_acknowledgement_data() {
    QTest::addColumn<QByteArray>("ack");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("last_text");
    // These two rows bracket the line timeout: an acknowledgement at 150 ms is taken, one at 300
    // ms is too late.
    QTest::newRow("at 150 ms") << LINE_ACK << 150 << 0 << "Update OK, please unplug/plug the dongle";
    QTest::newRow("at 300 ms") << LINE_ACK << 300 << 4 << "Error writing page1";
    // A byte in front of the acknowledgement spoils it, just as a stray byte spoils the handshake.
    QTest::newRow("stray byte before it") << hex("00") + LINE_ACK << 0 << 4 << "Error writing page1";
    QTest::newRow("none") << QByteArray() << 0 << 4 << "Error writing page1";
}

void tst_firmware_memory::line_acknowledgement() {
    QFETCH(QByteArray, ack);
    QFETCH(int, delay);
    QFETCH(int, result);
    QFETCH(QString, last_text);
    act_as_dongle({{0, HANDSHAKE_REPLY}}, 1, {}, ack, delay);
    QSignalSpy status(engine.get(), &wireless_system::update_program_status);
    QSignalSpy finished(engine.get(), &wireless_system::dongle_upload_finished);
    if (result == DONGLE_LINE_NOT_ACKNOWLEDGED) QTest::ignoreMessage(QtDebugMsg, "Timeout when sending data");
    QVERIFY(engine->upload_dongle_firmware(LINES));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toInt(), result);
    QCOMPARE(status.last().first().toString(), last_text);
    // The first line failing, the second is never sent.
    QCOMPARE(port->written().count(LINES[1]), result == DONGLE_UPDATE_OK ? 1 : 0);
}

void tst_firmware_memory::port_cannot_be_reopened() {
    // Every open after the enter command fails, so the reopen for the rate change cannot succeed.
    port->on_write = [this](const QByteArray& w) {
        if (w == ENTER_UPDATE_FRAME) port->fail_open = true;
    };
    QSignalSpy status(engine.get(), &wireless_system::update_program_status);
    QSignalSpy finished(engine.get(), &wireless_system::dongle_upload_finished);
    // The open error is expected twice, and ignoreMessage fails the test if either occurrence is
    // missing.
    QTest::ignoreMessage(QtDebugMsg, "Error opening port !");
    QTest::ignoreMessage(QtDebugMsg, "Error opening port !");
    QVERIFY(engine->upload_dongle_firmware(LINES));
    // QTRY_COMPARE spins the event loop until the finished signal lands, whether it is queued or
    // emitted at once.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(DONGLE_PORT_ERROR));
    QCOMPARE(status.last().first().toString(), QStringLiteral("Error opening port !"));
    QVERIFY(!engine->fw_upload_active);
}

void tst_firmware_memory::second_upload_refused() {
    // Acknowledging lines after 100 ms keeps the upload running while the refused calls below are
    // made.
    act_as_dongle({{0, HANDSHAKE_REPLY}}, 1, {}, LINE_ACK, 100);
    QSignalSpy finished(engine.get(), &wireless_system::dongle_upload_finished);
    QVERIFY(engine->upload_dongle_firmware(LINES));
    // While an upload runs, both a second upload and a sensor frame are turned down.
    QVERIFY(!engine->upload_dongle_firmware(LINES));
    QVERIFY(!engine->send_firmware_frame(hex("010112340101")));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.size(), 1);
    // Only the accepted upload reached the port, and the refused frame was never written.
    QCOMPARE(port->written().count(ENTER_UPDATE_FRAME), 1);
    QCOMPARE(port->written().count(hex("010112340101")), 0);
    // A frame waiting for its acknowledgement refuses any other transfer too.
    QVERIFY(engine->send_firmware_frame(hex("010112340101")));
    // act_as_dongle answers only at 38400 baud, and the port is back at the normal rate. The first
    // frame therefore stays unacknowledged, and the engine stays busy for these two calls.
    QVERIFY(!engine->send_firmware_frame(hex("010112340101")));
    QVERIFY(!engine->upload_dongle_firmware(LINES));
}

void tst_firmware_memory::sensor_frame_acknowledgement_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("acknowledged");
    QTest::addColumn<int>("sent");
    // Across these rows, 0xDA counts when it comes alone, as a one-byte frame, or right after a
    // frame. It does not count when it sits inside a status report.
    QTest::newRow("0xDA alone") << hex("da") << 0 << true << 1;
    QTest::newRow("0xDA as a one-byte frame") << hex("7e0001da25") << 0 << true << 1;
    QTest::newRow("0xDA behind a frame") << hex("7e000157a8da") << 0 << true << 1;
    QTest::newRow("0xDA at 150 ms") << hex("da") << 150 << true << 1;
    // Late for the first attempt, in time for the second, which sent the frame again.
    QTest::newRow("0xDA at 300 ms") << hex("da") << 300 << true << 2;
    report_fields with_da;
    with_da.rssi = 0xDA;
    with_da.battery = 0xDA;
    // Setting rssi and battery to 0xDA plants that value inside the report's content. With no
    // acknowledgement taken, the frame goes out 4 times.
    QTest::newRow("0xDA inside a status report") << make_frame(status_report(with_da)) << 0 << false << 4;
    // With silence, the frame is sent four times and the result is false.
    QTest::newRow("nothing") << QByteArray() << 0 << false << 4;
}

void tst_firmware_memory::sensor_frame_acknowledgement() {
    QFETCH(QByteArray, answer);
    QFETCH(int, delay);
    QFETCH(bool, acknowledged);
    QFETCH(int, sent);
    // Six header bytes plus 106 filler bytes make 112 in all. The script compares writes against
    // the framed form built below.
    const QByteArray payload = hex("010112340101") + QByteArray(106, '\x22');
    const QByteArray frame = make_frame(payload);
    bool answered = false;
    port->on_write = [&](const QByteArray& w) {
        // Only the first write of the frame is answered, so every retry meets silence. The sent
        // count then shows how many attempts the engine made.
        if (w != frame || answered || answer.isEmpty()) return;
        answered = true;
        QTimer::singleShot(delay, port, [this, answer] { port->feed(answer); });
    };
    QSignalSpy done(engine.get(), &wireless_system::firmware_frame_done);
    QVERIFY(engine->send_firmware_frame(payload));
    QVERIFY(done.wait(5000));
    QCOMPARE(done.first().first().toBool(), acknowledged);
    QCOMPARE(port->written().count(frame), sent);
    // Once the result is out, acknowledged or not, the engine is free for another transfer.
    QVERIFY(!engine->firmware_busy());
}

void tst_firmware_memory::stale_acknowledgement_is_not_taken() {
    // A 0xDA already waiting when the frame is sent answers something earlier.
    port->feed(hex("da"));
    QSignalSpy done(engine.get(), &wireless_system::firmware_frame_done);
    QVERIFY(engine->send_firmware_frame(hex("010112340101ff")));
    QVERIFY(done.wait(5000));
    QCOMPARE(done.first().first().toBool(), false);
}

// The guiless main runs a core event loop, which the timers and signal waits need.
QTEST_GUILESS_MAIN(tst_firmware_memory)
#include "tst_firmware_memory.moc"
