/*
 * Decodes one waveform capture. Small readers build little-endian values from the low or high
 * bytes of consecutive words. decode_waveform takes voltage samples from the low bytes, and the
 * label figures and 24-bit current samples from the high bytes. It then rotates both series to the
 * voltage's rising zero crossing and moves the current axis along a hysteresis ladder. The time
 * axis is filled once by the constructor, and current_scale carries over from one call to the
 * next.
 */
#include "data/waveform_decode.h"

#include <cmath>

namespace {

// Words 0..3 carry the calibration, then the voltage samples (low bytes); the sensor's four figures, then
// the 24-bit current samples (high bytes).
constexpr int VOLTAGE_OFFSET = 4;
constexpr int CURRENT_OFFSET = 8;
// Raw values above this are not a power the sensor measured.
constexpr unsigned ACTIVE_POWER_LIMIT = 60000;
constexpr int VOLTAGE_STEP = 25;
constexpr double VOLTS_PER_STEP = 2.42;
constexpr double CAL_U_REFERENCE = 5888;
constexpr double CURRENT_DIVISOR = 368000;

uint8_t low(const waveform_words& w, int k) {
    return static_cast<uint8_t>(w[k] & 0xFF);
}
uint8_t high(const waveform_words& w, int k) {
    return static_cast<uint8_t>(w[k] >> 8);
}
// Low bytes 0x34 then 0x12 give 0x1234; the int16_t cast makes values above 0x7FFF negative.
int16_t low16(const waveform_words& w, int k) {
    return static_cast<int16_t>(low(w, k) | low(w, k + 1) << 8);
}
uint16_t high16(const waveform_words& w, int k) {
    return static_cast<uint16_t>(high(w, k) | high(w, k + 1) << 8);
}
int32_t high24(const waveform_words& w, int k) {
    const uint32_t u = high(w, k) | high(w, k + 1) << 8 | static_cast<uint32_t>(high(w, k + 2)) << 16;
    // Sign-extends 24 bits: flipping bit 23 and subtracting 0x800000 maps 0xFFFFFF to -1 and
    // 0x000001 to 1.
    return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
}

struct ladder_level {
    float scale;
    double enter_above;
    double keep_from;
};

// From the top: a level is entered when the peak exceeds its entry and kept while the peak stays at or above
// its keep threshold, so the axis grows at once and shrinks only once the current has clearly fallen.
constexpr ladder_level LADDER[] = {
    {2500, 1000, 800}, {1000, 500, 450}, {500, 200, 180}, {200, 150, 140}, {150, 100, 90},
    {100, 75, 65},     {75, 50, 40},     {50, 25, 19},    {25, 10, 8},     {10, 5, 4.5},
    {5, 2, 1.8},       {2, 1, 0.8},      {1, 0.5, 0.4},
};
// Returned when no level matches, that is, when the peak is at most 0.5 and the previous scale
// does not hold a level.
constexpr float LOWEST_SCALE = 0.5f;

} // namespace

waveform_display::waveform_display() {
    // Even spacing over 20 ms: k = 7 gives 1.0 ms.
    for (int k = 0; k < WAVEFORM_POINTS; ++k)
        time[k] = k * WAVEFORM_SPAN_MS / WAVEFORM_POINTS;
    voltage.fill(0);
    current.fill(0);
    voltage_plot.fill(0);
    current_plot.fill(0);
}

int rising_zero_crossing(const std::array<double, WAVEFORM_VOLTAGE_SAMPLES>& voltage) {
    for (int j = 2; j <= WAVEFORM_POINTS; ++j)
        if (voltage[j - 1] <= 0 && voltage[j] > 0) return j;
    return WAVEFORM_POINTS;
}

int current_rotation_for(int zero_cross) {
    // A crossing at 30 gives 12; at 10 it wraps to 132; the no-crossing value 140 gives 122, the
    // field's initial value.
    return zero_cross >= PHASE_SHIFT_SAMPLES ? zero_cross - PHASE_SHIFT_SAMPLES
                                             : zero_cross + WAVEFORM_POINTS - PHASE_SHIFT_SAMPLES;
}

