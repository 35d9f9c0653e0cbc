/*
 * Makes synthetic voltage and current sine captures and packs them into 528 sixteen-bit words and
 * then into two data pages. It also writes the figures the program must display.
 * make_waveform_capture is the single source: waveform_pages and waveform_truth both call it with
 * the same capture index, so the pages and the truth describe the same samples. waveform_words
 * puts the calibrations and voltage samples in the low bytes of the words, and the four figures
 * and 24-bit current samples in the high bytes. waveform_truth also walks the receiver's current
 * axis over the captures with next_axis.
 */
#include "sim/waveform.h"

#include "sim/sensor_memory.h"

#include <QString>
#include <algorithm>
#include <cmath>

namespace {

constexpr int CAL_U = 5888; // makes a voltage sample q * 25 read as q * 2.42 V
constexpr int SAMPLES_PER_CYCLE = 140;
// The current stream runs this many samples behind the voltage stream.
constexpr int CURRENT_LAG_SAMPLES = 18;
// Largest signed 24-bit value: current samples are clamped to it so each fits in the three bytes
// it is packed into.
constexpr int32_t RAW24_MAX = 8388607;

uint16_t clamp16(double v) {
    // Rounds to the nearest integer and saturates, so a negative figure becomes 0 and 70000.4
    // becomes 65535.
    return static_cast<uint16_t>(std::clamp<long>(std::lround(v), 0, 65535));
}

// The receiver's current axis: half-range, entered above, kept from.
struct axis_level {
    double scale;
    double enter;
    double keep;
};
// Ordered from the widest half-range down, which next_axis relies on: the first level that matches
// wins.
constexpr axis_level AXIS_LEVELS[] = {{2500, 1000, 800}, {1000, 500, 450}, {500, 200, 180}, {200, 150, 140},
                                      {150, 100, 90},    {100, 75, 65},    {75, 50, 40},    {50, 25, 19},
                                      {25, 10, 8},       {10, 5, 4.5},     {5, 2, 1.8},     {2, 1, 0.8},
                                      {1, 0.5, 0.4}};

double next_axis(double peak, double previous) {
    for (const axis_level& level : AXIS_LEVELS)
        if (peak > level.enter || (previous == level.scale && peak >= level.keep)) return level.scale;
    return 0.5;
}

QString fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

} // namespace

waveform_capture make_waveform_capture(const waveform_settings& wave, int capture, float current_coeff,
                                       float power_coeff) {
    waveform_capture c;
    // Non-positive catalogue coefficients fall back to 1, so the divisions below never divide by
    // zero.
    const double c4 = current_coeff > 0 ? current_coeff : 1.0;
    const double c5 = power_coeff > 0 ? power_coeff : 1.0;
    // The samples are scaled for the calibration sent, so they read right whatever it is (0 reads nothing).
    const double cal = wave.cal_u > 0 ? wave.cal_u : CAL_U;
    const double current_rms = wave.current_of(capture);
    const double v_peak = wave.voltage_rms * std::sqrt(2.0);
    const double i_peak = current_rms * std::sqrt(2.0);
    const double start = wave.start_phase_degrees * M_PI / 180;
    const double lag = wave.phase_degrees * M_PI / 180;
    // Only a negative calibration is replaced by CAL_U; zero is sent as zero, although the samples
    // are still scaled with CAL_U.
    c.cal_u = static_cast<int16_t>(wave.cal_u >= 0 ? wave.cal_u : CAL_U);
    // Current scale chosen so the peak uses about half of the 24-bit range.
    c.cal_w = static_cast<int16_t>(
        std::clamp(std::ceil(i_peak * cal * 368000.0 / (10 * c4 * 4.0e6)), 1.0, 32767.0));
    for (int j = 0; j < SIM_WAVEFORM_VOLTAGE_SAMPLES; ++j) {
        const double v = v_peak * std::sin(2 * M_PI * j / SAMPLES_PER_CYCLE + start);
        c.voltage_raw[j] =
            static_cast<int16_t>(std::clamp<long>(std::lround(v * 25 / (2.42 * cal / CAL_U)), -32768, 32767));
    }
    const double apparent = wave.voltage_rms * current_rms;
    // For 230 V and 5 A at zero lag with coefficients 1, the figures are {500, 23000, 1150, 1150}.
    // A non-negative active_raw replaces the computed active power unchanged.
    c.figures = {clamp16(current_rms * 100 / c5), clamp16(wave.voltage_rms * 100),
                 wave.active_raw >= 0 ? static_cast<uint16_t>(wave.active_raw)
                                      : clamp16(apparent * std::cos(lag) / c5),
                 clamp16(apparent / c5)};
    for (int m = 0; m < SIM_WAVEFORM_CURRENT_SAMPLES; ++m) {
        const double i =
            i_peak * std::sin(2 * M_PI * (m + CURRENT_LAG_SAMPLES) / SAMPLES_PER_CYCLE + start - lag);
        c.current_raw[m] = static_cast<int32_t>(std::clamp<long>(
            std::lround(i * cal * 368000.0 / (c.cal_w * 10 * c4)), -RAW24_MAX - 1, RAW24_MAX));
    }
    // Kept in amperes before any scaling, for next_axis and the truth's peak column.
    c.current_peak = i_peak;
    return c;
}

