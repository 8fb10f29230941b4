// Output encoding speed: H.264 pictures at 1920 x 1080 of three kinds, an hour of AAC sound,
// the colour conversion alone, and the choice of the AAC coder (speed and decoded quality of a
// voice-like signal). Run on one core: taskset -c 2 ./EncodeBench

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "media/output/AudioContext.h"
#include "media/output/EncodeUtility.h"
#include "media/output/StreamingPacket.h"
#include "media/output/VideoContext.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int W = 1920, H = 1080, FRAMES = 600;

// A desktop-like picture: window areas, text-like strokes, a gradient; iShift scrolls it all.
void DrawScreen(std::vector<uint8_t>& p, int iShift) {
    for (int y = 0; y < H; ++y) {
        uint8_t* row = &p[static_cast<size_t>(y) * W * 4];
        for (int x = 0; x < W; ++x) {
            // A point of the drawing at sx, sy lands at x = sx - iShift, so a growing shift moves
            // the content left, and up at half that speed: iShift = 8 gives 8 columns and 4 rows.
            const int sx = x + iShift, sy = y + iShift / 2;
            int v = 200 + ((sx / 240 + sy / 160) % 2) * 30;
            // Strokes cover rows 5 to 13 of each 18-row line and all but the first 3 of each 15
            // columns; the last of every four 40-pixel blocks stays blank, like a gap between
            // words.
            if ((sy % 18) > 4 && (sy % 18) < 14 && ((sx / 3) % 5) != 0 && ((sx / 40) % 4) != 3)
                v = 40 + (sx * 7 + sy * 3) % 50;
            row[x * 4 + 0] = static_cast<uint8_t>(v);
            // The difference can fall below zero on dark strokes, and the cast then wraps modulo
            // 256: 40 - 63 = -23 is stored as 233.
            row[x * 4 + 1] = static_cast<uint8_t>(v - (sx % 64));
            row[x * 4 + 2] = static_cast<uint8_t>(v - (sy % 48));
            row[x * 4 + 3] = 255;
        }
    }
}

// A small area that changes every picture: a 200 x 40 "clock" and a 32 x 32 cursor.
void DrawSmallChange(std::vector<uint8_t>& p, int iFrame) {
    for (int y = 20; y < 60; ++y)
        for (int x = 1700; x < 1900; ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * W + x) * 4];
            const int v = ((x / 9 + iFrame) % 3 == 0 && (y / 5) % 2 == 0) ? 20 : 235;
            px[0] = px[1] = px[2] = static_cast<uint8_t>(v);
        }
    // cx stays below 1500 and the cursor's widest row is 32 pixels, so it ends before column 1532,
    // inside the picture. A smaller W would need other limits here and for the clock.
    const int cx = 300 + (iFrame * 3) % 1200, cy = 500;
    for (int y = cy; y < cy + 32; ++y)
        for (int x = cx; x < cx + 32 - (y - cy); ++x) {
            uint8_t* px = &p[(static_cast<size_t>(y) * W + x) * 4];
            px[0] = px[1] = px[2] = 0;
        }
}

double EncodeKind(const char* sName, int iKind, double* pConvertMs) {
    VideoContext context(W, H, 2000000);
    // A failed set-up leaves *pConvertMs untouched, so the caller must give that variable a value
    // beforehand.
    if (!context.Init(W, H)) {
        std::printf("%s: encoder set-up failed\n", sName);
        return 0;
    }
    std::vector<uint8_t> base(static_cast<size_t>(W) * H * 4), pic;
    DrawScreen(base, 0);
    pic = base;
    double fEncode = 0, fConvert = 0;
    int64_t lBytes = 0;
    for (int i = 0; i < FRAMES; ++i) {
        if (iKind == 1)
            DrawSmallChange(pic, i);
        else if (iKind == 2)
            DrawScreen(pic, i * 4);
        AVPacket* pEncoded = nullptr;
        // Drawing is done before the clock starts and the packet is released after it stops, so
        // fEncode holds the time in Encode alone.
        const auto t0 = Clock::now();
        context.Encode(W, H, pic.data(), static_cast<int64_t>(i) * 4800, i == 0, &pEncoded);
        const auto t1 = Clock::now();
        fEncode += Seconds(t0, t1);
        // The loop owns the returned packet; the smart pointer frees it each round, and a null
        // result simply adds no bytes.
        const AVPacketPtr pkt(pEncoded);
        if (pkt)
            lBytes += pkt->size;
        // The conversion again on its own, to split the time between it and OpenH264.
        const auto c0 = Clock::now();
        context.ConvertPicture(pic.data());
        fConvert += Seconds(c0, Clock::now());
    }
    if (pConvertMs)
        *pConvertMs = fConvert * 1000.0 / FRAMES;
    // 600 pictures in 6 s of Encode give 100 fps, or 10 ms each. The OpenH264 share printed below
    // is this time less the separate conversion's, so it holds only as far as both conversions
    // take equally long.
    const double fps = FRAMES / fEncode;
    std::printf("video %-14s %4d frames 1920x1080: %7.1f fps (%.2f ms/frame: colour conversion %.2f, OpenH264 %.2f), "
                "%.1f KiB/frame\n",
                sName, FRAMES, fps, 1000.0 / fps, fConvert * 1000.0 / FRAMES, (fEncode - fConvert) * 1000.0 / FRAMES,
                lBytes / 1024.0 / FRAMES);
    return fps;
}

