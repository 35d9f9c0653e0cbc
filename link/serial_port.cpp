#include "link/serial_port.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif
#include <QSerialPort>
#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

QList<port_info> enumerate_ports() {
    QList<port_info> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString description = info.description();
        ports.append({info.portName(), description.isEmpty() ? info.portName() : description});
    }
    return ports;
}

system_serial_port::system_serial_port(QObject* parent) : serial_port(parent), device(new QSerialPort(this)) {
    connect(device, &QSerialPort::readyRead, this, &serial_port::ready_read);
    connect(device, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { on_error(error); });
}

// A hung-up terminal stays readable while every read returns nothing: left open, the port would wake the
// event loop without end.
static bool hung_up(QSerialPort* device) {
#ifdef Q_OS_UNIX
    pollfd fd{static_cast<int>(device->handle()), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    Q_UNUSED(device);
    return false;
#endif
}

void system_serial_port::on_error(int error) {
    if (!device->isOpen()) return;
    const bool lost =
        error == QSerialPort::ResourceError ||
        ((error == QSerialPort::ReadError || error == QSerialPort::WriteError) && hung_up(device));
    if (!lost) return;
    device->close();
    device->clearError();
    emit gone();
}

system_serial_port::~system_serial_port() = default;

bool system_serial_port::open(const QString& port_name) {
    name = port_name;
    // QSerialPort looks a bare name up under /dev and takes "/...", "./..." and "../..." as paths; any other
    // name with a slash (a link next to the program, say "run/tty-sim") is a path too.
    const bool is_path = port_name.contains(QLatin1Char('/'));
    device->setPortName(is_path ? QFileInfo(port_name).absoluteFilePath() : port_name);
    return device->open(QIODevice::ReadWrite);
}

void system_serial_port::close() {
    device->close();
}

bool system_serial_port::is_open() const {
    return device->isOpen();
}

void system_serial_port::apply_settings(qint32 baud) {
    device->setDataBits(QSerialPort::Data8);
    device->setParity(QSerialPort::NoParity);
    device->setStopBits(QSerialPort::OneStop);
    device->setFlowControl(QSerialPort::NoFlowControl);
    device->setBaudRate(baud);
    // A pseudo-terminal refuses non-standard rates; the link works all the same.
    device->clearError();
}

qint64 system_serial_port::bytes_available() const {
    return device->bytesAvailable();
}

QByteArray system_serial_port::read_all() {
    return device->readAll();
}

void system_serial_port::clear_input() {
    device->clear(QSerialPort::Input);
}

bool system_serial_port::write(const QByteArray& bytes) {
    if (device->write(bytes) != bytes.size()) return false;
    // Hand the bytes to the driver now rather than at the next turn of the event loop.
    device->flush();
    return true;
}

void system_serial_port::flush() {
    device->flush();
}

bool system_serial_port::drain(int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (device->bytesToWrite() > 0) {
        if (deadline.hasExpired()) return false;
        device->waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
#ifdef Q_OS_UNIX
    // Then the driver's own queue: polled, never tcdrain(), which would hang on a line nobody reads.
    const int fd = static_cast<int>(device->handle());
    int queued = 0;
    while (fd >= 0 && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(1);
    }
#endif
    return true;
}
