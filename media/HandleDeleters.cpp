/*
 * Releases each library handle through the call that matches how it was made. The deleters run
 * when a unique_ptr declared in the header is reset or destroyed, and two small factories,
 * NewVpxCodec and NewSpeexBits, make the structs that the caller has to allocate. Those structs
 * come from new, so their deleters first let the library clean up the contents and then delete the
 * struct. The other handles go back whole to their library.
 */
#include "media/HandleDeleters.h"

#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <wels/codec_api.h>

#include <vpx/vpx_codec.h>
#include <vpx/vpx_image.h>

#include <speex/speex.h>
#include <speex/speex_bits.h>
#include <speex/speex_resampler.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <opus/opus.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

// FFmpeg's free calls take the address of the pointer and set it to null. Here that clears just
// the by-value parameter, and a null pointer is accepted.
void AVCodecContextDeleter::operator()(AVCodecContext* p) const noexcept { avcodec_free_context(&p); }

void AVFormatContextDeleter::operator()(AVFormatContext* p) const noexcept { avformat_free_context(p); }

void AVInputFormatContextDeleter::operator()(AVFormatContext* p) const noexcept { avformat_close_input(&p); }

void AVFrameDeleter::operator()(AVFrame* p) const noexcept { av_frame_free(&p); }

void AVPacketDeleter::operator()(AVPacket* p) const noexcept { av_packet_free(&p); }

void AVIOContextDeleter::operator()(AVIOContext* p) const noexcept {
    if (p == nullptr)
        return;
    // Freeing the context does not free its buffer, so the buffer goes first, while p still leads
    // to it.
    av_freep(&p->buffer);
    avio_context_free(&p);
}

void AVIOClosingDeleter::operator()(AVIOContext* p) const noexcept { avio_closep(&p); }

void SwrContextDeleter::operator()(SwrContext* p) const noexcept { swr_free(&p); }

void AVMallocDeleter::operator()(void* p) const noexcept { av_free(p); }

void ISVCEncoderDeleter::operator()(ISVCEncoder* p) const noexcept {
    if (p == nullptr)
        return;
    // The encoder's own resources are given up before the object that holds them is destroyed.
    p->Uninitialize();
    WelsDestroySVCEncoder(p);
}

void VpxCodecDeleter::operator()(vpx_codec_ctx* p) const noexcept {
    if (p == nullptr)
        return;
    // Refuses (and touches nothing) when the context was never initialised.
    vpx_codec_destroy(p);
    delete p;
}

// The braces zero the struct, which is what lets the deleter's destroy call recognise a codec that
// was never initialised. When memory runs out the result is an empty pointer, not an exception.
VpxCodecPtr NewVpxCodec() { return VpxCodecPtr(new (std::nothrow) vpx_codec_ctx_t{}); }

void VpxImageDeleter::operator()(vpx_image* p) const noexcept { vpx_img_free(p); }

void SpeexDecoderDeleter::operator()(void* p) const noexcept {
    if (p != nullptr)
        speex_decoder_destroy(p);
}

void SpeexEncoderDeleter::operator()(void* p) const noexcept {
    if (p != nullptr)
        speex_encoder_destroy(p);
}

void SpeexBitsDeleter::operator()(SpeexBits* p) const noexcept {
    if (p == nullptr)
        return;
    speex_bits_destroy(p);
    delete p;
}

SpeexBitsPtr NewSpeexBits() {
    SpeexBitsPtr pBits(new (std::nothrow) SpeexBits{});
    // An empty pointer skips the initialisation and is returned as it is, so callers test the
    // result.
    if (pBits)
        speex_bits_init(pBits.get());
    return pBits;
}

void SpeexResamplerDeleter::operator()(SpeexResamplerState_* p) const noexcept {
    if (p != nullptr)
        speex_resampler_destroy(p);
}

void FreeTypeLibraryDeleter::operator()(FT_LibraryRec_* p) const noexcept {
    if (p != nullptr)
        FT_Done_FreeType(p);
}

void FreeTypeFaceDeleter::operator()(FT_FaceRec_* p) const noexcept {
    if (p != nullptr)
        FT_Done_Face(p);
}

void FcPatternDeleter::operator()(_FcPattern* p) const noexcept {
    if (p != nullptr)
        FcPatternDestroy(p);
}

void OpusEncoderDeleter::operator()(OpusEncoder* p) const noexcept {
    if (p != nullptr)
        opus_encoder_destroy(p);
}

void OpusDecoderDeleter::operator()(OpusDecoder* p) const noexcept {
    if (p != nullptr)
        opus_decoder_destroy(p);
}

void AudioProcessingDeleter::operator()(webrtc::AudioProcessing* p) const noexcept { delete p; }
