/*
 * Makes one pass over a file and returns the result by value: Open fills in the stream parameters
 * first, then appends packets in reading order, with pictures and samples following as the
 * decoders release them. Nothing throws; failing calls and messages logged by the libraries both
 * end up in the error count of the same result, through a log callback that is in place for as
 * long as Open runs. The remaining public functions are stateless measures for judging decoded
 * output: reference planes, a picture distance and a tone finder.
 */
#pragma once

// Test helper: opens a media file with libavformat, keeps its packets and decodes every
// stream with libavcodec, counting the errors the libraries report on the way. Header-only so
// that any test folder can include it ("common/MediaProbe.h") without a build change.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "media/HandleDeleters.h"

// Copies of the container's codec parameters, so they stay valid after Open has closed the file.
struct ProbedStream {
    AVMediaType eType = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID eCodec = AV_CODEC_ID_NONE;
    int iWidth = 0, iHeight = 0;
    int iSampleRate = 0, iChannels = 0, iProfile = 0;
    AVRational uTimeBase{0, 1};
    // Empty when the container carries no extradata for the stream.
    std::vector<uint8_t> sExtradata;
};

struct ProbedPacket {
    int iStream = 0;
    // Both times are in the uTimeBase units of the packet's stream, and AV_NOPTS_VALUE is passed
    // on unchanged.
    int64_t lPts = 0;
    int64_t lDts = 0;
    bool bKey = false;
    std::vector<uint8_t> sData;
};

// A decoded picture as three tightly packed planes (4:2:0).
struct ProbedPicture {
    int iWidth = 0, iHeight = 0;
    int64_t lPts = 0;
    std::vector<uint8_t> y, u, v;
};

struct ProbedMedia {
    // Turns true as soon as the container opens; later failures show only in iErrors.
    bool bOpened = false;
    std::string sFormat;
    std::vector<ProbedStream> streams;
    std::vector<ProbedPacket> packets;
    // Pictures of all video streams share this list, in the order the decoders returned them.
    std::vector<ProbedPicture> pictures;
    std::vector<float> audio;  // channel 0
    int iErrors = 0;           // failing calls and error messages of the libraries
    // The text that came with the first counted failure. A failed open adds to iErrors without a
    // text of its own, so this can be empty while iErrors is 1.
    std::string sFirstError;

    int CountPackets(int iStream) const {
        int n = 0;
        for (const ProbedPacket& p : packets)
            n += p.iStream == iStream;
        return n;
    }
};

