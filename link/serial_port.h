#pragma once
// Thin port layer: the engine reads and writes through this byte device, never through QSerialPort itself,
// so tests can hand it an in-memory device.
#include <QList>
#include <QObject>
#include <QString>

class QSerialPort;

struct port_info {
    QString port_name;   // what open() takes: "COM4", "ttyUSB0", or a device path
    QString friend_name; // what the operator sees
};

// Ports the system lists, in its order.
QList<port_info> enumerate_ports();

class serial_port : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~serial_port() override = default;

    // Opens for reading and writing; settings are applied separately.
    virtual bool open(const QString& name) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // 8 data bits, no parity, 1 stop bit, no flow control at the given rate. Some devices (pseudo-terminals)
    // refuse a rate; that is not an error for the link.
    virtual void apply_settings(qint32 baud) = 0;
    virtual qint64 bytes_available() const = 0;
    virtual QByteArray read_all() = 0;
    // Discards what was received and not read yet, the system's buffer included.
    virtual void clear_input() = 0;
    // False when the device reports an error.
    virtual bool write(const QByteArray& bytes) = 0;
    virtual void flush() = 0;
    // Waits, at most timeout_ms, until the bytes written have left for the line; false when they have not.
    virtual bool drain(int timeout_ms) {
        Q_UNUSED(timeout_ms);
        flush();
        return true;
    }
    QString port_name() const { return name; }

  signals:
    void ready_read();
    // The device went away (a dongle pulled out, the other end of a terminal closed). The port is already
    // closed when this comes: nothing more can be read or written until it is opened again.
    void gone();

  protected:
    QString name;
};

// The real device, through QtSerialPort.
class system_serial_port : public serial_port {
    Q_OBJECT
  public:
    explicit system_serial_port(QObject* parent = nullptr);
    ~system_serial_port() override;
    bool open(const QString& name) override;
    void close() override;
    bool is_open() const override;
    void apply_settings(qint32 baud) override;
    qint64 bytes_available() const override;
    QByteArray read_all() override;
    void clear_input() override;
    bool write(const QByteArray& bytes) override;
    void flush() override;
    bool drain(int timeout_ms) override;

  private:
    void on_error(int error);

    QSerialPort* device;
};
