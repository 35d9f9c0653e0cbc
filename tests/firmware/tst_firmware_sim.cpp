// Firmware updates end to end: the real engine and firmware windows against korvana-sim over a
// pseudo-terminal, the images the simulated devices assembled compared with the file's data.
#include "firmware/advanced_config_window.h"
#include "firmware/advanced_window.h"
#include "firmware/sensor_update.h"
#include "link/wireless_system.h"
#include "tests/support/sim_process.h"
#include "tests/support/working_dir.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

// The status line shows all of its text: the window has made room for the lines it wraps into.
bool shown_whole(QLabel* label) {
    // Pending events are handled first so the label's size reflects its latest text;
    // heightForWidth then gives the height the wrapped text needs at the label's current width,
    // and the label counts as whole only when it is at least that tall.
    QCoreApplication::processEvents();
    return label->height() >= label->heightForWidth(label->width());
}

// Passed as --catalogue on every simulator run that start_sim begins.
const QString CATALOGUE = QStringLiteral(KORVANA_SCENARIOS "/sensor.ini");
// The scenario written in init lists this serial as 0026A1B2, the simulator's sensor files in the
// truth directory are named after it, and its low two bytes a1b2 appear in the expected start
// frame payload 0101a1b201ff.
constexpr uint32_t SENSOR = 0x0026A1B2;
// The QTRY waits return as soon as their condition holds, so these two bounds only set how long a
// failing upload may hang before the test gives up.
constexpr int DONGLE_TIMEOUT_MS = 120000;
constexpr int SENSOR_TIMEOUT_MS = 120000;

// Data bytes that are not all alike, the same every run.
QByteArray sample_data(int size) {
    QByteArray data(size, '\0');
    // A fixed nonzero seed for an xorshift generator: the state never becomes zero, and each run
    // yields the same byte sequence.
    uint32_t x = 0x2545F491;
    for (int k = 0; k < size; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low 8 bits of the state after each shift round become a byte; a size of 0
        // returns an empty array.
        data[k] = static_cast<char>(x & 0xFF);
    }
    return data;
}

// One S-record line: type, address of `address_bytes` bytes, data; the checksum as S-records define it.
QByteArray record(char type, uint32_t address, int address_bytes, const QByteArray& data) {
    QByteArray bytes;
    // The count byte covers address, data and checksum, hence the +1: an S3 record with 32 data
    // bytes gets 4 + 32 + 1 = 37 (0x25).
    bytes.append(static_cast<char>(address_bytes + data.size() + 1));
    // Big-endian, low address_bytes bytes only: 0x08000020 with 4 bytes gives 08 00 00 20.
    for (int k = address_bytes - 1; k >= 0; --k)
        bytes.append(static_cast<char>((address >> (8 * k)) & 0xFF));
    bytes.append(data);
    // Checksum is the ones' complement of the low byte of the sum of count, address and data: for
    // 05 00 10 AA BB the sum is 0x17A, low byte 0x7A, complement 0x85.
    uint8_t sum = 0;
    for (char c : bytes)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    bytes.append(static_cast<char>(~sum));
    // "S" and the type stay as characters; every other byte becomes two upper-case hex digits, and
    // the line ends with CR LF.
    return QByteArray("S") + type + bytes.toHex().toUpper() + "\r\n";
}

// A header, the data in S3 records of 32 bytes from `base`, and an end record.
QByteArray srec_text(const QByteArray& data, uint32_t base) {
    QByteArray text = record('0', 0, 2, "korvana test");
    // One S3 per 32-byte slice, the last may be shorter: 3000 bytes give 93 full records and one
    // of 24.
    for (int k = 0; k < data.size(); k += 32)
        text += record('3', base + static_cast<uint32_t>(k), 4, data.mid(k, 32));
    // The S7 end record carries base as its address and no data.
    return text + record('7', base, 4, {});
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // True only when every byte was written; a failed open short-circuits before writing.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // An unopenable file reads as empty, so a comparison with expected data fails instead of
    // stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<QString, QString> read_fields(const QString& path) {
    QMap<QString, QString> fields;
    for (const QByteArray& line : read_file(path).split('\n')) {
        const int eq = line.indexOf('=');
        // Lines without '=' or starting with it are skipped; the value runs to the line's end, and
        // a repeated key replaces the earlier value.
        if (eq > 0) fields.insert(QString::fromLatin1(line.left(eq)), QString::fromLatin1(line.mid(eq + 1)));
    }
    return fields;
}

} // namespace

