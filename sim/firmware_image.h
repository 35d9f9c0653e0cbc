#pragma once
// What a simulated device makes of the firmware it receives: converted S-records ('S', the type digit, then
// the record's bytes: count, address, data, checksum) decoded into an address space. The simulator's own
// reader, independent of the program's conversion, so the ground truth can catch its faults.
#include <QByteArray>
#include <cstdint>
#include <map>

class firmware_image {
  public:
    // Bytes the converted record starting at offset takes (3 + its count), or -1 when fewer than three bytes
    // wait or the bytes there cannot start a record.
    static int record_size(const QByteArray& bytes, int offset = 0);
    // Decodes one whole converted record; false (nothing stored) for a malformed record or a wrong checksum.
    bool add_record(const QByteArray& record);
    // Records back to back, as a sensor image holds them; false unless every byte belongs to a good record.
    bool add_records(const QByteArray& records);

    int records() const { return good_records; }
    int bad_records() const { return rejected; }
    // An S7, S8 or S9 record has been taken.
    bool ended() const { return end_seen; }
    bool empty() const { return memory.empty(); }
    uint32_t base() const { return memory.empty() ? 0 : memory.begin()->first; }
    // The data from the lowest to the highest address written, gaps as 0xFF.
    QByteArray contiguous() const;

  private:
    std::map<uint32_t, uint8_t> memory;
    int good_records = 0;
    int rejected = 0;
    bool end_seen = false;
};