std::array<uint16_t, 528> waveform_words(const waveform_capture& c) {
    // Bytes not written stay zero: the low bytes hold the calibrations and the 143 voltage
    // samples, little-endian, in indices 0 to 289. The high bytes hold the four figures and the
    // 142 current samples of three little-endian bytes each, in indices 0 to 433.
    std::array<uint8_t, 528> low{};
    std::array<uint8_t, 528> high{};
    low[0] = static_cast<uint8_t>(c.cal_u & 0xFF);
    low[1] = static_cast<uint8_t>((c.cal_u >> 8) & 0xFF);
    low[2] = static_cast<uint8_t>(c.cal_w & 0xFF);
    low[3] = static_cast<uint8_t>((c.cal_w >> 8) & 0xFF);
    for (int j = 0; j < SIM_WAVEFORM_VOLTAGE_SAMPLES; ++j) {
        low[4 + 2 * j] = static_cast<uint8_t>(c.voltage_raw[j] & 0xFF);
        low[5 + 2 * j] = static_cast<uint8_t>((c.voltage_raw[j] >> 8) & 0xFF);
    }
    for (int k = 0; k < 4; ++k) {
        high[2 * k] = static_cast<uint8_t>(c.figures[k] & 0xFF);
        high[2 * k + 1] = static_cast<uint8_t>(c.figures[k] >> 8);
    }
    for (int m = 0; m < SIM_WAVEFORM_CURRENT_SAMPLES; ++m) {
        high[8 + 3 * m] = static_cast<uint8_t>(c.current_raw[m] & 0xFF);
        high[9 + 3 * m] = static_cast<uint8_t>((c.current_raw[m] >> 8) & 0xFF);
        high[10 + 3 * m] = static_cast<uint8_t>((c.current_raw[m] >> 16) & 0xFF);
    }
    std::array<uint16_t, 528> words{};
    for (int k = 0; k < 528; ++k)
        words[k] = static_cast<uint16_t>(high[k] << 8 | low[k]);
    return words;
}

