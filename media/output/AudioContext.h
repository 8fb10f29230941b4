#pragma once

#include <cstdint>
#include <string>

#include "media/HandleDeleters.h"

// FFmpeg's native AAC encoder behind a 16-bit to float converter: mono 48,000 Hz input in
// frames of the codec's frame size (1,024 samples), raw AAC packets out. The decoder
// configuration goes into the codec context's extradata (global header).
class AudioContext {
public:
    // The coder of FFmpeg's AAC encoder ("fast", "twoloop" or "anmr"). "fast" encodes a
    // voice-like signal at 32 kbit/s twice as fast as the library's default "twoloop" with
    // the same decoded quality (bench/EncodeBench prints both).
    static constexpr const char* DEFAULT_CODER = "fast";

    AudioContext(int iSampleRate = 48000, int iBitRate = 32000, const char* sCoder = DEFAULT_CODER);
    virtual ~AudioContext();
    AudioContext(const AudioContext&) = delete;
    AudioContext& operator=(const AudioContext&) = delete;

    bool Init();
    // Encodes count (1 to frame size) samples as one frame; a short frame is completed with
    // silence. out receives the packet the encoder gave back (the caller frees it) or null:
    // the encoder holds its first frame back, so packets trail the input by one frame.
    bool Encode(const int16_t* samples, int count, AVPacket** out);
    // Ends the input: the first call tells the encoder that no more frames come; every call
    // hands out one of the packets it still held, then null once it is empty. Encode is
    // refused afterwards.
    bool Drain(AVPacket** out);
    int GetFrameSize() const;
    // The open codec context (the muxer copies its parameters and extradata), or null
    // before Init succeeded.
    const AVCodecContext* GetCodecContext() const { return m_uAVCodecContext.get(); }

    int m_iSampleRate;
    int m_iBitRate;

private:
    AVCodecContextPtr m_uAVCodecContext;
    AVFramePtr m_uInputFrame;    // planar signed 16-bit, one frame
    AVFramePtr m_uEncoderFrame;  // planar float, one frame
    SwrContextPtr m_uSwrContext;

    void Release();
    bool ReceivePacket(const char* sFunction, AVPacket** out);

    std::string m_sCoder;
    bool m_bDraining = false;
    bool m_bDrained = false;
};
