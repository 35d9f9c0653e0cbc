#pragma once
// Ground truth of a download: the exact .tsv bytes the program must write for a sensor's memory, computed
// from the simulator's own record model (times and values as generated), never by decoding its pages.
#include "sim/sensor_memory.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

// What the catalogue file says about one sensor type, read by the rules the program follows.
struct catalogue_type {
    QString title; // empty: not in the catalogue, shown as unknown
    std::array<QString, SIM_CHANNELS> titles;
    uint8_t nb_data = 8;
    std::array<float, SIM_CHANNELS> coeffs{};
    std::array<uint8_t, SIM_CHANNELS> formats{};
    std::array<uint8_t, SIM_CHANNELS> sizes{};
};

catalogue_type read_catalogue_type(const QString& path, uint8_t type);

// The .tsv of a download that receives the given pages (indices into memory.pages()). With a valid range,
// only the records inside it, both ends included; end-marker rows are written whatever the range.
// Problems that make the truth doubtful (catalogue and scenario disagreeing on counters) go to warnings.
QByteArray truth_tsv(uint32_t serial, const sensor_memory& memory, const catalogue_type& type,
                     const std::vector<size_t>& pages, const QDateTime& from, const QDateTime& to,
                     QStringList* warnings);
