#pragma once
// The pages of one download against the sequence its first page announces. Pages come in ring order, from
// the first page to the end page it names, so a page that did not come, or came but cannot be right, is
// known and counted as missing rather than lost without a word.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class page_sequence {
  public:
    // Forgets everything: a new action starts.
    void reset() { *this = page_sequence{}; }
    bool started() const { return has_started; }

    // Why the page cannot belong to this download (before its first page: to any download); empty when it
    // can. The frame's checksum is weak, so a page is also judged by its header: page and end page inside
    // the ring, in order and not past the end, a date that is one (or an erased page), a period that is
    // one, records that fit in the page, an end marker that is one, and a page number that agrees with
    // the date when the page continues the previous one record for record.
    QString reject_reason(const QByteArray& page, uint32_t serial) const;

    // A page refused (reject_reason not empty); before the first page its place is unknown.
    void rejected();
    // The first page of the download: the download runs from its page to the end page it names, both
    // included and counted across the end of the ring.
    void start(const QByteArray& page);
    // A page taken: the pages skipped between the last one taken and this one are missing.
    void accept(const QByteArray& page, uint32_t serial);
    // The download is over: the pages not come by the end page are missing.
    void finish();

    int missing_count() const { return static_cast<int>(missing.size()) + rejected_before_start; }
    // The missing pages for the trace: ring page numbers, runs as "first-last".
    QString missing_text() const;

  private:
    int position(uint16_t page) const;

    bool has_started = false;
    uint16_t start_page = 0;
    int last_position = 0;
    int next_position = 0;
    // The last page taken with records: its position and the time its next record would have had.
    int dated_position = -1;
    int64_t dated_follow = 0;
    std::vector<uint16_t> missing;
    int rejected_before_start = 0;
};
