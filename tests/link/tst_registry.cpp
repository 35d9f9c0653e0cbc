// The registry of sensors and the decoding of their status reports into it.
#include "codec/frame_codec.h"
#include "link/wireless_system.h"
#include "tests/link/status_report.h"
#include "tests/support/memory_port.h"
#include "tests/support/working_dir.h"

#include <QFile>
#include <QtTest>
#include <memory>

// Turns a hex literal into raw bytes for frames and report fields.
static QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Every field of a record, as text, so that two records compare field by field with a readable difference.
static QString record_text(const sensor_record& r) {
    // The fields are joined with commas in a fixed order. A QCOMPARE of two such strings prints
    // both in full on mismatch.
    QStringList f;
    f << serial_text(r.serial) << QString::number(r.type_code) << QString::number(r.version)
      << r.clock.toString(Qt::ISODate) << r.values_time.toString(Qt::ISODate)
      << r.start_time.toString(Qt::ISODate) << QString::number(r.period_code)
      << QString::number(r.channel_mask) << QString::number(r.dl_start_page) << QString::number(r.dl_end_page)
      << QString::number(double(r.dl_percent));
    // Covers all 16 channels, with the names, units, formats, coefficients and sizes that come
    // from the catalogue.
    for (int k = 0; k < 16; ++k)
        f << QString::number(r.values[k]) << QString::number(r.values32[k]) << r.data_titles[k] << r.units[k]
          << QString::number(r.formats[k]) << QString::number(double(r.coeffs[k]))
          << QString::number(r.sizes[k]);
    // read_value is added as one number per byte.
    for (uint8_t b : r.read_value)
        f << QString::number(b);
    f << QString::number(r.vbat) << QString::number(r.rssi) << QString::number(r.age)
      << QString::number(r.memory) << QString::number(r.dl_record_count) << r.title
      << QString::number(r.nb_data) << QString::number(r.clock_offset) << QString::number(r.files_open)
      << QString::number(r.action_done) << r.dl_error;
    return f.join(QLatin1Char(','));
}

// init writes a catalogue and builds an engine on an in-memory port before each test, so the
// registry always starts empty.
class tst_registry : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void index_lookup();
    void type_from_serial_data();
    void type_from_serial();
    void duplicate_changes_nothing();
    void delete_moves_records_down_data();
    void delete_moves_records_down();
    void deleted_slot_is_fresh_when_reused();
    void full_registry_refuses_more();
    void last_slot_is_announced();

    void status_fields();
    void battery_data();
    void battery();
    void type_zero_report();
    void age_and_ageing();
    void counter_channels();
    void unlisted_report_dropped();

  private:
    std::unique_ptr<temp_working_dir> dir;
    QDir output_dir;
    std::unique_ptr<wireless_system> engine;
};

void tst_registry::init() {
    dir = std::make_unique<temp_working_dir>();
    QVERIFY(dir->isValid());
    // sensor.ini is written by relative path into the current directory, before the engine is
    // built. Type 12 gets two named channels with units and coefficients, and type 25 gets six,
    // with SIZE 1 on channels 1, 3 and 5. Other types are absent from it.
    QFile catalogue(QStringLiteral("sensor.ini"));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.write("[12]\nTITLE=Power\nTITLE_DATA=U;I\nCOEFF=0.1;0.01\nFORMAT=1;2\nUNIT=V;A\nNB_DATA=2\n"
                    "[25]\nTITLE=Meter\nSIZE=0;1;0;1;0;1\nNB_DATA=6\n");
    catalogue.close();
    output_dir.setPath(dir->path());
    // The port is created inline and given straight to the constructor. These tests drive the
    // engine through direct calls and handle_frame.
    engine = std::make_unique<wireless_system>(&output_dir, nullptr, new memory_port);
}

void tst_registry::cleanup() {
    engine.reset();
    dir.reset();
}

void tst_registry::index_lookup() {
    // Unknown serials give -1, also on an empty registry. Known serials give their slot in order
    // of addition, here 1 for the second.
    QCOMPARE(engine->get_index(0x0012ABCD), int16_t(-1));
    QVERIFY(engine->add_sensor(0x00120001));
    QVERIFY(engine->add_sensor(0x00120002));
    QVERIFY(engine->add_sensor(0x00120003));
    QCOMPARE(engine->get_index(0x00120002), int16_t(1));
    QCOMPARE(engine->get_index(0x00120004), int16_t(-1));
}

