#include "converter/ConverterCore.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "Recording/Player/PlayReader.h"
#include "facade/gui/FacadeGUIServices.h"
#include "gui/GUIHDVideo.h"
#include "gui/GUIMessage.h"
#include "gui/VirtualGUI.h"
#include "media/output/VideoContext.h"
#include "platform/SystemFacts.h"
#include "platform/WindowMessage.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"

std::atomic<intptr_t> g_hProgressWindow {0};

namespace {
const char* RUN = "ConverterCore::Run()";

// The encoder takes widths in whole 8-pixel units: 1366 becomes 1368. Sizes outside the
// frame composer's range are left as they are (refused later) so the rounding cannot overflow.
int RoundUpToEight(int iWidth) {
    if (iWidth <= 0 || iWidth > FrameComposer::MAX_SIDE)
        return iWidth;
    return iWidth % 8 == 0 ? iWidth : (iWidth / 8 + 1) * 8;
}
// 4:2:0 chroma halves the height too: 601 becomes 602.
int RoundUpToEven(int iHeight) {
    if (iHeight <= 0 || iHeight > FrameComposer::MAX_SIDE)
        return iHeight;
    return iHeight % 2 == 0 ? iHeight : iHeight + 1;
}
}  // namespace

void ConverterCore::RoundOutputSize(int& iWidth, int& iHeight) {
    iWidth = RoundUpToEight(iWidth);
    iHeight = RoundUpToEven(iHeight);
}

bool ConverterCore::CheckOutputSize(int iWidth, int iHeight, std::string& sReason) {
    RoundOutputSize(iWidth, iHeight);
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_SCREEN_SIDE || iHeight > MAX_SCREEN_SIDE) {
        sReason = "The width and height must each be between 1 and " + std::to_string(MAX_SCREEN_SIDE) + " pixels";
        return false;
    }
    const std::string sSize = std::to_string(iWidth) + " x " + std::to_string(iHeight);
    // The frame's rows carry their length in bytes, in 16 bits.
    if (iWidth * 4 > 0xFFFF) {
        sReason = sSize + " is too wide a picture: a row may be at most " + std::to_string(0xFFFF / 4) + " pixels";
        return false;
    }
    std::string sEncoderReason;
    if (VideoContext::CheckPictureSize(iWidth, iHeight, sEncoderReason))
        return true;
    // The encoder's limits are counted in 16 x 16 blocks; the user chose pixels, so the
    // reason is said in pixels.
    const int iBlockWidth = (iWidth + 15) / 16, iBlockHeight = (iHeight + 15) / 16;
    if (iWidth < VideoContext::MIN_PICTURE_SIZE || iHeight < VideoContext::MIN_PICTURE_SIZE) {
        sReason = sSize + " is too small a picture for the H.264 encoder: the width and height must each be at least " +
                  std::to_string(VideoContext::MIN_PICTURE_SIZE) + " pixels";
    } else if (std::max(iBlockWidth, iBlockHeight) > VideoContext::MAX_SIDE_MACROBLOCKS) {
        sReason = sSize + " has too long a side for the H.264 encoder: players refuse a video whose width or height " +
                  "is more than " + std::to_string(VideoContext::MAX_SIDE_MACROBLOCKS * 16) + " pixels";
    } else if (int64_t(iBlockWidth) * iBlockHeight > VideoContext::MAX_MACROBLOCKS) {
        static_assert((4096 / 16) * (2304 / 16) == VideoContext::MAX_MACROBLOCKS, "the example is the largest picture");
        sReason = sSize + " is too large a picture for the H.264 encoder: width x height may be at most " +
                  std::to_string(int64_t(VideoContext::MAX_MACROBLOCKS) * 256) +
                  " pixels (4096 x 2304, for example), each side counted up to a multiple of 16";
    } else {
        sReason = sEncoderReason;
    }
    return false;
}

ConverterCore::ConverterCore(int iWidth, int iHeight, const std::string& sInputPath)
    : m_sInputPath(sInputPath),
      m_iTargetWidth(RoundUpToEight(iWidth)),
      m_iTargetHeight(RoundUpToEven(iHeight)),
      m_oPlayReader(std::make_unique<PlayReader>()),
      m_oRowBands(RowBands::HelpersFor(sysconf(_SC_NPROCESSORS_ONLN))),
      m_oCanvas(m_iTargetWidth, m_iTargetHeight),
      m_oBlocks(*m_oPlayReader, m_uAccount, m_bStop),
      m_oScreen(m_oCanvas, m_uAccount, this, *this, m_bStop),
      m_oCamerasAndChat(m_oCanvas, m_uAccount, &m_bStop),
      m_oVoice(m_uAccount),
      m_oOutput(m_uAccount) {
    g_bRecordPlay = true;
    g_bRecordConverter = true;
    m_bStop = true;

    m_oVoice.Setup();
    m_oCamerasAndChat.Setup();
    m_oScreen.SetRowBands(&m_oRowBands);
    m_oScreen.SetPulse([this] { PulseProgress(); });
    m_oBlocks.SetPulse([this] { PulseProgress(); });
    m_oBlocks.SetIndexPulse([this](int64_t lLooked, int64_t lFileSize) { IndexProgress(lLooked, lFileSize); });
    m_oCamerasAndChat.SetPulse([this] { PulseProgress(); });
    m_oOutput.SetRowBands(&m_oRowBands);
}

