/*
 * Turns a sensor's downloaded memory pages into tab-separated text rows and .pdc blocks, and
 * supplies the helpers around a download: file names, page positions across the ring's wrap,
 * progress and waveform merging. read_page_header picks one of two header layouts from the serial;
 * append_page_rows then uses that header together with the sensor_record to write one row per
 * record. The row text comes straight from integer calendar arithmetic and write_fixed rather than
 * from QDateTime and QString formatting.
 */
#include "data/page_decode.h"

#include "data/fixed_text.h"
#include "codec/frame_codec.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The content starts at PAGE_CONTENT_OFFSET and its first 16 bytes are header, so sample word 0
// sits at byte 26.
constexpr int SAMPLES_OFFSET = 26;
constexpr int SECONDS_PER_DAY = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int year, int month, int day) {
    // Counting years from March puts the leap day last. Example: 1970-01-01 gives year 1969, era
    // 4, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Rounds the era down for negative years, where plain division would round toward zero.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return int64_t{era} * 146097 + doe - 719468;
}

void civil_from_days(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int doe = static_cast<int>(days - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400) + (month <= 2);
}

char* two_digits(char* out, int v) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
}

// Writes "dd/MM/yy hh:mm:ss" for successive times; the date part is rebuilt only when the day changes.
class row_clock {
  public:
    char* write(char* out, int64_t seconds) {
        int64_t days = seconds / SECONDS_PER_DAY;
        int in_day = static_cast<int>(seconds % SECONDS_PER_DAY);
        // Division truncates toward zero, so a negative time is moved to the day before: -1 s
        // reads as 23:59:59 of day -1.
        if (in_day < 0) {
            in_day += SECONDS_PER_DAY;
            --days;
        }
        // cached_day starts at the lowest int64_t, so the first call always builds the date.
        if (days != cached_day) {
            int year, month, day;
            civil_from_days(days, year, month, day);
            two_digits(date, day);
            date[2] = '/';
            two_digits(date + 3, month);
            date[5] = '/';
            // Keeps the two digits in 0..99 even for a negative year.
            two_digits(date + 6, (year % 100 + 100) % 100);
            date[8] = ' ';
            cached_day = days;
        }
        // date holds the 9 characters "dd/MM/yy " with no terminator; with the time a stamp is 17
        // characters.
        std::memcpy(out, date, sizeof date);
        out += sizeof date;
        out = two_digits(out, in_day / 3600);
        *out++ = ':';
        out = two_digits(out, in_day / 60 % 60);
        *out++ = ':';
        return two_digits(out, in_day % 60);
    }

  private:
    int64_t cached_day = std::numeric_limits<int64_t>::min();
    char date[9] = {};
};

// Grows `bytes` as rows are written straight into it; trims it to what was written when done.
class byte_sink {
  public:
    // Starting at the array's current size appends the rows after whatever tsv already holds.
    explicit byte_sink(QByteArray& bytes) : bytes(bytes), used(bytes.size()) {}
    // Doubling in room() over-allocates; the destructor drops whatever was reserved but never
    // committed.
    ~byte_sink() { bytes.resize(used); }
    byte_sink(const byte_sink&) = delete;
    byte_sink& operator=(const byte_sink&) = delete;

    char* room(int n) {
        if (used + n > bytes.size()) bytes.resize(std::max(used + n, bytes.size() * 2));
        return bytes.data() + used;
    }
    // end must point into the buffer returned by the latest room(), because room() can reallocate
    // and invalidate earlier pointers.
    void commit(const char* end) { used = static_cast<int>(end - bytes.constData()); }

  private:
    QByteArray& bytes;
    int used;
};

// Sample word `index` of a page; words past the payload read as 0.
uint16_t sample_word(const QByteArray& page, int index) {
    return le16(page, SAMPLES_OFFSET + 2 * index);
}

// How one column of a row is produced, worked out per page from the header mask and the
// sensor_record.
struct cell {
    enum kind_t : uint8_t { ordinary, counter, empty } kind;
    uint8_t decimals;
    uint8_t counter_slot; // counters of one record, in channel order
    double coeff;
};

