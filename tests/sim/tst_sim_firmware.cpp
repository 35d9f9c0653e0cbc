// The simulated devices' firmware update modes, fed with bytes and a clock: the dongle's raw exchange at
// 38400 baud with its faults, the sensors' boot request, acknowledged frames and the image they accept.
#include "codec/frame_codec.h"
#include "sim/scenario.h"
#include "sim/sim_dongle.h"

#include <QTest>

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

int64_t at(const char* text) {
    return parse_sim_datetime(QString::fromLatin1(text)).toMSecsSinceEpoch();
}

const int64_t T0 = at("2024-03-05 07:08:09");
const QByteArray ENTER = hex("e51ac3");
const QByteArray REQUEST = hex("c53a5ca3");
const QByteArray REPLY = hex("c65c3a6c");
const QByteArray ACK = hex("c7060679");
// S1 05 007E AABB 17 and S9 03 0000 FC, converted: a line may hold 0x7E.
const QByteArray LINE_1 = hex("5331 05 007e aabb 17");
const QByteArray LINE_2 = hex("5339 03 0000 fc");
const QByteArray DA = hex("da");

// Raw bytes due by then.
QByteArray raw_until(sim_dongle& dongle, int64_t now) {
    QByteArray all;
    for (QByteArray b = dongle.take_raw(now); !b.isEmpty(); b = dongle.take_raw(now))
        all += b;
    return all;
}

QList<QByteArray> frames_until(sim_dongle& dongle, int64_t now) {
    QList<QByteArray> payloads;
    for (QByteArray frame = dongle.take_frame(now); !frame.isEmpty(); frame = dongle.take_frame(now))
        payloads.append(frame.mid(3, frame.size() - 4));
    return payloads;
}

// A dongle in its update mode at 38400 baud, its handshake done.
void enter_update(sim_dongle& dongle, int64_t now) {
    dongle.set_line_rate(38400);
    dongle.receive(make_frame(ENTER), now);
}

sensor_config sensor(const QString& behaviour = QString()) {
    sensor_config s;
    s.serial = 0x0026A1B2;
    s.type = 26;
    s.rssi = 60;
    s.version = 4;
    QString error;
    if (!behaviour.isEmpty() && !parse_sensor_behaviour(behaviour, &s, &error))
        qFatal("%s", qPrintable(error));
    return s;
}

const QByteArray BOOT_REQUEST = hex("b2 240305070809 00 b2a12600 52 10 0003ff00 b5 56 000000000000");
const QByteArray HEADER = hex("0101a1b201");
// The image of LINE_1 and LINE_2 in one data frame.
const QByteArray DATA_FRAME = HEADER + LINE_1 + LINE_2 + QByteArray(107 - 14, '\xFF');
const QByteArray END_FRAME = HEADER + hex("7aa8 0000000e");

} // namespace

class test_sim_firmware : public QObject {
    Q_OBJECT
  private slots:
    void dongle_update_mode();
    void handshake_behaviours_data();
    void handshake_behaviours();
    void line_behaviours_data();
    void line_behaviours();
    void sensor_update();
    void sensor_faults_data();
    void sensor_faults();
};

void test_sim_firmware::dongle_update_mode() {
    dongle_config config;
    config.new_version = 9;
    sim_dongle dongle(config, {});
    dongle.set_line_rate(230400);
    dongle.receive(make_frame(ENTER), T0);
    QVERIFY(dongle.in_update_mode());
    // No frames in update mode, and bytes at another rate are not heard.
    dongle.receive(make_frame(hex("37")) + REQUEST, T0);
    QVERIFY(raw_until(dongle, T0 + 1000).isEmpty());
    QVERIFY(frames_until(dongle, T0 + 1000).isEmpty());
    dongle.set_line_rate(38400);
    dongle.receive(REQUEST, T0 + 1000);
    // Four bytes at 3840 bytes a second, then the answer.
    QVERIFY(raw_until(dongle, T0 + 1001).isEmpty());
    QCOMPARE(raw_until(dongle, T0 + 1010).toHex(), REPLY.toHex());
    dongle.receive(LINE_1.left(4), T0 + 1020);
    dongle.receive(LINE_1.mid(4), T0 + 1020);
    QCOMPARE(raw_until(dongle, T0 + 1040).toHex(), ACK.toHex());
    dongle.receive(LINE_2, T0 + 1050);
    QCOMPARE(raw_until(dongle, T0 + 1070).toHex(), ACK.toHex());
    QCOMPARE(dongle.firmware().contiguous().toHex(), QByteArray("aabb"));
    QCOMPARE(dongle.firmware().base(), 0x7Eu);
    QVERIFY(dongle.firmware().ended());
    dongle.replug();
    QVERIFY(!dongle.in_update_mode());
    dongle.receive(make_frame(hex("a0")), T0 + 2000);
    QCOMPARE(frames_until(dongle, T0 + 2000), QList<QByteArray>{hex("a009")});
}

