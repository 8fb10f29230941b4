/*
 * Joins the voice engine's audio transport to the sound server: one thread pulls 16-bit mono
 * blocks from the transport and plays them, another records blocks and hands them over. Init has
 * to succeed first, since both threads and the device calls use the m_pClient connection.
 * SelectDevice only stores a uid and raises a generation number; each loop compares that number
 * with the one it opened its stream for and reopens on a difference. Volume, mute and boost act on
 * the device that ResolveUid finds, the chosen one or the server's default.
 */
#include "media/voice/PulseAudioDeviceModule.h"

#include <algorithm>
#include <vector>

#include "platform/PulseAudioStream.h"
#include "support/MyLog.h"

namespace {

// Handed to fnError when a stream cannot be opened, once for a run of failed attempts.
constexpr int PLAY_ERROR = 10019;
constexpr int REC_ERROR = 10020;
// Limits each wait on a stream, so the loops come back to their stop flag; m_hWake ends only the
// pauses between attempts to open.
constexpr int WAIT_SLICE_MS = 100;

}  // namespace

PulseAudioDeviceModule::PulseAudioDeviceModule() = default;

// Joins both threads; destroying a std::thread that is still joinable would end the program.
PulseAudioDeviceModule::~PulseAudioDeviceModule() { Terminate(); }

bool PulseAudioDeviceModule::Init()
{
    // Replaces an earlier connection, so both directions must be stopped before a second Init:
    // their streams refer to the old client.
    m_pClient = std::make_unique<PulseAudioClient>();
    if (!m_pClient->Connect("Quillora voice")) {
        LOG_WRITE("PulseAudioDeviceModule::Init", 2, "no sound devices: %s", m_pClient->GetLastError().c_str());
        m_pClient.reset();
        return false;
    }
    return true;
}

void PulseAudioDeviceModule::Terminate()
{
    // The loops hold streams built on *m_pClient, so both threads are joined before the client
    // goes.
    Stop(m_uPlayout);
    Stop(m_uRecording);
    m_pClient.reset();
}

bool PulseAudioDeviceModule::ListDevices(bool bMicrophone, std::vector<Device>& vDevices)
{
    vDevices.clear();
    if (!m_pClient)
        return false;
    std::vector<PulseAudioClient::Device> vFound;
    // False means that the devices could not be read; a server without such devices gives true and
    // an empty list.
    if (!(bMicrophone ? m_pClient->ListSources(vFound) : m_pClient->ListSinks(vFound)))
        return false;
    for (const PulseAudioClient::Device& d : vFound)
        vDevices.push_back({d.m_sName, d.m_sUid});
    return true;
}

bool PulseAudioDeviceModule::SelectDevice(bool bMicrophone, const std::string& sUid)
{
    PulseAudioClient::Device uFound;
    // An empty uid selects the server's default and needs no lookup. An unknown uid fails here and
    // leaves the earlier selection in place.
    if (!m_pClient || (!sUid.empty() && !m_pClient->GetDevice(bMicrophone, sUid, uFound)))
        return false;
    Direction& uDirection = bMicrophone ? m_uRecording : m_uPlayout;
    std::lock_guard<std::mutex> oGuard(m_uSelectionLock);
    uDirection.m_sUid = sUid;
    // Raised even when the same uid is chosen again, so a running loop reopens its stream in that
    // case too.
    ++uDirection.m_uGeneration;
    return true;
}

bool PulseAudioDeviceModule::ResolveUid(bool bMicrophone, std::string& sUid)
{
    if (!m_pClient)
        return false;
    {
        // The lock covers only the copy of the uid; the server is asked after it is released, so a
        // slow answer does not hold up SelectDevice.
        std::lock_guard<std::mutex> oGuard(m_uSelectionLock);
        sUid = (bMicrophone ? m_uRecording : m_uPlayout).m_sUid;
    }
    if (!sUid.empty())
        return true;
    std::string sSink;
    std::string sSource;
    if (!m_pClient->GetDefaults(sSink, sSource))
        return false;
    sUid = bMicrophone ? sSource : sSink;
    if (sUid.empty())
        return false;
    if (!bMicrophone)
        return true;
    // With no microphone at all the server makes a sink's monitor its default source. That is
    // what the speakers play, not a microphone: recording it would send the meeting back to
    // itself.
    PulseAudioClient::Device uFound;
    // On false sUid may already hold the monitor's uid, so callers have to go by the result and
    // not by the text.
    return m_pClient->GetDevice(true, sUid, uFound) && uFound.m_sMonitorOf.empty();
}