ConverterCore::~ConverterCore() {
    // The owner deletes the core only after its thread ended; a core still running here is
    // stopped first so nothing it owns goes away under it.
    if (IsRunning())
        Stop();
    Join();
    if (VirtualGUI::m_oVirtualGUISingleton && VirtualGUI::m_oVirtualGUISingleton->GetFrontEnd() == this)
        VirtualGUI::m_oVirtualGUISingleton->RegisterFrontEnd(nullptr);
}

std::atomic<int> ConverterCore::s_iRunningCores {0};

bool ConverterCore::ReleaseProcessResources() {
    if (s_iRunningCores.load() > 0) {
        LOG_WRITE("ConverterCore::ReleaseProcessResources", 2, "a conversion thread still runs: nothing released");
        return false;
    }
    if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton) {
        pGUI->Shutdown();
        delete pGUI;
    }
    ChatTextRenderer::ReleaseFontConfiguration();
    return true;
}

void ConverterCore::OnGUIMessage(int iMessageId, intptr_t iValue, char* pData) {
    // The conversion acts on no GUI message; what they carry was allocated for us, in the
    // value, the data or neither, by message id.
    ReleaseGUIMessagePayload(iMessageId, iValue, pData);
}

bool ConverterCore::Start() {
    LOG_WRITE("ConverterCore::Start()", 0, "enter");
    m_bStop = false;
    m_eFailure = ConversionFailure::NONE;
    m_bStoppedBeforeConverting = false;
    ++s_iRunningCores;
    bool bStarted = StartThreadAndWait();
    if (!bStarted)
        --s_iRunningCores;
    LOG_WRITE("ConverterCore::Start()", 0, "leave");
    return bStarted;
}

void ConverterCore::Stop(int64_t iWaitMs) {
    LOG_WRITE("ConverterCore::Stop()", 0, "enter");
    if (!IsRunning()) {
        LOG_WRITE("ConverterCore::Stop()", 0, "leave");
        return;
    }
    m_bStop = true;
    // The core clears the flag when its stages are closed and ends right after; the caller
    // may delete a core whose thread has ended. The wait is bounded: a core stuck in a system
    // call (a file on a hung network share) must not freeze the caller.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iWaitMs);
    while (IsRunning() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (IsRunning())
        LOG_WRITE("ConverterCore::Stop()", 2, "the conversion has not answered within %lld ms",
                  static_cast<long long>(iWaitMs));
    LOG_WRITE("ConverterCore::Stop()", 0, "leave");
}

void ConverterCore::RequestStop() {
    if (IsRunning())
        m_bStop = true;
}

void ConverterCore::Silence() {
    std::lock_guard<std::mutex> lock(m_uPostLock);
    m_bSilenced = true;
}

bool ConverterCore::Abandon() {
    Silence();
    RequestStop();
    return m_oOutput.Abandon();
}

// ---- The road -------------------------------------------------------------------------

void ConverterCore::AttachToGUILayer() {
    const auto tStart = std::chrono::steady_clock::now();
    const bool bFirst = !VirtualGUI::m_oVirtualGUISingleton;
    if (bFirst) {
        // The facade and screen sharing build their part of the GUI layer.
        FacadeGUIServices::Install();
        SharingGUIServices::Install();
        // Building the layer installs the crash handler, which puts its signal stack on the
        // calling thread. This thread ends with the conversion: it takes its own stack back
        // (a thread's exit releases the stack it was given), and the dialog's thread takes
        // the handler's (CMorvexDlg).
        stack_t uOwnStack {};
        const bool bOwnStack = sigaltstack(nullptr, &uOwnStack) == 0;
        try {
            VirtualGUI::m_oVirtualGUISingleton = new VirtualGUI();
        } catch (const std::exception& e) {
            // On this thread an escaping exception would end the process: the conversion goes
            // on without the layer's layouts (the frame composer keeps the layout it has).
            LOG_WRITE(RUN, 3, "the GUI layer cannot be built: %s", e.what());
        } catch (...) {
            LOG_WRITE(RUN, 3, "the GUI layer cannot be built");
        }
        if (bOwnStack)
            sigaltstack(&uOwnStack, nullptr);
        if (!VirtualGUI::m_oVirtualGUISingleton)
            return;
    }
    VirtualGUI::m_oVirtualGUISingleton->RegisterFrontEnd(this);
    if (GUIHDVideo* pLayout = VirtualGUI::m_oVirtualGUISingleton->m_oGUIHDVideo)
        pLayout->m_bUseSystemDesktopResolution = false;
    if (bFirst)
        LOG_WRITE(RUN, 0, "the GUI layer was built in %lld ms",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - tStart)
                                             .count()));
}