void tst_registry::type_from_serial_data() {
    QTest::addColumn<uint32_t>("serial");
    QTest::addColumn<int>("type_code");
    QTest::addColumn<QString>("title");
    // The type is the byte above the low 16 bits, read as BCD: 0x0012ABCD gives 12, which the
    // catalogue names Power. Types 15 and 0 are absent from the catalogue and come out Unknown.
    QTest::newRow("BCD 15") << 0x0015ABCDu << 15 << "Unknown";
    QTest::newRow("BCD 12") << 0x0012ABCDu << 12 << "Power";
    QTest::newRow("no type bits") << 0x0000ABCDu << 0 << "Unknown";
    // The top byte is ignored, so 0xFF25ABCD still gives type 25.
    QTest::newRow("bits above the type") << 0xFF25ABCDu << 25 << "Meter";
}

void tst_registry::type_from_serial() {
    QFETCH(uint32_t, serial);
    QFETCH(int, type_code);
    QFETCH(QString, title);
    QVERIFY(engine->add_sensor(serial));
    const sensor_record& r = engine->sensors[0];
    QCOMPARE(r.serial, serial);
    QCOMPARE(int(r.type_code), type_code);
    QCOMPARE(r.title, title);
    // A new record has age -1, meaning no report yet, and memory 0.
    QCOMPARE(r.age, int16_t(-1));
    QCOMPARE(int(r.memory), 0);
}

void tst_registry::duplicate_changes_nothing() {
    QVERIFY(engine->add_sensor(0x0012ABCD));
    // The default report reaches this sensor, as its age of 2 shows.
    engine->decode_status(status_report({}));
    const QString before = record_text(engine->sensors[0]);
    QCOMPARE(engine->sensors[0].age, int16_t(2));
    // Adding a listed serial again succeeds without touching the record or the count.
    QVERIFY(engine->add_sensor(0x0012ABCD));
    QCOMPARE(int(engine->sensor_count), 1);
    QCOMPARE(record_text(engine->sensors[0]), before);
}

void tst_registry::delete_moves_records_down_data() {
    QTest::addColumn<int>("deleted");
    QTest::newRow("first") << 0;
    QTest::newRow("middle") << 1;
    QTest::newRow("last") << 2;
}

void tst_registry::delete_moves_records_down() {
    QFETCH(int, deleted);
    // Three sensors of two types, so a shift must also carry the fields that come from the
    // catalogue.
    const uint32_t serials[3] = {0x00120001, 0x00250002, 0x00120003};
    for (int k = 0; k < 3; ++k) {
        QVERIFY(engine->add_sensor(serials[k]));
        // Every field differs from sensor to sensor, so a record landing in the wrong slot, or
        // copied only in part, shows up in the text comparison.
        report_fields f;
        f.serial = serials[k];
        f.type_bcd = uint8_t(serials[k] >> 16);
        f.version = uint8_t(10 + k);
        f.battery = uint8_t(100 + k);
        f.values[0] = int16_t(1000 * (k + 1));
        f.values[1] = int16_t(-k);
        f.age = uint8_t(k);
        f.clock_offset = uint16_t(60 * k);
        engine->decode_status(status_report(f));
        // The download and action fields are set directly, as no report carries them.
        sensor_record& r = engine->sensors[k];
        r.dl_percent = 10.5f * k;
        r.dl_record_count = 77 * k;
        r.dl_start_page = uint16_t(k);
        r.dl_end_page = uint16_t(3000 + k);
        r.action_done = k == 2;
        r.dl_error = QStringLiteral("e%1").arg(k);
    }
    // The survivors' texts are taken before the delete, in their old order.
    QStringList kept;
    for (int k = 0; k < 3; ++k)
        if (k != deleted) kept << record_text(engine->sensors[k]);

    // Records above the deleted one move down by one. Deleting index 0, for example, puts the old
    // 1 and 2 at 0 and 1.
    engine->delete_sensor(serials[deleted]);
    QCOMPARE(int(engine->sensor_count), 2);
    QCOMPARE(record_text(engine->sensors[0]), kept[0]);
    QCOMPARE(record_text(engine->sensors[1]), kept[1]);
    QCOMPARE(engine->get_index(serials[deleted]), int16_t(-1));

    engine->delete_sensor(0x12345678); // not listed: nothing happens
    QCOMPARE(int(engine->sensor_count), 2);
}