// Where each layout keeps its header fields.
struct layout {
    // Byte offsets within the page; time is six BCD bytes, and high_words is two big-endian words.
    int time, period, mask, mask_bytes, count, high_words;
};

constexpr layout SIXTEEN_CHANNELS{10, 16, 17, 2, 19, 20};
constexpr layout EIGHT_CHANNELS{12, 18, 19, 1, 20, 21};

} // namespace

bool wall_time::is_valid() const {
    return QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second);
}

// Seconds since 1970-01-01 00:00:00, with the wall time taken as it stands and no time zone
// applied: 2000-01-01 00:00:00 gives 10957 * 86400 = 946684800.
int64_t wall_time::seconds() const {
    return days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}

wall_time wall_time::from_seconds(int64_t seconds) {
    wall_time t;
    int64_t days = seconds / SECONDS_PER_DAY;
    int in_day = static_cast<int>(seconds % SECONDS_PER_DAY);
    if (in_day < 0) {
        in_day += SECONDS_PER_DAY;
        --days;
    }
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = in_day / 3600;
    t.minute = in_day / 60 % 60;
    t.second = in_day % 60;
    return t;
}

// Milliseconds are dropped; date_filter::between adds them back itself.
wall_time wall_time::from(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return {d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second()};
}

wall_time unpack_wall_time(const uint8_t* bcd6) {
    return {2000 + bcd_decode(static_cast<uint8_t>(bcd6[0] % 100)),
            bcd_decode(bcd6[1]),
            bcd_decode(bcd6[2]),
            bcd_decode(bcd6[3]),
            bcd_decode(bcd6[4]),
            bcd_decode(bcd6[5])};
}

// Example: serial 0x00001234 uses the eight-channel layout, 0x00011234 the sixteen-channel one.
bool uses_eight_channel_layout(uint32_t serial) {
    return (serial >> 16 & 0xFF) == 0;
}

page_header read_page_header(const QByteArray& page, uint32_t serial) {
    const layout& l = uses_eight_channel_layout(serial) ? EIGHT_CHANNELS : SIXTEEN_CHANNELS;
    page_header h;
    uint8_t time[6];
    for (int k = 0; k < 6; ++k)
        time[k] = byte_at(page, l.time + k);
    h.time = unpack_wall_time(time);
    // Only the low 4 bits carry the period code.
    h.period_code = byte_at(page, l.period) & 0x0F;
    h.mask = l.mask_bytes == 2 ? be16(page, l.mask) : byte_at(page, l.mask);
    h.record_count = byte_at(page, l.count);
    h.high_words = {be16(page, l.high_words), be16(page, l.high_words + 2)};
    return h;
}

date_filter date_filter::between(const QDateTime& from, const QDateTime& to) {
    // An invalid bound leaves that side open. Comparing in milliseconds keeps sub-second bounds
    // exact: a "to" of 12:00:00.500 accepts the record at 12:00:00, while a "from" of 12:00:00.500
    // rejects it.
    const auto wall_ms = [](const QDateTime& t, int64_t open_end) {
        if (!t.isValid()) return open_end;
        return wall_time::from(t).seconds() * 1000 + t.time().msec();
    };
    return {true, wall_ms(from, std::numeric_limits<int64_t>::min()),
            wall_ms(to, std::numeric_limits<int64_t>::max())};
}

bool date_filter::accepts(int64_t seconds) const {
    return !enabled || (from_ms <= seconds * 1000 && seconds * 1000 <= to_ms);
}