void ConverterCore::Run() {
    pthread_setname_np(pthread_self(), "ql-replay");
    m_uAccount = ConversionAccount();
    // The first pulse comes a pulse after Start, not after the core was made; nothing of an
    // earlier run's progress counts.
    m_tLastPost = std::chrono::steady_clock::now();
    m_iPostedPercent = -1;
    m_iReplayPercent = 0;
    m_iLookPercent = 0;
    // Building the GUI layer (the first time: the client interface, its settings and system
    // facts) takes tens of milliseconds, far more on a loaded machine: it is done here, on the
    // core's thread, so the dialog answers at once after "Start". One core runs at a time.
    AttachToGUILayer();
    ConversionFailure eFailure = SetUpStages();
    if (eFailure == ConversionFailure::NONE)
        OnStagesSetUp();
    const int64_t n = eFailure == ConversionFailure::NONE ? ReplayLoop(eFailure) : 0;
    if (eFailure == ConversionFailure::NONE && !m_bStop.load() && m_uAccount.iTicks == 0) {
        // Nothing replayed is nothing converted: no picture (not even the fallback one) goes
        // over an earlier video. Blocks with data but not one timer packet in them hold nothing
        // to convert; blocks that could not be loaded (the file went away, shrank or failed to
        // read after the start) are a read error.
        if (m_oBlocks.GetTickCount() == 0) {
            LOG_WRITE(RUN, 3, "the recording holds no timer packet");
            eFailure = ConversionFailure::BAD_RECORDING;
        } else {
            const bool bReadError = m_uAccount.uBreak.eWhy == RecordingBreak::READ_ERROR ||
                                    m_uAccount.uGap.eWhy == RecordingBreak::READ_ERROR;
            LOG_WRITE(RUN, 3, "no tick was replayed (%lld blocks failed to load%s): nothing was converted",
                      static_cast<long long>(m_uAccount.iBlocksFailed), bReadError ? ", the file could not be read" : "");
            eFailure = bReadError ? ConversionFailure::UNREADABLE_INPUT : ConversionFailure::BAD_RECORDING;
        }
    } else if (eFailure == ConversionFailure::NONE && !m_bStop.load() && m_uAccount.NothingDecoded()) {
        // Content of which nothing decoded is no more converted than no content: its blank
        // picture and silence do not go over an earlier video either (as after a Stop before
        // anything was converted). A recording without content keeps its one-picture video.
        const ConversionAccount& a = m_uAccount;
        LOG_WRITE(RUN, 3,
                  "nothing of the recording decoded (tiles %lld, screen-video frames %lld, camera frames %lld, "
                  "voice packets %lld): nothing was converted",
                  static_cast<long long>(a.iTilesFailed),
                  static_cast<long long>(a.iScreenVideoFrames + a.iScreenVideoFailures),
                  static_cast<long long>(a.iWebcamPackets - a.iWebcamPacketsNotShown),
                  static_cast<long long>(a.iVoicePackets));
        eFailure = ConversionFailure::BAD_RECORDING;
    }
    CloseStages(eFailure, n);
    --s_iRunningCores;
}

ConversionFailure ConverterCore::SetUpStages() {
    ConversionFailure e = m_oInput.Setup(m_sInputPath);
    if (e == ConversionFailure::NONE)
        e = m_oBlocks.Setup(m_oInput.GetRecordingPath());
    if (e == ConversionFailure::NONE && !SetupBuffer()) {
        LOG_WRITE(RUN, 3, "SetupBuffer() failed.");
        e = ConversionFailure::OUTPUT_SIZE_REFUSED;
    }
    size_t iCameraMemory = 0;
    if (e == ConversionFailure::NONE) {
        const int iEncoders = ChooseEncoderCount(iCameraMemory);
        m_uAccount.iMemoryEstimate =
            static_cast<int64_t>(OutputStage::ConversionMemory(m_iTargetWidth, m_iTargetHeight, iEncoders));
        e = m_oOutput.Setup(m_iTargetWidth, m_iTargetHeight, GetOutputPath(), iEncoders);
    }
    if (e == ConversionFailure::NONE)
        e = m_oOutput.Open();
    if (e == ConversionFailure::NONE) {
        m_oCamerasAndChat.SetCameraMemory(iCameraMemory);
        m_oCamerasAndChat.Open();
    }
    return e;
}

int64_t ConverterCore::ReplayLoop(ConversionFailure& eFailure) {
    m_oCanvas.m_bFrameChanged = false;
    int64_t iLastKeyFrameTick = 0;
    int64_t n = 0;
    m_iPostedPercent = -1;
    m_iReplayPercent = 0;
    m_tLastPost = std::chrono::steady_clock::now();
    while (true) {
        // Looked at before a tick as well as after it: a "Stop" that came while the stages were
        // set up ends the replay before its first tick, which nothing else would (a first block
        // already loaded is replayed whatever the flag says).
        if (m_bStop.load())
            break;
        const BlockScheduler::Tick uTick = m_oBlocks.Next(n);
        if (uTick.eStatus == BlockScheduler::TickStatus::END)
            break;
        // The tick count comes from the file: ticks that hold nothing are passed over at once
        // (a block that cannot be loaded).
        const int64_t iNext = std::max(uTick.iNext, n + 1);
        if (uTick.eStatus == BlockScheduler::TickStatus::PLAY) {
            if (uTick.pBeginning && m_oBlocks.ApplyBlockState(uTick.pBeginning))
                UpdateDisplayFormat();
            // The next tick's slot, when it is at hand already: its screen video decodes
            // while this tick is drawn and encoded.
            const PlayTimePacket* pNextSlot = m_bStop.load() ? nullptr : m_oBlocks.PeekSlot(n, iNext);
            // A block found to hold more ticks than its header said makes the count grow: the
            // percentage never goes back, and stays below 100 until the video is finished.
            m_iReplayPercent = std::max(m_iReplayPercent, ReplayPercent(n));
            if (uTick.bHasSlot && !ReplayTick(n, uTick.pSlot, pNextSlot, iLastKeyFrameTick)) {
                // An encoder failed: the video lacks its picture, and the run saves nothing.
                ++m_uAccount.iTicks;
                n = iNext;
                eFailure = m_oOutput.GetFailure();
                break;
            }
            if (m_oScreen.GetFailure() != ConversionFailure::NONE) {
                eFailure = m_oScreen.GetFailure();
                break;
            }
            ++m_uAccount.iTicks;
            // One message per percent (the dialog's queue holds no more than a hundred), and the
            // same again when the ticks of one percent take longer than a pulse.
            const int iPercent = std::max(m_iPostedPercent, ReplayPercent(n));
            if (iPercent != m_iPostedPercent)
                PostProgress(iPercent);
            else
                PulseProgress();
        }
        if (m_bStop.load())
            break;
        n = iNext;
    }
    return std::min(n, m_oBlocks.GetTickCount());
}