class tst_firmware_sim : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void dongle_upload_assembles_the_file();
    void dongle_faults_data();
    void dongle_faults();
    void refused_file_leaves_the_dongle_alone();
    void sensor_upload_assembles_the_file();
    void sensor_faults_data();
    void sensor_faults();
    void cancel_and_close_during_an_upload();

  private:
    bool start_sim(const QStringList& args);
    QString firmware_file(const QByteArray& data);
    std::unique_ptr<advanced_window> sensor_window();

    // Recreated by each init so scenario, image and truth files never carry over between test
    // functions.
    std::unique_ptr<temp_working_dir> dir;
    // Handed to the engine's constructor; it points at the same temporary directory.
    QDir output_dir;
    std::unique_ptr<sim_process> sim;
    std::unique_ptr<wireless_system> engine;
    // Directory the simulator receives through --truth; tests read dongle_firmware.* and
    // 0026A1B2_firmware.* from it.
    QString truth;
};

void tst_firmware_sim::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
    output_dir.setPath(dir->path());
    truth = dir->filePath("truth");
    // Dongle on channel 15 and one sensor at version 4; the tests later check the engine is back
    // on channel 15.
    const QByteArray scenario = "[dongle]\nchannel=15\n[sensor.power]\nserial=0026A1B2\nversion=4\n";
    QVERIFY(write_file(dir->filePath("scenario.ini"), scenario));
}

void tst_firmware_sim::cleanup() {
    // The engine goes first because it holds the port opened on the simulator's link path; the
    // directory goes last because both use files in it.
    engine.reset();
    sim.reset();
    dir.reset();
}

bool tst_firmware_sim::start_sim(const QStringList& args) {
    sim = std::make_unique<sim_process>(
        QStringList{"--scenario", dir->filePath("scenario.ini"), "--catalogue", CATALOGUE, "--truth", truth} +
        args);
    if (!sim->start()) {
        // Puts the simulator's error in the log so a failed QVERIFY(start_sim(...)) shows a
        // reason.
        qWarning("%s", qPrintable(sim->error()));
        return false;
    }
    // Created only after the simulator runs, since the port path comes from it.
    engine = std::make_unique<wireless_system>(&output_dir);
    return engine->open_port(sim->link_path());
}

QString tst_firmware_sim::firmware_file(const QByteArray& data) {
    const QString path = dir->filePath("image.srec");
    // Each call overwrites the same image.srec; the base 0x08000000 is what the dongle test
    // expects in its "base" field.
    return write_file(path, srec_text(data, 0x08000000)) ? path : QString();
}

std::unique_ptr<advanced_window> tst_firmware_sim::sensor_window() {
    // get_index is negative for an unknown serial, so the sensor is added only once; the index is
    // then narrowed to uint8_t for the window.
    if (engine->get_index(SENSOR) < 0) engine->add_sensor(SENSOR);
    return std::make_unique<advanced_window>(engine.get(), static_cast<uint8_t>(engine->get_index(SENSOR)));
}

void tst_firmware_sim::dongle_upload_assembles_the_file() {
    QVERIFY(start_sim({"--new-version", "7"}));
    const QByteArray data = sample_data(4096);
    AdvancedConfigWindow window(engine.get());
    window.show();
    QCOMPARE(window.fw_status_label->text(), QString("Dongle version : 2"));
    // Replacing choose_file keeps the click from opening a file dialog: it writes the image and
    // returns its path.
    window.choose_file = [&](const QString&) { return firmware_file(data); };
    window.upload_button->click();
    // The upload is already running when click() returns.
    QVERIFY(window.uploading());
    QTRY_VERIFY_WITH_TIMEOUT(!window.uploading(), DONGLE_TIMEOUT_MS);
    QCOMPARE(window.fw_status_label->text(),
             QString("<font color= green><b>Update OK, please unplug/plug the dongle</b></font>"));
    QCOMPARE(window.progress_bar->value(), window.progress_bar->maximum());
    // 4096 / 32 + 2 = 130, the number of records in the file: 128 S3 records plus the header and
    // end record.
    QCOMPARE(window.progress_bar->maximum(), 4096 / 32 + 2);
    QVERIFY(shown_whole(window.fw_status_label));
    QCOMPARE(read_file(truth + "/dongle_firmware.bin").toHex(), data.toHex());
    const QMap<QString, QString> fields = read_fields(truth + "/dongle_firmware.txt");
    QCOMPARE(fields.value("bad_records"), QString("0"));
    QCOMPARE(fields.value("ended"), QString("1"));
    // The field is decimal: 0x08000000 is 134217728.
    QCOMPARE(fields.value("base"), QString::number(0x08000000));
    // Nothing reached the dongle at the wrong rate; the port is back at the normal rate for the replugged
    // dongle.
    QVERIFY(!sim->log_lines().join('\n').contains("RX-IGNORED"));
    // After SIGUSR2 the test waits for a REPLUG line in the simulator's log, then checks the
    // engine's channel and the dongle version 7 given by --new-version.
    sim->signal(SIGUSR2);
    QTRY_VERIFY(sim->log_lines().contains("REPLUG"));
    QCOMPARE(engine->get_channel(), uint8_t(15));
    QCOMPARE(engine->get_dongle_version(), 7);
}