// Returns the number of record rows written. A row that a filter rejects, or the end-marker row,
// does not count. Each row begins with "\r\n", so the text follows tsv_header's last line, which
// has no line break of its own.
int append_page_rows(QByteArray& tsv, const QByteArray& page, const page_header& header,
                     const sensor_record& sensor, const date_filter& filter) {
    // The cells of a row, worked out once per page.
    cell cells[CHANNEL_COUNT];
    int cell_count = 0;
    int counters = 0;
    for (int j = 0; j < CHANNEL_COUNT; ++j) {
        if (header.mask >> j & 1) {
            const bool is_counter = sensor.sizes[j] != 0;
            cells[cell_count++] = {is_counter ? cell::counter : cell::ordinary, sensor.formats[j],
                                   static_cast<uint8_t>(is_counter ? counters++ : 0),
                                   static_cast<double>(sensor.coeffs[j])};
        } else if (sensor.data_titles[j].size() >= 2) {
            cells[cell_count++] = {cell::empty, 0, 0, 0.0};
        }
    }
    // Only the first two counters have a high word in the header; a third or later one keeps its own wrap
    // count from 0, so its values still grow across a wrap within the page.
    uint16_t high[CHANNEL_COUNT] = {header.high_words[0], header.high_words[1]};
    uint16_t last[CHANNEL_COUNT] = {};
    // A counter wraps when a sample is below the one before it.
    const auto counter_value = [&](uint8_t slot, uint16_t w) {
        // Example: after 0xFFF0, a sample of 0x0010 raises the high word by one, so the value
        // keeps growing.
        if (last[slot] > w) ++high[slot];
        last[slot] = w;
        return uint32_t{high[slot]} << 16 | w;
    };

    // The words of record r start at word m * r, one per recorded channel.
    const int m = bit_count(header.mask);
    const int n = header.record_count;
    const int period = period_seconds(header.period_code);
    const int64_t first = header.time.seconds();
    // Longest row of values written without falling back to Qt.
    const int row_room = 2 + 17 + 1 + CHANNEL_COUNT * (FIXED_TEXT_ROOM + 1);

    byte_sink sink(tsv);
    row_clock clock;
    int written = 0;
    for (int r = 0; r < n; ++r) {
        // The period codes 13..15 give 0, which stamps every record with the header time.
        const int64_t t = first + int64_t{r} * period;
        if (!filter.accepts(t)) {
            // No row, but a counter's wraps are counted from every sample, or later values come out short.
            int k = m * r;
            for (int c = 0; c < cell_count; ++c) {
                const cell& cl = cells[c];
                if (cl.kind == cell::empty) continue;
                const uint16_t w = sample_word(page, k++);
                if (cl.kind == cell::counter) counter_value(cl.counter_slot, w);
            }
            continue;
        }
        ++written;
        char* out = sink.room(row_room);
        *out++ = '\r';
        *out++ = '\n';
        out = clock.write(out, t);
        *out++ = '\t';
        int k = m * r;
        for (int c = 0; c < cell_count; ++c) {
            const cell& cl = cells[c];
            if (cl.kind != cell::empty) {
                const uint16_t w = sample_word(page, k++);
                double value;
                if (cl.kind == cell::counter) {
                    value = static_cast<double>(counter_value(cl.counter_slot, w));
                } else {
                    // Samples of an ordinary channel are signed: 0xFFFF is -1 before scaling.
                    value = static_cast<int16_t>(w);
                }
                value *= cl.coeff;
                if (char* end = write_fixed(out, value, cl.decimals)) {
                    out = end;
                } else {
                    // Commits first and takes fresh room afterwards, because room() may move the
                    // buffer; that room also covers the cells still to come in the row.
                    sink.commit(out);
                    QByteArray text;
                    append_fixed(text, value, cl.decimals);
                    out = sink.room(text.size() + row_room);
                    std::memcpy(out, text.constData(), static_cast<size_t>(text.size()));
                    out += text.size();
                }
            }
            *out++ = '\t';
        }
        sink.commit(out);
    }

    // Word m * n is the one after the last record. It can only be a marker when it lies within the
    // page's 256 words.
    if (m * n <= 255) {
        const uint16_t marker = sample_word(page, m * n);
        const int after = marker & 0x0FFF;
        // A marker has 0xA in its top 4 bits and, in its low 12 bits, the seconds after the last
        // record. Example: n = 10, period 60 and marker 0xA01E give a row at first + 9 * 60 + 30,
        // holding -1 and then zeros.
        if ((marker & 0xF000) == 0xA000 && after <= period) {
            char* out = sink.room(2 + 17 + 4 + 2 * CHANNEL_COUNT);
            *out++ = '\r';
            *out++ = '\n';
            // A page with no records places the marker after the header time itself.
            out = clock.write(out, first + int64_t{std::max(n - 1, 0)} * period + after);
            std::memcpy(out, "\t-1\t", 4);
            out += 4;
            for (int c = 1; c < m; ++c) {
                *out++ = '0';
                *out++ = '\t';
            }
            sink.commit(out);
        }
    }
    return written;
}