int ConverterCore::ReplayPercent(int64_t n) const {
    const int64_t iTotal = m_oBlocks.GetTickCount();
    const int64_t iTicks = iTotal > 0 ? n * (100 - m_iLookPercent) / iTotal : 0;
    return static_cast<int>(std::min<int64_t>(m_iLookPercent + iTicks, 99));
}

void ConverterCore::IndexProgress(int64_t lLookedThrough, int64_t lFileSize) {
    if (lFileSize > 0)
        m_iLookPercent =
            std::max(m_iLookPercent, static_cast<int>(std::min<int64_t>(lLookedThrough * 100 / lFileSize, 99)));
    if (m_iLookPercent > std::max(m_iPostedPercent, 0))
        PostProgress(m_iLookPercent);
    else
        PulseProgress();
}

bool ConverterCore::ReplayTick(int64_t n, PlayTimePacket* pSlot, const PlayTimePacket* pNextSlot,
                               int64_t& iLastKeyFrameTick) {
    ++m_uAccount.iTimerPackets;
    // The ticks to come, as far as the screen video runs ahead: into the next block too when it
    // is loaded, so the worker does not stop at every block end (where the next block opens with
    // its key frame, the slowest to decode).
    std::vector<const PlayTimePacket*> vAhead;
    for (int64_t k = 1; !m_bStop.load() && k <= static_cast<int64_t>(m_oScreen.ScreenVideoTicksAhead()); ++k) {
        const PlayTimePacket* pAhead = m_oBlocks.PeekSlotAcrossBlocks(n, n + k);
        if (!pAhead)
            break;
        vAhead.push_back(pAhead);
    }
    // A frame laid out anew at the block's beginning shows nothing of the recording yet: what
    // this tick's packets draw is told apart from it.
    const bool bLaidOut = m_oCanvas.m_bFrameChanged;
    m_oCanvas.m_bFrameChanged = false;
    const int64_t iVoiceBefore = m_uAccount.iVoicePacketsDecoded;
    const int64_t iDamagedBefore = m_uAccount.iPicturesDamaged;
    if (pSlot) {
        // The worker goes on to the ticks after this one while this tick's pictures are drawn,
        // when this tick's ran ahead whole; else they start once they are drawn.
        m_oScreen.RunScreenVideoAhead(vAhead, pSlot);
        m_oScreen.ApplySlot(pSlot);
    }
    m_oScreen.RunScreenVideoAhead(vAhead);
    if (pSlot) {
        // The screen video's decoder takes its share of the decoders' memory first.
        m_oCamerasAndChat.SetMemoryBeside(m_oScreen.ScreenVideoMemory());
        m_oCamerasAndChat.ApplySlot(pSlot);
        // The next tick's cameras decode while this tick is mixed, drawn and handed over.
        m_oCamerasAndChat.RunAhead(pNextSlot);
        m_oVoice.DecodeTick(pSlot, m_aTickSamples);
        // The voice of the ticks to come decodes while this tick is drawn and handed over; they
        // are those of this block the replay reaches one after the other.
        for (int64_t k = 1; pNextSlot && k <= static_cast<int64_t>(VoiceTrack::TICKS_AHEAD); ++k)
            if (!m_oVoice.RunAhead(m_oBlocks.PeekSlot(n, n + k)))
                break;
    }
    if (m_uAccount.iFirstDamagedTick < 0 && m_uAccount.iPicturesDamaged > iDamagedBefore)
        m_uAccount.iFirstDamagedTick = n;
    // Read once the tick's drawing is over: a Stop that came before may have left some of it
    // undone, and such a picture is no converted content of its own (CloseStages).
    const bool bCutShort = m_bStop.load();
    const bool bDrawn = m_oCanvas.m_bFrameChanged;
    if (bDrawn && !bCutShort)
        ++m_uAccount.iPicturesCompleted;
    if (m_uAccount.iVoicePacketsDecoded > iVoiceBefore && !bCutShort)
        ++m_uAccount.iVoiceTicksCompleted;
    OutputStage::Picture uPicture;
    const bool bPicture = bDrawn || bLaidOut;
    if (bPicture) {
        m_oCanvas.m_bFrameChanged = false;
        m_oScreen.DrawCursor(m_oScreen.DesktopScale());
        uPicture.bKeyFrame = iLastKeyFrameTick == 0 || iLastKeyFrameTick + KEY_FRAME_DISTANCE < n;
        if (uPicture.bKeyFrame)
            iLastKeyFrameTick = n;
        // Only the rows drawn since the last picture are handed over.
        uPicture.pFrame = m_oCanvas.GetPixels().data();
        uPicture.iTick = n;
        m_oCanvas.TakeChangedRows(uPicture.iFirstRow, uPicture.iEndRow);
    }
    return m_oOutput.SubmitTick(pSlot ? m_aTickSamples : nullptr, bPicture ? &uPicture : nullptr);
}

