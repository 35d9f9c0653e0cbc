#pragma once
// Codes of the dongle protocol, shared by the engine and the simulated devices.
#include <array>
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

// Dongle firmware update mode. The enter command goes as the payload of a normal frame; from then on the
// dongle speaks raw bytes at DONGLE_UPDATE_BAUD: a handshake, then one acknowledgement per converted line.
constexpr int DONGLE_UPDATE_BAUD = 38400;
constexpr std::array<uint8_t, 3> CMD_DONGLE_UPDATE = {0xE5, 0x1A, 0xC3};
constexpr std::array<uint8_t, 4> DONGLE_HANDSHAKE_REQUEST = {0xC5, 0x3A, 0x5C, 0xA3};
constexpr std::array<uint8_t, 4> DONGLE_HANDSHAKE_REPLY = {0xC6, 0x5C, 0x3A, 0x6C};
constexpr std::array<uint8_t, 4> DONGLE_LINE_ACK = {0xC7, 0x06, 0x06, 0x79};

// Sensor firmware update mode: frames with code CMD_SENSOR_FIRMWARE, relayed on SENSOR_UPDATE_CHANNEL to the
// sensor whose low 16 serial bits they carry, each acknowledged by the single byte SENSOR_FIRMWARE_ACK.
constexpr uint8_t CMD_SENSOR_FIRMWARE = 0x01;
constexpr uint8_t SENSOR_FIRMWARE_ACK = 0xDA;
constexpr uint8_t SENSOR_UPDATE_CHANNEL = 22;
constexpr uint8_t FIRMWARE_FRAME_START_MARK = 0xFF;
constexpr std::array<uint8_t, 2> FIRMWARE_FRAME_END_MARK = {0x7A, 0xA8};
constexpr int FIRMWARE_FRAME_HEADER = 5; // code, 0x01, serial bits 8..15, bits 0..7, 0x01
constexpr int FIRMWARE_FRAME_DATA = 107; // image bytes a data frame carries
constexpr int FIRMWARE_PAGE_SIZE = 528;  // image bytes per page: 4 frames of 107 and one of 100
constexpr int FIRMWARE_FRAMES_PER_PAGE = 5;
// The boot request: a raw write of SENSOR_BOOT_VALUE at SENSOR_BOOT_ADDRESS, then a reset, restarts a sensor
// running its normal firmware in its update mode.
constexpr uint32_t SENSOR_BOOT_ADDRESS = 0x0003FF00;
constexpr uint8_t SENSOR_BOOT_VALUE = 0xB5;
