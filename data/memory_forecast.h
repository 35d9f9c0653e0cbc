#pragma once
// When a sensor's memory ring will be full and start overwriting its oldest records, estimated from what
// its status report says: memory used (whole percent), recording period and recorded channels.
#include <QDateTime>
#include <QString>
#include <cstdint>

struct memory_forecast {
    // False when the sensor records nothing (no channel, or a period code naming no period).
    bool known = false;
    // Seconds from the report until the ring is full; 0 when it is full already.
    int64_t seconds_to_full = 0;
    int records_per_page = 0;
    int64_t records_left = 0;
    // How the figure was reached, for the trace.
    QString reasoning;
};

memory_forecast forecast_memory(uint8_t memory_percent, uint8_t period_code, uint16_t channel_mask);

// "in 3 days 4 h (around 15/12/26 21:00)", "now (oldest records are being overwritten)", "never (...)".
QString memory_forecast_text(const memory_forecast& forecast, const QDateTime& now);
