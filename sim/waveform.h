#pragma once
// Synthetic 50 Hz captures of a power sensor: 20 ms of voltage and current, 140 samples a cycle, with the
// RMS and power figures the sensor computes itself, split into the two waveform pages (0xFF00 low bytes,
// 0xFF01 high bytes of the 528 capture words). Capture k is the k-th the sensor is asked for.
#include "sim/scenario.h"

#include <QByteArray>
#include <array>

constexpr int SIM_WAVEFORM_VOLTAGE_SAMPLES = 143;
constexpr int SIM_WAVEFORM_CURRENT_SAMPLES = 142;

// What the sensor sends for one capture, before it is split into bytes, and the current it generated.
struct waveform_capture {
    int16_t cal_u = 0;
    int16_t cal_w = 0;
    std::array<int16_t, SIM_WAVEFORM_VOLTAGE_SAMPLES> voltage_raw{};
    // RMS current, RMS voltage (hundredths of a volt), active power, apparent power.
    std::array<uint16_t, 4> figures{};
    std::array<int32_t, SIM_WAVEFORM_CURRENT_SAMPLES> current_raw{};
    double current_peak = 0; // amperes, of the generated sine
};

// current_coeff and power_coeff are the catalogue coefficients the receiver scales current and power by.
waveform_capture make_waveform_capture(const waveform_settings& wave, int capture, float current_coeff,
                                       float power_coeff);
std::array<uint16_t, 528> waveform_words(const waveform_capture& capture);
// Payloads of the two data pages carrying capture k, first half first.
std::array<QByteArray, 2> waveform_pages(const sensor_config& sensor, int capture, float current_coeff,
                                         float power_coeff);
// The figures the program must show for captures 0..count-1, one tab-separated line each after a title
// line: capture, halves that reach the PC, delay, the four label texts, zero crossing, peak current and
// the current axis half-range (walked from 200 over the captures the PC can decode).
QByteArray waveform_truth(const sensor_config& sensor, float current_coeff, float power_coeff, int count);