int ConverterCore::ChooseEncoderCount(size_t& iCameraMemory) const {
    // The estimates are logged whatever the count came from: a conversion that ran short of
    // memory shows what was reckoned for it.
    const long long iEachMB = static_cast<long long>(OutputStage::EncoderMemory(m_iTargetWidth, m_iTargetHeight) >> 20);
    auto PeakMB = [this](int n) {
        return static_cast<long long>(OutputStage::ConversionMemory(m_iTargetWidth, m_iTargetHeight, n) >> 20);
    };
    // Read once: the count, the cameras' share and the logged budget come from the same figure.
    const int64_t iAvailable = SystemFacts::GetAvailableMemory();
    // What the budget leaves beside the estimate goes to the cameras' decoders, which the
    // estimate does not reckon.
    auto LeftMB = [&](int n) {
        iCameraMemory = OutputStage::MemoryLeftBeside(m_iTargetWidth, m_iTargetHeight, n, iAvailable);
        return static_cast<long long>(iCameraMemory >> 20);
    };
    if (m_iEncoders > 0) {
        const long long iLeftMB = LeftMB(m_iEncoders);
        LOG_WRITE(RUN, 0,
                  "encoder instances: %d, as the caller set (encoder memory estimate %lld MB each at %d x %d, "
                  "conversion peak estimate %lld MB; camera decoders within %lld MB)",
                  m_iEncoders, iEachMB, m_iTargetWidth, m_iTargetHeight, PeakMB(m_iEncoders), iLeftMB);
        return m_iEncoders;
    }
    const int iConfigured = ConfiguredEncoderCount();
    const long iProcessors = sysconf(_SC_NPROCESSORS_ONLN);
    const int n = OutputStage::EncoderCount(iConfigured, m_iTargetWidth, m_iTargetHeight, iProcessors, iAvailable);
    const long long iLeftMB = LeftMB(n);
    if (iConfigured > 0) {
        LOG_WRITE(RUN, 0,
                  "encoder instances: %d (%s %d, %ld processors online; encoder memory estimate %lld MB each at "
                  "%d x %d, conversion peak estimate %lld MB; camera decoders within %lld MB)",
                  n, ENCODERS_KEY_OPEN, iConfigured, iProcessors, iEachMB, m_iTargetWidth, m_iTargetHeight, PeakMB(n),
                  iLeftMB);
    } else {
        LOG_WRITE(RUN, 0,
                  "encoder instances: %d (%ld processors online; encoder memory budget %zu MB of %lld MB available, "
                  "encoder memory estimate %lld MB each at %d x %d, conversion peak estimate %lld MB; camera "
                  "decoders within the %lld MB it leaves)",
                  n, iProcessors, OutputStage::EncoderMemoryBudget(iAvailable) >> 20,
                  static_cast<long long>(iAvailable >> 20), iEachMB, m_iTargetWidth, m_iTargetHeight, PeakMB(n),
                  iLeftMB);
    }
    return n;
}

int ConverterCore::ConfiguredEncoderCount() {
    // Optional: absent or 0 means one encoder instance per processor.
    std::string sValue;
    MyConfigure* pConfigure = MyConfigure::GetInstance();
    if (!pConfigure || !pConfigure->ReadConfigure(ENCODERS_KEY_OPEN, ENCODERS_KEY_CLOSE, sValue) || sValue.empty())
        return 0;
    char* pEnd = nullptr;
    const long iValue = std::strtol(sValue.c_str(), &pEnd, 10);
    if (pEnd == sValue.c_str() || *pEnd != '\0' || iValue < 0) {
        LOG_WRITE(RUN, 2, "%s holds %s, not a count of encoders: one per processor", ENCODERS_KEY_OPEN,
                  sValue.c_str());
        return 0;
    }
    return static_cast<int>(std::min<long>(iValue, OutputStage::MAX_ENCODERS));
}

void ConverterCore::CloseStages(ConversionFailure eFailure, int64_t n) {
    // The one way out, whatever stage failed: the output first (its trailer makes the MP4
    // playable; a refused conversion publishes nothing), then the video client, the voice, the reader,
    // the screen, the temporary recording.
    // A stop before the first picture drawn whole, or voice played, leaves nothing of the
    // recording: closing would publish a picture cut short by the Stop (or the fallback one over
    // ticks that drew nothing) under the output's name, in place of a video the user may have said to replace
    // only for a real conversion. It is discarded, as a refused conversion is. The flag is read
    // once: a later "Stop" must not change the verdict between the file and the account.
    // Content held of which nothing decoded is nothing converted either.
    const bool bStopAsked = m_bStop.load();
    const bool bNothingConverted =
        eFailure == ConversionFailure::NONE && bStopAsked &&
        ((m_uAccount.iPicturesCompleted == 0 && m_uAccount.iVoiceTicksCompleted == 0) || m_uAccount.NothingDecoded());
    bool bFinished = false;
    if (bNothingConverted)
        m_oOutput.Discard("the conversion was stopped before anything was converted");
    else if (eFailure == ConversionFailure::NONE)
        bFinished = m_oOutput.Close(m_oCanvas.m_uOutputFrame.m_pBits);
    else if (eFailure == ConversionFailure::ENCODING_FAILED)
        m_oOutput.Discard("the encoder failed");
    else
        m_oOutput.Discard("the conversion was refused");
    // Camera decodes and a screen-video frame that Stop left under way end on their workers,
    // joined below: the video is written first.
    if (bFinished)
        LOG_WRITE(RUN, 0, "%s is written and closed", GetOutputPath().c_str());
    if (eFailure == ConversionFailure::NONE)
        eFailure = m_oOutput.GetFailure();
    if (eFailure == ConversionFailure::NONE && !bFinished && !bNothingConverted)
        eFailure = ConversionFailure::CLOSING_FAILED;
    m_oCamerasAndChat.Close();
    m_oVoice.Close();
    m_oBlocks.Close();
    m_oScreen.Close();
    m_oInput.Close();

    const int64_t iTotal = m_oBlocks.GetTickCount();
    const bool bStopped = eFailure == ConversionFailure::NONE && bStopAsked && (n < iTotal || bNothingConverted);
    if (eFailure != ConversionFailure::NONE) {
        m_eFailure = eFailure;
        PostFailure(eFailure);
    }
    m_bStoppedBeforeConverting = eFailure == ConversionFailure::NONE && bNothingConverted;
    // Damage a codec reported is said beside the outcome; a gap or a break makes it incomplete.
    const std::string sBreak = BreakText(m_uAccount);
    const std::string sDamage = DamageText(m_uAccount);
    const bool bLeftOut =
        m_uAccount.uGap.eWhy != RecordingBreak::NONE || m_uAccount.uBreak.eWhy != RecordingBreak::NONE;
    const std::string sFailureNote = FailureNote(m_uAccount, true);
    const std::string sOutcome = eFailure != ConversionFailure::NONE
                                     ? ConversionFailureText(eFailure) + (sFailureNote.empty() ? "" : ": " + sFailureNote)
                                 : bNothingConverted ? "stopped before anything was converted, nothing saved"
                                 : bStopped          ? (sDamage.empty() ? "stopped" : "stopped (" + sDamage + ")")
                                 : bLeftOut          ? "incomplete: " + sBreak
                                 : !sDamage.empty()  ? "finished (" + sDamage + ")"
                                                     : "finished";
    LogAccount(sOutcome.c_str());
    m_bStop = false;  // answers Stop
    // 100 only for a finished, closed file; anything else ends below it.
    const bool bComplete = eFailure == ConversionFailure::NONE && !bStopped;
    const int iReached = bNothingConverted ? 0 : std::max(m_iPostedPercent, ReplayPercent(n));
    PostProgress(bComplete ? 100 : iReached);
}