// Voice-like sound: a glottal pulse train (pitch gliding 95 to 230 Hz) through three formant
// resonators that move per syllable, syllables of 120 to 300 ms with short pauses, breath noise.
std::vector<int16_t> VoiceLike(int64_t iSamples) {
    std::vector<int16_t> out(static_cast<size_t>(iSamples));
    // The fixed seed gives the same signal on every run, so results for different coders or builds
    // can be compared.
    uint32_t seed = 12345;
    auto rnd = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / static_cast<double>(1 << 24);
    };
    const double rate = 48000;
    double phase = 0, f1 = 500, f2 = 1500, f3 = 2500, env = 0;
    double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
    int64_t syllableEnd = 0;
    bool voiced = true;
    for (int64_t i = 0; i < iSamples; ++i) {
        if (i >= syllableEnd) {
            // 0.12 to 0.30 s is 5,760 to 14,400 samples. About one syllable in five is unvoiced,
            // and the resonators get new frequencies only at these boundaries.
            syllableEnd = i + static_cast<int64_t>((0.12 + 0.18 * rnd()) * rate);
            voiced = rnd() > 0.2;
            f1 = 300 + 600 * rnd();
            f2 = 900 + 1500 * rnd();
            f3 = 2300 + 800 * rnd();
        }
        const double t = i / rate;
        const double pitch = 95 + 70 * (1 + std::sin(2 * M_PI * 0.3 * t)) * (0.5 + 0.5 * rnd() * 0.02);
        phase += pitch / rate;
        double src = 0;
        // Subtracting 1 instead of resetting to 0 keeps the fraction, so the pulse spacing is
        // right on average even when a period is not a whole number of samples. At 120 Hz a pulse
        // comes every 400 samples.
        if (phase >= 1) {
            phase -= 1;
            src = 1.0;
        }
        const double remaining = static_cast<double>(syllableEnd - i) / rate;
        const double target = voiced && remaining > 0.03 ? 1.0 : 0.0;
        // The envelope closes 0.2 % of the gap per sample, a time constant of 500 samples or about
        // 10 ms, which avoids clicks. The last 30 ms of a syllable are 1,440 samples, enough to
        // fall to about 6 %.
        env += (target - env) * 0.002;
        double x = src * env + (rnd() - 0.5) * 0.02;
        double sum = 0;
        const double f[3] = {f1, f2, f3}, bw[3] = {80, 120, 160}, gain[3] = {1.0, 0.6, 0.3};
        for (int k = 0; k < 3; ++k) {
            const double r = std::exp(-M_PI * bw[k] / rate);
            // Two-pole resonator: the pole radius r sets the bandwidth and the angle the centre
            // frequency. r stays below 1, so the filter is stable; 80 Hz gives about 0.9948. Its
            // state in y1 and y2 carries over from syllable to syllable.
            const double a1 = 2 * r * std::cos(2 * M_PI * f[k] / rate), a2 = -r * r;
            const double y = x + a1 * y1[k] + a2 * y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            sum += gain[k] * y * (1 - r);
        }
        // The clamp must come before the cast, since converting a double outside the range of
        // int16_t is undefined.
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::max(-32767.0, std::min(32767.0, sum * 9000.0)));
    }
    return out;
}

