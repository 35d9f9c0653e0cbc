// End to end: auto-detection of a full list of 256 sensors by the real MainWindow against korvana-sim at
// the line rate. Each listed line asks for a status that every sensor answers, so without coalescing the
// requests the reports pile up for minutes and an action sent meanwhile does not start.
#include "tests/app/full_list_detection.h"

#include <QtTest>

class tst_detection_sim : public QObject {
    Q_OBJECT
  private slots:
    void full_list_detected_and_ready();
};

void tst_detection_sim::full_list_detected_and_ready() {
    const detection_run run = detect_full_list(256);
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    qInfo("256 sensors listed after %.1f s, first page of an action after %.1f s; %d status reports sent",
          run.listed_s, run.ready_s, run.status_reports);
}

QTEST_MAIN(tst_detection_sim)
#include "tst_detection_sim.moc"