std::string ConverterCore::TimeText(int64_t iMilliseconds) {
    // Rounded down: the time names a moment the video reaches, as a player's clock would.
    const long long iSeconds = static_cast<long long>(std::max<int64_t>(iMilliseconds, 0) / 1000);
    char sText[48];
    if (iSeconds >= 3600)
        std::snprintf(sText, sizeof sText, "%lld:%02lld:%02lld", iSeconds / 3600, iSeconds / 60 % 60, iSeconds % 60);
    else
        std::snprintf(sText, sizeof sText, "%lld:%02lld", iSeconds / 60, iSeconds % 60);
    return sText;
}

std::string ConverterCore::CountText(int64_t iCount, const char* sNoun, const char* sPlural) {
    return std::to_string(iCount) + " " + (iCount == 1 ? std::string(sNoun) : sPlural ? std::string(sPlural)
                                                                                    : std::string(sNoun) + "s");
}

namespace {
// A length of ticks as seconds to the tenth ("2.3 s").
std::string TicksText(int64_t iTicks) {
    const long long iTenths = static_cast<long long>(std::max<int64_t>(iTicks, 0) * 10 / ConverterCore::TICKS_PER_SECOND);
    return std::to_string(iTenths / 10) + "." + std::to_string(iTenths % 10) + " s";
}
int64_t TickMilliseconds(int64_t iTick) {
    return std::max<int64_t>(iTick, 0) * 1000 / ConverterCore::TICKS_PER_SECOND;
}
// The first block replayed whose lists and snapshot were left out (the layout before it stayed
// over its ticks), and how many more; empty when none was.
std::string LayoutNote(const ConversionAccount& a) {
    if (a.iBlockStatesLeftOut <= 0)
        return std::string();
    std::string sNote = "the layout at " + ConverterCore::TimeText(TickMilliseconds(a.iFirstStateLeftOutTick)) +
                        " left as it was: " + RecordingBreakText(RecordingBreak::BLOCK_DAMAGED);
    if (a.iBlockStatesLeftOut > 1)
        sNote += " (and " + ConverterCore::CountText(a.iBlockStatesLeftOut - 1, "more block") + ")";
    return sNote;
}
std::string PicturesNote(const ConversionAccount& a) {
    if (a.iPicturesDamaged <= 0)
        return std::string();
    return "pictures damaged from " + ConverterCore::TimeText(TickMilliseconds(a.iFirstDamagedTick));
}
}  // namespace

