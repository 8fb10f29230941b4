#pragma once

// The names of a recording's bytes, written once for every class that reads them (PlayReader
// and the block index's steps below it): the block identifier, the size of a block's header
// after it, and the packet types of a block's data.
struct RecordingFormat {
    // Packet types of a block's data.
    enum PacketType {
        TIMER_PACKET = 0,
        VOICE_PACKET = 1,
        SCREEN_PACKET_DELTA = 2,
        VIDEO_PACKET = 3,
        END_PACKET = 4,
        END_PACKET2 = 5,
        CHAT_PACKET = 6,
    };
    static constexpr char RECORDING_BLOCK_IDENTIFER[4] = "GDB";
    // Display format (1), A, B, C (4 each), T (2), D (4) after the identifier.
    static constexpr int BLOCK_HEADER_SIZE = 19;
};
