/*
 * Records the meeting into an MP4 file and, for a broadcast host, also sends the encoded packets
 * out through the meeting outbox. The Post functions copy sound, camera frames, screen buffers and
 * cursors into one shared queue, and the thread in Run() takes them out. Each tick of the timer
 * composes the newest pictures into a frame, encodes it together with the waiting sound and asks
 * for the next screen. START and STOP events open and close a recording while the thread lives on;
 * StopStreaming ends the thread as well. Frame, encoder and file state belong to that thread, so
 * other threads should go through the queue.
 */
#include "facade/streaming/StreamingClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "client/ClientState.h"
#include "client/MeetingOutbox.h"
#include "client/web/ClientUtility.h"
#include "client/SharingMediaHooks.h"
#include "facade/FacadeSettings.h"
#include "facade/streaming/StreamingEvent.h"
#include "facade/streaming/StreamingTimer.h"
#include "gui/GUI.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/GUIViewer.h"
#include "gui/MeetingPacket.h"
#include "gui/TCPPacket.h"
#include "gui/VirtualGUI.h"
#include "media/CameraFrame.h"
#include "media/codecs/ChatTextRenderer.h"
#include "media/output/EncodeUtility.h"
#include "media/video/MyVideoEngine.h"
#include "media/output/PackageUtility.h"
#include "media/output/StreamingPacket.h"
#include "media/output/VideoContext.h"
#include "media/voice/VoiceEngineHooks.h"
#include "platform/PlatformPaths.h"
#include "SocketManager/SocketManager.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/Utility.h"

using namespace MeetingCommand;

StreamingClient* StreamingClient::g_oStreamingClient = nullptr;

namespace {
const char* const kRun = "StreamingClient::Run()";
const char* const kInit = "StreamingClient::Init()";

// The encoder's nominal frame rate follows the tick.
void SetEncoderFrameRate(int iRate) { g_iVideoFrameRate = iRate; }

void PutU32(std::string& s, uint32_t v) {
    // High byte first: the shifts are 24, 16, 8 and 0, so 258 is written as 0, 0, 1, 2.
    for (int i = 0; i < 4; ++i)
        s.push_back(char(uint8_t(v >> (24 - 8 * i))));
}

void PutU64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        s.push_back(char(uint8_t(v >> (56 - 8 * i))));
}

void FreePackets(std::vector<StreamingPacket*>& vPackets) {
    for (StreamingPacket* p : vPackets)
        delete p;
    vPackets.clear();
}

// What a name taken from the server's texts may hold in a file name: no folder separator and
// no control character; "." and ".." name no file.
std::string SafeFileNamePart(const std::string& sName) {
    std::string s;
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and the
    // letters of UTF-8 names would be dropped as control characters.
    for (char c : sName)
        if (c != '/' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            s.push_back(c);
    if (s == "." || s == "..")
        s.clear();
    return s;
}

std::string ComputerName() {
    // The zeroed array and the byte held back keep the name terminated even when gethostname cuts
    // it.
    char sName[256] = {};
    if (gethostname(sName, sizeof(sName) - 1) != 0)
        return std::string();
    return sName;
}

// The freedesktop.org data folder (where the program keeps its own files).
std::string DataFolder() {
    std::string sCurrentDirectory, sCurrentFile, sUserApplicationDirectory, sTemp, sStartMenu, sDesktop, sDocuments;
    bool bAccessible = false, bSystemUser = false;
    Utility::GetUserDirectory(GUIEnvironment::GetClientValues().m_sClientName.c_str(), sCurrentDirectory, sCurrentFile,
                              sUserApplicationDirectory, sTemp, sStartMenu, sDesktop, bAccessible, bSystemUser,
                              sDocuments);
    // An empty result makes MakeRecordingPath leave the path empty, and HandleStart then opens no
    // recording.
    return bAccessible ? sUserApplicationDirectory : std::string();
}

std::string DesktopFolder() {
    // The variable counts when it holds an absolute path; otherwise the folder is Desktop under
    // HOME. With neither, the result is empty and SaveRecording leaves the file where it was
    // recorded.
    if (const char* s = std::getenv("XDG_DESKTOP_DIR"); s && *s == '/')
        return s;
    const char* sHome = std::getenv("HOME");
    return sHome && *sHome ? std::string(sHome) + "/Desktop" : std::string();
}
}  // namespace

StreamingClient::StreamingClient() {
    m_oGUIHDVideo.m_bUseSystemDesktopResolution = false;
    m_bTimeCritical = false;
}

StreamingClient::~StreamingClient() {
    // The thread works on this object's members, so it has to be joined before they are destroyed.
    if (IsStarted()) {
        StopStreaming();
        Join();
    }
    if (g_oStreamingClient == this)
        g_oStreamingClient = nullptr;
}

InboundQueue<StreamingEvent>& StreamingClient::EventQueue() {
    // A local static is built on first use, so the static Post functions can queue events before
    // there is a client or a thread. Such events wait here until a loop takes them.
    static InboundQueue<StreamingEvent> oQueue;
    return oQueue;
}

bool StreamingClient::IsBroadcastHost() {
    return ClientBase::m_iJoinMeetingType.load() == 5 && (ClientBase::m_iUserType.load() & USER_TYPE_HOST) != 0;
}

bool StreamingClient::IsStreamingStarted() { return SharingMediaHooks::m_bStreamingStarted.load(); }

// ---- Posting ----------------------------------------------------------------------------------

bool StreamingClient::StartStreaming() {
    const char* FN = "StreamingClient::StartStreaming()";
    LOG_WRITE(FN, 0, "enter");
    // Held over the whole check and start, so two callers cannot both find no running thread and
    // start one each.
    std::lock_guard<std::mutex> lock(m_uStartLock);
    if (!(IsStarted() && IsRunning() && !m_bStopRequested.load())) {
        // A thread that was asked to stop ends first (it may still close a recording): a new
        // one starts only when no earlier one is alive.
        Join();
        // Cleared after the join: an earlier thread that still saw the flag drop would carry on
        // with its loop instead of ending.
        m_bStopRequested = false;
        // Queued before the thread exists, so the loop finds the START as soon as it begins to
        // take events.
        EventQueue().Push(std::make_unique<StreamingEvent>(STREAMING_EVENT_START));
        // Set here as well as in Run(), because the Post functions drop sound and pictures while
        // it is false.
        m_bRunning = true;
        StartThreadAndWait();
    } else {
        // A running thread just gets one more START, which HandleStart ignores while a recording
        // is open.
        EventQueue().Push(std::make_unique<StreamingEvent>(STREAMING_EVENT_START));
    }
    LOG_WRITE(FN, 0, "leave");
    return true;
}

bool StreamingClient::StopStreaming() {
    const char* FN = "StreamingClient::StopStreaming()";
    LOG_WRITE(FN, 0, "enter");
    // The request comes first: whichever way the loop meets the STOP, it ends after it.
    m_bStopRequested = true;
    EventQueue().Push(std::make_unique<StreamingEvent>(STREAMING_EVENT_STOP));
    // From here on the Post functions queue no more sound, frames or cursors. The call does not
    // wait for the thread: the destructor or the next StartStreaming joins it.
    if (m_bRunning.exchange(false))
        LOG_WRITE(FN, 0, "leave");
    else
        LOG_WRITE(FN, 0, "m_bRunning == false, leave");
    return true;
}

void StreamingClient::PostStreamingStart() { EventQueue().Push(std::make_unique<StreamingEvent>(STREAMING_EVENT_START)); }

// Closes the recording but leaves the thread waiting for another START, unlike StopStreaming,
// which also sets m_bStopRequested.
void StreamingClient::PostStreamingStop() { EventQueue().Push(std::make_unique<StreamingEvent>(STREAMING_EVENT_STOP)); }