std::vector<std::string> ConverterCore::AccountNotes(const ConversionAccount& a, bool bDetailed) {
    std::vector<std::string> vNotes;
    // Where, in the log: the tick, the block, the first byte that could not be read and what was
    // left out from there.
    auto Where = [&](const ContentLeftOut& u) {
        if (!bDetailed)
            return std::string();
        std::string sWhere = " (tick " + std::to_string(u.iTick) + ", block " + std::to_string(u.iBlock);
        if (u.lOffset >= 0)
            sWhere += ", from byte " + std::to_string(u.lOffset);
        if (u.lBytesLeftOut >= 0)
            sWhere += ", " + CountText(u.lBytesLeftOut, "byte") + " left out";
        return sWhere + ")";
    };
    if (a.uGap.eWhy != RecordingBreak::NONE) {
        // How long the gap is: the timer packets counted in what was left out, when they could be.
        const std::string sHowMuch = a.uGap.iTicksLeftOut >= 0 ? TicksText(a.uGap.iTicksLeftOut)
                                                               : std::string("content of unknown length");
        std::string sNote = sHowMuch + " left out at " + TimeText(TickMilliseconds(a.uGap.iTick)) + Where(a.uGap) +
                            ": " + RecordingBreakText(a.uGap.eWhy);
        if (a.iGaps > 1)
            sNote += " (and " + CountText(a.iGaps - 1, "more gap", "more gaps") + ")";
        vNotes.push_back(sNote);
    }
    if (a.uBreak.eWhy != RecordingBreak::NONE) {
        std::string sNote = "the recording breaks off at " + TimeText(TickMilliseconds(a.uBreak.iTick)) +
                            Where(a.uBreak) + ": " + RecordingBreakText(a.uBreak.eWhy);
        if (bDetailed && a.uBreak.eWhy == RecordingBreak::DATA_LEFT_UNREAD)
            sNote += "; " + CountText(a.iTimerPacketsLeftUnread, "timer packet") + " of block " +
                     std::to_string(a.uBreak.iBlock) +
                     (a.iBlocksLeftUnread == 1  ? " and the block after it"
                      : a.iBlocksLeftUnread > 1 ? " and the " + std::to_string(a.iBlocksLeftUnread) + " blocks after it"
                                                : std::string()) +
                     (a.iTimerPacketsLeftUnread == 1 && a.iBlocksLeftUnread == 0 ? " was" : " were") + " not replayed";
        vNotes.push_back(sNote);
    }
    if (const std::string sLayout = LayoutNote(a); !sLayout.empty())
        vNotes.push_back(bDetailed ? sLayout + " (tick " + std::to_string(a.iFirstStateLeftOutTick) + "; " +
                                         CountText(a.iBlocksDamaged, "block") + " with a damaged length)"
                                   : sLayout);
    if (const std::string sPictures = PicturesNote(a); !sPictures.empty())
        vNotes.push_back(bDetailed ? sPictures + " (tick " + std::to_string(a.iFirstDamagedTick) + ", " +
                                         CountText(a.iPicturesDamaged, "damaged picture") + ")"
                                   : sPictures);
    return vNotes;
}

std::string ConverterCore::BreakText(const ConversionAccount& a) {
    std::string sText;
    for (const std::string& sNote : AccountNotes(a, true))
        sText += (sText.empty() ? "" : "; ") + sNote;
    return sText;
}

std::string ConverterCore::DamageText(const ConversionAccount& a) {
    const std::string sLayout = LayoutNote(a), sPictures = PicturesNote(a);
    return sLayout + (sLayout.empty() || sPictures.empty() ? "" : "; ") + sPictures;
}

std::string ConverterCore::FailureNote(const ConversionAccount& a, bool bDetailed) {
    if (a.iEncoderFailedTick < 0)
        return std::string();
    return "the encoder failed at " + TimeText(TickMilliseconds(a.iEncoderFailedTick)) +
           (bDetailed ? " (tick " + std::to_string(a.iEncoderFailedTick) + ")" : std::string());
}

void ConverterCore::PulseProgress() {
    if (std::chrono::steady_clock::now() - m_tLastPost >= std::chrono::milliseconds(PROGRESS_PULSE_MS))
        PostProgress(m_iPostedPercent >= 0 ? m_iPostedPercent : m_iReplayPercent);
}

void ConverterCore::PostProgress(int iPercent) {
    m_iPostedPercent = iPercent;
    m_tLastPost = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_uPostLock);
    if (intptr_t hWindow = g_hProgressWindow.load(); hWindow && !m_bSilenced)
        WindowMessage::PostMessage(hWindow, WM_CONVERSION_PROGRESS, static_cast<uintptr_t>(iPercent), 0);
}

void ConverterCore::PostFailure(ConversionFailure eFailure) {
    std::lock_guard<std::mutex> lock(m_uPostLock);
    if (intptr_t hWindow = g_hProgressWindow.load(); hWindow && !m_bSilenced)
        WindowMessage::PostMessage(hWindow, WM_CONVERSION_FAILED, static_cast<uintptr_t>(eFailure), 0);
}

