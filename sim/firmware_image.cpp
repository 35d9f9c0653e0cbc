/*
 * Decodes converted S-records into a sparse map from address to byte. record_size reads the type
 * digit and count byte to find a record's length. add_record checks that length and the checksum,
 * counts the record, and for types 1 to 3 stores its data from its big-endian address on.
 * add_records walks a buffer one record at a time, and contiguous flattens the map. The counters
 * and the end flag only grow over the object's life.
 */
#include "sim/firmware_image.h"

namespace {

// Address width in bytes for each S-record type digit; -1 marks a digit that is not a record type.
int address_size(char type) {
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return -1;
    }
}

} // namespace

int firmware_image::record_size(const QByteArray& bytes, int offset) {
    if (bytes.size() - offset < 3 || bytes.at(offset) != 'S' || address_size(bytes.at(offset + 1)) < 0)
        return -1;
    // The count covers address, data and checksum, so a record takes 3 + count bytes ('S', type,
    // count, then the counted bytes).
    return 3 + static_cast<uint8_t>(bytes.at(offset + 2));
}

bool firmware_image::add_record(const QByteArray& record) {
    const int size = record_size(record);
    const int address_bytes = address_size(record.size() > 1 ? record.at(1) : '\0');
    const auto byte = [&record](int k) { return static_cast<uint8_t>(record.at(k)); };
    // The count must at least cover the address and the checksum; for example, an S1 record needs
    // 3 + 2 + 1 = 6 bytes or more.
    bool good = size == record.size() && size >= 3 + address_bytes + 1;
    if (good) {
        // Checksum: the bytes from the count to the one before last are summed modulo 256, and the
        // ones' complement of that sum must equal the last byte.
        uint8_t sum = 0;
        for (int k = 2; k < size - 1; ++k)
            sum = static_cast<uint8_t>(sum + byte(k));
        good = static_cast<uint8_t>(~sum) == byte(size - 1);
    }
    if (!good) {
        ++rejected;
        return false;
    }
    ++good_records;
    const char type = record.at(1);
    if (type == '7' || type == '8' || type == '9') end_seen = true;
    if (type == '1' || type == '2' || type == '3') {
        uint32_t address = 0;
        for (int k = 0; k < address_bytes; ++k)
            address = address << 8 | byte(3 + k);
        for (int k = 3 + address_bytes; k < size - 1; ++k)
            memory[address++] = byte(k);
    }
    return true;
}

bool firmware_image::add_records(const QByteArray& records) {
    int offset = 0;
    while (offset < records.size()) {
        const int size = record_size(records, offset);
        // Stops at the first bad or truncated record; records before it stay stored and counted.
        if (size < 0 || offset + size > records.size() || !add_record(records.mid(offset, size)))
            return false;
        offset += size;
    }
    return true;
}

QByteArray firmware_image::contiguous() const {
    if (memory.empty()) return {};
    const uint32_t first = memory.begin()->first;
    // Gaps are filled with 0xFF: bytes at 0x100 and 0x103 give four bytes, the middle two 0xFF.
    QByteArray out(static_cast<int>(memory.rbegin()->first - first + 1), '\xFF');
    for (const auto& [address, value] : memory)
        out[static_cast<int>(address - first)] = static_cast<char>(value);
    return out;
}
