#pragma once
// The .tsv and .pdc files of one sensor's download.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

class output_files {
public:
    output_files() = default;
    output_files(const output_files&) = delete;
    output_files& operator=(const output_files&) = delete;
};
