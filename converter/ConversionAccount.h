#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Recording/Player/RecordingBreak.h"

// Where content was left out of a recording and how much: why, the tick it was left out at,
// the block it lies in or before, the first byte of the file that could not be read, and the
// bytes and ticks left out from there. -1: not known (eWhy NONE: nothing was left out).
struct ContentLeftOut {
    RecordingBreak eWhy = RecordingBreak::NONE;
    int64_t iTick = -1;
    int64_t iBlock = -1;
    int64_t lOffset = -1;
    int64_t lBytesLeftOut = -1;
    int64_t iTicksLeftOut = -1;
};

// What a conversion read, decoded, dropped and wrote, logged once at its end. Every stage
// counts its own fields; the output stage counts on its encoder thread, read only after that
// thread was joined.
struct ConversionAccount {
    int64_t iTicks = 0;
    // Ticks whose picture was drawn whole and handed to the encoders: a tick Stop cut short is
    // not one. Until the first, a stopped conversion has converted nothing.
    int64_t iPicturesCompleted = 0;
    // Ticks whose voice packet decoded before any Stop: the meeting's sound is converted
    // content even while the picture shows nothing of it (silence that decodes is sound; the
    // decoder's concealment of a packet that gave nothing is not).
    int64_t iVoiceTicksCompleted = 0;
    int64_t iTimerPackets = 0;
    int64_t iVoicePackets = 0;
    // Voice packets of which at least one frame decoded.
    int64_t iVoicePacketsDecoded = 0;
    int64_t iConcealedTicks = 0;
    int64_t iDeltas = 0;
    // Screen buffers made and frame layouts done for the screen's size changes: at most one
    // each per tick, whatever the number of size items.
    int64_t iScreenBuffersMade = 0;
    int64_t iScreenLayouts = 0;
    // What those screen buffers cost: the memory is kept from one to the next (ScreenPixels),
    // allocated anew only to grow, and the window colour put back only where it was drawn over.
    int64_t iScreenMemoryAllocations = 0;
    int64_t iScreenBytesFilled = 0;
    // Zeroings of the output frame for the screen (a new viewport, a screen-video origin that
    // moved): at most two per tick, before and after its layout.
    int64_t iScreenFrameClears = 0;
    int64_t iTilesDrawn = 0;
    int64_t iTilesFailed = 0;
    // Tiles and moves left out because nothing of them would be seen at the end of their tick:
    // the tick makes their screen anew after them, or a later tile covers them whole.
    int64_t iDrawingItemsUnseen = 0;
    int64_t iScreenVideoFrames = 0;
    int64_t iScreenVideoFailures = 0;
    int64_t iWebcamPackets = 0;
    int64_t iWebcamPacketsDropped = 0;
    int64_t iCameraFramesDrawn = 0;
    // A tick shows one picture per camera: the earlier pictures of a camera within a tick are
    // let go as soon as a later one is decoded, never converted nor drawn. The packets of cameras
    // the layout has no window for are decoded on while the camera list names them (pictures
    // not converted), at most a meeting's cameras of them, else their decoders are let go; the
    // most decoders held at once, with a window and without, is what the cameras cost.
    int64_t iCameraFramesPassedOver = 0;
    int64_t iCameraPicturesConverted = 0;
    int64_t iWebcamPacketsNotShown = 0;
    int64_t iCameraDecodersMost = 0;
    int64_t iCameraDecodersWithoutWindowMost = 0;
    // The cameras' decoders are bounded by what the memory estimate leaves them, each reckoned
    // by the largest picture its stream stated in the depth and chroma it stated: the bytes
    // left, the most those of cameras without a window and all of them were reckoned at, the
    // decoders without a window let go for memory and beyond their number, and the packets of
    // cameras with one refused for memory.
    int64_t iCameraHiddenBytesAllowed = 0;
    int64_t iCameraHiddenBytesMost = 0;
    int64_t iCameraDecoderBytesMost = 0;
    int64_t iCameraDecodersLetGoForMemory = 0;
    int64_t iCameraDecodersLetGoForCount = 0;
    int64_t iCameraPacketsRefusedForMemory = 0;
    // The memory reckoned: the estimate the encoder count was chosen by, and beside it the most
    // the screen video's decoder and pictures, and all decoders with their pictures (the screen
    // video's and the cameras'), were reckoned to hold at once. The reckoned peak is the
    // estimate and the latter.
    int64_t iMemoryEstimate = 0;
    int64_t iScreenVideoBytesMost = 0;
    int64_t iDecoderBytesMost = 0;
    // Camera decodes under way that Stop did not wait for (their pictures dropped).
    int64_t iCameraDecodesLeftAtStop = 0;
    // Frames of cameras with a window refused because their decoder waited for a key frame (it
    // was let go, or it refused a frame): what the video could not show.
    int64_t iCameraFramesNotShowable = 0;
    int64_t iChatPackets = 0;
    // Pictures a codec said were damaged (a screen-video or camera packet libvpx refused or whose
    // picture it flagged corrupt, a tile that did not decode whole), and the tick of the first
    // (-1: none). No recording carries a checksum: damage a codec decodes without noticing is
    // not seen.
    int64_t iPicturesDamaged = 0;
    int64_t iFirstDamagedTick = -1;
    int64_t iVideoFrames = 0;
    int64_t iAudioPackets = 0;
    // The tick of the first picture an encoder failed on (-1: none); counted under the output
    // stage's lock. The run saves nothing then.
    int64_t iEncoderFailedTick = -1;
    int64_t iBlocksFailed = 0;
    // Blocks whose header the index found damaged (a length that does not add up with where the
    // next block begins), kept and placed by their other lengths; and of those replayed whose
    // lists and snapshot were left out (the meeting's layout before them stays over their
    // ticks), how many and the tick of the first (-1: none).
    int64_t iBlocksDamaged = 0;
    int64_t iBlockStatesLeftOut = 0;
    int64_t iFirstStateLeftOutTick = -1;
    // Where the recording breaks off: content that could not be read (the file ends early, a
    // block is damaged, data was left unread, the bytes after the last block hold no block, the
    // file could not be read) with nothing replayed after it; and, when a block held more timer
    // packets than were read, how many were left and the blocks after it that were not replayed.
    // uBreak.eWhy NONE: the recording has no end before its file's.
    ContentLeftOut uBreak;
    int64_t iTimerPacketsLeftUnread = 0;
    int64_t iBlocksLeftUnread = 0;
    // Content left out in mid-recording, with content replayed after it: a gap, not an end. The
    // first gap, as the break is told, and how many gaps there were.
    ContentLeftOut uGap;
    int64_t iGaps = 0;