// The first line holds the serial and then one "SN" column per nb_data. The second line holds
// "Time" and the titles of 2 or more characters, in the local 8-bit encoding.
QByteArray tsv_header(const sensor_record& sensor) {
    const QString serial = serial_text(sensor.serial);
    QString text = serial;
    for (int i = 0; i < sensor.nb_data; ++i)
        text += QStringLiteral("\tSN ") + serial;
    text += QStringLiteral("\r\nTime");
    for (const QString& title : sensor.data_titles)
        if (title.size() >= 2) text += QLatin1Char('\t') + title;
    return text.toLocal8Bit();
}

QByteArray pdc_block(const QByteArray& page, const sensor_record& sensor) {
    QByteArray block(PDC_BLOCK_SIZE, '\0');
    auto* b = reinterpret_cast<uint8_t*>(block.data());
    b[0] = 0x80;
    b[1] = 0x01;
    b[2] = 0x10;
    b[3] = 0x02;
    b[5] = 0x11;
    // Only the low 16 bits of the serial are kept, low byte first.
    b[6] = static_cast<uint8_t>(sensor.serial);
    b[7] = static_cast<uint8_t>(sensor.serial >> 8);
    b[10] = byte_at(page, 5);
    b[11] = byte_at(page, 6);
    b[14] = sensor.type_code;
    b[16] = sensor.version;
    // A short page copies fewer bytes and leaves the rest zero. A full page's 528 bytes run from
    // 18 up to the end bytes at 546.
    const int available = std::clamp(page.size() - PAGE_CONTENT_OFFSET, 0, PAGE_CONTENT_SIZE);
    if (available > 0)
        std::memcpy(b + 18, page.constData() + PAGE_CONTENT_OFFSET, static_cast<size_t>(available));
    b[546] = 0x7F;
    b[547] = 0xFD;
    return block;
}

QString data_file_name(uint32_t serial, const QDateTime& opened, const QString& extension) {
    return serial_text(serial) + QLatin1Char('_') + opened.toString(QStringLiteral("ddMMyy_hhmmss")) +
           extension;
}

uint16_t download_end_page(uint16_t start_page, uint16_t end_page) {
    // An end at or before the start has wrapped around the ring. Example: start 3900 and end 100
    // give 4068, and equal pages give a full turn.
    return end_page <= start_page ? static_cast<uint16_t>(end_page + RING_PAGES) : end_page;
}

int download_position(uint16_t page, uint16_t start_page) {
    // Pages below the start come after the wrap: page 50 with start 3900 is position 4018.
    return page < start_page ? page + RING_PAGES : page;
}

int download_percent(int position, uint16_t start_page, uint16_t end_page) {
    const int span = end_page - start_page;
    // Example: start 3900, end 4068 and position 4018 give 118 * 100 / 168 = 70 %.
    return span > 0 ? (position - start_page) * 100 / span : 0;
}

void merge_waveform_page(std::array<uint16_t, PAGE_CONTENT_SIZE>& samples, const QByteArray& page,
                         bool high) {
    // Each half keeps the other half's byte, so the two pages can arrive in either order: a low
    // byte of 0x34 and a high byte of 0x12 give 0x1234.
    for (int k = 0; k < PAGE_CONTENT_SIZE; ++k) {
        const uint16_t b = byte_at(page, PAGE_CONTENT_OFFSET + k);
        samples[k] = high ? static_cast<uint16_t>((samples[k] & 0x00FF) | b << 8)
                          : static_cast<uint16_t>((samples[k] & 0xFF00) | b);
    }
}