void StreamingClient::PostAudio(const int16_t* pSamples, int iCount) {
    if (!pSamples || iCount <= 0 || iCount > 48000)
        return;
    // Sound that no recording would take is not queued: without a streaming thread nobody
    // would ever take it out.
    if (!m_bRunning.load())
        return;
    // The copy below fills the whole array, so it is created without being zeroed first.
    auto pCopy = std::make_unique_for_overwrite<int16_t[]>(size_t(iCount));
    std::memcpy(pCopy.get(), pSamples, size_t(iCount) * 2);
    // The size is in bytes, two per sample; HandleEvent compares it with AUDIO_CHUNK_SAMPLES * 2
    // and drops sound of another length.
    EventQueue().Push(std::make_unique<StreamingEvent>(std::move(pCopy), iCount * 2));
}

void StreamingClient::PostCameraFrame(const CameraFrame& uFrame) {
    if (!m_bRunning.load())
        return;
    // The event is handled later on another thread, when the caller's frame may be gone, so it
    // carries its own copy.
    std::unique_ptr<CameraFrame> pCopy(uFrame.Clone());
    if (pCopy)
        EventQueue().Push(std::make_unique<StreamingEvent>(std::move(pCopy), int(uFrame.m_hWidth) * uFrame.m_hHeight * 4));
}

void StreamingClient::PostScreenBuffer(const ImageBuffer& uBuffer) {
    // DrawDesktop reads four bytes per pixel, hence the demand for 32 bits.
    if (!m_bRunning.load() || !uBuffer.IsUsable() || uBuffer.m_hBitsPerPixel != 32)
        return;
    auto pCopy = std::make_unique<StreamingScreenCopy>();
    // Whole lines are copied with their padding, so m_hBytesPerLine stays valid for the copy.
    const size_t iBytes = size_t(uBuffer.m_hBytesPerLine) * uBuffer.m_hHeight;
    pCopy->m_sPixels.reset(new uint8_t[iBytes]);
    std::memcpy(pCopy->m_sPixels.get(), uBuffer.m_pBits, iBytes);
    pCopy->m_uImage = uBuffer;
    // The assignment before took over the caller's pixel pointer too; it must be turned to the
    // copy, or the event would refer to memory the caller may release.
    pCopy->m_uImage.m_pBits = pCopy->m_sPixels.get();
    EventQueue().Push(std::make_unique<StreamingEvent>(std::move(pCopy), int(iBytes)));
}

void StreamingClient::PostCursor(CursorState* pCursor) {
    // Ownership is taken before any check, so the cursor is freed on the early return as well.
    std::unique_ptr<CursorState> oCursor(pCursor);
    if (!oCursor || !m_bRunning.load())
        return;
    EventQueue().Push(std::make_unique<StreamingEvent>(std::move(oCursor)));
}

void StreamingClient::PostSharedRect(const int aRect[4]) {
    if (!aRect)
        return;
    // Posted whether or not a thread is running: the rectangle waits in the queue, so a thread
    // started later still learns which area is shared.
    EventQueue().Push(std::make_unique<StreamingEvent>(std::array<int, 4> {aRect[0], aRect[1], aRect[2], aRect[3]}));
}

void StreamingClient::PostUpdateDisplayFormat() {
    EventQueue().Push(std::make_unique<StreamingEvent>(STREAMING_EVENT_DISPLAY_FORMAT));
}

void StreamingClient::InstallHooks() {
    SharingMediaHooks::m_pHasStreamingClient = [] { return g_oStreamingClient != nullptr; };
    SharingMediaHooks::m_pPostStreamingStart = [] { PostStreamingStart(); };
    SharingMediaHooks::m_pPostStreamingStop = [] { PostStreamingStop(); };
    SharingMediaHooks::m_pStartStreaming = [] {
        // Made once and kept for the rest of the process, as the recorder commands expect.
        if (!g_oStreamingClient)
            g_oStreamingClient = new StreamingClient();
        g_oStreamingClient->StartStreaming();
    };
    SharingMediaHooks::m_pSendStreamingSetting = [] {
        if (g_oStreamingClient)
            g_oStreamingClient->SendStreamingSetting();
    };
    VoiceEngineHooks::m_pPostStreamingAudio = [](const int16_t* p, int n) { PostAudio(p, n); };
}

// ---- Pieces ------------------------------------------------------------------------------------

int StreamingClient::DecideBandwidth(bool bReady, int iUploadKbps, int& iHigh, int& iLow, bool& bAdaptive) {
    // Integer division first, then the float factor.
    if (!bReady || (iHigh / 1024) * 1.5 > iUploadKbps) {
        // One stream remains, at the low rate. A missing measurement ends here too, since it
        // counts as too little bandwidth.
        iHigh = iLow;
        bAdaptive = false;
        return 1;
    }
    if (((iHigh + iLow) / 1024) * 1.5 > iUploadKbps) {
        // The high stream fits by itself, so both rates are set to it and the second encoder is
        // not used.
        iLow = iHigh;
        bAdaptive = false;
        return 2;
    }
    return 0;
}

std::string StreamingClient::MakeSettingsText() {
    char sMessage[512];
    std::snprintf(sMessage, sizeof(sMessage),
                  "StreamingWidth=%d\rStreamingHeight=%d\rStreamingBandwidthHigh=%d\rStreamingBandwidthLow=%d\r"
                  "StreamingSegmentDuration=%f\rEnablefAdaptiveStreaming=%s\rTimerInterval=%d",
                  m_iStreamingWidth.load(), m_iStreamingHeight.load(), m_iStreamingBandwidthHigh.load(),
                  m_iStreamingBandwidthLow.load(), double(m_fSegmentDuration.load()),
                  m_bAdaptiveStreaming.load() ? "Y" : "N", StreamingTimer::m_iTimerInterval.load());
    return sMessage;
}

// Looks for the start code 0, 0, 1 followed by an H.264 unit of type 7, a sequence parameter set;
// the type is in the low five bits, so 0x67 gives 7. A four-byte start code matches too, one byte
// further on. The loop bound keeps p[i + 3] inside the data, and fewer than four bytes give false.
bool StreamingClient::HasParameterSets(const uint8_t* p, int iLength) {
    for (int i = 0; i + 3 < iLength; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 7)
            return true;
    return false;
}