    // Microseconds spent waiting at the hand-overs between the threads: where the stages hold
    // one another up. The replay's figures are counted on its thread; the encoders' and the
    // writer's under the output stage's lock, read only after those threads were joined.
    int64_t iReplayWaitedForBlockUs = 0;
    int64_t iReplayWaitedForScreenVideoUs = 0;
    int64_t iReplayWaitedForCamerasUs = 0;
    int64_t iReplayWaitedForRowsUs = 0;
    int64_t iReplayWaitedForWriterUs = 0;
    int64_t iEncodersWaitedForPicturesUs = 0;  // all instances together
    int64_t iWriterWaitedForPicturesUs = 0;

    // The recording's content the video shows, and how much of it decoded: tiles, screen-video
    // frames, the frames of cameras with a window, voice packets, and chat (text, shown as it
    // is). A run that held content and decoded none of it converted nothing.
    int64_t ContentHeld() const {
        return iTilesDrawn + iTilesFailed + iScreenVideoFrames + iScreenVideoFailures +
               (iWebcamPackets - iWebcamPacketsNotShown) + iVoicePackets + iChatPackets;
    }
    int64_t ContentDecoded() const {
        return iTilesDrawn + iScreenVideoFrames + iCameraPicturesConverted + iVoicePacketsDecoded + iChatPackets;
    }
    bool NothingDecoded() const { return ContentHeld() > 0 && ContentDecoded() == 0; }

    // rCondition.wait(rLock, bReady), adding the time waited to riWaitedUs. The clock is read
    // only when the wait is not over at once, so a hand-over that never waits costs nothing.
    template <class Ready>
    static void TimedWait(std::condition_variable& rCondition, std::unique_lock<std::mutex>& rLock,
                          int64_t& riWaitedUs, Ready bReady) {
        if (bReady())
            return;
        const auto tStart = std::chrono::steady_clock::now();
        rCondition.wait(rLock, bReady);
        riWaitedUs +=
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart).count();
    }
};
