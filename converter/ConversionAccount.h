#pragma once

#include <cstdint>

// What a conversion read, decoded, dropped and wrote, logged once at its end. Every stage
// counts its own fields; the output stage counts on its encoder thread, read only after that
// thread was joined.
struct ConversionAccount {
    int64_t iTicks = 0;
    int64_t iTimerPackets = 0;
    int64_t iVoicePackets = 0;
    int64_t iConcealedTicks = 0;
    int64_t iDeltas = 0;
    int64_t iTilesDrawn = 0;
    int64_t iTilesFailed = 0;
    int64_t iScreenVideoFrames = 0;
    int64_t iScreenVideoFailures = 0;
    int64_t iWebcamPackets = 0;
    int64_t iWebcamPacketsDropped = 0;
    int64_t iCameraFramesDrawn = 0;
    int64_t iChatPackets = 0;
    int64_t iVideoFrames = 0;
    int64_t iAudioPackets = 0;
    int64_t iBlocksFailed = 0;
};