bool PulseAudioDeviceModule::HasMicrophone()
{
    std::string sUid;
    return ResolveUid(true, sUid);
}

bool PulseAudioDeviceModule::IsMonitor(const std::string& sSource)
{
    PulseAudioClient::Device uFound;
    // A source that cannot be looked up does not count as a monitor, so a failed query does not
    // close the recording.
    return m_pClient && !sSource.empty() && m_pClient->GetDevice(true, sSource, uFound) && !uFound.m_sMonitorOf.empty();
}

bool PulseAudioDeviceModule::CurrentDevice(bool bMicrophone, Device& uDevice)
{
    std::string sUid;
    if (!ResolveUid(bMicrophone, sUid))
        return false;
    PulseAudioClient::Device uFound;
    // A chosen uid comes back from ResolveUid unchecked; this lookup is what fails when that
    // device is gone.
    if (!m_pClient->GetDevice(bMicrophone, sUid, uFound))
        return false;
    uDevice.m_sName = uFound.m_sName;
    uDevice.m_sUid = uFound.m_sUid;
    return true;
}

bool PulseAudioDeviceModule::IsBoosted(const std::string& sUid)
{
    std::lock_guard<std::mutex> oGuard(m_uBoostLock);
    return m_setBoosted.count(sUid) != 0;
}

bool PulseAudioDeviceModule::GetVolume(bool bMicrophone, int& iVolume)
{
    std::string sUid;
    if (!ResolveUid(bMicrophone, sUid))
        return false;
    if (!bMicrophone || !IsBoosted(sUid))
        return m_pClient->GetVolume(bMicrophone, sUid, iVolume);
    // The server's volume of a boosted microphone includes MIC_BOOST_DB. The gain is taken off
    // again, so the caller sees the volume as it would be without boost.
    uint32_t uVolume = 0;
    if (!m_pClient->GetServerVolume(true, sUid, uVolume))
        return false;
    iVolume = PulseAudioClient::FromServerVolume(PulseAudioClient::WithGain(uVolume, -MIC_BOOST_DB));
    return true;
}

bool PulseAudioDeviceModule::SetVolume(bool bMicrophone, int iVolume)
{
    std::string sUid;
    if (!ResolveUid(bMicrophone, sUid))
        return false;
    if (!bMicrophone || !IsBoosted(sUid))
        return m_pClient->SetVolume(bMicrophone, sUid, iVolume);
    // The reverse of GetVolume: the gain is added to the requested volume, so setting it does not
    // cancel the boost.
    return m_pClient->SetServerVolume(
        true, sUid, PulseAudioClient::WithGain(PulseAudioClient::ToServerVolume(iVolume), MIC_BOOST_DB));
}

bool PulseAudioDeviceModule::GetMute(bool bMicrophone, bool& bMuted)
{
    std::string sUid;
    return ResolveUid(bMicrophone, sUid) && m_pClient->GetMute(bMicrophone, sUid, bMuted);
}

bool PulseAudioDeviceModule::SetMute(bool bMicrophone, bool bMuted)
{
    std::string sUid;
    if (!ResolveUid(bMicrophone, sUid) || !m_pClient->SetMute(bMicrophone, sUid, bMuted))
        return false;
    // Noted at once, so GetInputMuteSeen agrees with this call before the recording loop's next
    // poll.
    if (bMicrophone)
        m_iInputMuteSeen = bMuted ? 1 : 0;
    return true;
}

bool PulseAudioDeviceModule::GetInputMuteSeen(bool& bMuted)
{
    // Answers from the last noted state without asking the server; a negative value means that
    // none has been noted.
    const int iSeen = m_iInputMuteSeen;
    if (iSeen < 0)
        return false;
    bMuted = iSeen != 0;
    return true;
}

bool PulseAudioDeviceModule::GetBoost(bool& bOn)
{
    std::string sUid;
    if (!ResolveUid(true, sUid))
        return false;
    bOn = IsBoosted(sUid);
    return true;
}

bool PulseAudioDeviceModule::SetBoost(bool bOn)
{
    std::string sUid;
    if (!ResolveUid(true, sUid)) {
        LOG_WRITE("PulseAudioDeviceModule::SetBoost", 1, "no microphone; boost %s ignored", bOn ? "on" : "off");
        return false;
    }
    // The gain is applied relative to the present volume, so switching on twice would add it
    // twice.
    if (IsBoosted(sUid) == bOn)
        return true;
    uint32_t uVolume = 0;
    if (!m_pClient->GetServerVolume(true, sUid, uVolume) ||
        !m_pClient->SetServerVolume(true, sUid, PulseAudioClient::WithGain(uVolume, bOn ? MIC_BOOST_DB : -MIC_BOOST_DB))) {
        LOG_WRITE("PulseAudioDeviceModule::SetBoost", 2, "boost %s of %s failed: %s", bOn ? "on" : "off", sUid.c_str(),
                  m_pClient->GetLastError().c_str());
        return false;
    }
    // The mark changes only after the server took the new volume; GetVolume and SetVolume rely on
    // it to know whether the gain is included.
    std::lock_guard<std::mutex> oGuard(m_uBoostLock);
    if (bOn)
        m_setBoosted.insert(sUid);
    else
        m_setBoosted.erase(sUid);
    return true;
}