// Packs the packets into messages of at most MAX_PACKETS_PER_MESSAGE. A message is a count byte
// and then, for each packet, three lengths, the sound, the high and the low picture, two key
// flags, the time stamp and the key request flag. No packets give no messages.
std::vector<std::string> StreamingClient::MakeStreamingMessages(const std::vector<StreamingPacket*>& vPackets,
                                                                const std::string& sHighSets,
                                                                const std::string& sLowSets) {
    // Chooses the parameter sets to put before a key frame that does not carry them itself, since
    // a decoder beginning at that frame needs them. Other frames, empty frames and streams without
    // known sets get nothing.
    auto Sets = [](const uint8_t* pData, int iLength, bool bKey, const std::string& sSets) -> const std::string* {
        return bKey && iLength > 0 && !sSets.empty() && !HasParameterSets(pData, iLength) ? &sSets : nullptr;
    };
    std::vector<std::string> vMessages;
    for (size_t iFirst = 0; iFirst < vPackets.size(); iFirst += MAX_PACKETS_PER_MESSAGE) {
        const size_t iEnd = std::min(vPackets.size(), iFirst + MAX_PACKETS_PER_MESSAGE);
        size_t iSize = 1;
        for (size_t i = iFirst; i < iEnd; ++i) {
            const StreamingPacket& p = *vPackets[i];
            // The 23 fixed bytes are three lengths of 4, two key flags, a time stamp of 8 and one
            // request flag. Both parameter sets are counted for each packet though they are rarely
            // needed, so the sum is an upper bound for the reservation.
            iSize += 23 + size_t(std::max(0, p.m_iAudioBufferLength)) + size_t(std::max(0, p.m_iHighVideoBufferLength)) +
                     size_t(std::max(0, p.m_iLowVideoBufferLength)) + sHighSets.size() + sLowSets.size();
        }
        std::string s;
        s.reserve(iSize);
        // The count is a single byte, so MAX_PACKETS_PER_MESSAGE must not go above 255.
        s.push_back(char(uint8_t(iEnd - iFirst)));
        for (size_t i = iFirst; i < iEnd; ++i) {
            const StreamingPacket& p = *vPackets[i];
            // A missing buffer or a negative length counts as zero, so the lengths written below
            // match the bytes that follow them.
            const int A = p.m_sAudioBuffer ? std::max(0, p.m_iAudioBufferLength) : 0;
            const int H = p.m_sHighVideoBuffer ? std::max(0, p.m_iHighVideoBufferLength) : 0;
            const int L = p.m_sLowVideoBuffer ? std::max(0, p.m_iLowVideoBufferLength) : 0;
            const std::string* pHighSets = Sets(p.m_sHighVideoBuffer, H, p.m_bHighVideoKeyFrame, sHighSets);
            const std::string* pLowSets = Sets(p.m_sLowVideoBuffer, L, p.m_bLowVideoKeyFrame, sLowSets);
            PutU32(s, uint32_t(A));
            // The announced length covers the parameter sets and the frame, because the reader
            // gets them as one run of bytes.
            PutU32(s, uint32_t(H + (pHighSets ? pHighSets->size() : 0)));
            PutU32(s, uint32_t(L + (pLowSets ? pLowSets->size() : 0)));
            s.append(reinterpret_cast<const char*>(p.m_sAudioBuffer), size_t(A));
            if (pHighSets)
                s.append(*pHighSets);
            s.append(reinterpret_cast<const char*>(p.m_sHighVideoBuffer), size_t(H));
            if (pLowSets)
                s.append(*pLowSets);
            s.append(reinterpret_cast<const char*>(p.m_sLowVideoBuffer), size_t(L));
            s.push_back(p.m_bHighVideoKeyFrame ? 1 : 0);
            s.push_back(p.m_bLowVideoKeyFrame ? 1 : 0);
            PutU64(s, uint64_t(p.m_lTimestamp));
            s.push_back(p.m_bKeyFrameRequested ? 1 : 0);
        }
        vMessages.push_back(std::move(s));
    }
    return vMessages;
}

std::string StreamingClient::MakeSavedName(const std::string& sComputerName, const std::string& sClientName,
                                           const std::tm& uTime) {
    std::string sName;
    if (sComputerName.empty()) {
        sName = sClientName;
    } else {
        std::vector<std::string> vParts;
        Utility::SplitString(sComputerName, " ", vParts);
        // At most three words of the computer name are used, joined by hyphens: "Front Desk PC 4"
        // becomes "Front-Desk-PC".
        for (size_t i = 0; i < vParts.size() && i < 3; ++i)
            sName += sName.empty() ? vParts[i] : "-" + vParts[i];
    }
    // Cleaned after both branches, so neither the computer name nor the client name can bring a
    // folder separator into the path.
    sName = SafeFileNamePart(sName);
    char sTime[64];
    // tm_year counts from 1900 and tm_mon from 0. The day is not padded, unlike the other
    // two-digit fields, so a fifth day is written as 5 and not 05.
    std::snprintf(sTime, sizeof(sTime), "-%d-%02d-%d-%02d-%02d-%02d", uTime.tm_year + 1900, uTime.tm_mon + 1,
                  uTime.tm_mday, uTime.tm_hour, uTime.tm_min, uTime.tm_sec);
    return sName + sTime + ".mp4";
}

// Returns where the file is afterwards: the new path when it was moved, or sFrom when it stayed.
// Callers can compare the result with sFrom to learn whether the move worked.
std::string StreamingClient::MoveWithoutReplacing(const std::string& sFrom, const std::string& sTo) {
    const char* FN = "StreamingClient::SaveRecording()";
    std::string sStem = sTo, sExtension;
    // A dot before the last slash belongs to a folder: "/a.b/talk" has no extension and its second
    // candidate is "/a.b/talk-2", while "talk.mp4" becomes "talk-2.mp4".
    if (size_t iDot = sTo.rfind('.'); iDot != std::string::npos && sTo.find('/', iDot) == std::string::npos) {
        sStem = sTo.substr(0, iDot);
        sExtension = sTo.substr(iDot);
    }
    for (int i = 1; i <= 1000; ++i) {
        const std::string sTarget = i == 1 ? sTo : sStem + "-" + std::to_string(i) + sExtension;
        // The kernel checks for the target and renames in one step, so a file created in between
        // is not overwritten. A file system that does not know the flag reports an error, and the
        // recording then stays at sFrom.
        if (renameat2(AT_FDCWD, sFrom.c_str(), AT_FDCWD, sTarget.c_str(), RENAME_NOREPLACE) == 0)
            return sTarget;
        // Saved at once, because later calls may change errno.
        const int iError = errno;
        if (iError == EEXIST)
            continue;
        if (iError == EXDEV) {
            // Another file system: a copy that never replaces a file, then the original goes.
            struct stat st {};
            // lstat does not follow links, so a link that points nowhere also counts as a name
            // already taken.
            if (lstat(sTarget.c_str(), &st) == 0)
                continue;
            // copy_options::none refuses a target that exists (it is created exclusively).
            std::error_code uError;
            if (std::filesystem::copy_file(sFrom, sTarget, std::filesystem::copy_options::none, uError)) {
                // If the original cannot be removed, two copies remain and the new one is still
                // the result.
                unlink(sFrom.c_str());
                return sTarget;
            }
            if (uError == std::errc::file_exists)
                continue;
            // A copy that broke off while writing leaves part of a recording under the new name:
            // it goes. Any other failure came before the name was taken, so no file is removed
            // that this call did not write.
            if (uError == std::errc::no_space_on_device || uError == std::errc::io_error ||
                uError == std::errc::file_too_large || uError.value() == EDQUOT)
                unlink(sTarget.c_str());
            LOG_WRITE(FN, 2, "copying %s to %s failed", sFrom.c_str(), sTarget.c_str());
            return sFrom;
        }
        LOG_WRITE(FN, 2, "moving %s to %s failed, error: %s", sFrom.c_str(), sTarget.c_str(),
                  Utility::GetErrorText(iError));
        return sFrom;
    }
    LOG_WRITE(FN, 2, "no free name beside %s", sTo.c_str());
    return sFrom;
}

std::string StreamingClient::GetRecordingPath() const {
    // The streaming thread replaces the string while other threads may ask for it, so the copy for
    // the caller is made under the lock.
    std::lock_guard<std::mutex> lock(m_uPathLock);
    return m_sRecordingPath;
}

std::string StreamingClient::GetSavedPath() const {
    std::lock_guard<std::mutex> lock(m_uPathLock);
    return m_sSavedPath;
}

void StreamingClient::GetPrimaryMonitorSize(int& iWidth, int& iHeight) const {
    if (m_pPrimaryMonitorSize)
        m_pPrimaryMonitorSize(iWidth, iHeight);
    else
        Utility::GetPrimaryMonitorSize(iWidth, iHeight);
}

// ---- The thread --------------------------------------------------------------------------------

