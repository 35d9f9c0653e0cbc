#pragma once
// Auto-detection of a full list by the real window against korvana-sim at the line rate, pressed as the
// operator does: Auto-detect until every sensor is listed, Auto-detect again to stop, then a download of
// all, until the first sensor's download has started. Used by the end-to-end test (what was listed) and by
// the benchmark (how long it took).
#include <QString>
#include <cstdint>

struct detection_run {
    QString failure; // empty when every sensor was listed once and the download started
    double listed_s = 0;
    double ready_s = 0;
    int status_reports = 0;
    // Bytes the dongle sent towards the PC over the whole run, framed.
    qint64 dongle_bytes = 0;
};

constexpr uint32_t DETECTION_FIRST_SERIAL = 0x00120001;

// Runs in a fresh temporary working directory; sensors with consecutive serials from DETECTION_FIRST_SERIAL.
detection_run detect_full_list(int sensors);