bool PulseAudioDeviceModule::StartPlayout(webrtc::AudioTransport& oTransport, std::function<void(int)> fnError)
{
    // Starting a running direction is a success and changes nothing: the transport and fnError of
    // the first call stay in use.
    if (!m_pClient || m_uPlayout.m_bRunning)
        return m_uPlayout.m_bRunning;
    // Assigning to a std::thread that is still joinable would end the program, so an old thread is
    // joined first.
    if (m_uPlayout.m_hThread.joinable())
        m_uPlayout.m_hThread.join();
    m_uPlayout.m_bStop = false;
    // Clears the signal left by Stop, which could otherwise cut short the new loop's first pause.
    m_uPlayout.m_hWake.Reset();
    m_uPlayout.m_bRunning = true;
    // oTransport is passed by address and must outlive the thread. fnError runs on that thread, so
    // it must not call StopPlayout, which would make the thread join itself.
    m_uPlayout.m_hThread = std::thread(&PulseAudioDeviceModule::PlayoutLoop, this, &oTransport, std::move(fnError));
    return true;
}

bool PulseAudioDeviceModule::StartRecording(webrtc::AudioTransport& oTransport, std::function<void(int)> fnError)
{
    if (!m_pClient || m_uRecording.m_bRunning)
        return m_uRecording.m_bRunning;
    if (m_uRecording.m_hThread.joinable())
        m_uRecording.m_hThread.join();
    m_uRecording.m_bStop = false;
    m_uRecording.m_hWake.Reset();
    m_uRecording.m_bRunning = true;
    m_uRecording.m_hThread = std::thread(&PulseAudioDeviceModule::RecordingLoop, this, &oTransport, std::move(fnError));
    return true;
}

void PulseAudioDeviceModule::StopPlayout() { Stop(m_uPlayout); }

void PulseAudioDeviceModule::StopRecording() { Stop(m_uRecording); }

void PulseAudioDeviceModule::Stop(Direction& uDirection)
{
    // The flag is set before the wake-up, so a loop leaving its pause sees it. Works for a
    // direction that was never started, where there is nothing to join.
    uDirection.m_bStop = true;
    uDirection.m_hWake.Set();
    if (uDirection.m_hThread.joinable())
        uDirection.m_hThread.join();
    uDirection.m_bRunning = false;
}

void PulseAudioDeviceModule::PlayoutLoop(webrtc::AudioTransport* pTransport, std::function<void(int)> fnError)
{
    PulseAudioStream oStream(*m_pClient);
    std::vector<int16_t> vBlock(BLOCK_SAMPLES);
    uint64_t uOpenGeneration = ~uint64_t(0);
    bool bReported = false;
    while (!m_uPlayout.m_bStop) {
        // Read before the uid: a selection made between the two reads costs one more reopening,
        // but an old device is not kept under a new number.
        const uint64_t uGeneration = m_uPlayout.m_uGeneration;
        if (!oStream.IsOpen() || oStream.IsFailed() || uGeneration != uOpenGeneration) {
            std::string sUid;
            {
                std::lock_guard<std::mutex> oGuard(m_uSelectionLock);
                sUid = m_uPlayout.m_sUid;
            }
            if (!oStream.OpenPlayback(sUid, SAMPLE_RATE, 1, BLOCK_BYTES, PLAYOUT_BUFFER_BYTES, "Quillora voice playout")) {
                LOG_WRITE("PulseAudioDeviceModule::PlayoutLoop", 3, "the speaker %s could not be opened",
                          sUid.empty() ? "(default)" : sUid.c_str());
                // Reported once, then silent until an opening succeeds; the attempts go on every
                // REOPEN_PAUSE_MS, and Stop ends the pause early.
                if (!bReported && fnError)
                    fnError(PLAY_ERROR);
                bReported = true;
                m_uPlayout.m_hWake.Wait(REOPEN_PAUSE_MS);
                continue;
            }
            // Noted only after a successful opening, so a failed switch to another device is tried
            // again.
            uOpenGeneration = uGeneration;
            bReported = false;
        }
        if (!oStream.WaitWritable(BLOCK_BYTES, WAIT_SLICE_MS))
            continue;
        size_t iOut = 0;
        // Asks for one block of 2-byte samples, one channel. A failure or a short block is played
        // as silence, so the stream is still fed and old samples in vBlock are not repeated.
        if (pTransport->NeedMorePlayData(BLOCK_SAMPLES, 2, 1, SAMPLE_RATE, vBlock.data(), iOut, nullptr, nullptr) != 0 ||
            iOut != BLOCK_SAMPLES)
            std::fill(vBlock.begin(), vBlock.end(), int16_t(0));
        oStream.Write(reinterpret_cast<const uint8_t*>(vBlock.data()), BLOCK_BYTES);
    }
    oStream.Close();
}

