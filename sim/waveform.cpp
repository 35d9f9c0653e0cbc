#include "sim/waveform.h"

#include "sim/sensor_memory.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int CAL_U = 5888; // makes a voltage sample q * 25 read as q * 2.42 V
constexpr int SAMPLES_PER_CYCLE = 140;
constexpr int VOLTAGE_SAMPLES = 143;
constexpr int CURRENT_SAMPLES = 142;
// The current stream runs this many samples behind the voltage stream.
constexpr int CURRENT_LAG_SAMPLES = 18;

uint16_t clamp16(double v) {
    return static_cast<uint16_t>(std::clamp<long>(std::lround(v), 0, 65535));
}

} // namespace

std::array<uint16_t, 528> waveform_words(const waveform_settings& wave, float current_coeff,
                                         float power_coeff) {
    std::array<uint8_t, 528> low{};
    std::array<uint8_t, 528> high{};
    const double c4 = current_coeff > 0 ? current_coeff : 1.0;
    const double c5 = power_coeff > 0 ? power_coeff : 1.0;
    const double v_peak = wave.voltage_rms * std::sqrt(2.0);
    const double i_peak = wave.current_rms * std::sqrt(2.0);
    const double phase = wave.phase_degrees * M_PI / 180;
    // Current scale chosen so the peak uses about half of the 24-bit range.
    const int cal_w =
        static_cast<int>(std::clamp(std::ceil(i_peak * CAL_U * 368000.0 / (10 * c4 * 4.0e6)), 1.0, 32767.0));

    low[0] = CAL_U & 0xFF;
    low[1] = CAL_U >> 8;
    low[2] = static_cast<uint8_t>(cal_w & 0xFF);
    low[3] = static_cast<uint8_t>(cal_w >> 8);
    for (int j = 0; j < VOLTAGE_SAMPLES; ++j) {
        const double v = v_peak * std::sin(2 * M_PI * j / SAMPLES_PER_CYCLE);
        const auto raw = static_cast<int16_t>(std::lround(v * 25 / 2.42));
        low[4 + 2 * j] = static_cast<uint8_t>(raw & 0xFF);
        low[5 + 2 * j] = static_cast<uint8_t>((raw >> 8) & 0xFF);
    }

    const double apparent = wave.voltage_rms * wave.current_rms;
    const uint16_t figures[4] = {clamp16(wave.current_rms * 100 / c5), clamp16(wave.voltage_rms * 100),
                                 clamp16(apparent * std::cos(phase) / c5), clamp16(apparent / c5)};
    for (int k = 0; k < 4; ++k) {
        high[2 * k] = static_cast<uint8_t>(figures[k] & 0xFF);
        high[2 * k + 1] = static_cast<uint8_t>(figures[k] >> 8);
    }
    for (int m = 0; m < CURRENT_SAMPLES; ++m) {
        const double i = i_peak * std::sin(2 * M_PI * (m + CURRENT_LAG_SAMPLES) / SAMPLES_PER_CYCLE - phase);
        const long raw =
            std::clamp<long>(std::lround(i * CAL_U * 368000.0 / (cal_w * 10 * c4)), -8388608, 8388607);
        high[8 + 3 * m] = static_cast<uint8_t>(raw & 0xFF);
        high[9 + 3 * m] = static_cast<uint8_t>((raw >> 8) & 0xFF);
        high[10 + 3 * m] = static_cast<uint8_t>((raw >> 16) & 0xFF);
    }

    std::array<uint16_t, 528> words{};
    for (int k = 0; k < 528; ++k)
        words[k] = static_cast<uint16_t>(high[k] << 8 | low[k]);
    return words;
}

std::array<QByteArray, 2> waveform_pages(const sensor_config& sensor, float current_coeff,
                                         float power_coeff) {
    const std::array<uint16_t, 528> words = waveform_words(sensor.waveform, current_coeff, power_coeff);
    std::array<QByteArray, 2> pages;
    for (int half = 0; half < 2; ++half) {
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