void StreamingClient::Run() {
    LOG_WRITE(kRun, 0, "enter");
    m_bRunning = true;

    // Bandwidth decision.
    bool bReady = false;
    // Looks up to six times for a measured upload rate; with a pause of 500 ms that is at most
    // three seconds. A stop request cuts the wait short, and the decision is then made without the
    // measurement.
    for (int i = 0; i < 6; ++i) {
        if ((bReady = ClientUtility::m_bAverageUploadBandwidthReady))
            break;
        if (m_bStopRequested.load())
            break;
        // A negative setting becomes zero, as it would turn into a huge pause in the unsigned
        // type.
        usleep(useconds_t(std::max(0, m_iBandwidthCheckMs.load())) * 1000);
    }
    const int A = ClientUtility::m_iAverageUploadBandwidth;
    int H = m_iStreamingBandwidthHigh, L = m_iStreamingBandwidthLow;
    bool bAdaptive = m_bAdaptiveStreaming;
    // H, L and bAdaptive are changed by the call, so the log lines show the rates as decided, not
    // as configured.
    switch (DecideBandwidth(bReady, A, H, L, bAdaptive)) {
    case 1:
        LOG_WRITE(kInit, 0,
                  "Bandwdith is too low to support due streaming 1, m_bAverageUploadBandwidthReady = %s, "
                  "m_iAverageUploadBandwidth = %d, m_iStreamingBandwidthHigh = %d, m_iStreamingBandwidthLow = %d",
                  bReady ? "Y" : "N", A, H, L);
        break;
    case 2:
        LOG_WRITE(kInit, 0,
                  "Bandwdith is too low to support due streaming 2, m_bAverageUploadBandwidthReady = %s, "
                  "m_iAverageUploadBandwidth = %d, m_iStreamingBandwidthHigh = %d, m_iStreamingBandwidthLow = %d",
                  "Y", A, H, L);
        break;
    default:
        LOG_WRITE(kInit, 0,
                  "Bandwdith is enough to support due streaming, m_bAverageUploadBandwidthReady = %s, "
                  "m_iAverageUploadBandwidth = %d, m_iStreamingBandwidthHigh = %d, m_iStreamingBandwidthLow = %d",
                  "Y", A, H, L);
        break;
    }
    // Stored before SendStreamingSetting, which announces them, and before HandleStart, which sets
    // up the encoders from them. A later run decides from these values unless they have been set
    // anew.
    m_iStreamingBandwidthHigh = H;
    m_iStreamingBandwidthLow = L;
    m_bAdaptiveStreaming = bAdaptive;

    SendStreamingSetting();

    m_oTimer = std::make_unique<StreamingTimer>(EventQueue());
    // Must be set before a START is handled, because Init derives the encoder's frame rate from
    // it.
    StreamingTimer::m_iTimerInterval = IsBroadcastHost() ? 40 : 300;

    m_lLastKeyTimestamp = 0;
    m_bWaitingForScreen = false;
    m_lRequestClock = ClientState::m_lSecondsClock.load();
    GetPrimaryMonitorSize(m_iLastDrawnWidth, m_iLastDrawnHeight);
    SharingMediaHooks::m_bStreamingStarted = false;
    VoiceEngineHooks::m_bStreaming = false;
    m_lKeyInterval = 0;
    LOG_WRITE(kRun, 0, "enter message loop");

    InboundQueue<StreamingEvent>& oQueue = EventQueue();
    while (!m_bStopRequested.load()) {
        auto oList = oQueue.TakeAll();
        if (!oList || oList->empty()) {
            oQueue.Wait();
            continue;
        }
        // Reset for each batch, so however many ticks have piled up in one batch, HandleEvent acts
        // on the first.
        bool bTimerHandled = false;
        for (std::unique_ptr<StreamingEvent>& oEvent : *oList) {
            HandleEvent(std::move(oEvent), bTimerHandled);
            ++m_lEventsHandled;
        }
    }

    LOG_WRITE(kRun, 0, "leave message loop");
    // What is left after the loop is dropped, a START included, apart from a STOP, which still
    // closes the recording. StartStreaming queues its START after joining this thread, so that one
    // is not lost here.
    if (auto oList = oQueue.TakeAll()) {
        for (const std::unique_ptr<StreamingEvent>& oEvent : *oList) {
            if (oEvent->m_iType == STREAMING_EVENT_STOP)
                HandleStop();
            ++m_lEventsHandled;
        }
    }
    // A recording still open when the loop ends is finished all the same: its file is kept.
    if (IsStreamingStarted())
        HandleStop();
    FreePending();
    // Released after the last HandleStop, since CloseRecording still calls Stop() on it.
    m_oTimer.reset();

    if (IsBroadcastHost()) {
        int iWait = m_iEndWaitMs.load();
        // A negative setting derives the wait from the segment length: 2 seconds give (2 * 2 + 1)
        // * 1000 = 5000 ms. The closing message below is held back until it is over.
        if (iWait < 0)
            iWait = int((m_fSegmentDuration.load() * 2 + 1) * 1000);
        usleep(useconds_t(iWait) * 1000);
    }
    // The exchange uses the request up, so a later run of the thread does not close the program
    // again.
    if (m_bExitAfterStop.exchange(false)) {
        ::PostGUIMessage(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 0, nullptr);
        LOG_WRITE(kRun, 0, "sent VirtualGUI_SILENT_CLOSE_PhysicalGUI");
    }
    m_bRunning = false;
    LOG_WRITE(kRun, 0, "leave");
}

void StreamingClient::HandleEvent(std::unique_ptr<StreamingEvent> oEvent, bool& bTimerHandled) {
    switch (oEvent->m_iType) {
    case STREAMING_EVENT_START: HandleStart(); break;
    case STREAMING_EVENT_STOP: HandleStop(); break;
    case STREAMING_EVENT_TIMER:
        // A backlog of ticks makes one frame, not a burst.
        if (bTimerHandled)
            break;
        bTimerHandled = true;
        if (IsStreamingStarted())
            HandleTick();
        break;
    case STREAMING_EVENT_AUDIO:
        // EncodeChunk tells the encoder to read AUDIO_CHUNK_SAMPLES samples whatever the event
        // holds, so a shorter chunk let through here would be read past its end.
        if (IsStreamingStarted() && oEvent->m_iSize == AUDIO_CHUNK_SAMPLES * 2)
            m_vAudioChunks.push_back(std::move(oEvent));
        break;
    case STREAMING_EVENT_CAMERA_FRAME:
        // Keyed by user, so a newer frame replaces one not yet drawn and a tick draws at most one
        // frame per camera.
        if (CameraFrame* pFrame = oEvent->Frame())
            m_mCameraFrames[pFrame->m_hUserId] = std::move(oEvent);
        break;
    case STREAMING_EVENT_SCREEN_BUFFER:
        // The newest screen replaces one not yet drawn. Its arrival also answers the outstanding
        // request, so the next tick may ask again.
        m_oPendingScreen = std::move(oEvent);
        m_bWaitingForScreen = false;
        break;
    case STREAMING_EVENT_CURSOR: HandleCursor(oEvent.get()); break;
    case STREAMING_EVENT_DISPLAY_FORMAT: UpdateDisplayFormat(); break;
    case STREAMING_EVENT_SHARED_RECT:
        if (const int* r = oEvent->Rect())
            SetSharedRect(r[0], r[1], r[2], r[3]);
        break;
    default: break;
    }
}

void StreamingClient::HandleCursor(StreamingEvent* pEvent) {
    CursorState* pCursor = pEvent->Cursor();
    if (!pCursor)
        return;
    // A cursor with data brings a new shape and replaces the stored one once the image loads. One
    // without data is a move, which has no effect until a shape is known.
    if (!pCursor->m_sData.empty()) {
        if (m_oCursorImage.Load(pCursor->m_sData.data(), uint32_t(pCursor->m_sData.size())))
            m_oCursor = pEvent->TakeCursor();
    } else if (m_oCursor) {
        m_oCursor->m_hX = pCursor->m_hX;
        m_oCursor->m_hY = pCursor->m_hY;
    }
    m_bFrameDirty = true;
}