void PulseAudioDeviceModule::RecordingLoop(webrtc::AudioTransport* pTransport, std::function<void(int)> fnError)
{
    PulseAudioStream oStream(*m_pClient);
    std::vector<int16_t> vBlock(BLOCK_SAMPLES);
    uint64_t uOpenGeneration = ~uint64_t(0);
    bool bReported = false;
    bool bNoMicrophoneLogged = false;
    int iBlocks = 0;
    while (!m_uRecording.m_bStop) {
        // Polls on the first pass and then on every MUTE_POLL_BLOCKS-th; passes that time out
        // without a block count too.
        if (iBlocks++ % MUTE_POLL_BLOCKS == 0) {
            bool bMuted = false;
            if (GetMute(true, bMuted))
                m_iInputMuteSeen = bMuted ? 1 : 0;
            // The server moves a stream whose microphone goes to its default source, and with
            // no microphone left that is a monitor: not recorded.
            if (oStream.IsOpen() && IsMonitor(oStream.DeviceName())) {
                LOG_WRITE("PulseAudioDeviceModule::RecordingLoop", 2, "the microphone is gone; recording stops");
                oStream.Close();
            }
        }
        // As in PlayoutLoop, the number is read before the uid, so a selection made in between
        // leads to another reopening.
        const uint64_t uGeneration = m_uRecording.m_uGeneration;
        if (!oStream.IsOpen() || oStream.IsFailed() || uGeneration != uOpenGeneration) {
            std::string sUid;
            {
                std::lock_guard<std::mutex> oGuard(m_uSelectionLock);
                sUid = m_uRecording.m_sUid;
            }
            // The server's default is recorded only while it is a microphone; none is no
            // error (the device monitor reports it), so the loop waits for one.
            if (sUid.empty() && !HasMicrophone()) {
                if (!bNoMicrophoneLogged)
                    LOG_WRITE("PulseAudioDeviceModule::RecordingLoop", 2, "no microphone: nothing is recorded");
                bNoMicrophoneLogged = true;
                // A stream can still be open here, when the selection went back to the default
                // while a chosen microphone was recorded.
                oStream.Close();
                m_uRecording.m_hWake.Wait(REOPEN_PAUSE_MS);
                // Makes the next pass poll the mute state at once, so a microphone that has just
                // appeared is not judged by an old reading.
                iBlocks = 0;
                continue;
            }
            bNoMicrophoneLogged = false;
            if (!oStream.OpenRecord(sUid, SAMPLE_RATE, 1, BLOCK_BYTES, RECORD_BUFFER_BYTES, "Quillora voice capture")) {
                LOG_WRITE("PulseAudioDeviceModule::RecordingLoop", 3, "the microphone %s could not be opened",
                          sUid.empty() ? "(default)" : sUid.c_str());
                if (!bReported && fnError)
                    fnError(REC_ERROR);
                bReported = true;
                m_uRecording.m_hWake.Wait(REOPEN_PAUSE_MS);
                continue;
            }
            uOpenGeneration = uGeneration;
            bReported = false;
        }
        // Without a full block in time the loop starts over, which also checks the stop flag, a
        // failed stream and a new selection.
        if (!oStream.ReadExact(reinterpret_cast<uint8_t*>(vBlock.data()), BLOCK_BYTES, WAIT_SLICE_MS))
            continue;
        // Receives the microphone level the transport proposes; it is not applied, and the present
        // level is always given as 255. Delay and clock drift are passed as 0.
        uint32_t uNewLevel = 0;
        pTransport->RecordedDataIsAvailable(vBlock.data(), BLOCK_SAMPLES, 2, 1, SAMPLE_RATE, 0, 0, 255, false, uNewLevel);
    }
    oStream.Close();
}