void test_sim_firmware::handshake_behaviours_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QList<QByteArray>>("answers"); // raw bytes within 100 ms of each request
    QTest::newRow("normal") << "normal" << QList<QByteArray>{REPLY};
    QTest::newRow("no handshake") << "update_no_handshake" << QList<QByteArray>{{}, {}, {}};
    QTest::newRow("from the third attempt") << "update_handshake_from:3" << QList<QByteArray>{{}, {}, REPLY};
    QTest::newRow("stray byte before the first reply")
        << "update_handshake_stray" << QList<QByteArray>{hex("00") + REPLY, REPLY};
    QTest::newRow("split in two") << "update_handshake_split" << QList<QByteArray>{REPLY};
}

void test_sim_firmware::handshake_behaviours() {
    QFETCH(QString, behaviour);
    QFETCH(QList<QByteArray>, answers);
    dongle_config config;
    QString error;
    QVERIFY2(parse_dongle_behaviours(behaviour, &config, &error), qPrintable(error));
    sim_dongle dongle(config, {});
    enter_update(dongle, T0);
    for (int k = 0; k < answers.size(); ++k) {
        const int64_t t = T0 + 200 * (k + 1);
        dongle.receive(REQUEST, t);
        if (config.update_handshake_split) {
            QCOMPARE(raw_until(dongle, t + 10).toHex(), REPLY.left(2).toHex());
            QCOMPARE(raw_until(dongle, t + 100).toHex(), REPLY.mid(2).toHex());
        } else {
            QCOMPARE(raw_until(dongle, t + 100).toHex(), answers[k].toHex());
        }
    }
}

void test_sim_firmware::line_behaviours_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QByteArray>("in_time"); // within 20 ms of line 2
    QTest::addColumn<QByteArray>("later");   // then within a second
    QTest::newRow("normal") << "normal" << ACK << QByteArray();
    QTest::newRow("late") << "update_ack_late:2:300" << QByteArray() << ACK;
    QTest::newRow("missing") << "update_ack_missing:2" << QByteArray() << QByteArray();
    QTest::newRow("stray byte before it") << "update_ack_stray:2" << hex("00") + ACK << QByteArray();
}

void test_sim_firmware::line_behaviours() {
    QFETCH(QString, behaviour);
    QFETCH(QByteArray, in_time);
    QFETCH(QByteArray, later);
    dongle_config config;
    QString error;
    QVERIFY2(parse_dongle_behaviours(behaviour, &config, &error), qPrintable(error));
    sim_dongle dongle(config, {});
    enter_update(dongle, T0);
    dongle.receive(REQUEST, T0 + 100);
    QCOMPARE(raw_until(dongle, T0 + 200).toHex(), REPLY.toHex());
    dongle.receive(LINE_1, T0 + 200);
    QCOMPARE(raw_until(dongle, T0 + 220).toHex(), ACK.toHex());
    dongle.receive(LINE_2, T0 + 300);
    QCOMPARE(raw_until(dongle, T0 + 320).toHex(), in_time.toHex());
    QCOMPARE(raw_until(dongle, T0 + 1300).toHex(), later.toHex());
}