bool StreamingClient::Init() {
    // For a requested stream the frame takes the size of the primary monitor instead of the
    // configured one.
    if (SharingMediaHooks::m_bStreamingRequested.load()) {
        int w = m_iStreamingWidth, h = m_iStreamingHeight;
        GetPrimaryMonitorSize(w, h);
        m_iStreamingWidth = w;
        m_iStreamingHeight = h;
    }
    // The encoder works on whole 8-pixel columns.
    if (int w = m_iStreamingWidth; w % 8 != 0)
        m_iStreamingWidth = (w / 8 + 1) * 8;
    // Whole pictures per second: 40 ms give 25 and 300 ms give 3. The lower bound of 1 avoids a
    // division by zero.
    SetEncoderFrameRate(1000 / std::max(1, StreamingTimer::m_iTimerInterval.load()));
    m_oGUIHDVideo.SetDesktopResolution(m_iStreamingWidth, m_iStreamingHeight);
    m_bFrameDirty = false;
    if (!SetupBuffer()) {
        LOG_WRITE(kInit, 0, "SetupBuffer() failed.");
        return false;
    }
    return true;
}

void StreamingClient::HandleStart() {
    if (IsStreamingStarted())
        return;
    LOG_WRITE(kRun, 0, "STREAMING_EVENT_START, enter");
    // Comes first because it fixes the size of the composer's frame, which the encoders below are
    // set up with.
    if (!Init()) {
        LOG_WRITE(kRun, 0, "Init() failed.");
        return;
    }
    // Queued rather than called, yet ahead of the first tick that the timer started below will
    // post, so that tick finds the layout made.
    PostUpdateDisplayFormat();
    const int W = m_oComposer.m_iTargetWidth, H = m_oComposer.m_iTargetHeight;
    // The package utility was given a pointer to the encoder in Init, so it is released before the
    // encoder is replaced; the failure path below keeps the same order.
    m_oPackageUtility.reset();
    m_oEncodeUtility = std::make_unique<EncodeUtility>();
    // The encoder gets the stream's rate divided by 1.2: 1200000 for the stream leaves 1000000 for
    // the pictures.
    m_iEncodingBandwidthHigh = int(m_iStreamingBandwidthHigh / 1.2);
    m_iEncodingBandwidthLow = int(m_iStreamingBandwidthLow / 1.2);
    bool bOk = m_oEncodeUtility->InitAudio() &&
               m_oEncodeUtility->InitVideo(true, W, H, W, H, m_iEncodingBandwidthHigh);
    // The second encoder, for the low rate, exists in adaptive mode alone; EncodePicture checks
    // for it before use.
    if (bOk && m_bAdaptiveStreaming)
        bOk = m_oEncodeUtility->InitVideo(false, W, H, W, H, m_iEncodingBandwidthLow);
    MakeRecordingPath();
    const std::string sPath = GetRecordingPath();
    if (bOk) {
        m_oPackageUtility = std::make_unique<PackageUtility>(0);
        m_oPackageUtility->m_fSegmentLength = m_fSegmentDuration;
        // An empty path fails here, so without a data folder nothing is recorded.
        bOk = !sPath.empty() && m_oPackageUtility->Init(true, sPath, m_oEncodeUtility.get()) &&
              m_oPackageUtility->Open(true);
    }
    if (!bOk) {
        // Nothing opens: no file under the recording's name stays behind.
        LOG_WRITE(kRun, 2, "STREAMING_EVENT_START: the encoder or the file could not be set up, no recording");
        m_oPackageUtility.reset();
        m_oEncodeUtility.reset();
        if (!sPath.empty())
            unlink(sPath.c_str());
        return;
    }
    m_bRecordingOpen = true;
    m_oTimer->Start();
    // Zero makes HandleTick ask for a key picture, so the recording can be decoded from its
    // beginning.
    m_lLastKeyTimestamp = 0;
    m_bWaitingForScreen = false;
    m_lRequestClock = ClientState::m_lSecondsClock.load();
    GetPrimaryMonitorSize(m_iLastDrawnWidth, m_iLastDrawnHeight);
    // Raised after encoder, file and timer are ready: from now on HandleEvent lets ticks and sound
    // through to them.
    SharingMediaHooks::m_bStreamingStarted = true;
    VoiceEngineHooks::m_bMeetingRecording = SharingMediaHooks::m_bStreaming.load();
    VoiceEngineHooks::m_bStreaming = true;
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->PostGUIMessage(ClientController_START_TO_PRESENT_PhysicalGUI, 0, nullptr);
    else
        ::PostGUIMessage(ClientController_START_TO_PRESENT_PhysicalGUI, 0, nullptr);
    LOG_WRITE(kRun, 0, "STREAMING_EVENT_START, m_iEncodingBandwidthHigh = %d, m_iEncodingBandwidthLow = %d",
              m_iEncodingBandwidthHigh.load(), m_iEncodingBandwidthLow.load());
}

void StreamingClient::HandleStop() {
    // Makes a second STOP harmless, which Run() relies on when it calls this after its loop.
    if (!IsStreamingStarted())
        return;
    LOG_WRITE(kRun, 0, "STREAMING_EVENT_STOP, enter");
    CloseRecording(true);
    LOG_WRITE(kRun, 0, "STREAMING_EVENT_STOP, leave");
}

void StreamingClient::CloseBroken(const char* sWhat) {
    LOG_WRITE(kRun, 2, "%s failed: the recording is closed with what it holds", sWhat);
    // False leaves out the end-of-meeting picture, which would need further writes to the file
    // that has just refused one.
    CloseRecording(false);
}

void StreamingClient::CloseRecording(bool bEndOfMeeting) {
    // Joined, not slept over: once this returns no tick of this recording can come.
    m_oTimer->Stop();
    // The closing picture and silence are written as ordinary packets, so this has to come before
    // Close().
    if (bEndOfMeeting && IsBroadcastHost() && m_bRecordingOpen)
        AddEndOfMeeeting(m_lLastKeyTimestamp);
    if (m_bRecordingOpen && m_oPackageUtility && !m_oPackageUtility->Close(true, nullptr, nullptr))
        LOG_WRITE(kRun, 2, "the recording's file could not be finished");
    m_bRecordingOpen = false;
    // Moves the file, and therefore follows Close(), which finishes it.
    SaveRecording();
    // Sound left over here would otherwise open the next recording.
    m_vAudioChunks.clear();
    SharingMediaHooks::m_bStreamingStarted = false;
    VoiceEngineHooks::m_bStreaming = false;
}

// Encodes one chunk and writes the packet it yields, if there is one. No packet is not an error;
// false means that the file refused the write. lLastKey moves to the packet's time stamp when the
// packet carries a requested key frame.
bool StreamingClient::EncodeChunk(const int16_t* pSamples, std::vector<StreamingPacket*>& vOut, uint64_t& lLastKey) {
    StreamingPacket* pPacket = nullptr;
    if (!m_oEncodeUtility->AddAudio(pSamples, AUDIO_CHUNK_SAMPLES, nullptr, &pPacket) || !pPacket)
        return true;
    // Added before the write, so the caller frees the packet even when writing fails.
    vOut.push_back(pPacket);
    if (!m_oPackageUtility->WriteStreamingPacket(true, pPacket, nullptr, nullptr))
        return false;
    if (pPacket->m_bKeyFrameRequested)
        lLastKey = uint64_t(pPacket->m_lTimestamp);
    return true;
}

