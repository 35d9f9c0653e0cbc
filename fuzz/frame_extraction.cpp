// Frame extraction over a byte stream that arrives in pieces of any size. Input: the largest piece (first
// byte + 1), a seed for the piece sizes (second byte), then the stream.
//
// What must hold: every payload found was framed as such in the stream (start byte, length, payload,
// checksum); a payload is found or not whatever the pieces the stream came in; and between reads the
// receiver keeps at most one frame in progress.
#include "codec/frame_codec.h"
#include "fuzz/fuzz_support.h"

#include <QList>
#include <cstdlib>

namespace {

// Extracts until the buffer yields nothing more, as the engine's receiver does after each read.
void drain(QByteArray& rx_buffer, bool& in_frame, QList<QByteArray>& payloads) {
    for (;;) {
        const int buffered = rx_buffer.size();
        const QByteArray payload = extract_frame(rx_buffer, in_frame);
        if (!payload.isEmpty())
            payloads.append(payload);
        else if (rx_buffer.size() >= buffered)
            return;
    }
}

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_fuzz_environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const int largest_piece = in.byte() + 1;
    uint32_t state = in.byte() * 2654435761u + 1;
    const QByteArray stream = in.rest();

    QList<QByteArray> in_pieces;
    QByteArray rx_buffer;
    bool in_frame = false;
    for (int at = 0; at < stream.size();) {
        state = state * 1664525u + 1013904223u;
        const int piece = static_cast<int>(state >> 16) % largest_piece + 1;
        rx_buffer.append(stream.mid(at, piece));
        at += piece;
        drain(rx_buffer, in_frame, in_pieces);
        check(rx_buffer.size() < FRAME_MAX_PAYLOAD + 4);
    }

    QList<QByteArray> at_once;
    QByteArray whole = stream;
    bool whole_in_frame = false;
    drain(whole, whole_in_frame, at_once);
    check(in_pieces == at_once);

    for (const QByteArray& payload : at_once) {
        check(payload.size() >= 1 && payload.size() <= FRAME_MAX_PAYLOAD);
        check(stream.contains(make_frame(payload)));
    }
    return 0;
}
