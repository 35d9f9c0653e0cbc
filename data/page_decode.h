#pragma once
// Memory pages pushed by a sensor during a download, turned into .tsv rows and .pdc blocks. Pure functions
// over bytes and values: the engine glues them to its records and files.
#include "codec/protocol.h"
#include "data/sensor_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

constexpr int PDC_BLOCK_SIZE = 548;

// A time as a sensor's clock shows it. The sensor knows no zone and no daylight saving, so record times are
// counted on this wall clock, never through the PC's zone rules (which would, say, reject a page dated in
// the hour skipped in spring).
struct wall_time {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool is_valid() const;
    // Seconds since 1970-01-01 00:00:00 on the same wall clock; only for a valid time.
    int64_t seconds() const;
    static wall_time from_seconds(int64_t seconds);
    // The date and time fields of t, whatever its time spec.
    static wall_time from(const QDateTime& t);
};

// Six BCD bytes (year - 2000, month, day, hour, minute, second), decoded as the frame codec does.
wall_time unpack_wall_time(const uint8_t* bcd6);

// Pages of sensors whose serial carries no type (bits 16..23 zero) use the 8-channel layout.
bool uses_eight_channel_layout(uint32_t serial);

struct page_header {
    wall_time time; // of the page's first record
    uint8_t period_code = 0;
    uint16_t mask = 0; // bit j set: channel j recorded
    uint8_t record_count = 0;
    std::array<uint16_t, 2> high_words{}; // of the first two counter channels
};

// Header of a data-page payload (538 bytes; missing bytes read as 0) for the layout of that sensor.
page_header read_page_header(const QByteArray& page, uint32_t serial);

// The records written by a download between two dates, both ends included. An invalid bound leaves that end
// open. Compared on the wall clock, as the operator entered them.
struct date_filter {
    bool enabled = false;
    int64_t from_ms = 0;
    int64_t to_ms = 0;

    static date_filter between(const QDateTime& from, const QDateTime& to);
    bool accepts(int64_t seconds) const;
};

// Appends the page's data rows and, when the page carries one, its end-marker row, each starting with CR LF.
// Returns the number of data rows appended. The header's time must be valid.
int append_page_rows(QByteArray& tsv, const QByteArray& page, const page_header& header,
                     const sensor_record& sensor, const date_filter& filter);

// The serial line and the title line that open a .tsv file (no line break after them).
QByteArray tsv_header(const sensor_record& sensor);

// The 548-byte .pdc block that keeps a received page whole.
QByteArray pdc_block(const QByteArray& page, const sensor_record& sensor);

// Serial + "_" + "ddMMyy_hhmmss" + extension (".tsv" or ".pdc").
QString data_file_name(uint32_t serial, const QDateTime& opened, const QString& extension);

// The download's end page as kept for progress: a ring download ends on or before its start page.
uint16_t download_end_page(uint16_t start_page, uint16_t end_page);
// The page's place counted from the start of the download, across the end of the ring.
int download_position(uint16_t page, uint16_t start_page);
// Percent done, truncated; 0 when the pages do not make a range (corrupt header), never a division by 0.
int download_percent(int position, uint16_t start_page, uint16_t end_page);

// Copies the page content into the low (0xFF00) or high (0xFF01) bytes of the 528 capture words.
void merge_waveform_page(std::array<uint16_t, PAGE_CONTENT_SIZE>& samples, const QByteArray& page, bool high);
