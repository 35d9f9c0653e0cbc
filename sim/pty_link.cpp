#include "sim/pty_link.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int64_t LATE_WAKE_UP_US = 20000;
}

pty_link::~pty_link() {
    if (!link.isEmpty() && QFile::symLinkTarget(link) == slave_path)
        ::unlink(QFile::encodeName(link).constData());
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
}

bool pty_link::open(const QString& link_path, bool paced_line, QString* error) {
    paced = paced_line;
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    slave_path = QString::fromLocal8Bit(::ptsname(master));
    slave = ::open(QFile::encodeName(slave_path).constData(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(slave_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // No echo, no line discipline: the frames are binary.
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    reset_rate();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // Made reachable last, through a rename, so a client that sees the link finds a ready terminal and a
    // stale link from an earlier run is replaced in one step.
    const QByteArray target = QFile::encodeName(slave_path);
    const QByteArray final_name = QFile::encodeName(link_path);
    const QByteArray temporary = final_name + ".new";
    ::unlink(temporary.constData());
    if (::symlink(target.constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), final_name.constData()) != 0) {
        *error = QStringLiteral("cannot create the link %1: %2")
                     .arg(link_path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    link = link_path;
    return true;
}

QByteArray pty_link::read_available() {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<int>(n));
    }
    return bytes;
}

void pty_link::send(const QByteArray& bytes, int64_t now_us) {
    pending.append(bytes);
    // A line that has been sending all along keeps its schedule, so our own late wake-ups do not slow it
    // below the line rate; after a pause it starts afresh.
    if (paced)
        free_at_us =
            (now_us - free_at_us < LATE_WAKE_UP_US ? free_at_us : now_us) + bytes.size() * 1000000LL / pace;
    flush();
}

void pty_link::flush() {
    while (!pending.isEmpty()) {
        const ssize_t n = ::write(master, pending.constData(), static_cast<size_t>(pending.size()));
        if (n <= 0)
            return; // the terminal is full: the client is not reading; try again when it can take more
        pending.remove(0, static_cast<int>(n));
    }
}

int pty_link::client_rate() const {
    termios settings{};
    if (slave < 0 || ::tcgetattr(slave, &settings) != 0) return 0;
    switch (::cfgetospeed(&settings)) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

void pty_link::reset_rate() {
    termios settings{};
    if (slave < 0 || ::tcgetattr(slave, &settings) != 0) return;
    ::cfsetispeed(&settings, B230400);
    ::cfsetospeed(&settings, B230400);
    ::tcsetattr(slave, TCSANOW, &settings);
}
