#pragma once
// A power sensor's waveform capture turned into what its window shows: physical samples, the four value
// label texts, both curves aligned on the voltage's rising zero crossing, and the current axis range. Pure
// functions over the 528 capture words; the buffers are allocated once per window and only overwritten.
#include "codec/protocol.h"

#include <QString>
#include <array>
#include <cstdint>

constexpr int WAVEFORM_VOLTAGE_SAMPLES = 143;
constexpr int WAVEFORM_CURRENT_SAMPLES = 142;
// 20 ms of mains at 7 samples a millisecond.
constexpr int WAVEFORM_POINTS = 140;
constexpr double WAVEFORM_SPAN_MS = 20.0;
// The current stream runs this many samples (18/7 ms) behind the voltage stream.
constexpr int PHASE_SHIFT_SAMPLES = 18;
constexpr float INITIAL_CURRENT_SCALE = 200;

// Low byte of word k: byte k of page 0xFF00; high byte: byte k of page 0xFF01.
using waveform_words = std::array<uint16_t, PAGE_CONTENT_SIZE>;

struct waveform_labels {
    QString voltage_rms;
    QString current_rms;
    QString active_power;
    QString apparent_power;
};

struct waveform_display {
    waveform_display(); // fills the time axis

    std::array<double, WAVEFORM_POINTS> time;
    std::array<double, WAVEFORM_VOLTAGE_SAMPLES> voltage;
    std::array<double, WAVEFORM_CURRENT_SAMPLES> current;
    // Rotated copies handed to the curves.
    std::array<double, WAVEFORM_POINTS> voltage_plot;
    std::array<double, WAVEFORM_POINTS> current_plot;
    int16_t cal_u = 0;
    int16_t cal_w = 0;
    // False when the calibration gives no finite current (cal_u 0): the current curve must not be drawn
    // and the current axis keeps its range.
    bool current_valid = false;
    double peak_current = 0;
    int zero_cross = WAVEFORM_POINTS;
    int current_rotation = WAVEFORM_POINTS - PHASE_SHIFT_SAMPLES;
    float current_scale = INITIAL_CURRENT_SCALE; // half-range of the current axis, kept between captures
    waveform_labels labels;
};

// current_coeff scales the current samples, power_coeff the sensor's RMS current and powers (the sensor
// type's coefficients 4 and 5).
void decode_waveform(const waveform_words& words, float current_coeff, float power_coeff,
                     waveform_display& out);

// First j in 2..140 where the voltage rises through zero (v[j-1] <= 0 < v[j]); 140 when there is none.
int rising_zero_crossing(const std::array<double, WAVEFORM_VOLTAGE_SAMPLES>& voltage);
// Rotation of the current curve for a voltage rotation: 18 samples less, modulo 140.
int current_rotation_for(int zero_cross);
// Half-range of the current axis for a peak current, with hysteresis on the previous half-range.
float current_axis_scale(double peak, float previous);
