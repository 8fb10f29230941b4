/*
 * Builds sine blocks, measures recordings against them, decodes the media packets the engine
 * writes, and swaps the voice engine's hooks for lambdas that store what passes through. The
 * lambdas capture nothing, so they reach their store through the one process-wide HookCapture,
 * whose mutex guards its lists between engine threads and the test. Install comes first, since it
 * empties the store and sets the hooks; the test can then poll with WaitFor and take the results
 * out.
 */
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/MediaPacket.h"
#include "media/voice/VoiceEngineHooks.h"
#include "support/ByteReader.h"

// Signals and measures shared by the voice tests.
namespace voicetest {

constexpr double PI = 3.14159265358979323846;

// iStart is the index of the first sample, so blocks made with iStart raised by iCount each time
// join without a phase jump. At 16000 Hz a 1000 Hz tone repeats every 16 samples. The amplitude
// must stay within the int16_t range.
inline std::vector<int16_t> Tone(double dFrequency, int iRate, int iCount, double dAmplitude, int64_t iStart = 0)
{
    std::vector<int16_t> v(static_cast<size_t>(iCount));
    for (int i = 0; i < iCount; ++i)
        v[size_t(i)] = int16_t(std::lrint(dAmplitude * std::sin(2 * PI * dFrequency * double(iStart + i) / iRate)));
    return v;
}

// Power of one frequency in a block (Goertzel), normalised so a full-block sine of
// amplitude A gives about A^2 / 4.
inline double Goertzel(const int16_t* p, size_t n, double dFrequency, int iRate)
{
    const double w = 2 * PI * dFrequency / iRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = p[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The last two states are enough for the squared magnitude. Over whole cycles a sine of
    // amplitude A gives (A * n / 2)^2, which the division by n^2 below turns into A^2 / 4.
    const double dPower = s1 * s1 + s2 * s2 - c * s1 * s2;
    return dPower / (double(n) * double(n));
}

// Mean square of the block, 0 when it is empty. A sine of amplitude A gives about A^2 / 2, twice
// its Goertzel value.
inline double Energy(const int16_t* p, size_t n)
{
    double d = 0;
    for (size_t i = 0; i < n; ++i)
        d += double(p[i]) * p[i];
    return n ? d / double(n) : 0;
}

// Whether some 100-ms window of a recording is mostly one tone (a steady sine puts half its
// energy into its own bin) and not near silence.
inline bool HoldsTone(const std::vector<int16_t>& v, double dFrequency, int iRate)
{
    const size_t iWindow = size_t(iRate / 10);
    // Windows lie back to back and a partial one at the end is ignored, so a recording shorter
    // than 100 ms never holds a tone.
    for (size_t i = 0; i + iWindow <= v.size(); i += iWindow) {
        const double dEnergy = Energy(&v[i], iWindow);
        // The floor of 1e4 is an RMS of 100, a sine of amplitude about 141. A pure tone scores 0.5
        // here, so 0.25 asks that the tone carry more than half of the window's energy.
        if (dEnergy > 1e4 && Goertzel(&v[i], iWindow, dFrequency, iRate) > 0.25 * dEnergy)
            return true;
    }
    return false;
}

// SNR of y against x after finding the delay (up to iMaxLag) that lines them up best.
inline double AlignedSnrDb(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int iMaxLag, size_t iSkip)
{
    double dBest = -1e9;
    for (int iLag = 0; iLag <= iMaxLag; ++iLag) {
        double dSignal = 0, dNoise = 0;
        // Only a y that runs late is matched: at lag 80, x[500] is compared with y[580]. iSkip
        // leaves the first samples of x out of the measure.
        for (size_t i = iSkip; i + size_t(iLag) < y.size() && i < x.size(); ++i) {
            const double e = double(y[i + size_t(iLag)]) - x[i];
            dSignal += double(x[i]) * x[i];
            dNoise += e * e;
        }
        // The 1e-9 keeps an exact match from dividing by zero. A lag without overlap, or a silent
        // x, gives minus infinity and leaves dBest alone. Gain is not evened out: y at half the
        // level of x reaches only about 6 dB.
        const double dSnr = 10 * std::log10(dSignal / (dNoise + 1e-9));
        dBest = std::max(dBest, dSnr);
    }
    return dBest;
}

// A media packet read back from the bytes the engine wrote (as the UDP receiver would).
struct ParsedMediaPacket {
    // Check this first: a packet refused halfway may already have its sender, sequence or
    // timestamp filled in.
    bool m_bOk = false;
    uint16_t m_hFromUserId = 0;
    int m_iCommand = 0;
    int m_iType = 0;
    bool m_bPSTN = false;
    uint16_t m_hSequence = 0;
    uint32_t m_uTimeStamp = 0;
    std::vector<uint8_t> m_vPayload;
};

// The header takes 15 bytes and the length field must equal exactly what follows, so a 175-byte
// packet has to announce 160. A negative iLength is read as an empty buffer.
inline ParsedMediaPacket ParseMediaPacket(const char* sBuffer, int iLength)
{
    ParsedMediaPacket p;
    ByteReader r(reinterpret_cast<const uint8_t*>(sBuffer), size_t(iLength > 0 ? iLength : 0));
    uint8_t m = 0, cmd = 0, type = 0;
    uint32_t uLength = 0;
    if (!r.ReadU8(m) || m != 'M' || !r.ReadU16(p.m_hFromUserId) || !r.ReadU8(cmd) || !r.ReadU8(type) ||
        !r.ReadU16(p.m_hSequence) || !r.ReadU32(p.m_uTimeStamp) || !r.ReadU32(uLength) || uLength != r.remaining())
        return p;
    p.m_iCommand = cmd;
    // The top bit of the type byte is the m_bPSTN flag and the lower seven are the type: 0x88
    // gives type 8 with the flag set.
    p.m_iType = type & 0x7F;
    p.m_bPSTN = (type & 0x80) != 0;
    p.m_vPayload.assign(r.Current(), r.Current() + uLength);
    p.m_bOk = true;
    return p;
}

// Everything the hooks carried, kept for the test to look at.
struct HookCapture {
    struct Meeting {
        int m_iCommand;
        // The order depends on the list: m_vMeeting holds sender then receiver, m_vWritten
        // receiver then sender.
        int m_iA;
        int m_iB;
        std::string m_sText;
    };
    struct Datagram {
        std::vector<char> m_vBytes;
        bool m_bPSTN;
        bool m_bUdp;
        // 0 for what came through the UDP hook, which has no command.
        int m_iMeetingCommand;
    };
    std::mutex m_uLock;
    // Owned raw pointers: Clear frees them, and after TakeMedia the caller must.
    std::vector<MediaPacket*> m_vMedia;
    std::vector<Datagram> m_vDatagrams;
    std::vector<Meeting> m_vMeeting;
    std::vector<Meeting> m_vWritten;
    std::vector<std::vector<int16_t>> m_vStreaming;

    static HookCapture& Get()
    {
        static HookCapture oCapture;
        return oCapture;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        for (MediaPacket* p : m_vMedia) {
            delete[] p->m_sBuffer;
            delete p;
        }
        m_vMedia.clear();
        m_vDatagrams.clear();
        m_vMeeting.clear();
        m_vWritten.clear();
        m_vStreaming.clear();
    }
    // The streaming blocks so far, for a thread other than the timer's.
    size_t StreamingCount()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        return m_vStreaming.size();
    }
    std::vector<MediaPacket*> TakeMedia()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        std::vector<MediaPacket*> v;
        // The swap leaves the list empty, so the next call returns only what arrived since.
        v.swap(m_vMedia);
        return v;
    }
    std::vector<Datagram> TakeDatagrams()
    {
        std::lock_guard<std::mutex> g(m_uLock);
        std::vector<Datagram> v;
        v.swap(m_vDatagrams);
        return v;
    }
    static void Install()
    {
        VoiceEngineHooks::Reset();
        Get().Clear();
        VoiceEngineHooks::m_pPushMediaClientPacket = [](OwnedMediaPacket p) {
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vMedia.push_back(p.release());
        };
        VoiceEngineHooks::m_pQueueUDPPacket = [](char* s, int n, bool bPSTN) {
            // This hook owns s, so it copies the bytes and frees the array; the meeting data hook
            // below only copies.
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vDatagrams.push_back({std::vector<char>(s, s + n), bPSTN, true, 0});
            delete[] s;
        };
        VoiceEngineHooks::m_pSendMeetingData = [](int iCommand, const char* s, int n) {
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vDatagrams.push_back({std::vector<char>(s, s + n), iCommand == 4014, false, iCommand});
        };
        VoiceEngineHooks::m_pQueueMeetingPacket = [](int iCommand, int iSender, int iReceiver, const char* s) {
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vMeeting.push_back({iCommand, iSender, iReceiver, s ? s : ""});
        };
        VoiceEngineHooks::m_pWriteMeetingPacket = [](int iCommand, int iReceiver, int iSender, const char* s) {
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vWritten.push_back({iCommand, iReceiver, iSender, s ? s : ""});
        };
        VoiceEngineHooks::m_pPostStreamingAudio = [](const int16_t* p, int n) {
            std::lock_guard<std::mutex> g(Get().m_uLock);
            Get().m_vStreaming.emplace_back(p, p + n);
        };
    }
};

// Polls until fnDone holds or the limit passes (generous: daemons and threads under load);
// the last answer.
template <typename F>
bool WaitFor(F fnDone, std::chrono::seconds tLimit = std::chrono::seconds(60))
{
    const auto tEnd = std::chrono::steady_clock::now() + tLimit;
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return fnDone();
        // fnDone runs again after each 20 ms pause, so it must bear repeated calls; the extra call
        // at the limit catches a condition met during the last pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace voicetest