// Encodes the signal with one coder, decodes it again and compares (the AAC encoder delays by
// its initial padding; the comparison is aligned on it).
void CompareCoder(const char* sCoder, const std::vector<int16_t>& signal) {
    AudioContext context(48000, 32000, sCoder);
    if (!context.Init()) {
        std::printf("coder %s: set-up failed\n", sCoder);
        return;
    }
    const int iFrame = context.GetFrameSize();
    const AVCodecContext* encoder = context.GetCodecContext();
    const int iDelay = encoder->initial_padding;
    const AVCodec* decoderCodec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    const AVCodecContextPtr decoder(avcodec_alloc_context3(decoderCodec));
    // The decoder gets the encoder's stream configuration through extradata, which must be in
    // place before avcodec_open2. libavcodec frees this buffer with the context, so it has to come
    // from av_malloc's family, with zeroed padding behind the data.
    decoder->extradata = static_cast<uint8_t*>(
        av_mallocz(static_cast<size_t>(encoder->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(decoder->extradata, encoder->extradata, encoder->extradata_size);
    decoder->extradata_size = encoder->extradata_size;
    avcodec_open2(decoder.get(), decoderCodec, nullptr);
    const AVFramePtr frame(av_frame_alloc());
    std::vector<float> decoded;
    // Takes ownership of the packet, and accepts null because the encoder may hold back output
    // while it fills its delay.
    auto decode = [&](AVPacket* pEncoded) {
        const AVPacketPtr pkt(pEncoded);
        if (!pkt)
            return;
        avcodec_send_packet(decoder.get(), pkt.get());
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            // Reading data[0] as float fits the planar float output of FFmpeg's own AAC decoder; a
            // decoder with another sample format would need a conversion here.
            const float* s = reinterpret_cast<const float*>(frame->data[0]);
            decoded.insert(decoded.end(), s, s + frame->nb_samples);
        }
    };
    double fEncode = 0;
    // Only whole frames are fed; a shorter tail is left out. With frames of 1,024 samples the 120
    // s signal divides evenly into 5,625.
    for (size_t pos = 0; pos + iFrame <= signal.size(); pos += iFrame) {
        AVPacket* pkt = nullptr;
        const auto t0 = Clock::now();
        context.Encode(&signal[pos], iFrame, &pkt);
        fEncode += Seconds(t0, Clock::now());
        decode(pkt);
    }
    AVPacket* pkt = nullptr;
    while (context.Drain(&pkt) && pkt)
        decode(pkt);
    double sig = 0, err = 0, segSum = 0;
    int segments = 0;
    // The inner min keeps the unsigned subtraction from wrapping when fewer samples than the delay
    // were decoded; n is then 0. It also keeps decoded[i + iDelay] in range below.
    const size_t n = std::min(signal.size(), decoded.size() - std::min(decoded.size(), size_t(iDelay)));
    for (size_t seg = 0; seg + 480 <= n; seg += 480) {
        double s = 0, e = 0;
        for (size_t i = seg; i < seg + 480; ++i) {
            const double a = signal[i] / 32768.0, b = decoded[i + iDelay];
            s += a * a;
            e += (a - b) * (a - b);
        }
        sig += s;
        err += e;
        // Over 480 samples (10 ms) this limit is an RMS of about 15 steps of the 16-bit scale.
        // Pauses would otherwise pull down the segmental mean, where each segment counts equally
        // whatever its loudness.
        if (s > 1e-4) {  // segments with speech in them
            segSum += 10 * std::log10(s / std::max(e, 1e-12));
            ++segments;
        }
    }
    const double audioSeconds = static_cast<double>(signal.size()) / 48000.0;
    std::printf("aac coder %-8s %5.0f s voice-like: %6.1fx real time, SNR %5.2f dB, segmental SNR %5.2f dB\n", sCoder,
                audioSeconds, audioSeconds / fEncode, 10 * std::log10(sig / std::max(err, 1e-12)),
                segments ? segSum / segments : 0.0);
}

}  // namespace

int main() {
    av_log_set_level(AV_LOG_ERROR);

    double fConvertMs = 0;
    EncodeKind("unchanged", 0, nullptr);
    EncodeKind("small change", 1, &fConvertMs);
    EncodeKind("fully changed", 2, nullptr);
    std::printf("colour conversion BGRA -> I420 1920x1080: %.3f ms/frame\n", fConvertMs);

    // The coder choice: same signal through each.
    const std::vector<int16_t> voice = VoiceLike(48000LL * 120);
    for (const char* sCoder : {"twoloop", "fast"})
        CompareCoder(sCoder, voice);

    // One hour through EncodeUtility as the conversion feeds it: pieces of 480 samples.
    EncodeUtility encoder;
    if (!encoder.InitAudio())
        return 1;
    const int64_t lTotal = 3600LL * 48000;
    int64_t lPackets = 0, lBytes = 0;
    const auto t0 = Clock::now();
    for (int64_t pos = 0; pos < lTotal; pos += 480) {
        // The two-minute signal is reused in a loop. Taking the remainder by its size less 480
        // keeps off + 480 inside the vector for every piece.
        const size_t off = static_cast<size_t>(pos % static_cast<int64_t>(voice.size() - 480));
        StreamingPacket* p = nullptr;
        encoder.AddAudio(&voice[off], 480, nullptr, &p);
        // A piece of 480 samples does not have to complete a packet, so p may stay null; a packet
        // that does come is deleted here.
        if (p) {
            ++lPackets;
            lBytes += p->m_iAudioBufferLength;
            delete p;
        }
    }
    StreamingPacket* p = nullptr;
    // Samples still buffered come out one packet per call; the loop ends when the call fails or
    // gives none. This belongs to the measured hour, so the clock is read afterwards.
    while (encoder.Flush(&p) && p) {
        ++lPackets;
        delete p;
    }
    const double fAudio = Seconds(t0, Clock::now());
    std::printf("audio 1 hour 48 kHz mono through EncodeUtility (coder \"%s\"): %.1f s, %.1fx real time, %lld packets, "
                "%.1f kbit/s\n",
                AudioContext::DEFAULT_CODER, fAudio, 3600.0 / fAudio, static_cast<long long>(lPackets),
                lBytes * 8.0 / 3600.0 / 1000.0);
    return 0;
}
