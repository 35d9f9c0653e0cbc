/*
 * Drives the real main window against a simulator whose scenario has `sensors` sensors of type 12
 * with consecutive serials. It presses Auto-detect, waits for the full list, presses it again,
 * then ticks download-all and presses send. The run records the time until all sensors are listed
 * and until the first download starts. It also counts the framed bytes the simulator sent and the
 * status-report frames among them. Any failure comes back as text, and the result fields filled
 * before it stay set.
 */
#include "tests/app/full_list_detection.h"

#include "app/main_window.h"
#include "link/wireless_system.h"
#include "tests/app/sim_setup.h"
#include "tests/support/working_dir.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSet>
#include <QtTest>

namespace {
// Generous: the bounds only have to tell the coalesced status requests (about 1 s of line) from a flood.
constexpr int LONGEST_WAIT_MS = 60000;

QString run(int sensors, detection_run& result) {
    // Declared first so the window and the simulator are destroyed before the temporary directory
    // goes.
    temp_working_dir dir;
    if (!dir.isValid()) return "no working directory";
    std::unique_ptr<sim_process> sim;
    const QString failure = start_sim_for_window(
        QStringLiteral("[sensors]\ncount=%1\nserial=%2\ntype=12\nchannels=0003\npages=1\n")
            .arg(sensors)
            .arg(DETECTION_FIRST_SERIAL, 8, 16, QLatin1Char('0'))
            .toLatin1(),
        {}, sim);
    if (!failure.isEmpty()) return failure;
    MainWindow w;
    if (!w.engine->port->is_open()) return "port not open";

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(w.detect_button, Qt::LeftButton);
    // The list holds one extra line beyond the sensors, so it is complete at sensors + 1 lines and
    // the serial check skips the last line.
    const auto all_listed = [&w, sensors] { return int(w.lines.size()) == sensors + 1; };
    if (!QTest::qWaitFor(all_listed, LONGEST_WAIT_MS))
        return QString("%1 of %2 sensors listed").arg(w.lines.size() - 1).arg(sensors);
    result.listed_s = clock.elapsed() / 1000.0;
    QTest::mouseClick(w.detect_button, Qt::LeftButton);
    if (int(w.engine->sensor_count) != sensors) return "the engine lists another number of sensors";
    QSet<uint32_t> serials;
    for (size_t l = 0; l + 1 < w.lines.size(); ++l)
        serials.insert(w.lines[l].serial);
    // Since exactly `sensors` lines were read, a serial listed twice leaves another one absent,
    // which this check catches.
    for (int k = 0; k < sensors; ++k)
        if (!serials.contains(DETECTION_FIRST_SERIAL + uint32_t(k)))
            return "a sensor missing or listed twice";

    // Ready for an action: a download of all starts while the detection's reports are over.
    QTest::mouseClick(w.download_all_box, Qt::LeftButton);
    QTest::mouseClick(w.send_button, Qt::LeftButton);
    const sensor_record& first = w.engine->sensors[0];
    if (!QTest::qWaitFor([&first] { return first.files_open || first.action_done; }, LONGEST_WAIT_MS))
        return "the download never started";
    result.ready_s = clock.elapsed() / 1000.0;
    // A download that finished without opening files fails only when it reported an error.
    if (!first.files_open && !first.dl_error.isEmpty()) return "the first download failed: " + first.dl_error;

    for (const QByteArray& frame : sim->sent_frames()) {
        result.dongle_bytes += frame.size();
        // A frame of 75 bytes whose fourth byte is 0xB0 is counted as a status report.
        if (frame.size() == 75 && uint8_t(frame[3]) == 0xB0) ++result.status_reports;
    }
    // Send is pressed a second time before returning, and its outcome is not checked.
    QTest::mouseClick(w.send_button, Qt::LeftButton);
    return QString();
}
} // namespace

detection_run detect_full_list(int sensors) {
    detection_run result;
    result.failure = run(sensors, result);
    return result;
}
