#pragma once
// The line: a pseudo-terminal whose slave is reachable at a symbolic link, written at the 250000-baud line
// rate (10 bits a byte) unless unpaced. We keep a slave descriptor open for our whole life, so the master
// never sees a hang-up when the client closes and reopens the port.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>

constexpr int64_t LINE_BYTES_PER_SECOND = 25000;

class pty_link {
  public:
    pty_link() = default;
    pty_link(const pty_link&) = delete;
    pty_link& operator=(const pty_link&) = delete;
    // Removes the link if it still leads to our terminal.
    ~pty_link();

    // Opens the terminal and makes its slave reachable at link_path, replacing whatever link was there.
    bool open(const QString& link_path, bool paced, QString* error);
    int fd() const { return master; }
    QString slave_name() const { return slave_path; }

    // Everything the client has written so far (non-blocking).
    QByteArray read_available();

    // The rate the client has set on its side, in baud (0 when it is not a standard rate).
    int client_rate() const;
    // Sets the terminal back to the rate a client finds after plugging in, 230400 here: no client of ours
    // sets it, so a client that forgets to set 38400 for an update cannot pass by chance.
    void reset_rate();
    // Bytes per second from now on (the line rate of the mode the device is in).
    void set_pace(int64_t bytes_per_second) { pace = bytes_per_second; }

    // The line can take the next frame at now_us (microseconds, any monotonic origin).
    bool line_free(int64_t now_us) const { return pending.isEmpty() && free_at_us <= now_us; }
    // When the line will be free again; meaningful while bytes are paced out.
    int64_t free_at(int64_t now_us) const {
        return pending.isEmpty() ? std::max(free_at_us, now_us) : now_us;
    }
    bool has_pending_output() const { return !pending.isEmpty(); }
    // Queues the bytes; the line is busy for their transmission time.
    void send(const QByteArray& bytes, int64_t now_us);
    // Writes what the terminal accepts of the queued bytes.
    void flush();

  private:
    int master = -1;
    int slave = -1;
    bool paced = true;
    QString link;
    QString slave_path;
    QByteArray pending;
    int64_t free_at_us = 0;
    int64_t pace = LINE_BYTES_PER_SECOND;
};