void test_sim_firmware::sensor_update() {
    sim_dongle dongle(dongle_config{}, {sim_sensor(sensor())});
    sim_sensor& s = dongle.sensors().front();
    // A sensor running its normal firmware takes no firmware frame.
    dongle.receive(make_frame(hex("3616")), T0);
    dongle.receive(make_frame(HEADER + hex("ff")), T0);
    QVERIFY(raw_until(dongle, T0 + 100).isEmpty());
    // The boot request: action end, restart, one status report from the update mode.
    dongle.receive(make_frame(BOOT_REQUEST), T0 + 100);
    QCOMPARE(frames_until(dongle, T0 + 100), QList<QByteArray>{hex("26b2a12600")});
    QVERIFY(frames_until(dongle, T0 + 599).isEmpty());
    const QList<QByteArray> reports = frames_until(dongle, T0 + 600);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().size(), 71);
    QVERIFY(s.in_update_mode());
    // Relayed on channel 22 only.
    dongle.receive(make_frame(hex("360f")), T0 + 700);
    dongle.receive(make_frame(HEADER + hex("ff")), T0 + 700);
    QVERIFY(raw_until(dongle, T0 + 800).isEmpty());
    dongle.receive(make_frame(hex("3616")), T0 + 800);
    dongle.receive(make_frame(HEADER + hex("ff")), T0 + 800);
    QVERIFY(raw_until(dongle, T0 + 819).isEmpty());
    QCOMPARE(raw_until(dongle, T0 + 820).toHex(), DA.toHex());
    dongle.receive(make_frame(DATA_FRAME), T0 + 900);
    QCOMPARE(raw_until(dongle, T0 + 920).toHex(), DA.toHex());
    dongle.receive(make_frame(END_FRAME), T0 + 1000);
    QCOMPARE(raw_until(dongle, T0 + 1020).toHex(), DA.toHex());
    QVERIFY(s.firmware().accepted);
    QCOMPARE(s.firmware().decoded.contiguous().toHex(), QByteArray("aabb"));
    // The channel at every frame of this transfer (a start frame begins a new one).
    QCOMPARE(s.firmware().channels, (std::vector<int>{22, 22, 22}));
    // Restarted in its new firmware, it says so once.
    const QList<QByteArray> after = frames_until(dongle, T0 + 1600);
    QCOMPARE(after.size(), 1);
    QCOMPARE(int(uint8_t(after.first().at(6))), 5);
    QVERIFY(!s.in_update_mode());
}

void test_sim_firmware::sensor_faults_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QByteArray>("first_answer"); // raw bytes after the first data frame
    QTest::addColumn<int>("reports");             // frames after it
    QTest::addColumn<bool>("accepted");           // once the frame is sent again and the end frame follows
    QTest::newRow("frame lost") << "fw_frame_lost:1" << QByteArray() << 0 << true;
    // The sensor took the frame; sent again, it takes it twice and refuses the image.
    QTest::newRow("acknowledgement lost") << "fw_ack_lost:1" << QByteArray() << 0 << false;
    QTest::newRow("false acknowledgement") << "fw_false_ack:1" << QByteArray() << 1 << true;
    QTest::newRow("acknowledgement late") << "fw_ack_late:1:300" << QByteArray() << 0 << false;
}

void test_sim_firmware::sensor_faults() {
    QFETCH(QString, behaviour);
    QFETCH(QByteArray, first_answer);
    QFETCH(int, reports);
    QFETCH(bool, accepted);
    sim_dongle dongle(dongle_config{}, {sim_sensor(sensor(behaviour))});
    const sim_sensor& s = dongle.sensors().front();
    dongle.receive(make_frame(hex("3616")), T0);
    dongle.receive(make_frame(BOOT_REQUEST), T0);
    QCOMPARE(frames_until(dongle, T0).size(), 1);
    QCOMPARE(frames_until(dongle, T0 + 600).size(), 1);
    dongle.receive(make_frame(HEADER + hex("ff")), T0 + 700);
    QCOMPARE(raw_until(dongle, T0 + 750).toHex(), DA.toHex());
    dongle.receive(make_frame(DATA_FRAME), T0 + 800);
    QCOMPARE(raw_until(dongle, T0 + 1000).toHex(), first_answer.toHex());
    const QList<QByteArray> frames = frames_until(dongle, T0 + 1000);
    QCOMPARE(frames.size(), reports);
    if (reports) QVERIFY(frames.first().contains('\xDA'));
    dongle.receive(make_frame(DATA_FRAME), T0 + 1000);
    raw_until(dongle, T0 + 1500);
    dongle.receive(make_frame(END_FRAME), T0 + 1500);
    QCOMPARE(raw_until(dongle, T0 + 1600).toHex(), accepted ? DA.toHex() : QByteArray());
    QCOMPARE(s.firmware().accepted, accepted);
    QCOMPARE(s.firmware().duplicates, accepted ? 0 : 1);
}

QTEST_GUILESS_MAIN(test_sim_firmware)
#include "tst_sim_firmware.moc"
