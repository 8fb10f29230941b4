#pragma once

// Owners for the C library handles the media road uses. Each handle lives in a
// std::unique_ptr with one of these deleters, so it is released exactly once on every exit
// path (a failed set-up included) and nothing frees it by hand.
//
// The types are only declared here and the deleters defined in HandleDeleters.cpp, so a
// class that holds a handle as a private member needs none of the libraries' headers in its
// own header. The deleters accept null, as unique_ptr never passes it anyway.

#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwrContext;
class ISVCEncoder;
struct vpx_codec_ctx;
struct vpx_image;
struct SpeexBits;
struct SpeexResamplerState_;
struct FT_LibraryRec_;
struct FT_FaceRec_;
struct _FcPattern;
struct OpusEncoder;
struct OpusDecoder;
namespace webrtc {
class AudioProcessing;
}

// FFmpeg.
struct AVCodecContextDeleter { void operator()(AVCodecContext* p) const noexcept; };
// A muxing context: frees the streams, leaves its I/O context (pb) to that one's owner.
struct AVFormatContextDeleter { void operator()(AVFormatContext* p) const noexcept; };
// A demuxing context opened by avformat_open_input: closes the input as well.
struct AVInputFormatContextDeleter { void operator()(AVFormatContext* p) const noexcept; };
struct AVFrameDeleter { void operator()(AVFrame* p) const noexcept; };
struct AVPacketDeleter { void operator()(AVPacket* p) const noexcept; };
// An I/O context made by avio_alloc_context: frees its current buffer (FFmpeg may have
// replaced the one it was given) and then the context.
struct AVIOContextDeleter { void operator()(AVIOContext* p) const noexcept; };
// An I/O context opened by avio_open: closes the file. Closing reports write errors, so an
// owner that must know them calls avio_closep itself on the released pointer.
struct AVIOClosingDeleter { void operator()(AVIOContext* p) const noexcept; };
struct SwrContextDeleter { void operator()(SwrContext* p) const noexcept; };
// A buffer from av_malloc.
struct AVMallocDeleter { void operator()(void* p) const noexcept; };

using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;
using AVFormatContextPtr = std::unique_ptr<AVFormatContext, AVFormatContextDeleter>;
using AVInputFormatContextPtr = std::unique_ptr<AVFormatContext, AVInputFormatContextDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using AVIOContextPtr = std::unique_ptr<AVIOContext, AVIOContextDeleter>;
using AVIOClosingPtr = std::unique_ptr<AVIOContext, AVIOClosingDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;
template <typename T>
using AVMallocPtr = std::unique_ptr<T, AVMallocDeleter>;

// OpenH264: uninitialises the encoder (harmless if it never was) and destroys it.
struct ISVCEncoderDeleter { void operator()(ISVCEncoder* p) const noexcept; };
using ISVCEncoderPtr = std::unique_ptr<ISVCEncoder, ISVCEncoderDeleter>;

// libvpx. A codec context is a caller-allocated struct: NewVpxCodec gives a zeroed one to
// pass to vpx_codec_enc_init / vpx_codec_dec_init; the deleter destroys the codec (a no-op
// when initialisation never succeeded) and frees the struct.
struct VpxCodecDeleter { void operator()(vpx_codec_ctx* p) const noexcept; };
using VpxCodecPtr = std::unique_ptr<vpx_codec_ctx, VpxCodecDeleter>;
VpxCodecPtr NewVpxCodec();
// An image from vpx_img_alloc(nullptr, ...), which owns both the struct and the planes.
struct VpxImageDeleter { void operator()(vpx_image* p) const noexcept; };
using VpxImagePtr = std::unique_ptr<vpx_image, VpxImageDeleter>;

// Speex. Coder states are opaque void pointers, hence one deleter type per kind.
struct SpeexDecoderDeleter { void operator()(void* p) const noexcept; };
struct SpeexEncoderDeleter { void operator()(void* p) const noexcept; };
using SpeexDecoderPtr = std::unique_ptr<void, SpeexDecoderDeleter>;
using SpeexEncoderPtr = std::unique_ptr<void, SpeexEncoderDeleter>;
// Bit buffers are caller-allocated structs: NewSpeexBits gives one already initialised.
struct SpeexBitsDeleter { void operator()(SpeexBits* p) const noexcept; };
using SpeexBitsPtr = std::unique_ptr<SpeexBits, SpeexBitsDeleter>;
SpeexBitsPtr NewSpeexBits();
struct SpeexResamplerDeleter { void operator()(SpeexResamplerState_* p) const noexcept; };
using SpeexResamplerPtr = std::unique_ptr<SpeexResamplerState_, SpeexResamplerDeleter>;

// FreeType and fontconfig. A face must go before the library that made it: declare the
// library member first so that it is destroyed last.
struct FreeTypeLibraryDeleter { void operator()(FT_LibraryRec_* p) const noexcept; };
struct FreeTypeFaceDeleter { void operator()(FT_FaceRec_* p) const noexcept; };
struct FcPatternDeleter { void operator()(_FcPattern* p) const noexcept; };
using FreeTypeLibraryPtr = std::unique_ptr<FT_LibraryRec_, FreeTypeLibraryDeleter>;
using FreeTypeFacePtr = std::unique_ptr<FT_FaceRec_, FreeTypeFaceDeleter>;
using FcPatternPtr = std::unique_ptr<_FcPattern, FcPatternDeleter>;

// Opus coder states from opus_encoder_create / opus_decoder_create.
struct OpusEncoderDeleter { void operator()(OpusEncoder* p) const noexcept; };
struct OpusDecoderDeleter { void operator()(OpusDecoder* p) const noexcept; };
using OpusEncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;
using OpusDecoderPtr = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

// The audio-processing module of webrtc-audio-processing (AudioProcessing::Create).
struct AudioProcessingDeleter { void operator()(webrtc::AudioProcessing* p) const noexcept; };
using AudioProcessingPtr = std::unique_ptr<webrtc::AudioProcessing, AudioProcessingDeleter>;