void tst_registry::deleted_slot_is_fresh_when_reused() {
    QVERIFY(engine->add_sensor(0x00120001));
    QVERIFY(engine->add_sensor(0x00120002));
    engine->decode_status(status_report({}));
    report_fields f;
    f.serial = 0x00120002;
    engine->decode_status(status_report(f));
    // These flags are set on the record about to be deleted, so any stale state would show in the
    // reused slot.
    engine->sensors[1].files_open = true;
    engine->sensors[1].action_done = true;
    engine->delete_sensor(0x00120002);
    // The new serial takes slot 1 again, and every field checked must be back at its initial
    // value.
    QVERIFY(engine->add_sensor(0x00000009));
    const sensor_record& r = engine->sensors[1];
    QVERIFY(!r.files_open);
    QVERIFY(!r.action_done);
    QCOMPARE(r.values[0], int16_t(0));
    QCOMPARE(int(r.version), 0);
    QVERIFY(!r.values_time.isValid());
}

void tst_registry::full_registry_refuses_more() {
    // Fills all 256 slots.
    for (uint32_t k = 0; k < 256; ++k)
        QVERIFY(engine->add_sensor(0x00120000 + k));
    QCOMPARE(int(engine->sensor_count), 256);
    QStringList before;
    for (int k = 0; k < 256; ++k)
        before << record_text(engine->sensors[k]);

    QSignalSpy full(engine.get(), &wireless_system::registry_full);
    QTest::ignoreMessage(QtDebugMsg, "registry full, sensor \"00129999\" not added");
    // The 257th serial is refused with a false return, a registry_full signal carrying the serial,
    // and a debug line. No record changes.
    QVERIFY(!engine->add_sensor(0x00129999));
    QCOMPARE(full.count(), 1);
    QCOMPARE(full[0][0].value<uint32_t>(), 0x00129999u);
    QCOMPARE(int(engine->sensor_count), 256);
    QCOMPARE(engine->get_index(0x00129999), int16_t(-1));
    for (int k = 0; k < 256; ++k)
        QCOMPARE(record_text(engine->sensors[k]), before[k]);

    // Detection meets the same limit.
    engine->detect_mode = true;
    // In detect mode a report from an unlisted serial would add it. Here the full registry refuses
    // it the same way, and no sensor_changed is sent.
    report_fields f;
    f.serial = 0x00129999;
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    QTest::ignoreMessage(QtDebugMsg, "registry full, sensor \"00129999\" not added");
    engine->decode_status(status_report(f));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(int(engine->sensor_count), 256);
    QCOMPARE(full.count(), 2);
}

void tst_registry::last_slot_is_announced() {
    for (uint32_t k = 0; k < 256; ++k)
        QVERIFY(engine->add_sensor(0x00120000 + k));
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    // As the checks show, this frame lands on index 255, the last slot of a full registry. The
    // slot is still announced and marked done.
    engine->handle_frame(hex("26ff001200"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<uint8_t>(), uint8_t(255));
    QVERIFY(engine->sensors[255].action_done);
}

void tst_registry::status_fields() {
    QVERIFY(engine->add_sensor(0x0012ABCD));
    report_fields f;
    f.version = 9;
    f.period_code = 5;
    f.channel_mask = 0x0103;
    f.memory = 77;
    f.values = {{215, 4321, -1, 32767, -32768, 5, 6, 7}};
    f.clock_offset = 0x0102; // 258 s
    f.rssi = 0x44;
    f.age = 0x7F;
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    // The debug line must appear exactly as written, or ignoreMessage fails the test.
    QTest::ignoreMessage(QtDebugMsg, "datarec \"0012ABCD\" 259");
    engine->decode_status(status_report(f));
    const sensor_record& r = engine->sensors[0];
    QCOMPARE(int(r.type_code), 12);
    QCOMPARE(int(r.version), 9);
    QCOMPARE(int(r.period_code), 5);
    QCOMPARE(r.channel_mask, uint16_t(0x0103));
    QCOMPARE(int(r.memory), 77);
    // start_time and values_time come from the report. clock is values_time plus clock_offset:
    // 07:08:09 plus 258 s, which is 4 min 18 s, gives 07:12:27.
    QCOMPARE(r.start_time, QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0)));
    QCOMPARE(r.values_time, QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    QCOMPARE(r.clock, QDateTime(QDate(2024, 3, 5), QTime(7, 12, 27)));
    QCOMPARE(r.clock_offset, uint16_t(258));
    // The signed extremes 32767 and -32768, and -1, pass through unchanged. Channels past the
    // eighth stay 0.
    const std::array<int16_t, 16> values{{215, 4321, -1, 32767, -32768, 5, 6, 7}};
    QCOMPARE(r.values, values);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.read_value.data()), 8).toHex(),
             QByteArray("0102030405060708"));
    QCOMPARE(int(r.rssi), 0x44);
    QCOMPARE(r.age, int16_t(127));
    QCOMPARE(r.title, QStringLiteral("Power"));
    QCOMPARE(r.units[1], QStringLiteral("A"));
    // Exactly one change signal is sent, for slot 0.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<uint8_t>(), uint8_t(0));
    QCOMPARE(changed[0][1].value<uint8_t>(), uint8_t(0xB0));
}