std::array<QByteArray, 2> waveform_pages(const sensor_config& sensor, int capture, float current_coeff,
                                         float power_coeff) {
    const std::array<uint16_t, 528> words =
        waveform_words(make_waveform_capture(sensor.waveform, capture, current_coeff, power_coeff));
    std::array<QByteArray, 2> pages;
    for (int half = 0; half < 2; ++half) {
        // Layout: byte 0 is 0x74, then the serial little-endian in bytes 1 to 4 and the rssi in
        // byte 5. The page number is big-endian in bytes 6 and 7, bytes 8 and 9 stay zero, and the
        // 528 word bytes start at byte 10.
        QByteArray p(DATA_PAGE_SIZE, '\0');
        p[0] = 0x74;
        for (int k = 0; k < 4; ++k)
            p[1 + k] = static_cast<char>((sensor.serial >> (8 * k)) & 0xFF);
        p[5] = static_cast<char>(sensor.rssi);
        const uint16_t number = half == 0 ? WAVEFORM_PAGE_LOW : WAVEFORM_PAGE_HIGH;
        p[6] = static_cast<char>(number >> 8);
        p[7] = static_cast<char>(number & 0xFF);
        for (int k = 0; k < 528; ++k)
            p[10 + k] = static_cast<char>(half == 0 ? words[k] & 0xFF : words[k] >> 8);
        pages[half] = p;
    }
    return pages;
}

QByteArray waveform_truth(const sensor_config& sensor, float current_coeff, float power_coeff, int count) {
    const waveform_settings& wave = sensor.waveform;
    const double c5 = power_coeff > 0 ? power_coeff : 1.0;
    QString out = QStringLiteral("capture\thalves\tdelay_ms\tvoltage_rms\tcurrent_rms\tactive_power\t"
                                 "apparent_power\tzero_cross\tpeak_current\tcurrent_scale\n");
    // The axis starts at 200 and moves only on captures where both halves arrive and a calibration
    // is sent; every other capture repeats the previous value.
    double scale = 200;
    for (int k = 0; k < count; ++k) {
        const waveform_capture c = make_waveform_capture(wave, k, current_coeff, power_coeff);
        const bool first = !wave.half_lost(k, waveform_half::first);
        const bool second = !wave.half_lost(k, waveform_half::second);
        // A voltage sample reads above zero from one whole step of 25 on, and only with a calibration.
        const auto above_zero = [&](int j) { return c.cal_u > 0 && c.voltage_raw[j] >= 25; };
        // The search is for a sample at or above 25 right after one below it, from sample 2 up to
        // 140, and gives 140 when none is found. At start phase 0 and 230 V, sample 1 is already
        // about 151, so the rise is not seen and the result is 140. Without a calibration it is
        // always 140.
        int zero_cross = 140;
        for (int j = 2; j <= 140; ++j)
            if (!above_zero(j - 1) && above_zero(j)) {
                zero_cross = j;
                break;
            }
        const bool current_valid = c.cal_u != 0;
        if (first && second && current_valid) scale = next_axis(c.current_peak, scale);
        const unsigned active = c.figures[2];
        out += QStringList{QString::number(k),
                           first && second ? QStringLiteral("both")
                           : first         ? QStringLiteral("first")
                           : second        ? QStringLiteral("second")
                                           : QStringLiteral("none"),
                           QString::number(wave.delay_of(k)),
                           QStringLiteral("<b>Voltage RMS</b> :  ") + fixed(c.figures[1] / 100.0, 2) +
                               QStringLiteral(" <b>V</b>"),
                           QStringLiteral("<b>Current RMS</b> : ") + fixed(c.figures[0] * c5 / 100, 3) +
                               QStringLiteral(" <b>A</b>"),
                           QStringLiteral("<b>Active Power</b> : ") +
                               fixed(active > 60000 ? 0.0 : active * c5, 1) + QStringLiteral(" <b>W</b>"),
                           QStringLiteral("<b>Apparent Power</b> :  ") + fixed(c.figures[3] * c5, 1) +
                               QStringLiteral(" <b>VA</b>"),
                           QString::number(zero_cross),
                           current_valid ? fixed(c.current_peak, 6) : QStringLiteral("invalid"),
                           QString::number(scale)}
                   .join(QLatin1Char('\t'));
        out += QLatin1Char('\n');
    }
    return out.toUtf8();
}