void tst_firmware_sim::dongle_faults_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("text");
    // The number after the behaviour name is the line it hits, and the expected text names the
    // same page number.
    QTest::newRow("line 5 never acknowledged") << "update_ack_missing:5"
                                               << "Error writing page5";
    QTest::newRow("line 3 acknowledged at 300 ms") << "update_ack_late:3:300"
                                                   << "Error writing page3";
    QTest::newRow("stray byte before line 2's acknowledgement") << "update_ack_stray:2"
                                                                << "Error writing page2";
    QTest::newRow("no handshake") << "update_no_handshake"
                                  << "Timeout expired";
    // Recovered: the next attempt's reply is clean.
    QTest::newRow("stray byte before the first reply") << "update_handshake_stray"
                                                       << "Update OK, please unplug/plug the dongle";
    QTest::newRow("reply in two pieces") << "update_handshake_split"
                                         << "Update OK, please unplug/plug the dongle";
}

void tst_firmware_sim::dongle_faults() {
    QFETCH(QString, behaviour);
    QFETCH(QString, text);
    QVERIFY(start_sim({"--dongle-behaviour", behaviour}));
    const QByteArray data = sample_data(320);
    AdvancedConfigWindow window(engine.get());
    window.show();
    // Calling start_upload directly skips choose_file.
    window.start_upload(firmware_file(data));
    QTRY_VERIFY_WITH_TIMEOUT(!window.uploading(), DONGLE_TIMEOUT_MS);
    const QString shown = window.fw_status_label->text();
    QVERIFY2(shown.contains(text), qPrintable(shown));
    const bool ok = text.startsWith("Update OK");
    QCOMPARE(shown.contains("Update OK"), ok);
    // On failure the assembled image must differ from the data; a missing file reads as empty and
    // also differs.
    QCOMPARE(read_file(truth + "/dongle_firmware.bin") == data, ok);
    // The button comes back whether the upload ended well or not.
    QCOMPARE(window.upload_button->isEnabled(), true);
    QVERIFY(shown_whole(window.fw_status_label));
}

void tst_firmware_sim::refused_file_leaves_the_dongle_alone() {
    QVERIFY(start_sim({}));
    AdvancedConfigWindow window(engine.get());
    QByteArray text = srec_text(sample_data(64), 0);
    // The second line starts two bytes after the first CR LF, so +10 is its ninth character,
    // inside the address digits of "S325 00000000"; G makes it non-hex.
    text[text.indexOf("\r\n") + 10] = 'G';
    const QString path = dir->filePath("bad.srec");
    QVERIFY(write_file(path, text));
    // Frame count before the attempt, so any frame the refused upload sent would show as a
    // difference.
    const int before = sim->received_frames().size();
    window.start_upload(path);
    // The refusal happens within start_upload: no upload is running when it returns.
    QVERIFY(!window.uploading());
    QCOMPARE(
        window.fw_status_label->text(),
        QString("<font color=red>File refused, the dongle was not touched: line 2 is not an S-record (it "
                "must hold pairs of hexadecimal digits)</font>"));
    // Gives any frame the engine might still send time to reach the simulator before counting.
    QTest::qWait(300);
    QCOMPARE(sim->received_frames().size(), before);
    QVERIFY(!sim->log_lines().contains("UPDATE-MODE"));
}

