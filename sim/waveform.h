#pragma once
// A synthetic 50 Hz capture of a power sensor: 20 ms of voltage and current, 140 samples, with the RMS and
// power figures the sensor computes itself, split into the two waveform pages (0xFF00 low bytes, 0xFF01
// high bytes of the 528 capture words).
#include "sim/scenario.h"

#include <QByteArray>
#include <array>

// The capture words: low bytes calibration and voltage samples, high bytes figures and current samples.
// current_coeff and power_coeff are the catalogue coefficients the receiver scales current and power by.
std::array<uint16_t, 528> waveform_words(const waveform_settings& wave, float current_coeff,
                                         float power_coeff);
// Payloads of the two data pages carrying the capture.
std::array<QByteArray, 2> waveform_pages(const sensor_config& sensor, float current_coeff, float power_coeff);