float current_axis_scale(double peak, float previous) {
    // The hysteresis works because previous is one of the ladder scales. With previous 1000 and
    // peak 470, the 1000 level keeps it (470 >= 450); with previous 500 the same peak gives 500. A
    // peak of 1200 jumps straight to 2500.
    for (const ladder_level& level : LADDER)
        if (peak > level.enter_above || (level.scale == previous && peak >= level.keep_from))
            return level.scale;
    return LOWEST_SCALE;
}

void decode_waveform(const waveform_words& words, float current_coeff, float power_coeff,
                     waveform_display& out) {
    out.cal_u = low16(words, 0);
    out.cal_w = low16(words, 2);

    // A cal_u of 5888 gives exactly 2.42 V per step.
    const double volts_per_step = VOLTS_PER_STEP * out.cal_u / CAL_U_REFERENCE;
    for (int j = 0; j < WAVEFORM_VOLTAGE_SAMPLES; ++j)
        out.voltage[j] = (low16(words, VOLTAGE_OFFSET + 2 * j) / VOLTAGE_STEP) * volts_per_step;

    // Shown as they are, in double: the sensor's figures reach 2500 A and more once scaled.
    const double c5 = power_coeff;
    // Active power comes from the high bytes of words 4 and 5; a raw value above 60000 is shown as
    // 0 W.
    const unsigned active_raw = high16(words, 4);
    // RMS current is raw × power_coeff / 100 (raw 1234 with coefficient 1 gives 12.340 A); the RMS
    // voltage is raw / 100 with no coefficient.
    out.labels.current_rms = QStringLiteral("<b>Current RMS</b> : ") +
                             QString::number(high16(words, 0) * c5 / 100, 'f', 3) +
                             QStringLiteral(" <b>A</b>");
    out.labels.voltage_rms = QStringLiteral("<b>Voltage RMS</b> :  ") +
                             QString::number(high16(words, 2) / 100.0, 'f', 2) + QStringLiteral(" <b>V</b>");
    out.labels.active_power =
        QStringLiteral("<b>Active Power</b> : ") +
        QString::number(active_raw > ACTIVE_POWER_LIMIT ? 0.0 : active_raw * c5, 'f', 1) +
        QStringLiteral(" <b>W</b>");
    out.labels.apparent_power = QStringLiteral("<b>Apparent Power</b> :  ") +
                                QString::number(high16(words, 6) * c5, 'f', 1) + QStringLiteral(" <b>VA</b>");

    const double amps_per_step = static_cast<double>(out.cal_w) * 10 * current_coeff;
    const double divisor = static_cast<double>(out.cal_u) * CURRENT_DIVISOR;
    double peak = 0;
    // A cal_u of 0 leaves every current sample at 0 and marks the capture invalid. Any non-finite
    // sample from the coefficients also marks it invalid.
    bool finite = divisor != 0;
    for (int m = 0; m < WAVEFORM_CURRENT_SAMPLES; ++m) {
        // Sample m is the 24-bit value at word 8 + 3m, scaled by cal_w × 10 × current_coeff /
        // (cal_u × 368000).
        out.current[m] = divisor != 0 ? high24(words, CURRENT_OFFSET + 3 * m) / divisor * amps_per_step : 0;
        finite = finite && std::isfinite(out.current[m]);
        if (std::fabs(out.current[m]) > peak) peak = std::fabs(out.current[m]);
    }
    out.current_valid = finite;
    out.peak_current = out.current_valid ? peak : 0;

    out.zero_cross = rising_zero_crossing(out.voltage);
    out.current_rotation = current_rotation_for(out.zero_cross);
    for (int k = 0; k < WAVEFORM_POINTS; ++k) {
        // Only the first 140 samples of each series are plotted. With no crossing (140) the
        // voltage is plotted unrotated.
        out.voltage_plot[k] = out.voltage[(k + out.zero_cross) % WAVEFORM_POINTS];
        out.current_plot[k] =
            out.current_valid ? out.current[(k + out.current_rotation) % WAVEFORM_POINTS] : 0;
    }
    // An invalid capture leaves the axis range as the previous capture set it.
    if (out.current_valid) out.current_scale = current_axis_scale(out.peak_current, out.current_scale);
}
