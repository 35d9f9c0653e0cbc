#pragma once
// In-memory byte device for engine tests: bytes fed in come out of read_all() after a queued ready_read(),
// as from a real port, which also does not announce bytes again while a ready_read() handler runs;
// everything written is recorded. It can be told to refuse opening or writing.
#include "link/serial_port.h"

#include <QByteArray>
#include <QStringList>
#include <functional>

class memory_port : public serial_port {
    Q_OBJECT
  public:
    using serial_port::serial_port;

    bool open(const QString& name) override;
    void close() override;
    bool is_open() const override;
    void apply_settings(qint32 baud) override;
    qint64 bytes_available() const override;
    QByteArray read_all() override;
    void clear_input() override { input.clear(); }
    bool write(const QByteArray& bytes) override;
    void flush() override {}
    bool drain(int timeout_ms) override;

    // Appends to the input and announces it from the event loop, like a device driver would.
    void feed(const QByteArray& bytes);
    // The device goes away, as a dongle pulled out: closed, its input lost, gone() emitted.
    void unplug();
    // Everything written since construction or the last clear_written().
    QByteArray written() const { return output; }
    void clear_written() { output.clear(); }

    bool fail_open = false;
    bool fail_write = false;
    qint32 baud = 0;
    int open_count = 0;
    // What happened to the device, in order: "open", "close", "baud N", "drain", "write <hex>".
    QStringList history;
    // Called after each successful write with the bytes written; a test uses it to answer as a dongle.
    std::function<void(const QByteArray&)> on_write;

  private:
    void announce();

    bool announcing = false;
    bool opened = false;
    QByteArray input;
    QByteArray output;
};
