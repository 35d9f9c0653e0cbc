/*
 * Implements the test port over two byte buffers: feed() fills the input and queues announce(),
 * which emits ready_read() from the event loop, and read_all() hands that input over; write()
 * keeps bytes in the output, logs them to history and calls on_write.
 */
#include "tests/support/memory_port.h"

#include <QMetaObject>

bool memory_port::open(const QString& port_name) {
    name = port_name;
    if (fail_open) return false;
    opened = true;
    ++open_count;
    history << QStringLiteral("open");
    return true;
}

void memory_port::close() {
    opened = false;
    history << QStringLiteral("close");
}

bool memory_port::is_open() const {
    return opened;
}

void memory_port::apply_settings(qint32 rate) {
    baud = rate;
    history << QStringLiteral("baud %1").arg(rate);
}

qint64 memory_port::bytes_available() const {
    return input.size();
}

QByteArray memory_port::read_all() {
    QByteArray bytes;
    // Swapping leaves the input empty, so the same bytes are never returned twice.
    bytes.swap(input);
    return bytes;
}

bool memory_port::write(const QByteArray& bytes) {
    if (fail_write) return false;
    output.append(bytes);
    history << QStringLiteral("write ") + QString::fromLatin1(bytes.toHex());
    if (on_write) on_write(bytes);
    return true;
}

void memory_port::feed(const QByteArray& bytes) {
    input.append(bytes);
    QMetaObject::invokeMethod(this, &memory_port::announce, Qt::QueuedConnection);
}

void memory_port::announce() {
    // If a ready_read() handler pumps the event loop, a later queued announce() would otherwise
    // emit again inside that handler.
    if (announcing) return;
    announcing = true;
    emit ready_read();
    announcing = false;
}

void memory_port::unplug() {
    opened = false;
    input.clear();
    emit gone();
}

bool memory_port::drain(int) {
    history << QStringLiteral("drain");
    return true;
}