void ConverterCore::LogAccount(const char* sOutcome) {
    const ConversionAccount& a = m_uAccount;
    LOG_WRITE(RUN, 0,
              "conversion of %s: %s. ticks replayed %lld of %lld, timer packets %lld, voice "
              "packets %lld (ticks concealed %lld), screen deltas %lld (screen buffers made %lld in %lld allocations, "
              "%lld MB filled; layouts %lld, frame clears %lld), tiles drawn %lld failed %lld, drawing items unseen "
              "%lld, screen-video frames %lld failed %lld, webcam packets %lld dropped %lld (%lld of cameras without a "
              "window), camera frames drawn %lld (%lld passed over for a later one of their tick; decoders at most "
              "%lld), chat packets %lld, pictures damaged %lld, blocks failed %lld, blocks with a damaged length %lld "
              "(their layout left out %lld); written: video frames %lld, audio packets %lld",
              m_sInputPath.c_str(), sOutcome, static_cast<long long>(a.iTicks),
              static_cast<long long>(m_oBlocks.GetTickCount()), static_cast<long long>(a.iTimerPackets),
              static_cast<long long>(a.iVoicePackets), static_cast<long long>(a.iConcealedTicks),
              static_cast<long long>(a.iDeltas), static_cast<long long>(a.iScreenBuffersMade),
              static_cast<long long>(a.iScreenMemoryAllocations), static_cast<long long>(a.iScreenBytesFilled >> 20),
              static_cast<long long>(a.iScreenLayouts), static_cast<long long>(a.iScreenFrameClears),
              static_cast<long long>(a.iTilesDrawn), static_cast<long long>(a.iTilesFailed),
              static_cast<long long>(a.iDrawingItemsUnseen), static_cast<long long>(a.iScreenVideoFrames),
              static_cast<long long>(a.iScreenVideoFailures), static_cast<long long>(a.iWebcamPackets),
              static_cast<long long>(a.iWebcamPacketsDropped), static_cast<long long>(a.iWebcamPacketsNotShown),
              static_cast<long long>(a.iCameraFramesDrawn), static_cast<long long>(a.iCameraFramesPassedOver),
              static_cast<long long>(a.iCameraDecodersMost),
              static_cast<long long>(a.iChatPackets), static_cast<long long>(a.iPicturesDamaged),
              static_cast<long long>(a.iBlocksFailed), static_cast<long long>(a.iBlocksDamaged),
              static_cast<long long>(a.iBlockStatesLeftOut), static_cast<long long>(a.iVideoFrames),
              static_cast<long long>(a.iAudioPackets));
    LOG_WRITE(RUN, 0,
              "cameras of %s: pictures converted %lld, frames that could not be shown (their decoder waited for a "
              "key frame) %lld, decoders of cameras without a window at most %lld (reckoned at most %lld MB; let go "
              "for memory %lld, beyond %zu such decoders %lld), all decoders reckoned at most %lld MB of the %lld MB "
              "left for them, packets of cameras with a window refused for memory %lld, decodes under way left to "
              "their workers at Stop %lld",
              m_sInputPath.c_str(), static_cast<long long>(a.iCameraPicturesConverted),
              static_cast<long long>(a.iCameraFramesNotShowable),
              static_cast<long long>(a.iCameraDecodersWithoutWindowMost),
              static_cast<long long>(a.iCameraHiddenBytesMost >> 20),
              static_cast<long long>(a.iCameraDecodersLetGoForMemory), CameraVideoAhead::MAX_HIDDEN_DECODERS,
              static_cast<long long>(a.iCameraDecodersLetGoForCount),
              static_cast<long long>(a.iCameraDecoderBytesMost >> 20),
              static_cast<long long>(a.iCameraHiddenBytesAllowed >> 20),
              static_cast<long long>(a.iCameraPacketsRefusedForMemory),
              static_cast<long long>(a.iCameraDecodesLeftAtStop));
    LOG_WRITE(RUN, 0,
              "memory of %s: reckoned peak %lld MB (the estimate %lld MB and beside it at most %lld MB of decoders and "
              "their pictures, the screen video's at most %lld MB)",
              m_sInputPath.c_str(), static_cast<long long>((a.iMemoryEstimate + a.iDecoderBytesMost) >> 20),
              static_cast<long long>(a.iMemoryEstimate >> 20), static_cast<long long>(a.iDecoderBytesMost >> 20),
              static_cast<long long>(a.iScreenVideoBytesMost >> 20));
    auto ms = [](int64_t iUs) { return static_cast<long long>(iUs / 1000); };
    LOG_WRITE(RUN, 0,
              "waits of %s in ms: the replay for blocks %lld, screen video %lld, cameras %lld, room for rows %lld, "
              "the writer %lld; the encoders for pictures %lld; the writer for pictures %lld",
              m_sInputPath.c_str(), ms(a.iReplayWaitedForBlockUs), ms(a.iReplayWaitedForScreenVideoUs),
              ms(a.iReplayWaitedForCamerasUs), ms(a.iReplayWaitedForRowsUs), ms(a.iReplayWaitedForWriterUs),
              ms(a.iEncodersWaitedForPicturesUs), ms(a.iWriterWaitedForPicturesUs));
}

// ---- The steps, as the GUI layer, the decoders and the tests reach them -----------------

bool ConverterCore::SetupBuffer() { return m_oCanvas.Setup(); }

void ConverterCore::UpdateDisplayFormat() {
    const int W = m_oCanvas.m_iTargetWidth, H = m_oCanvas.m_iTargetHeight;
    FrameComposer::SetViewerSizes(W, H, W, H);
    ClientBase::m_iViewerScale = 0;
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    GUIHDVideo* pLayout = pGUI ? pGUI->m_oGUIHDVideo : nullptr;
    if (!pLayout)
        return;
    // A refused layout keeps the previous one and its pictures; the chat is drawn again either way.
    if (m_oCanvas.Layout(*pLayout)) {
        m_oCanvas.Clear();
        m_oCanvas.LogLayout("ConverterCore::UpdateDisplayFormat");
    }
    m_oCamerasAndChat.DrawChat(std::string());
}

bool ConverterCore::LoadBlock(int iBlock) { return m_oBlocks.LoadBlock(iBlock); }
void ConverterCore::LoadNextBlock(int iBlock) { m_oBlocks.LoadNextBlock(iBlock); }
void ConverterCore::ScreenUpdate(ScreenUpdateDelta* pDelta) { m_oScreen.ScreenUpdate(pDelta); }
bool ConverterCore::InitScreenBuffer(int iWidth, int iHeight) { return m_oScreen.InitScreenBuffer(iWidth, iHeight); }
void ConverterCore::DecodedImageCallback(uint8_t* sImage, int iWidth, int iHeight) {
    OnScreenVideoFrame(sImage, iWidth, iHeight);
}
void ConverterCore::OnScreenVideoFrame(uint8_t* sImage, int iWidth, int iHeight) {
    m_oScreen.OnScreenVideoFrame(sImage, iWidth, iHeight);
}
void ConverterCore::DrawDesktop() { m_oScreen.DrawDesktop(); }
void ConverterCore::DrawCursor(float fScale) { m_oScreen.DrawCursor(fScale); }
void ConverterCore::DrawCameraFrame(const CameraFrame* pFrame) { m_oCamerasAndChat.DrawCameraFrame(pFrame); }
void ConverterCore::DrawChat(const std::string& sText) { m_oCamerasAndChat.DrawChat(sText); }
void ConverterCore::ProcessVideoPacket(VMediaPacket* pPacket) { m_oCamerasAndChat.ProcessVideoPacket(pPacket); }
