// End to end: auto-detection of a full list of 256 sensors by the real MainWindow against korvana-sim at
// the line rate. Each listed line asks for a status that every sensor answers, so without coalescing the
// requests the reports pile up for minutes and an action sent meanwhile does not start.
#include "app/main_window.h"
#include "codec/frame_codec.h"
#include "tests/support/sim_process.h"
#include "tests/support/working_dir.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <memory>

namespace {
constexpr int SENSORS = 256;
constexpr uint32_t FIRST_SERIAL = 0x00120001;
} // namespace

class tst_detection_sim : public QObject {
    Q_OBJECT
  private slots:
    void full_list_detected_and_ready();
};

void tst_detection_sim::full_list_detected_and_ready() {
    temp_working_dir dir;
    QVERIFY(dir.isValid());
    QFile scenario("scenario.ini");
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write("[sensors]\ncount=256\nserial=00120001\ntype=12\nchannels=0003\npages=1\n");
    scenario.close();
    QVERIFY(QFile::copy(KORVANA_SCENARIO_DIR "/sensor.ini", "sensor.ini"));
    QFile::setPermissions("sensor.ini", QFile::ReadOwner | QFile::WriteOwner);
    sim_process sim({"--scenario", "scenario.ini"});
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    QSettings("sensor.ini", QSettings::IniFormat).setValue("COM/COM_PORT", sim.link_path());
    MainWindow w;
    QVERIFY(w.engine->port->is_open());

    QElapsedTimer clock;
    clock.start();
    w.detect_button->click();
    // Generous: the bound only has to tell the coalesced requests (about 1 s of line) from the flood.
    QVERIFY2(QTest::qWaitFor([&w] { return int(w.lines.size()) == SENSORS + 1; }, 60000),
             qPrintable(QString("%1 lines").arg(w.lines.size())));
    const qint64 listed_ms = clock.elapsed();
    w.detect_button->click();
    QCOMPARE(int(w.engine->sensor_count), SENSORS);
    QSet<uint32_t> serials;
    for (size_t l = 0; l + 1 < w.lines.size(); ++l)
        serials.insert(w.lines[l].serial);
    QSet<uint32_t> expected;
    for (int k = 0; k < SENSORS; ++k)
        expected.insert(FIRST_SERIAL + uint32_t(k));
    QCOMPARE(serials, expected);

    // Ready for an action: a download of the first sensor starts while the detection's reports are over.
    w.download_all_box->setChecked(true);
    w.send_button->click();
    QVERIFY(QTest::qWaitFor(
        [&w] { return w.engine->sensors[0].files_open || w.engine->sensors[0].action_done; }, 60000));
    const qint64 ready_ms = clock.elapsed();
    int reports = 0;
    for (const QByteArray& p : sim.sent_payloads())
        if (p.size() == 71 && uint8_t(p[0]) == 0xB0) ++reports;
    qInfo("256 sensors listed after %lld ms, first page of an action after %lld ms; %d status reports sent",
          listed_ms, ready_ms, reports);
    w.send_button->click();
}

QTEST_MAIN(tst_detection_sim)
#include "tst_detection_sim.moc"
