// The engine fed whole frames through its port while the sensors of listed_serials are listed and a download
// was sent to each. Input: a flags byte (bit 0: .pdc files, bit 1: between-dates download, bit 2: detection
// on), then records of a 16-bit big-endian head: with bit 15 clear, a frame with a payload of (head & 0x7FF)
// bytes follows; with bit 15 set, an operator's call (below) on listed sensor (head >> 3) % 3.
#include "codec/frame_codec.h"
#include "fuzz/fuzz_support.h"
#include "link/wireless_system.h"
#include "tests/support/memory_port.h"

#include <QCoreApplication>
#include <QDir>

namespace {

void send_download(wireless_system& engine, uint32_t serial) {
    action a;
    a.bytes[8] = static_cast<uint8_t>(serial);
    a.bytes[9] = static_cast<uint8_t>(serial >> 8);
    a.bytes[10] = static_cast<uint8_t>(serial >> 16);
    a.bytes[11] = static_cast<uint8_t>(serial >> 24);
    a.bytes[12] = ACT_DOWNLOAD;
    engine.set_action(a);
}

void call(wireless_system& engine, uint16_t head) {
    const uint32_t serial = listed_serials[(head >> 3) % listed_serials.size()];
    switch (head & 7) {
    case 0:
        engine.each_sec();
        break;
    case 1:
        engine.delete_sensor(serial);
        break;
    case 2:
        engine.add_sensor(serial);
        break;
    case 3:
        engine.stop_action();
        break;
    case 4:
        send_download(engine, serial);
        break;
    default:
        engine.request_status();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_fuzz_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const fuzz_working_dir working_dir;
    QDir output_dir(working_dir.fresh_output_folder());
    auto* port = new memory_port;
    wireless_system engine(&output_dir, nullptr, port);
    if (!engine.open_port(QStringLiteral("fuzz"))) return 0;

    const uint8_t flags = in.byte();
    engine.pdc_enabled = flags & 1;
    engine.dl_between_dates = flags & 2;
    engine.dl_from = QDateTime(QDate(2024, 3, 5), QTime(7, 0));
    engine.dl_to = QDateTime(QDate(2024, 3, 5), QTime(8, 30));
    engine.detect_mode = flags & 4;
    for (uint32_t serial : listed_serials) {
        engine.add_sensor(serial);
        send_download(engine, serial);
    }

    while (!in.empty()) {
        const uint16_t head = in.be16();
        if (head & 0x8000) {
            call(engine, head);
            continue;
        }
        port->feed(make_frame(in.bytes(head & 0x7FF)));
        // A frame may be held back by the receiver, never by the port.
        for (int k = 0; k < 4 && port->bytes_available() > 0; ++k)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    return 0;
}