void tst_registry::battery_data() {
    QTest::addColumn<uint32_t>("serial");
    QTest::addColumn<int>("type_bcd");
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("volts");
    // Types 12 and 20 look the code up, and codes 16 and 255 give 0.0. The rows for types 21, 25
    // and 26 fit 1.70 V plus 0.01 V per code: 130 gives 3.00 and 255 gives 4.25.
    QTest::newRow("type 12, code 3") << 0x0012ABCDu << 0x12 << 3 << 3.4;
    QTest::newRow("type 12, code 0") << 0x0012ABCDu << 0x12 << 0 << 0.0;
    QTest::newRow("type 12, code 4") << 0x0012ABCDu << 0x12 << 4 << 2.2;
    QTest::newRow("type 12, code 15") << 0x0012ABCDu << 0x12 << 15 << 3.7;
    QTest::newRow("type 20, code 11") << 0x0020ABCDu << 0x20 << 11 << 3.1;
    QTest::newRow("type 12, code 16 beyond the table") << 0x0012ABCDu << 0x12 << 16 << 0.0;
    QTest::newRow("type 12, code 255 beyond the table") << 0x0012ABCDu << 0x12 << 255 << 0.0;
    QTest::newRow("type 25, code 130") << 0x0025ABCDu << 0x25 << 130 << 3.00;
    QTest::newRow("type 21, code 0") << 0x0021ABCDu << 0x21 << 0 << 1.70;
    QTest::newRow("type 21, code 255") << 0x0021ABCDu << 0x21 << 255 << 4.25;
    QTest::newRow("type 26, code 3") << 0x0026ABCDu << 0x26 << 3 << 1.73;
}

void tst_registry::battery() {
    QFETCH(uint32_t, serial);
    QFETCH(int, type_bcd);
    QFETCH(int, code);
    QFETCH(double, volts);
    QVERIFY(engine->add_sensor(serial));
    // The 9.9 preset proves that every row writes vbat, including the rows expecting 0.0.
    engine->sensors[0].vbat = 9.9;
    report_fields f;
    f.serial = serial;
    f.type_bcd = uint8_t(type_bcd);
    f.battery = uint8_t(code);
    engine->decode_status(status_report(f));
    // The voltages are floating-point, so they are compared within 1e-9. On failure the message
    // shows the actual value.
    QVERIFY2(qAbs(engine->sensors[0].vbat - volts) < 1e-9,
             qPrintable(QString::number(engine->sensors[0].vbat)));
}

void tst_registry::type_zero_report() {
    QVERIFY(engine->add_sensor(0x0012ABCD));
    engine->decode_status(status_report({}));
    // A copy taken before the type-0 report, for the fields that must not change.
    const sensor_record before = engine->sensors[0];
    report_fields f;
    f.type_bcd = 0;
    f.values = {{1, 2, 3, 4, 5, 6, 7, 8}};
    // values, their time and read_value are all set to differ from before, so keeping the old ones
    // is proven.
    f.values_at = hex("250101000000");
    f.read_value = hex("ffffffffffffffff");
    f.rssi = 0x21;
    f.age = 9;
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    engine->decode_status(status_report(f));
    const sensor_record& r = engine->sensors[0];
    // The type, version, period, mask, memory and battery are cleared. The catalogue falls back to
    // Unknown, with 8 channels and coefficient 1.
    QCOMPARE(int(r.type_code), 0);
    QCOMPARE(int(r.version), 0);
    QCOMPARE(int(r.period_code), 0);
    QCOMPARE(r.channel_mask, uint16_t(0));
    QCOMPARE(int(r.memory), 0);
    QCOMPARE(r.vbat, 0.0);
    QCOMPARE(r.title, QStringLiteral("Unknown"));
    QCOMPARE(int(r.nb_data), 8);
    QCOMPARE(r.coeffs[0], 1.0f);
    // What a type-0 report does not carry stays as it was.
    QCOMPARE(r.values, before.values);
    QCOMPARE(r.values_time, before.values_time);
    QCOMPARE(r.start_time, before.start_time);
    QCOMPARE(r.read_value, before.read_value);
    QCOMPARE(int(r.rssi), 0x21);
    QCOMPARE(r.age, int16_t(9));
    QCOMPARE(changed.count(), 1);
}

