#include "data/output_files.h"

bool output_file::open(const QString& path) {
    close();
    failed = false;
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

bool output_file::write(const QByteArray& bytes) {
    if (!file.isOpen() || failed) return false;
    if (file.write(bytes) != bytes.size()) failed = true;
    return !failed;
}

bool output_file::close() {
    if (!file.isOpen()) return true;
    file.unsetError();
    file.close();
    const bool ok = !failed && file.error() == QFileDevice::NoError;
    failed = false;
    return ok;
}