void tst_firmware_sim::sensor_upload_assembles_the_file() {
    QVERIFY(start_sim({}));
    const QByteArray data = sample_data(3000);
    auto window = sensor_window();
    window->choose_file = [&](const QString&) { return firmware_file(data); };
    window->program_button->click();
    QVERIFY(window->update_active());
    // The status names the sensor's update mode well before the upload finishes.
    QTRY_VERIFY_WITH_TIMEOUT(window->fw_status_label->text().contains("update mode"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->update_active(), SENSOR_TIMEOUT_MS);
    const QString shown = window->fw_status_label->text();
    QVERIFY2(shown.contains("Firmware update completed"), qPrintable(shown));
    // The sensor window's progress is in percent, unlike the dongle's per-record count.
    QCOMPARE(window->progress_bar->value(), 100);
    QVERIFY(shown_whole(window->fw_status_label));
    QCOMPARE(read_file(truth + "/0026A1B2_firmware.bin").toHex(), data.toHex());
    const QMap<QString, QString> fields = read_fields(truth + "/0026A1B2_firmware.txt");
    QCOMPARE(fields.value("accepted"), QString("1"));
    QCOMPARE(fields.value("duplicates"), QString("0"));
    // The start frame went out on the installation's channel (four attempts: the sensor was not in its update
    // mode yet), every other frame on channel 22.
    QStringList channels = fields.value("channels").split(',');
    QCOMPARE(channels.mid(0, 4), QStringList({"15", "15", "15", "15"}));
    channels = channels.mid(4);
    QCOMPARE(channels.count("22"), channels.size());
    // One channel entry per data frame plus one.
    QCOMPARE(channels.size(), fields.value("data_frames").toInt() + 1);
    QCOMPARE(engine->get_channel(), uint8_t(15));
    // The sensor restarts with its new firmware and reports once: that starts nothing again.
    QTest::qWait(1500);
    // These fields were read before the wait; rereading the file below shows the count did not
    // rise after the restart.
    QCOMPARE(fields.value("updates"), QString("1"));
    QCOMPARE(read_fields(truth + "/0026A1B2_firmware.txt").value("updates"), QString("1"));
    QVERIFY(!window->update_active());
}

void tst_firmware_sim::sensor_faults_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<bool>("completed");
    // The sensor took frame 3 but its acknowledgement was lost: sent again, the frame is taken twice and the
    // sensor refuses the image at the end frame.
    QTest::newRow("acknowledgement lost") << "0026A1B2=fw_ack_lost:3" << false;
    // Frame 3 lost and a status report carrying 0xDA instead: not an acknowledgement, the frame is sent
    // again.
    QTest::newRow("0xDA inside a report while a frame is lost") << "0026A1B2=fw_false_ack:3" << true;
    QTest::newRow("frame lost") << "0026A1B2=fw_frame_lost:3" << true;
}

void tst_firmware_sim::sensor_faults() {
    QFETCH(QString, behaviour);
    QFETCH(bool, completed);
    QVERIFY(start_sim({"--sensor-behaviour", behaviour}));
    // 1200 bytes make 12 data frames: two pages of 528 in five frames each, then 144 bytes in
    // frames of 107 and 37.
    const QByteArray data = sample_data(1200);
    auto window = sensor_window();
    window->start_update(firmware_file(data));
    QTRY_VERIFY_WITH_TIMEOUT(!window->update_active(), SENSOR_TIMEOUT_MS);
    const QString shown = window->fw_status_label->text();
    QCOMPARE(shown.contains("Firmware update completed"), completed);
    QCOMPARE(shown.contains("Error when updating sensor"), !completed);
    // A success text only ever stands for the file's image in the sensor.
    const QMap<QString, QString> fields = read_fields(truth + "/0026A1B2_firmware.txt");
    // "accepted" follows the expected outcome.
    QCOMPARE(fields.value("accepted"), QString(completed ? "1" : "0"));
    if (completed) QCOMPARE(read_file(truth + "/0026A1B2_firmware.bin").toHex(), data.toHex());
    QCOMPARE(engine->get_channel(), uint8_t(15));
    // One start frame, in its four attempts: reports arriving during the upload did not start it again.
    int starts = 0;
    for (const QByteArray& p : sim->received_payloads())
        starts += p == QByteArray::fromHex("0101a1b201ff");
    QCOMPARE(starts, 4);
}

void tst_firmware_sim::cancel_and_close_during_an_upload() {
    QVERIFY(start_sim({}));
    // A second sensor, so the count of 2 checked after cancelling shows the cancel removed no
    // sensor.
    QVERIFY(engine->add_sensor(0x00140001));
    // 6000 bytes keep the upload running long enough to reach 10 % and be cancelled.
    const QByteArray data = sample_data(6000);
    auto window = sensor_window();
    int chosen = 0;
    // Only the first call returns an image; the later call, from the dialog reopening after the
    // cancel, chooses nothing, and chosen == 2 shows it reopened once.
    window->choose_file = [&](const QString&) { return ++chosen == 1 ? firmware_file(data) : QString(); };
    window->program_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(window->progress_bar->value() >= 10, SENSOR_TIMEOUT_MS);
    // Closing is refused while the update runs.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(window->update_active());
    QCOMPARE(window->program_button->text(), QString("Cancel the firmware update"));
    // The program button doubles as the cancel button while an update runs.
    QTest::mouseClick(window->program_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->update_active(), 10000);
    // The channel is back before the file dialog opens again for a new update.
    QCOMPARE(chosen, 2);
    QVERIFY(window->fw_status_label->text().contains("Sensor update canceled by user"));
    QCOMPARE(engine->get_channel(), uint8_t(15));
    QCOMPARE(engine->sensor_count, uint16_t(2));
    QCOMPARE(window->program_button->text(), QString("Send firmware"));
    // Closing is accepted once no update runs.
    QVERIFY(window->close());
}

QTEST_MAIN(tst_firmware_sim)
#include "tst_firmware_sim.moc"