void tst_registry::age_and_ageing() {
    QVERIFY(engine->add_sensor(0x00120001)); // no report yet: -1
    QVERIFY(engine->add_sensor(0x00120002));
    QVERIFY(engine->add_sensor(0x00120003));
    report_fields f;
    f.serial = 0x00120002;
    // 0xFE is read as a signed byte, giving age -2.
    f.age = 0xFE;
    engine->decode_status(status_report(f));
    f.serial = 0x00120003;
    f.age = 5;
    engine->decode_status(status_report(f));
    QCOMPARE(engine->sensors[1].age, int16_t(-2));
    // Over two ticks, ages below zero stay where they are, while 5 becomes 7.
    engine->each_sec();
    engine->each_sec();
    QCOMPARE(engine->sensors[0].age, int16_t(-1));
    QCOMPARE(engine->sensors[1].age, int16_t(-2));
    QCOMPARE(engine->sensors[2].age, int16_t(7));
    // A sensor silent for ever stays at the top instead of wrapping round to "no report".
    engine->sensors[2].age = 32766;
    engine->each_sec();
    engine->each_sec();
    // From 32766, two ticks give 32767 rather than wrapping to a negative age.
    QCOMPARE(engine->sensors[2].age, int16_t(32767));
}

void tst_registry::counter_channels() {
    // Type 25: channels 1, 3 and 5 are counters.
    QVERIFY(engine->add_sensor(0x0025ABCD));
    // Channel 5 holds 777 beforehand. The report brings no high half for it, so it keeps that
    // value.
    engine->sensors[0].values32[5] = 777;
    report_fields f;
    f.serial = 0x0025ABCD;
    f.type_bcd = 0x25;
    f.values = {{10, -2, 30, 5, 50, 6, 70, 80}};
    // extension gives the high halves of the counter channels in turn, and each is joined with its
    // low half from values. Channel 1 combines 1 and 0xFFFE into 0x0001FFFE; channel 3 combines
    // 0x8002 and 5.
    f.extension = {{1, 0x8002}};
    engine->decode_status(status_report(f));
    const sensor_record& r = engine->sensors[0];
    QCOMPARE(r.values32[1], int32_t(0x0001FFFE));
    QCOMPARE(r.values32[3], int32_t(0x80020005u));
    QCOMPARE(r.values32[5], int32_t(777));
    // Channel 0 is not a counter and stays 0, and the 16-bit values keep their signed readings.
    QCOMPARE(r.values32[0], int32_t(0));
    QCOMPARE(r.values[1], int16_t(-2));
    QCOMPARE(r.values[5], int16_t(6));
}

void tst_registry::unlisted_report_dropped() {
    QVERIFY(engine->add_sensor(0x00120001));
    QSignalSpy changed(engine.get(), &wireless_system::sensor_changed);
    // The default report names a serial that is not listed, so nothing is announced or added.
    engine->decode_status(status_report({}));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(int(engine->sensor_count), 1);
    // 70 and 72 bytes: not a status report.
    QByteArray report = status_report({});
    // The spliced copy itself is never fed. It is 71 bytes long, as cutting it to 70 and padding
    // it to 72 show.
    report.replace(1, 4, hex("01001200"));
    engine->handle_frame(report.left(70));
    engine->handle_frame(report + '\0');
    QCOMPARE(changed.count(), 0);
    // Neither copy touched the listed sensor, which is still at age -1.
    QCOMPARE(engine->sensors[0].age, int16_t(-1));
}

// The guiless main runs a core event loop under the tests.
QTEST_GUILESS_MAIN(tst_registry)
#include "tst_registry.moc"