void StreamingClient::HandleTick() {
    if (!m_bRecordingOpen || !m_oEncodeUtility)
        return;
    // Counted in samples, the unit of the time stamps: a segment of 2 seconds is 2 * SAMPLE_RATE.
    // It is worked out once per run of the thread, so a duration changed later does not alter the
    // spacing of key pictures.
    if (m_lKeyInterval == 0)
        m_lKeyInterval = uint64_t(int(m_fSegmentDuration.load() * SAMPLE_RATE));
    // The picture is encoded before the waiting sound, so its position is taken as the encoder's
    // time once those chunks are in: 3 chunks add 3 * AUDIO_CHUNK_SAMPLES.
    const uint64_t lNow = uint64_t(m_vAudioChunks.size()) * AUDIO_CHUNK_SAMPLES + uint64_t(m_oEncodeUtility->GetTimestamp());
    // With an interval of 96000 and the last key at 96000, the next is due at 192000. The
    // subtraction is unsigned, so lNow must not be behind the last key.
    const bool bKey = m_lLastKeyTimestamp == 0 || lNow - m_lLastKeyTimestamp >= m_lKeyInterval;
    if (WantsPicture(bKey)) {
        ComposePicture();
        EncodePicture(bKey);
    }
    std::vector<StreamingPacket*> vPackets;
    const bool bWritten = EncodeSound(vPackets);
    // The packets are sent even when the file refused one of them, and are freed after that in
    // either case.
    if (!vPackets.empty())
        SendStreamingPacket(vPackets);
    FreePackets(vPackets);
    if (!bWritten) {
        CloseBroken("PackageUtility::WriteStreamingPacket");
        // The recording is closed now, so no further screen is requested for it.
        return;
    }
    RequestScreen();
}

bool StreamingClient::WantsPicture(bool bKey) const {
    // While the outbound thread is behind, only key pictures are made.
    if (SocketManager::m_iOutboundQueueSize.load() >= OUTBOUND_QUEUE_BACKLOG)
        return bKey;
    // An unchanged frame is not encoded again until a key picture is due.
    return m_bFrameDirty || m_oPendingScreen || !m_mCameraFrames.empty() || bKey;
}

// Draws in layers: the desktop, then the cameras, then the cursor, so that a later one covers an
// earlier one.
void StreamingClient::ComposePicture() {
    if (m_oPendingScreen) {
        if (StreamingScreenCopy* pScreen = m_oPendingScreen->Screen()) {
            // Kept for ticks without a new screen: the cursor's scale below has to match the one
            // DrawDesktop last used.
            m_iLastDrawnWidth = pScreen->m_uImage.m_hWidth;
            m_iLastDrawnHeight = pScreen->m_uImage.m_hHeight;
            DrawDesktop(pScreen->m_uImage);
        }
        m_oPendingScreen.reset();
    }
    for (auto& [iUser, oEvent] : m_mCameraFrames)
        if (CameraFrame* pFrame = oEvent->Frame())
            DrawCameraFrame(*pFrame);
    m_mCameraFrames.clear();
    float fScale = 0;
    if (m_iLastDrawnWidth > 0 && m_iLastDrawnHeight > 0)
        fScale = std::min(float(m_uDesktopContainer.m_iWidth) / m_iLastDrawnWidth,
                          float(m_uDesktopContainer.m_iHeight) / m_iLastDrawnHeight);
    DrawCursor(fScale);
    m_bFrameDirty = false;
}

void StreamingClient::EncodePicture(bool bKey) {
    const int W = m_oComposer.m_iTargetWidth, H = m_oComposer.m_iTargetHeight;
    const uint8_t* pFrame = m_oComposer.GetPixels().data();
    // A picture the encoder refuses is logged there and left out; the sound goes on.
    m_oEncodeUtility->AddVideo(true, W, H, bKey, pFrame, nullptr);
    // Both encoders get the same frame and key flag, so their key pictures fall on the same tick.
    if (m_bAdaptiveStreaming && m_oEncodeUtility->GetVideoContext(false))
        m_oEncodeUtility->AddVideo(false, W, H, bKey, pFrame, nullptr);
}

bool StreamingClient::EncodeSound(std::vector<StreamingPacket*>& vOut) {
    bool bWritten = true;
    for (auto& oChunk : m_vAudioChunks)
        if (bWritten)
            bWritten = EncodeChunk(oChunk->Samples(), vOut, m_lLastKeyTimestamp);
    // Cleared after a failed write too: the chunks that were skipped are dropped, not tried again.
    m_vAudioChunks.clear();
    return bWritten;
}

void StreamingClient::RequestScreen() {
    const int64_t lNow = ClientState::m_lSecondsClock.load();
    // An unanswered request is repeated once the seconds clock has moved: sent at 10, it holds
    // back the ticks at 10 and goes out again at 11. A lost reply therefore does not stop the
    // picture for good.
    if (m_bWaitingForScreen && m_lRequestClock >= lNow)
        return;
    m_bWaitingForScreen = false;
    if (ClientBase::m_iCameraDisplayFormat.load() != 0 || !ClientState::m_oInboundQueue.load())
        return;
    OwnedMeetingPacket oPacket(new MeetingPacket);
    oPacket->m_iCommand = VIEWER_SCREEN_PACKET_PRESENTER;
    oPacket->m_hFromUserId = STREAMING_VIEWER_USER_ID;
    oPacket->m_hToUserId = uint16_t(ClientBase::m_iUserId.load());
    oPacket->m_bSendInPlain = true;
    // The command goes first as two bytes, the high one in front.
    char aData[6] = {char((STREAMING_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER >> 8) & 0xFF),
                     char(STREAMING_INCREMENTAL_SCREEN_UPDATE_REQUEST_PRESENTER & 0xFF), 0, 0, 0, 0};
    oPacket->m_lDataLength = sizeof(aData);
    oPacket->m_sData = aData;
    oPacket->WriteHeader(nullptr);
    MeetingOutbox::Post(std::move(oPacket));
    m_bWaitingForScreen = true;
    m_lRequestClock = lNow;
}

void StreamingClient::FreePending() {
    m_vAudioChunks.clear();
    m_oPendingScreen.reset();
    m_mCameraFrames.clear();
}

// ---- Output ------------------------------------------------------------------------------------

bool StreamingClient::SendStreamingSetting() {
    // False is no failure here: for anyone but a broadcast host there is nothing to announce.
    if (!IsBroadcastHost())
        return false;
    const std::string sMessage = MakeSettingsText();
    MeetingOutbox::Send(HOST_STREAMING_SETTING_ROUTER, 0, sMessage);
    LOG_WRITE("StreamingClient::SendStreamingSetting()", 0, "HOST_STREAMING_SETTING_ROUTER: sMessage = %s, m_bRunning = %s",
              sMessage.c_str(), m_bRunning.load() ? "Y" : "N");
    return true;
}

bool StreamingClient::SendStreamingPacket(const std::vector<StreamingPacket*>& vPackets) {
    if (!IsBroadcastHost())
        return false;
    // Fetches the parameter sets the encoder keeps in its codec context. A stream without an
    // encoder gives an empty string, for which MakeStreamingMessages adds nothing.
    auto Sets = [this](bool bHigh) {
        const VideoContext* v = m_oEncodeUtility ? m_oEncodeUtility->GetVideoContext(bHigh) : nullptr;
        const AVCodecContext* c = v ? v->GetCodecContext() : nullptr;
        return c && c->extradata && c->extradata_size > 0
                   ? std::string(reinterpret_cast<const char*>(c->extradata), size_t(c->extradata_size))
                   : std::string();
    };
    for (const std::string& s : MakeStreamingMessages(vPackets, Sets(true), Sets(false)))
        MeetingOutbox::Send(STREAMING_MEDIA_COMMAND, 0, std::nullopt, s);
    return true;
}

