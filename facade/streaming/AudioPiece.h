#pragma once

#include <cstdint>

// A piece of recorded sound as the voice engine offers it (the offerer keeps its data), or a
// completed chunk in the feed's audio queue (its data a new[] buffer the feed's consumer
// frees with RecordingFeed::FreeAudioChunk).
struct AudioPiece {
    uint8_t* m_pData = nullptr;
    uint32_t m_uLength = 0;
    uint32_t m_uTimeStamp = 0;
    uint32_t m_uWord1 = 0;
    uint32_t m_uWord2 = 0;
    uint32_t m_uWord3 = 0;
};
