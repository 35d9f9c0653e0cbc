#pragma once
// Shared by the fuzz targets: the Qt application and working directory they run in, and a reader of the
// fuzzer's bytes.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>

// Once per process: a QCoreApplication, a silent debug output (the engine traces every frame), and a
// temporary folder holding a sensor catalogue (sensor.ini) with the types of listed_serials.
void enter_fuzz_environment();

// The program reads its INI files from the working directory: code under test runs in the temporary folder
// for the time of one input, so that the fuzzer's own relative paths (corpus, artifacts) stay valid.
class fuzz_working_dir {
  public:
    fuzz_working_dir();
    ~fuzz_working_dir();
    fuzz_working_dir(const fuzz_working_dir&) = delete;
    fuzz_working_dir& operator=(const fuzz_working_dir&) = delete;

    // An empty folder for output files, emptied again by each call.
    QString fresh_output_folder() const;

  private:
    QString previous;
};

// Sensors the engine targets list: a 16-channel thermo-hygro (type 12), a pulse counter with three counter
// channels (type 41) and a sensor whose serial carries no type (8-channel page layout, unknown type).
constexpr std::array<uint32_t, 3> listed_serials{{0x0012AB34, 0x0041C0DE, 0x1200ABCD}};

// The fuzzer's bytes, taken from the front; what is asked for past the end reads as zeros.
class fuzz_input {
  public:
    fuzz_input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool empty() const { return used >= size; }
    uint8_t byte() { return used < size ? data[used++] : 0; }
    uint16_t be16() {
        const uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    uint32_t le32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t{byte()} << (8 * k);
        return v;
    }
    // Up to n bytes, fewer at the end of the input.
    QByteArray bytes(size_t n) {
        const size_t take = used < size ? std::min(n, size - used) : 0;
        QByteArray out(reinterpret_cast<const char*>(data + used), static_cast<int>(take));
        used += take;
        return out;
    }
    QByteArray rest() { return bytes(size); }

  private:
    const uint8_t* data;
    size_t size;
    size_t used = 0;
};