// Ends a broadcast with a cleared frame that shows a closing text, followed by silence. Pictures
// and sound go through the same encoder, file and outbox as on a tick, so the recording must still
// be open.
void StreamingClient::AddEndOfMeeeting(uint64_t lLastKeyTimestamp) {
    const int W = m_oComposer.m_iTargetWidth, H = m_oComposer.m_iTargetHeight;
    uint8_t* pFrame = m_oComposer.m_uOutputFrame.m_pBits;
    m_oComposer.Clear();
    // The renderer is made on first use and kept for later recordings.
    if (!m_oEndText)
        m_oEndText = std::make_unique<ChatTextRenderer>(END_TEXT_HEIGHT);
    if (pFrame && m_oEndText->Init())
        m_oEndText->DrawCentredLine(pFrame, W, H,
                                    GUIEnvironment::Translate("Client.StreamingClient::AddEndOfMeeeting.EndofMeetingMessage"));
    m_oEncodeUtility->AddVideo(true, W, H, true, pFrame, nullptr);
    for (int i = 0; i < END_SILENCE_CHUNKS; ++i) {
        // make_unique zeroes the samples, and that is the silence. The chunks are added behind any
        // real sound still waiting, so that sound is encoded first.
        m_vAudioChunks.push_back(std::make_unique<StreamingEvent>(std::make_unique<int16_t[]>(AUDIO_CHUNK_SAMPLES),
                                                                  AUDIO_CHUNK_SAMPLES * 2));
    }
    std::vector<StreamingPacket*> vPackets;
    uint64_t lKey = lLastKeyTimestamp;
    const double dSegment = double(m_fSegmentDuration.load()) * SAMPLE_RATE;
    bool bWritten = true;
    for (size_t i = 0; i < m_vAudioChunks.size() && bWritten; ++i) {
        bWritten = EncodeChunk(m_vAudioChunks[i]->Samples(), vPackets, lKey);
        const double dNow =
            double(m_vAudioChunks.size() - i - 1) * AUDIO_CHUNK_SAMPLES + double(m_oEncodeUtility->GetTimestamp());
        if (dNow - double(lKey) >= dSegment) {
            m_oEncodeUtility->AddVideo(true, W, H, true, pFrame, nullptr);
            lKey = uint64_t(m_oEncodeUtility->GetTimestamp());
        }
    }
    m_vAudioChunks.clear();
    // A failed write is logged and no more: the packets made so far and the end command are still
    // sent.
    if (!bWritten)
        LOG_WRITE("StreamingClient::AddEndOfMeeeting()", 2, "PackageUtility::WriteStreamingPacket failed");
    if (!vPackets.empty())
        SendStreamingPacket(vPackets);
    FreePackets(vPackets);
    // Follows the last media packets, so the end is announced after everything that belongs to the
    // broadcast.
    MeetingOutbox::Send(HOST_END_MEETING_STREAMING_MEDIA_ROUTER, 0);
    LOG_WRITE("StreamingClient::AddEndOfMeeeting()", 0, "HOST_END_MEETING_STREAMING_MEDIA_ROUTER");
}

void StreamingClient::MakeRecordingPath() {
    std::string sFolder = DataFolder();
    std::string sPath;
    if (!sFolder.empty()) {
        sFolder += "/Recording";
        std::string sError;
        // The failure is logged and the path is set all the same; if the folder cannot be used,
        // opening the file in HandleStart is what fails.
        if (!PlatformPaths::EnsurePrivateFolder(sFolder, sError))
            LOG_WRITE("StreamingClient::MakeRecordingPath()", 2, "%s", sError.c_str());
        sPath = sFolder + "/" + Utility::GenerateUniqueID() + ".mp4";
    }
    // Locked for the assignment alone, so readers of the path do not wait for the work on the
    // folder.
    std::lock_guard<std::mutex> lock(m_uPathLock);
    m_sRecordingPath = sPath;
}

void StreamingClient::SaveRecording() {
    const char* FN = "StreamingClient::SaveRecording()";
    const std::string sStorage = FacadeSettings::m_sRecordingStorageFilePath.Get();
    const std::string sFolder = sStorage.empty() ? DesktopFolder() : sStorage;
    std::time_t t = std::time(nullptr);
    std::tm uTime {};
    // The reentrant form writes into uTime, where localtime would share one buffer with other
    // threads.
    localtime_r(&t, &uTime);
    const std::string sFileName =
        sFolder + "/" + MakeSavedName(ComputerName(), GUIEnvironment::GetClientValues().m_sClientName, uTime);
    const std::string sRecording = GetRecordingPath();
    // Starts as the place of the recording itself, so the notice stays true when there is no
    // folder to move it to.
    std::string sWhere = sRecording;
    if (!sRecording.empty() && !sFolder.empty())
        sWhere = MoveWithoutReplacing(sRecording, sFileName);
    {
        std::lock_guard<std::mutex> lock(m_uPathLock);
        m_sSavedPath = sWhere;
    }
    // The notice names where the file is and says which folder that is.
    const bool bMoved = sWhere != sRecording;
    // The desktop text is used when the file was moved and no storage folder is set. A file that
    // could not be moved gets the path text, since it is still in the data folder.
    const char* sPlace = !bMoved || !sStorage.empty() ? "Recording.CRecordingApp::SaveRecording.RecordingSavedOnPath"
                                                       : "Recording.CRecordingApp::SaveRecording.RecordingSavedOnDesktop";
    const std::string sText = "<__Subject__>" + GUIEnvironment::Translate("Recording.CRecordingApp::SaveRecording.RecordingSaved") +
                              "</__Subject__><__ErrorMessage__>" + GUIEnvironment::Translate(sPlace) + "\n\n" + sWhere +
                              "</__ErrorMessage__><__ErrorMessageID__></__ErrorMessageID__>";
    ::PostGUIMessage(GUIRecorder_RECORDING_SAVED_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str())),
                     nullptr);
    LOG_WRITE(FN, 0, "sent GUIRecorder_RECORDING_SAVED_PhysicalGUI");
}

// ---- The frame ---------------------------------------------------------------------------------

bool StreamingClient::SetupBuffer() {
    const int W = m_iStreamingWidth, H = m_iStreamingHeight;
    m_oComposer.SetTargetSize(W, H);
    if (!m_oComposer.Setup()) {
        LOG_WRITE("StreamingClient::SetupBuffer", 2, "no frame of %d x %d", W, H);
        return false;
    }
    return true;
}

void StreamingClient::UpdateDisplayFormat() {
    const char* FN = "StreamingClient::UpdateDisplayFormat";
    const int W = m_oComposer.m_iTargetWidth, H = m_oComposer.m_iTargetHeight;
    // Windows may move or shrink in the new layout, and what the old one drew outside them would
    // otherwise stay visible.
    m_oComposer.Clear();
    // The viewer scale is the viewer's own: only the sizes follow the stream.
    if (ClientBase::m_iUserType.load() & USER_TYPE_PRESENTER)
        FrameComposer::SetViewerSizes(W, H, W, H);
    if (!m_oComposer.Layout(m_oGUIHDVideo))
        return;
    LOG_WRITE(FN, 0, "m_iViewerWindowWidth1 = %d, m_iViewerWindowHeight1 = %d", m_iLayoutWidth, m_iLayoutHeight);
    m_oComposer.LogLayout(FN);
}

void StreamingClient::SetSharedRect(int iLeft, int iTop, int iRight, int iBottom) {
    const int w = iRight - iLeft, h = iBottom - iTop;
    // A moved or resized area may no longer cover its old picture, so the frame is cleared. The
    // same rectangle again leaves the frame as it is.
    if (iLeft != m_iSharedX || iTop != m_iSharedY || w != m_iSharedWidth || h != m_iSharedHeight)
        m_oComposer.Clear();
    m_iSharedX = iLeft;
    m_iSharedY = iTop;
    m_iSharedWidth = w;
    m_iSharedHeight = h;
}

