#pragma once
// Codes of the dongle protocol, shared by the engine and the simulated devices.
#include <cstdint>

// Commands, PC to dongle.
constexpr uint8_t CMD_STATUS = 0xB0;
constexpr uint8_t CMD_POLL = 0xB1;
constexpr uint8_t CMD_ACTION = 0xB2;
constexpr uint8_t CMD_STOP = 0xB3;
constexpr uint8_t CMD_SET_CHANNEL = 0x36;
constexpr uint8_t CMD_GET_CHANNEL = 0x37;
constexpr uint8_t CMD_VERSION = 0xA0;
constexpr uint8_t LEGACY_PROBE = 0xA1;
// Responses, dongle to PC.
constexpr uint8_t RSP_ACTION_END = 0x26;
constexpr uint8_t RSP_INTERRUPTED = 0x57;
constexpr uint8_t RSP_OTHER_DONGLE = 0x58;
constexpr uint8_t RSP_DATA_PAGE = 0x74;
// Action codes (action byte 12).
constexpr uint8_t ACT_DOWNLOAD = 0x55;
constexpr uint8_t ACT_CONFIGURE = 0x52;
constexpr uint8_t ACT_NONE = 0x50;
constexpr uint8_t ACT_WAVEFORM = 0x56;
// Flags (action byte 13) of ACT_CONFIGURE.
constexpr uint8_t FLAG_SET_TIME = 0x01;
constexpr uint8_t FLAG_SET_PERIOD = 0x02;
constexpr uint8_t FLAG_CLEAR_DATA = 0x04;
constexpr uint8_t FLAG_WRITE = 0x10;
constexpr uint8_t FLAG_READ = 0x20;
constexpr uint8_t FLAG_SET_CHANNELS = 0x40;
constexpr uint8_t RESET_AFTER_WRITE = 0x56;

// Memory pages (data-page responses, code RSP_DATA_PAGE).
constexpr int RING_PAGES = 3968; // a sensor's memory ring, pages 0..3967
constexpr int PAGE_CONTENT_OFFSET = 10;
constexpr int PAGE_CONTENT_SIZE = 528;
constexpr int DATA_PAGE_SIZE = PAGE_CONTENT_OFFSET + PAGE_CONTENT_SIZE;
// Page numbers of the two halves of a waveform capture.
constexpr uint16_t WAVEFORM_PAGE_LOW = 0xFF00;
constexpr uint16_t WAVEFORM_PAGE_HIGH = 0xFF01;

// Seconds between two records for a period code; 0 for the codes 13..15 that name no period.
constexpr int period_seconds(uint8_t code) {
    constexpr int seconds[] = {1, 2, 5, 10, 15, 20, 30, 60, 600, 3600, 120, 300, 900};
    return code < 13 ? seconds[code] : 0;
}
