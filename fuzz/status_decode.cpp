// Status reports decoded into the registry, and the live values the table shows from them. Input: a flags
// byte (bit 0: detection on), then reports of 71 bytes (a shorter last one too), each given to the engine as
// received, with sensors of listed_serials listed.
#include "fuzz/fuzz_support.h"
#include "link/sensor_catalogue.h"
#include "link/wireless_system.h"
#include "tests/support/memory_port.h"

#include <QDir>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_fuzz_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const fuzz_working_dir working_dir;
    QDir output_dir(working_dir.fresh_output_folder());
    wireless_system engine(&output_dir, nullptr, new memory_port);
    engine.detect_mode = in.byte() & 1;
    for (uint32_t serial : listed_serials)
        engine.add_sensor(serial);

    while (!in.empty()) {
        engine.decode_status(in.bytes(STATUS_REPORT_SIZE));
        if (engine.sensor_count > MAX_SENSORS) std::abort();
        for (int i = 0; i < engine.sensor_count; ++i)
            for (int k = 0; k < CHANNEL_COUNT; ++k)
                channel_text(engine.sensors[i], k);
        engine.each_sec();
    }
    return 0;
}