void StreamingClient::DrawDesktop(const ImageBuffer& B) {
    const int bw = B.m_hWidth, bh = B.m_hHeight;
    // A line shorter than bw * 4 bytes would make the row copies below read beyond it.
    if (bw <= 0 || bh <= 0 || !B.m_pBits || !m_oComposer.HasFrame() || B.m_hBytesPerLine < bw * 4)
        return;
    // The shared area keeps the scale the whole screen has in the container, so a shared
    // window is as large, relative to the container, as on the presenter's screen.
    const float s = std::min(float(m_uDesktopContainer.m_iWidth) / bw, float(m_uDesktopContainer.m_iHeight) / bh);
    const int w = m_iSharedWidth, h = m_iSharedHeight;
    // At most 2^26 pixels, which is 256 MiB at four bytes each. The product is formed in 64 bits,
    // so large sides cannot overflow it.
    if (w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 26))
        return;
    const int w2 = int(w * s + 0.5f), h2 = int(h * s + 0.5f);
    if (w2 <= 0 || h2 <= 0)
        return;
    // The part of the shared rectangle inside the screen buffer; what lies outside stays black.
    const int x0 = std::max(m_iSharedX, 0), y0 = std::max(m_iSharedY, 0);
    const int x1 = std::min(m_iSharedX + w, bw), y1 = std::min(m_iSharedY + h, bh);
    m_vSharedArea.assign(size_t(w) * h * 4, 0);
    for (int row = y0; row < y1; ++row)
        if (x0 < x1)
            std::memcpy(m_vSharedArea.data() + (size_t(row - m_iSharedY) * w + (x0 - m_iSharedX)) * 4,
                        B.m_pBits + size_t(row) * B.m_hBytesPerLine + size_t(x0) * 4, size_t(x1 - x0) * 4);
    m_vSharedAreaScaled.resize(size_t(w2) * h2 * 4);
    if (!MyVideoEngine::ScaleImage(m_vSharedArea.data(), w * 4, w, h, m_vSharedAreaScaled.data(), w2 * 4, w2, h2))
        return;
    const int x = m_uDesktopContainer.m_iX + (m_uDesktopContainer.m_iWidth - w2) / 2;
    const int y = m_uDesktopContainer.m_iY + (m_uDesktopContainer.m_iHeight - h2) / 2;
    m_oComposer.SetPixels(m_vSharedAreaScaled.data(), w2, h2, x, y, 0, 0, m_oComposer.m_iTargetWidth,
                          m_oComposer.m_iTargetHeight, nullptr, 0);
}

void StreamingClient::DrawCameraCut(const CameraFrame& uFrame, const LayoutWindow& uWindow, int iX, int iY) {
    const int fw = uFrame.m_hWidth, fh = uFrame.m_hHeight;
    const int ww = uWindow.m_iWidth, wh = uWindow.m_iHeight;
    if (fw <= 0 || fh <= 0 || ww <= 0 || wh <= 0)
        return;
    // The rows or columns the window shows at the window's scale, centred; with the fitting
    // scale nothing is cut and the whole frame is stretched to the window.
    const float a = float(ww) / fw, b = float(wh) / fh;
    const float s = FrameComposer::CameraScale(fw, fh, ww, wh, FrameComposer::ScalingOf(uWindow));
    int cx = 0, cy = 0, cw = fw, ch = fh;
    // The window is wider in proportion than the frame, so rows are cut. A frame of 640 x 480 in a
    // window of 640 x 360 at scale 1 shows 360 rows from row 60 on; at the fitting scale of 0.75
    // it shows all 480 from row 0.
    if (a > b) {
        cy = std::max(0, int((fh - wh / s) * 0.5f + 0.5f));
        // Limited to the rows left below cy, as rounding could otherwise reach one past the frame.
        ch = std::min(int(wh / s + 0.5f), fh - cy);
    } else {
        cx = std::max(0, int((fw - ww / s) * 0.5f));
        cw = std::min(int(ww / s + 0.5f), fw - cx);
    }
    m_oComposer.DrawCameraCut(uFrame, cx, cy, cw, ch, iX, iY, ww, wh, true);
}

void StreamingClient::DrawCameraFrame(const CameraFrame& uFrame) {
    if (!uFrame.m_pPixels || !m_oComposer.HasFrame())
        return;
    const int u = uFrame.m_hUserId;
    if (ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        // Camera layouts narrower than the frame are centred across it; each window is blacked
        // before its camera is drawn (a fitted camera leaves bars).
        const int dx = (m_oComposer.m_iTargetWidth - m_iLayoutWidth) / 2;
        for (const LayoutWindow& w : m_uSmallCameraWindowList)
            if (w.m_hCameraUserId == u)
                m_oComposer.DrawCameraScaled(uFrame, dx + m_uSmallCameraContainer.m_iX + w.m_iX,
                                             m_uSmallCameraContainer.m_iY + w.m_iY, w.m_iWidth, w.m_iHeight,
                                             FrameComposer::ScalingOf(w), true, nullptr, 0);
        if (m_uSpotlightCameraWindow.m_hCameraUserId == u) {
            // The small cameras may lie over the spotlight window, so their container, shifted by
            // the same dx, is passed as an area to leave out. Otherwise a new spotlight frame
            // would paint over them.
            LayoutWindow uExclude = m_uSmallCameraContainer;
            uExclude.m_iX += dx;
            const LayoutWindow& w = m_uSpotlightCameraWindow;
            m_oComposer.DrawCameraScaled(uFrame, dx + w.m_iX, w.m_iY, w.m_iWidth, w.m_iHeight,
                                         FrameComposer::ScalingOf(w), true,
                                         m_uSmallCameraWindowList.empty() ? nullptr : &uExclude, 0);
        }
        return;
    }
    // Beside a shared desktop the windows are placed relative to the video container, without the
    // centring shift, and the spotlight is drawn if its window is shown.
    if (m_uSpotlightCameraWindow.m_hCameraUserId == u && m_uSpotlightCameraWindow.m_bShow)
        DrawCameraCut(uFrame, m_uSpotlightCameraWindow, m_uVideoContainer.m_iX + m_uSpotlightCameraWindow.m_iX,
                      m_uVideoContainer.m_iY + m_uSpotlightCameraWindow.m_iY);
    for (const LayoutWindow& w : m_uSmallCameraWindowList)
        if (w.m_hCameraUserId == u)
            DrawCameraCut(uFrame, w, m_uVideoContainer.m_iX + w.m_iX, m_uVideoContainer.m_iY + w.m_iY);
}

void StreamingClient::DrawCursor(float s) {
    if (!m_oCursor || !m_oCursorImage.IsValid() || !m_oComposer.HasFrame() || s <= 0)
        return;
    // The reported position is that of the hot spot; the image's top left corner lies that far
    // above and to the left.
    const int cx = m_oCursor->m_hX - m_oCursor->m_bHotSpotX;
    const int cy = m_oCursor->m_hY - m_oCursor->m_bHotSpotY;
    // The corner decides: a cursor whose corner is outside the shared area is not drawn, even if
    // part of its image would reach in.
    if (cx < m_iSharedX || cx >= m_iSharedX + m_iSharedWidth || cy < m_iSharedY || cy >= m_iSharedY + m_iSharedHeight)
        return;
    // Clipped to the shared area as drawn (DrawDesktop's rectangle).
    const int w2 = int(m_iSharedWidth * s + 0.5f), h2 = int(m_iSharedHeight * s + 0.5f);
    const int iLeft = m_uDesktopContainer.m_iX + (m_uDesktopContainer.m_iWidth - w2) / 2;
    const int iTop = m_uDesktopContainer.m_iY + (m_uDesktopContainer.m_iHeight - h2) / 2;
    const int iw = int(m_oCursorImage.GetWidth() * s + 0.5f), ih = int(m_oCursorImage.GetHeight() * s + 0.5f);
    // At scale 0.5, with the shared area starting at 100 and the corner at 300, the cursor is
    // drawn 100 pixels right of iLeft.
    const int x = iLeft + int((cx - m_iSharedX) * s + 0.5f), y = iTop + int((cy - m_iSharedY) * s + 0.5f);
    m_oComposer.DrawCursorClipped(m_oCursorImage, x, y, iw, ih, iLeft, iTop, w2, h2);
}
