#include "data/output_files.h"

bool output_file::open(const QString& path) {
    close();
    failed = false;
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

bool output_file::write(const QByteArray& bytes) {
    if (!file.isOpen() || failed) return false;
    const qint64 before = file.pos();
    if (file.write(bytes) != bytes.size()) {
        failed = true;
        // Each write is whole rows or whole blocks: what reached the disk of this one is cut off, or the
        // file would end inside a number or a block. A device that cannot be cut (/dev/full) has taken
        // nothing anyway.
        file.resize(before);
    }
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