class MediaProbe {
public:
    // sFormat names the container when a short file would be guessed wrong ("mpegts").
    static ProbedMedia Open(const std::string& sPath, bool bDecode = true, const char* sFormat = nullptr) {
        ProbedMedia media;
        // Has to exist before the first library call, so that messages logged while opening are
        // counted. The input and the decoders are declared later and are therefore closed before
        // the callback is taken down.
        ErrorCounter counter(media);
        AVFormatContext* pOpened = nullptr;
        // A null format makes libavformat guess from the content; a name it does not know gives
        // null too.
        const AVInputFormat* pFormat = sFormat ? av_find_input_format(sFormat) : nullptr;
        if (avformat_open_input(&pOpened, sPath.c_str(), pFormat, nullptr) < 0) {
            media.iErrors++;
            return media;
        }
        // Ownership is taken only after success, because avformat_open_input frees the context
        // itself when it fails.
        const AVInputFormatContextPtr pInput(pOpened);
        AVFormatContext* fmt = pInput.get();
        media.bOpened = true;
        media.sFormat = fmt->iformat->name;
        if (avformat_find_stream_info(fmt, nullptr) < 0)
            counter.Fail("avformat_find_stream_info");
        // Indexed by stream number, like pkt->stream_index. A slot stays null when decoding is off
        // or its decoder did not open, and the packet loop then only stores the packets of that
        // stream.
        std::vector<AVCodecContextPtr> decoders(fmt->nb_streams);
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVCodecParameters* par = fmt->streams[i]->codecpar;
            ProbedStream s;
            s.eType = par->codec_type;
            s.eCodec = par->codec_id;
            s.iWidth = par->width;
            s.iHeight = par->height;
            s.iSampleRate = par->sample_rate;
            s.iChannels = par->ch_layout.nb_channels;
            s.iProfile = par->profile;
            s.uTimeBase = fmt->streams[i]->time_base;
            if (par->extradata_size > 0)
                s.sExtradata.assign(par->extradata, par->extradata + par->extradata_size);
            media.streams.push_back(s);
            if (!bDecode)
                continue;
            const AVCodec* codec = avcodec_find_decoder(par->codec_id);
            AVCodecContextPtr dec(codec ? avcodec_alloc_context3(codec) : nullptr);
            // The parameters must reach the context before it is opened, since decoders read their
            // extradata while opening. A codec without a decoder leaves dec null and is counted
            // here as well.
            if (!dec || avcodec_parameters_to_context(dec.get(), par) < 0 ||
                avcodec_open2(dec.get(), codec, nullptr) < 0) {
                counter.Fail("open decoder");
                dec.reset();
            }
            decoders[i] = std::move(dec);
        }
        const AVPacketPtr pPacket(av_packet_alloc());
        const AVFramePtr pFrame(av_frame_alloc());
        AVPacket* pkt = pPacket.get();
        AVFrame* frame = pFrame.get();
        while (av_read_frame(fmt, pkt) >= 0) {
            ProbedPacket p;
            p.iStream = pkt->stream_index;
            p.lPts = pkt->pts;
            p.lDts = pkt->dts;
            p.bKey = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            // The bytes are copied because av_packet_unref below releases the packet's buffer.
            p.sData.assign(pkt->data, pkt->data + pkt->size);
            media.packets.push_back(std::move(p));
            if (AVCodecContext* dec = decoders[pkt->stream_index].get()) {
                if (avcodec_send_packet(dec, pkt) < 0)
                    counter.Fail("avcodec_send_packet");
                // Taking out all finished frames after each packet keeps the decoder ready to
                // accept the next one. It also runs after a refused packet.
                Receive(dec, frame, media, counter);
            }
            av_packet_unref(pkt);
        }
        for (const AVCodecContextPtr& dec : decoders) {
            if (dec) {
                // A null packet starts draining: frames a decoder held back, for example for
                // reordering, come out now.
                avcodec_send_packet(dec.get(), nullptr);
                Receive(dec.get(), frame, media, counter);
            }
        }
        return media;
    }

    // Reference BT.601 limited-range planes of a BGRA picture (even size), written from the
    // standard's coefficients, independent of the converter under test.
    static void ReferenceI420(const uint8_t* bgra, int w, int h, std::vector<uint8_t>& y, std::vector<uint8_t>& u,
                              std::vector<uint8_t>& v) {
        y.assign(static_cast<size_t>(w) * h, 0);
        u.assign(static_cast<size_t>(w / 2) * (h / 2), 0);
        v.assign(u.size(), 0);
        // Byte c of pixel (x, yy) in rows without padding: 0 is blue, 1 green, 2 red; alpha is not
        // read.
        auto px = [&](int x, int yy, int c) { return bgra[(static_cast<size_t>(yy) * w + x) * 4 + c]; };
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                double B = px(c, r, 0), G = px(c, r, 1), R = px(c, r, 2);
                // The weights add up to 219, so white gives 16 + 219 = 235 and black gives 16.
                y[static_cast<size_t>(r) * w + c] = Clip(16.0 + (65.481 * R + 128.553 * G + 24.966 * B) / 255.0);
            }
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                double B = 0, G = 0, R = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        // Averages the 2x2 block in floating point, so that rounding happens once,
                        // in Clip.
                        B += px(2 * c + dx, 2 * r + dy, 0) / 4.0;
                        G += px(2 * c + dx, 2 * r + dy, 1) / 4.0;
                        R += px(2 * c + dx, 2 * r + dy, 2) / 4.0;
                    }
                const size_t i = static_cast<size_t>(r) * (w / 2) + c;
                // The weights of each chroma row add up to 0, so any grey gives 128. Pure blue
                // gives u = 128 + 112 = 240 and v = 128 - 18.214, rounded to 110.
                u[i] = Clip(128.0 + (-37.797 * R - 74.203 * G + 112.0 * B) / 255.0);
                v[i] = Clip(128.0 + (112.0 * R - 93.786 * G - 18.214 * B) / 255.0);
            }
    }

    // Peak signal-to-noise ratio in dB for 8-bit samples, higher being closer. If every sample is
    // off by one, the mean square error is 1 and the result is about 48.1. Empty or differently
    // sized inputs give 0.
    static double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        if (a.size() != b.size() || a.empty())
            return 0.0;
        double sum = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const double d = static_cast<double>(a[i]) - b[i];
            sum += d * d;
        }
        // Equal inputs would divide by zero, so a fixed high value stands for a perfect match.
        if (sum == 0)
            return 99.0;
        return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
    }

    // The strongest frequency (Hz, in steps of iStepHz from iLowHz to iHighHz) of
    // samples[iStart, iStart + iLength), by Goertzel filters.
    static double DominantFrequency(const std::vector<float>& samples, int iRate, size_t iStart, size_t iLength,
                                    int iLowHz = 50, int iHighHz = 4000, int iStepHz = 5) {
        if (iStart >= samples.size())
            return 0;
        // Comparing with the remainder avoids an overflow of iStart + iLength when a caller passes
        // a huge length.
        if (iLength > samples.size() - iStart)
            iLength = samples.size() - iStart;
        // Starting below zero lets the first frequency win even on silence, which therefore
        // returns iLowHz and not 0. On equal power the lower frequency stays.
        double best = -1, bestHz = 0;
        for (int hz = iLowHz; hz <= iHighHz; hz += iStepHz) {
            // w is the phase step per sample and k the filter's feedback: 1000 Hz at a rate of
            // 16000 gives w = 0.393 and k = 1.848.
            const double w = 2.0 * M_PI * hz / iRate, k = 2.0 * std::cos(w);
            double s1 = 0, s2 = 0;
            for (size_t i = 0; i < iLength; ++i) {
                const double s0 = samples[iStart + i] + k * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            // Squared magnitude at this frequency, computed from the last two filter states
            // without complex numbers.
            const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
            if (power > best) {
                best = power;
                bestHz = hz;
            }
        }
        return bestHz;
    }

private:
    // Limits are tested before rounding, so the value handed to lround lies within 0 to 255 and
    // the cast cannot wrap.
    static uint8_t Clip(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

    // Counts error messages of the libraries while a probe runs (tests run it on one thread).
    class ErrorCounter {
    public:
        explicit ErrorCounter(ProbedMedia& media) : m_media(media) {
            Current() = this;
            av_log_set_callback(&ErrorCounter::Callback);
        }
        // Puts back the library's default callback, not one that was set before the probe.
        ~ErrorCounter() {
            av_log_set_callback(av_log_default_callback);
            Current() = nullptr;
        }
        void Fail(const char* what) {
            if (m_media.iErrors++ == 0)
                m_media.sFirstError = what;
        }

    private:
        // The log callback gets no user pointer, so it finds the active counter here. A static
        // inside a function needs no definition in a source file, which keeps the header
        // self-contained.
        static ErrorCounter*& Current() {
            static ErrorCounter* p = nullptr;
            return p;
        }
        static void Callback(void* avcl, int level, const char* fmt, va_list vl) {
            // Lower levels are more serious, so this takes errors and worse and drops warnings
            // without printing them. Text beyond 511 characters is cut off.
            if (level <= AV_LOG_ERROR && Current()) {
                char text[512];
                std::vsnprintf(text, sizeof(text), fmt, vl);
                Current()->Fail(text);
            }
        }
        ProbedMedia& m_media;
    };

    static void Receive(AVCodecContext* dec, AVFrame* frame, ProbedMedia& media, ErrorCounter& counter) {
        for (;;) {
            const int ret = avcodec_receive_frame(dec, frame);
            // EAGAIN means the decoder wants another packet, EOF that draining is complete;
            // neither is an error.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            if (ret < 0) {
                counter.Fail("avcodec_receive_frame");
                return;
            }
            // A decoder may conceal damage and still return a frame. That frame counts as an error
            // but is kept.
            if (frame->decode_error_flags)
                counter.Fail("decode_error_flags");
            if (dec->codec_type == AVMEDIA_TYPE_VIDEO && frame->format == AV_PIX_FMT_YUV420P) {
                ProbedPicture p;
                p.iWidth = frame->width;
                p.iHeight = frame->height;
                p.lPts = frame->pts;
                CopyPlane(frame->data[0], frame->linesize[0], frame->width, frame->height, p.y);
                // Chroma sizes round up, so a picture 5 pixels wide has 3 chroma samples per row.
                CopyPlane(frame->data[1], frame->linesize[1], (frame->width + 1) / 2, (frame->height + 1) / 2, p.u);
                CopyPlane(frame->data[2], frame->linesize[2], (frame->width + 1) / 2, (frame->height + 1) / 2, p.v);
                media.pictures.push_back(std::move(p));
            } else if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
                counter.Fail("unexpected pixel format");
            } else if (dec->codec_type == AVMEDIA_TYPE_AUDIO && frame->format == AV_SAMPLE_FMT_FLTP) {
                // In planar float each channel has its own plane, so data[0] is channel 0 alone.
                // Audio in other sample formats adds nothing.
                const float* s = reinterpret_cast<const float*>(frame->data[0]);
                media.audio.insert(media.audio.end(), s, s + frame->nb_samples);
            }
            av_frame_unref(frame);
        }
    }

    // Drops the padding at the end of each row: with w = 5 and a stride of 64, source offsets 0,
    // 64, 128 land at 0, 5, 10. The signed offset also allows a negative stride.
    static void CopyPlane(const uint8_t* src, int stride, int w, int h, std::vector<uint8_t>& out) {
        out.resize(static_cast<size_t>(w) * h);
        for (int r = 0; r < h; ++r)
            std::memcpy(out.data() + static_cast<size_t>(r) * w, src + static_cast<ptrdiff_t>(r) * stride,
                        static_cast<size_t>(w));
    }
};
