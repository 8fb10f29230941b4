#include "converter/ConverterCore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <speex/speex_resampler.h>

#include "Recording/Player/PlayController.h"
#include "Recording/Player/PlayReader.h"
#include "Recording/Player/PlayReaderCommand.h"
#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/RecordBlock.h"
#include "Recording/Player/RecordedMeetingStateDecoders.h"
#include "Recording/Player/RecordingItem.h"
#include "Recording/Player/ScreenUpdateDelta.h"
#include "facade/FacadeGUIServices.h"
#include "media/CameraFrame.h"
#include "gui/GUIHDVideo.h"
#include "gui/GUIViewer.h"
#include "gui/MeetingPacket.h"
#include "media/VMediaPacket.h"
#include "gui/VirtualGUI.h"
#include "media/CodecInterface.h"
#include "media/CxImage.h"
#include "media/EncodeUtility.h"
#include "media/MyVideoEngine.h"
#include "media/PackageUtility.h"
#include "media/SceenVideoDecoder.h"
#include "media/StreamingPacket.h"
#include "media/VideoClientController.h"
#include "platform/PEResourceReader.h"
#include "platform/PlatformPaths.h"
#include "platform/WindowMessage.h"
#include "sharing/SharingGUIServices.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"
#include "support/Utility.h"

std::atomic<intptr_t> g_hProgressWindow {0};

namespace {
const char* RUN = "ConverterCore::Run()";
const char* LOOP = "PlayController::PlayControllerMain2";

constexpr int MAX_VIDEO_USER = 3072;

int RoundToInt(double v) { return static_cast<int>(v + 0.5); }

// A file descriptor closed on every way out.
class FileHandle {
public:
    explicit FileHandle(int iFd = -1) : m_iFd(iFd) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return m_iFd; }
    bool IsOpen() const { return m_iFd >= 0; }
    bool Close() {
        if (m_iFd < 0)
            return true;
        int r = ::close(m_iFd);
        m_iFd = -1;
        return r == 0;
    }

private:
    int m_iFd;
};

bool ReadFully(int iFd, void* pOut, size_t iLength, size_t& iRead) {
    iRead = 0;
    auto* p = static_cast<uint8_t*>(pOut);
    while (iRead < iLength) {
        ssize_t n = ::read(iFd, p + iRead, iLength - iRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        iRead += static_cast<size_t>(n);
    }
    return true;
}

bool WriteFully(int iFd, const void* pData, size_t iLength) {
    auto* p = static_cast<const uint8_t*>(pData);
    while (iLength > 0) {
        ssize_t n = ::write(iFd, p, iLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        iLength -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadU32LE(int iFd, uint32_t& v, bool& bEof) {
    uint8_t b[4];
    size_t iRead = 0;
    if (!ReadFully(iFd, b, 4, iRead)) {
        bEof = true;
        return false;
    }
    v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
        (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

uint16_t ReadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t ReadU32BE(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
}  // namespace

ConverterCore::ConverterCore(int iWidth, int iHeight, const std::string& sInputPath)
    : m_sInputPath(sInputPath) {
    // The encoder takes widths in whole 8-pixel units: 1366 becomes 1368.
    m_iTargetWidth = iWidth % 8 == 0 ? iWidth : (iWidth / 8 + 1) * 8;
    m_iTargetHeight = iHeight;
    g_bRecordPlay = true;
    g_bRecordConverter = true;
    m_bStop = true;
    m_bTemporaryCopy = false;

    if (!VirtualGUI::m_oVirtualGUISingleton) {
        // The facade and screen sharing build their part of the GUI layer.
        FacadeGUIServices::Install();
        SharingGUIServices::Install();
        VirtualGUI::m_oVirtualGUISingleton = new VirtualGUI();
    }
    VirtualGUI::m_oVirtualGUISingleton->RegisterFrontEnd(this);
    if (GUIHDVideo* pLayout = VirtualGUI::m_oVirtualGUISingleton->m_oGUIHDVideo)
        pLayout->m_bUseSystemDesktopResolution = false;

    m_oPlayReader = std::make_unique<PlayReader>();
    m_uSmallCameraContainer.Clear();
    m_uDesktopContainer.Clear();
    m_uVideoContainer.Clear();
    m_uChatContainer.Clear();
    m_uSpotlightCameraWindow.Clear();
    m_uFurtherWindow.Clear();

    m_oSpeexDecoder.Init(VOICE_FRAME_SIZE, VOICE_SAMPLE_RATE);
    int iError = 0;
    m_pResampler = reinterpret_cast<SpeexResamplerState_*>(
        speex_resampler_init(1, VOICE_SAMPLE_RATE, OUTPUT_SAMPLE_RATE, 10, &iError));
    if (!m_pResampler)
        LOG_WRITE("ConverterCore::ConverterCore", 2, "speex_resampler_init return %d", iError);
    m_oChatRenderer.Init();
}

ConverterCore::~ConverterCore() {
    // The owner deletes the core only after its thread ended; a core still running here is
    // stopped first so nothing it owns goes away under it.
    if (IsRunning())
        Stop();
    Join();
    if (VirtualGUI::m_oVirtualGUISingleton &&
        VirtualGUI::m_oVirtualGUISingleton->GetFrontEnd() == this)
        VirtualGUI::m_oVirtualGUISingleton->RegisterFrontEnd(nullptr);
    if (m_pResampler)
        speex_resampler_destroy(reinterpret_cast<SpeexResamplerState*>(m_pResampler));
}

void ConverterCore::ReleaseProcessResources() {
    if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton) {
        pGUI->Shutdown();
        delete pGUI;
    }
    ChatTextRenderer::ReleaseFontConfiguration();
}

void ConverterCore::OnGUIMessage(int /*iMessageId*/, intptr_t /*iValue*/, char* pData) {
    // The conversion acts on no GUI message; what they carry was allocated for us.
    delete[] pData;
}

bool ConverterCore::Start() {
    LOG_WRITE("ConverterCore::Start()", 0, "enter");
    m_bStop = false;
    m_eFailure = ConversionFailure::NONE;
    bool bStarted = StartThreadAndWait();
    LOG_WRITE("ConverterCore::Start()", 0, "leave");
    return bStarted;
}

void ConverterCore::Stop() {
    LOG_WRITE("ConverterCore::Stop()", 0, "enter");
    if (!IsRunning()) {
        LOG_WRITE("ConverterCore::Stop()", 0, "leave");
        return;
    }
    m_bStop = true;
    // The replay clears the flag when its loop has ended and the file is closed; a core
    // still busy before the replay ends by itself. Either way, at most 60 s.
    for (int i = 0; i < 6000 && IsRunning(); ++i) {
        if (!m_bStop.load() && !m_bReplayRunning.load())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LOG_WRITE("ConverterCore::Stop()", 0, "leave");
}

void ConverterCore::Fail(ConversionFailure eFailure) {
    m_eFailure = eFailure;
    intptr_t hWindow = g_hProgressWindow.load();
    if (hWindow)
        WindowMessage::PostMessage(hWindow, WM_CONVERSION_FAILED, static_cast<uintptr_t>(eFailure), 0);
}

void ConverterCore::PostProgress(int64_t n) {
    intptr_t hWindow = g_hProgressWindow.load();
    if (!hWindow)
        return;
    int64_t iTotal = PlayController::m_iNumberOfTimerPacket;
    int iPercent = iTotal > 0 ? static_cast<int>(n * 100 / iTotal) : 100;
    WindowMessage::PostMessage(hWindow, WM_CONVERSION_PROGRESS, static_cast<uintptr_t>(iPercent), 0);
}

std::string ConverterCore::MakeTemporaryPath() const {
    char sName[64];
    std::snprintf(sName, sizeof(sName), "%ld-%ld.rec", static_cast<long>(std::time(nullptr)),
                  static_cast<long>(getpid()));
    return PlatformPaths::GetTempFolder() + sName;
}

void ConverterCore::Run() {
    const bool bFromExe = m_sInputPath.size() >= 4 &&
                          m_sInputPath.compare(m_sInputPath.size() - 4, 4, ".exe") == 0;
    m_sRecordingPath.clear();
    m_bTemporaryCopy = false;
    m_uAccount = Account();

    bool bReady = PrepareInput();
    if (bReady) {
        g_sRecordingPath = m_sRecordingPath;
        if (!m_oPlayReader->ReadBlockHeader() || PlayController::m_iNumberOfTimerPacket <= 0) {
            LOG_WRITE(RUN, 3, "m_oPlayReader->ReadBlockHeader() fails. m_iNumberOfTimerPacket = %d",
                      static_cast<int>(PlayController::m_iNumberOfTimerPacket));
            Fail(ConversionFailure::BAD_RECORDING);
            bReady = false;
        }
    }
    if (bReady && !m_oPlayReader->Start()) {
        LOG_WRITE(RUN, 3, "the reader thread cannot start");
        Fail(ConversionFailure::BAD_RECORDING);
        bReady = false;
    }
    if (bReady && !SetupBuffer()) {
        LOG_WRITE(RUN, 3, "SetupBuffer() failed.");
        Fail(ConversionFailure::OUTPUT_SIZE_REFUSED);
        bReady = false;
    }
    if (bReady && !SetupEncoders())
        bReady = false;
    if (bReady)
        ReplayLoop();
    else
        FinishConversion();

    // A temporary recording is removed whatever happened after it was made.
    if (bFromExe && m_bTemporaryCopy && !m_sRecordingPath.empty())
        std::remove(m_sRecordingPath.c_str());
}

void ConverterCore::FinishConversion() {
    // Ends a conversion that never reached its replay: the reader is stopped, the stop
    // handshake is answered and the dialog hears the end.
    if (m_oPlayReader)
        m_oPlayReader->Stop();
    m_oPackageUtility.reset();
    m_oEncodeUtility.reset();
    LogAccount(ConversionFailureText(m_eFailure.load()));
    m_bStop = false;
    PostProgress(PlayController::m_iNumberOfTimerPacket > 0 ? PlayController::m_iNumberOfTimerPacket : 0);
}

bool ConverterCore::PrepareInput() {
    const size_t n = m_sInputPath.size();
    if (n >= 4 && m_sInputPath.compare(n - 4, 4, ".rec") == 0) {
        m_sRecordingPath = m_sInputPath;
        return true;
    }
    if (n >= 4 && m_sInputPath.compare(n - 4, 4, ".exe") == 0)
        return PrepareEmbeddedRecording();
    Fail(ConversionFailure::UNKNOWN_EXTENSION);
    return false;
}

bool ConverterCore::PrepareEmbeddedRecording() {
    FileHandle input(::open(m_sInputPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!input.IsOpen() || fstat(input.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_WRITE(RUN, 3, "can't open %s", m_sInputPath.c_str());
        Fail(ConversionFailure::UNREADABLE_INPUT);
        return false;
    }
    const size_t iSearch = std::min(static_cast<size_t>(st.st_size), EXE_SEARCH_LIMIT);
    std::vector<uint8_t> sHead(iSearch);
    size_t iRead = 0;
    ReadFully(input.Get(), sHead.data(), iSearch, iRead);
    sHead.resize(iRead);
    const int iBoundaryLength = static_cast<int>(std::strlen(SELF_PLAYING_BOUNDARY));
    int iPos1 = Utility::FindPattern(SELF_PLAYING_BOUNDARY, iBoundaryLength, sHead.data(),
                                     static_cast<int>(sHead.size()));
    LOG_WRITE(RUN, 0, "iPos1 = %d", iPos1);
    if (iPos1 < 0) {
        input.Close();
        return CopyResourceRecording();
    }
    const size_t iAfterFirst = static_cast<size_t>(iPos1) + iBoundaryLength;
    int iPos2 = Utility::FindPattern(SELF_PLAYING_BOUNDARY, iBoundaryLength,
                                     sHead.data() + iAfterFirst,
                                     static_cast<int>(sHead.size() - iAfterFirst));
    LOG_WRITE(RUN, 0, "iPos2 = %d", iPos2);
    sHead.clear();
    sHead.shrink_to_fit();
    if (iPos2 < 0) {
        // One copy only: the reader is given no recording and fails.
        return true;
    }
    off_t iOffset = static_cast<off_t>(iPos1) + iPos2 + 2 * iBoundaryLength + 1;
    if (lseek(input.Get(), iOffset, SEEK_SET) != iOffset)
        return true;
    bool bEof = false;
    uint32_t dwContentLength = 0;
    ReadU32LE(input.Get(), dwContentLength, bEof);
    LOG_WRITE(RUN, 0, "dwContentLength = %d", static_cast<int>(dwContentLength));
    static const char* kSections[] = {"dwMeetingInfo = %d", "dwTranslator = %d",
                                      "dwIdentity = %d",    "dwServerAddress = %d",
                                      "dwPlayerCore = %d",  "dwDebughelp = %d"};
    for (const char* sSection : kSections) {
        uint32_t dwLength = 0;
        if (!bEof)
            ReadU32LE(input.Get(), dwLength, bEof);
        LOG_WRITE(RUN, 0, sSection, static_cast<int>(dwLength));
        if (!bEof && dwLength > 0) {
            off_t iHere = lseek(input.Get(), 0, SEEK_CUR);
            if (iHere < 0 || static_cast<uint64_t>(iHere) + dwLength > static_cast<uint64_t>(st.st_size)) {
                bEof = true;  // a section running past the end ends the trailer
            } else {
                lseek(input.Get(), static_cast<off_t>(dwLength), SEEK_CUR);
            }
        }
    }
    uint32_t dwRecordContent = 0;
    if (!bEof)
        ReadU32LE(input.Get(), dwRecordContent, bEof);
    LOG_WRITE(RUN, 0, "dwRecordContent = %d", static_cast<int>(dwRecordContent));
    if (bEof || dwRecordContent == 0)
        return true;

    return CopyToTemporaryRecording(input.Get(), dwRecordContent);
}

bool ConverterCore::CopyResourceRecording() {
    PEResourceReader::Location uLocation;
    std::string sError;
    if (!PEResourceReader::FindResource(m_sInputPath, "MOVIE", 10000, uLocation, sError)) {
        if (sError == "resource type not found" || sError == "resource id not found" ||
            sError == "resource language entry not found")
            LOG_WRITE(RUN, 3, "hResource == NULL");
        else if (sError == "resource data outside the file" || sError == "truncated resource data entry")
            LOG_WRITE(RUN, 3, "hGlobal == NULL");
        else
            LOG_WRITE(RUN, 3, "hRecordFileModule == NULL");
        Fail(ConversionFailure::NO_RECORDING_INSIDE);
        return false;
    }
    FileHandle input(::open(m_sInputPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.IsOpen() || lseek(input.Get(), static_cast<off_t>(uLocation.iFileOffset), SEEK_SET) < 0) {
        LOG_WRITE(RUN, 3, "pvResource == NULL");
        Fail(ConversionFailure::UNREADABLE_INPUT);
        return false;
    }
    return CopyToTemporaryRecording(input.Get(), uLocation.iSize);
}

bool ConverterCore::CopyToTemporaryRecording(int iInput, uint64_t iLength) {
    const std::string sTemporary = MakeTemporaryPath();
    FileHandle output(PlatformPaths::GetTempFolder().empty()
                          ? -1
                          : ::open(sTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!output.IsOpen()) {
        LOG_WRITE(RUN, 3, "m_oRecordingFile == NULL");
        Fail(ConversionFailure::OUTPUT_FILE_FAILED);
        return false;
    }
    m_sRecordingPath = sTemporary;
    m_bTemporaryCopy = true;
    std::vector<uint8_t> sPiece(COPY_PIECE);
    uint64_t iLeft = iLength;
    while (iLeft > 0) {
        const size_t iWant = static_cast<size_t>(std::min<uint64_t>(iLeft, COPY_PIECE));
        size_t iGot = 0;
        const bool bFull = ReadFully(iInput, sPiece.data(), iWant, iGot);
        if (iGot > 0 && !WriteFully(output.Get(), sPiece.data(), iGot)) {
            LOG_WRITE(RUN, 3, "cannot write the temporary recording %s", sTemporary.c_str());
            Fail(ConversionFailure::OUTPUT_FILE_FAILED);
            return false;
        }
        iLeft -= iGot;
        if (!bFull)
            break;  // the input ended early: the reader judges what was copied
    }
    if (!output.Close()) {
        Fail(ConversionFailure::OUTPUT_FILE_FAILED);
        return false;
    }
    return true;
}

bool ConverterCore::SetupBuffer() {
    m_uOutputFrame = ImageBuffer();
    m_sOutputPixels.clear();
    m_bDesktopInFrame = false;
    if (m_iTargetWidth <= 0 || m_iTargetHeight <= 0 || m_iTargetWidth > MAX_SCREEN_SIDE ||
        m_iTargetHeight > MAX_SCREEN_SIDE || m_iTargetWidth * 4 > 0xFFFF)
        return false;
    try {
        m_sOutputPixels.assign(static_cast<size_t>(m_iTargetWidth) * m_iTargetHeight * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_uOutputFrame.m_hWidth = static_cast<uint16_t>(m_iTargetWidth);
    m_uOutputFrame.m_hHeight = static_cast<uint16_t>(m_iTargetHeight);
    m_uOutputFrame.m_hBitsPerPixel = 32;
    m_uOutputFrame.m_hBytesPerRow = static_cast<uint16_t>(m_iTargetWidth * 4);
    m_uOutputFrame.m_sBuffer = m_sOutputPixels.data();
    return true;
}

bool ConverterCore::SetupEncoders() {
    m_oEncodeUtility = std::make_unique<EncodeUtility>();
    if (!m_oEncodeUtility->InitAudio()) {
        Fail(ConversionFailure::ENCODER_FAILED);
        return false;
    }
    if (!m_oEncodeUtility->InitVideo(true, m_iTargetWidth, m_iTargetHeight, m_iTargetWidth,
                                     m_iTargetHeight, VIDEO_BIT_RATE)) {
        Fail(ConversionFailure::OUTPUT_SIZE_REFUSED);
        return false;
    }
    m_oPackageUtility = std::make_unique<PackageUtility>(0);
    if (!m_oPackageUtility->Init(true, GetOutputPath(), m_oEncodeUtility.get())) {
        Fail(ConversionFailure::OUTPUT_FILE_FAILED);
        return false;
    }
    return true;
}

void ConverterCore::LogAccount(const char* sOutcome) {
    const Account& a = m_uAccount;
    LOG_WRITE("ConverterCore::Run()", 0,
              "conversion of %s: %s. ticks replayed %lld of %lld, timer packets %lld, voice "
              "packets %lld (ticks concealed %lld), screen deltas %lld, tiles drawn %lld failed "
              "%lld, screen-video frames %lld failed %lld, webcam packets %lld dropped %lld, "
              "camera frames drawn %lld, chat packets %lld, blocks failed %lld; written: video "
              "frames %lld, audio packets %lld",
              m_sInputPath.c_str(), sOutcome, static_cast<long long>(a.iTicks),
              static_cast<long long>(PlayController::m_iNumberOfTimerPacket),
              static_cast<long long>(a.iTimerPackets), static_cast<long long>(a.iVoicePackets),
              static_cast<long long>(a.iConcealedTicks), static_cast<long long>(a.iDeltas),
              static_cast<long long>(a.iTilesDrawn), static_cast<long long>(a.iTilesFailed),
              static_cast<long long>(a.iScreenVideoFrames),
              static_cast<long long>(a.iScreenVideoFailures),
              static_cast<long long>(a.iWebcamPackets),
              static_cast<long long>(a.iWebcamPacketsDropped),
              static_cast<long long>(a.iCameraFramesDrawn), static_cast<long long>(a.iChatPackets),
              static_cast<long long>(a.iBlocksFailed), static_cast<long long>(a.iVideoFrames),
              static_cast<long long>(a.iAudioPackets));
}

// ---- Replay ----------------------------------------------------------------------------

bool ConverterCore::LoadBlock(int iBlock) {
    auto& vBlocks = PlayController::m_oRecordBlockVector;
    if (iBlock < 0 || static_cast<size_t>(iBlock) >= vBlocks.size())
        return false;
    RecordBlock* pBlock = vBlocks[iBlock].get();
    int32_t iExpected = RecordBlock::BLOCK_NOT_LOADED;
    if (pBlock->m_iStatus.compare_exchange_strong(iExpected, RecordBlock::BLOCK_LOADING))
        PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, iBlock);
    while (pBlock->m_iStatus.load() == RecordBlock::BLOCK_LOADING) {
        if (m_oPlayReader->IsStopped())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (pBlock->m_iStatus.load() == RecordBlock::BLOCK_LOADED)
        return true;
    LOG_WRITE("ConverterCore::LoadBlock", 2, "Failed to load block: %d", iBlock);
    return false;
}

void ConverterCore::LoadNextBlock(int iBlock) {
    auto& vBlocks = PlayController::m_oRecordBlockVector;
    const size_t iNext = static_cast<size_t>(iBlock) + 1;
    if (iNext >= vBlocks.size())
        return;
    RecordBlock* pBlock = vBlocks[iNext].get();
    int32_t iExpected = RecordBlock::BLOCK_NOT_LOADED;
    if (pBlock->m_iStatus.compare_exchange_strong(iExpected, RecordBlock::BLOCK_LOADING)) {
        PlayController::QueueCommand(PlayReaderCommand::LOAD_BLOCK, static_cast<int32_t>(iNext));
        return;
    }
    LOG_WRITE("ConverterCore::LoadNextBlock", 0,
              "No need to load the block: m_oRecordBlockVector[%d]->m_iStatus = %d",
              static_cast<int>(iNext), static_cast<int>(iExpected));
}

void ConverterCore::ApplyBlockState(RecordBlock* pBlock) {
    const bool bFormatChanged = pBlock->m_iDisplayFormat != ClientBase::m_iCameraDisplayFormat.load();
    ClientBase::m_iCameraDisplayFormat = pBlock->m_iDisplayFormat;
    if (g_oProtectedGlobal) {
        g_oProtectedGlobal->SetCameraParticipantList(pBlock->m_oCameraParticipantList);
        g_oProtectedGlobal->SetParticipantList(pBlock->m_oParticipantList);
    }
    DecodeSessionState(pBlock->m_sSessionState.data(), pBlock->m_sSessionState.size());
    if (bFormatChanged)
        UpdateDisplayFormat();
}

void ConverterCore::ReplayLoop() {
    m_bReplayRunning = true;
    if (!m_oPackageUtility->Open(true)) {
        LOG_WRITE(LOOP, 3, "the output file %s cannot be opened", GetOutputPath().c_str());
        Fail(ConversionFailure::OUTPUT_FILE_FAILED);
        m_oPlayReader->Stop();
        m_oPackageUtility.reset();
        m_oEncodeUtility.reset();
        LogAccount(ConversionFailureText(ConversionFailure::OUTPUT_FILE_FAILED));
        m_bReplayRunning = false;
        m_bStop = false;
        PostProgress(PlayController::m_iNumberOfTimerPacket);
        return;
    }
    m_oVideoClientController = std::make_unique<VideoClientController>();
    m_oVideoClientController->Start();
    m_bFrameChanged = false;
    StartFrameEncoder();

    const int64_t iTotal = PlayController::m_iNumberOfTimerPacket;
    const int iDuration = std::max(1, PlayController::m_iBlockDurationInTimer);
    auto& vBlocks = PlayController::m_oRecordBlockVector;
    bool bSetupPending = true;
    int64_t iLastKeyFrameTick = 0;
    int64_t n = 0;
    for (; n < iTotal; ++n) {
        const int64_t iBlock64 = n / iDuration;
        const int s = static_cast<int>(n % iDuration);
        if (iBlock64 >= static_cast<int64_t>(vBlocks.size())) {
            // A header promising more ticks than the blocks hold: nothing left to replay.
            break;
        }
        const int b = static_cast<int>(iBlock64);
        RecordBlock* pBlock = vBlocks[b].get();
        if (pBlock->m_iStatus.load() != RecordBlock::BLOCK_LOADED) {
            if (!LoadBlock(b)) {
                LOG_WRITE(LOOP, 2, "Failed to load block: %d", b);
                ++m_uAccount.iBlocksFailed;
                continue;
            }
            LoadNextBlock(b);
        }
        const int iLastSlot = pBlock->m_iNumberOfTimerPacket - 1;
        if (s == iLastSlot && b > 0 &&
            vBlocks[b - 1]->m_iStatus.load() == RecordBlock::BLOCK_LOADED) {
            vBlocks[b - 1]->m_iStatus = RecordBlock::BLOCK_RELEASING;
            PlayController::QueueCommand(PlayReaderCommand::RELEASE_BLOCK, b - 1);
        }
        if (bSetupPending) {
            bSetupPending = false;
            ApplyBlockState(pBlock);
        }
        if (s == iLastSlot)
            bSetupPending = true;

        if (s >= 0 && static_cast<size_t>(s) < pBlock->m_oPlayTimePacketList.size()) {
            PlayTimePacket* pSlot = pBlock->m_oPlayTimePacketList[s];
            ++m_uAccount.iTimerPackets;
            EncoderJob& uJob = NextEncoderJob();
            uJob.bSound = pSlot != nullptr;
            uJob.bPicture = false;
            ReplaySlot(n, pSlot, uJob.aSamples);
            if (m_bFrameChanged) {
                m_bFrameChanged = false;
                float fScale = 0.0f;
                if (m_iViewportWidth > 0 && m_iViewportHeight > 0)
                    fScale = std::min(static_cast<float>(m_uDesktopContainer.m_iWidth) / m_iViewportWidth,
                                      static_cast<float>(m_uDesktopContainer.m_iHeight) / m_iViewportHeight);
                DrawCursor(fScale);
                bool bKeyFrame = false;
                if (iLastKeyFrameTick == 0 || iLastKeyFrameTick + KEY_FRAME_DISTANCE < n) {
                    bKeyFrame = true;
                    iLastKeyFrameTick = n;
                }
                std::memcpy(uJob.sPixels.data(), m_sOutputPixels.data(), uJob.sPixels.size());
                uJob.bPicture = true;
                uJob.bKeyFrame = bKeyFrame;
            }
            SubmitEncoderJob();
        }
        ++m_uAccount.iTicks;
        PostProgress(n);
        if (m_bStop.load()) {
            break;
        }
    }
    if (n >= iTotal)
        n = iTotal;
    StopFrameEncoder();
    if (m_uAccount.iVideoFrames == 0) {
        // Nothing was ever drawn (a recording without screen, cameras or chat, or one whose
        // first tick failed): the file still gets its video track, one black frame.
        if (m_oEncodeUtility->AddVideo(true, m_iTargetWidth, m_iTargetHeight, true,
                                       m_uOutputFrame.m_sBuffer, nullptr))
            ++m_uAccount.iVideoFrames;
    }

    const bool bClosed = m_oPackageUtility->Close(true, nullptr, nullptr);
    if (!bClosed) {
        LOG_WRITE(LOOP, 3, "the output file %s could not be finished", GetOutputPath().c_str());
        Fail(ConversionFailure::CLOSING_FAILED);
    }
    m_oVideoClientController->Stop();
    m_oVideoClientController.reset();
    // Loads still under way end here, before anything may empty the block list.
    m_oPlayReader->Stop();
    m_oPackageUtility.reset();
    m_oEncodeUtility.reset();
    const bool bStopped = m_bStop.load() && n < iTotal;
    LogAccount(!bClosed ? "the video file could not be finished"
                        : (bStopped ? "stopped" : "finished"));
    m_bReplayRunning = false;
    m_bStop = false;
    PostProgress(bStopped ? n : iTotal);
}

void ConverterCore::ReplaySlot(int64_t /*n*/, PlayTimePacket* pSlot, int16_t* pSamples) {
    if (!pSlot)
        return;
    if (!pSlot->m_oScreenUpdateDeltaList.empty()) {
        for (ScreenUpdateDelta* pDelta : pSlot->m_oScreenUpdateDeltaList)
            ScreenUpdate(pDelta);
        if (m_uScreenBuffer.m_sBuffer)
            DrawDesktop();
        m_bFrameChanged = true;
    }
    for (MeetingPacket* pPacket : pSlot->m_oVideoPacketList) {
        if (!pPacket || !pPacket->m_sData || pPacket->m_lDataLength < VMediaPacket::HEADER_SIZE ||
            pPacket->m_lDataLength > static_cast<uint32_t>(INT32_MAX))
            continue;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(pPacket->m_sData);
        if (ReadU16BE(p + 3) == VideoClientController::VVIEWER_SEND_RTCP_VPRESENTER)
            continue;
        ++m_uAccount.iWebcamPackets;
        auto* pCopy = new VMediaPacket();
        pCopy->m_sBuffer = new char[pPacket->m_lDataLength];
        std::memcpy(pCopy->m_sBuffer, pPacket->m_sData, pPacket->m_lDataLength);
        pCopy->m_hTotalLength = static_cast<int>(pPacket->m_lDataLength);
        ProcessVideoPacket(pCopy);
    }
    for (MeetingPacket* pPacket : pSlot->m_oChatPacketList) {
        if (!pPacket || !pPacket->m_sData)
            continue;
        ++m_uAccount.iChatPackets;
        size_t iLength = strnlen(pPacket->m_sData, pPacket->m_lDataLength);
        DrawChat(std::string(pPacket->m_sData, iLength));
    }
    ReplayVoice(pSlot, pSamples);
}

void ConverterCore::ReplayVoice(PlayTimePacket* pSlot, int16_t* aOutput) {
    int16_t aVoice[VOICE_FRAME_SIZE * VOICE_FRAMES_PER_PACKET];
    const RecordingItem* pVoice = pSlot->m_oVoicePacketList.empty() ? nullptr : pSlot->m_oVoicePacketList.front();
    if (pVoice && pVoice->m_sData && pVoice->m_iLength > 0) {
        ++m_uAccount.iVoicePackets;
        if (m_oSpeexDecoder.Decode(pVoice->m_sData, pVoice->m_iLength, VOICE_FRAMES_PER_PACKET, aVoice) == 0)
            std::memset(aVoice, 0, sizeof(aVoice));
    } else {
        ++m_uAccount.iConcealedTicks;
        if (m_oSpeexDecoder.Decode(nullptr, 0, VOICE_FRAMES_PER_PACKET, aVoice) == 0)
            std::memset(aVoice, 0, sizeof(aVoice));
    }
    spx_uint32_t iIn = VOICE_FRAME_SIZE * VOICE_FRAMES_PER_PACKET;
    spx_uint32_t iOut = SAMPLES_PER_TICK;
    if (m_pResampler) {
        speex_resampler_process_int(reinterpret_cast<SpeexResamplerState*>(m_pResampler), 0,
                                    aVoice, &iIn, aOutput, &iOut);
    } else {
        iOut = 0;
    }
    // Every tick is exactly 100 ms of sound, whatever the resampler gave.
    if (iOut < SAMPLES_PER_TICK)
        std::memset(aOutput + iOut, 0, sizeof(int16_t) * (SAMPLES_PER_TICK - iOut));
}

void ConverterCore::WriteStreamingPackets(StreamingPacket* pPacket) {
    if (!pPacket)
        return;
    std::unique_ptr<StreamingPacket> uPacket(pPacket);
    if (m_oPackageUtility->WriteStreamingPacket(true, uPacket.get(), nullptr, nullptr))
        ++m_uAccount.iAudioPackets;
}

void ConverterCore::StartFrameEncoder() {
    m_bEncoderQuit = false;
    m_iNextEncoderJob = 0;
    for (EncoderJob& uJob : m_aEncoderJobs) {
        uJob.bReady = false;
        uJob.sPixels.resize(m_sOutputPixels.size());
    }
    m_uFrameEncoder = std::thread(&ConverterCore::FrameEncoderMain, this);
}

ConverterCore::EncoderJob& ConverterCore::NextEncoderJob() {
    std::unique_lock<std::mutex> lock(m_uFrameEncoderLock);
    EncoderJob& uJob = m_aEncoderJobs[m_iNextEncoderJob];
    m_uFrameEncoderSignal.wait(lock, [&uJob] { return !uJob.bReady; });
    return uJob;
}

void ConverterCore::SubmitEncoderJob() {
    std::lock_guard<std::mutex> lock(m_uFrameEncoderLock);
    m_aEncoderJobs[m_iNextEncoderJob].bReady = true;
    m_iNextEncoderJob ^= 1;
    m_uFrameEncoderSignal.notify_all();
}

void ConverterCore::StopFrameEncoder() {
    if (!m_uFrameEncoder.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_uFrameEncoderLock);
        m_bEncoderQuit = true;
        m_uFrameEncoderSignal.notify_all();
    }
    m_uFrameEncoder.join();
}

void ConverterCore::FrameEncoderMain() {
    int iJob = 0;
    std::unique_lock<std::mutex> lock(m_uFrameEncoderLock);
    for (;;) {
        EncoderJob& uJob = m_aEncoderJobs[iJob];
        // Jobs already submitted are finished before a quit is obeyed.
        m_uFrameEncoderSignal.wait(lock, [&] { return uJob.bReady || m_bEncoderQuit; });
        if (!uJob.bReady)
            return;
        lock.unlock();
        for (int i = 0; uJob.bSound && i < SAMPLES_PER_TICK / SAMPLES_PER_AUDIO_CALL; ++i) {
            StreamingPacket* pPacket = nullptr;
            m_oEncodeUtility->AddAudio(uJob.aSamples + i * SAMPLES_PER_AUDIO_CALL, SAMPLES_PER_AUDIO_CALL,
                                       nullptr, &pPacket);
            WriteStreamingPackets(pPacket);
        }
        bool bAdded = false;
        if (uJob.bPicture)
            bAdded = m_oEncodeUtility->AddVideo(true, m_iTargetWidth, m_iTargetHeight, uJob.bKeyFrame,
                                                uJob.sPixels.data(), nullptr);
        lock.lock();
        if (bAdded)
            ++m_uAccount.iVideoFrames;
        uJob.bReady = false;
        iJob ^= 1;
        m_uFrameEncoderSignal.notify_all();
    }
}

void ConverterCore::ClearOutputFrame() {
    m_bDesktopInFrame = false;
    std::fill(m_sOutputPixels.begin(), m_sOutputPixels.end(), 0);
}

// ---- Layout ----------------------------------------------------------------------------

void ConverterCore::SetViewerSizes(int iScreenWidth, int iScreenHeight, int iViewportWidth,
                                   int iViewportHeight) {
    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    if (!pGUI || !pGUI->m_oGUIViewer)
        return;
    ViewerSizes uSizes;
    uSizes.m_iPresenterScreenWidth = iScreenWidth;
    uSizes.m_iPresenterScreenHeight = iScreenHeight;
    uSizes.m_iViewportWidth = iViewportWidth;
    uSizes.m_iViewportHeight = iViewportHeight;
    pGUI->m_oGUIViewer->SetViewerSizes(&uSizes);
}

void ConverterCore::UpdateDisplayFormat() {
    const char* FN = "ConverterCore::UpdateDisplayFormat";
    const int W = m_iTargetWidth, H = m_iTargetHeight;
    int iTotalWidth = 0, iTotalHeight = 0;
    LayoutWindow uSmall, uDesktop, uVideo, uChat, uSpotlight, uFurther;
    uSmall.Clear();
    uDesktop.Clear();
    uVideo.Clear();
    uChat.Clear();
    uSpotlight.Clear();
    uFurther.Clear();
    std::vector<LayoutWindow> vWindows;
    SetViewerSizes(W, H, W, H);
    ClientBase::m_iViewerScale = 0;

    VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton;
    GUIHDVideo* pLayout = pGUI ? pGUI->m_oGUIHDVideo : nullptr;
    if (!pLayout)
        return;
    bool bOk;
    if (ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        bOk = pLayout->GetFullScreenVideoViewerLayout(false, 0, W, H, iTotalWidth, iTotalHeight,
                                                      uSmall, uSpotlight, vWindows);
    } else {
        bOk = pLayout->GetDesktopSharingViewerLayout(true, 0, W, H, iTotalWidth, iTotalHeight,
                                                     uDesktop, uVideo, uChat, uSpotlight,
                                                     uFurther, vWindows, true);
    }
    if (bOk) {
        ClearOutputFrame();
        m_iLayoutWidth = iTotalWidth;
        m_iLayoutHeight = iTotalHeight;
        m_uSmallCameraContainer = uSmall;
        m_uDesktopContainer = uDesktop;
        m_uVideoContainer = uVideo;
        m_uChatContainer = uChat;
        m_uSpotlightCameraWindow = uSpotlight;
        m_uFurtherWindow = uFurther;
        m_uSmallCameraWindowList = vWindows;
        auto logWindow = [FN](const char* sFormat, const LayoutWindow& w) {
            LOG_WRITE(FN, 0, sFormat, w.m_iX, w.m_iY, w.m_iWidth, w.m_iHeight);
        };
        logWindow("m_uSmallCameraContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uSmall);
        logWindow("m_uDesktopContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uDesktop);
        logWindow("m_uVideoContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uVideo);
        logWindow("m_uChatContainer: m_iX = %d, m_iY = %d, width = %d, height = %d", uChat);
        logWindow("m_uSpotlightCameraWindow: m_iX = %d, m_iY = %d, width = %d, height = %d", uSpotlight);
        for (size_t i = 0; i < vWindows.size(); ++i)
            LOG_WRITE(FN, 0, "m_uSmallCameraWindowList %d: m_iX = %d, m_iY = %d, width = %d, height = %d",
                      static_cast<int>(i), vWindows[i].m_iX, vWindows[i].m_iY, vWindows[i].m_iWidth,
                      vWindows[i].m_iHeight);
    }
    DrawChat(std::string());
}

// ---- Screen ----------------------------------------------------------------------------

void ConverterCore::ApplyViewport(int iWidth, int iHeight) {
    if (iWidth == m_iViewportWidth && iHeight == m_iViewportHeight)
        return;
    m_iViewportWidth = iWidth;
    m_iViewportHeight = iHeight;
    ClearOutputFrame();
    UpdateDisplayFormat();
}

void ConverterCore::ScreenUpdate(ScreenUpdateDelta* pDelta) {
    if (!pDelta || !pDelta->m_oScreenUpdateItem)
        return;
    ++m_uAccount.iDeltas;
    ScreenUpdateItem* aItems = pDelta->m_oScreenUpdateItem;
    const int iCount = pDelta->m_hNumberOfImage;

    // Pass 1: state items.
    for (int i = 0; i < iCount; ++i) {
        ScreenUpdateItem& u = aItems[i];
        switch (u.m_iType) {
            case ScreenUpdateItem::CURSOR_SHAPE:
            case ScreenUpdateItem::CURSOR_SHAPE2: {
                if (!u.m_sData || u.m_lLength <= 0)
                    break;
                if (!m_uCursorState)
                    m_uCursorState = std::make_unique<CursorState>();
                m_uCursorState->m_hX = u.m_hX;
                m_uCursorState->m_hY = u.m_hY;
                m_uCursorState->m_bHotSpotX = 0;
                m_uCursorState->m_bHotSpotY = 0;
                m_uCursorState->m_bWidth = static_cast<uint8_t>(u.m_hWidth);
                m_uCursorState->m_bHeight = static_cast<uint8_t>(u.m_hHeight);
                m_uCursorState->m_iType = u.m_iType;
                m_uCursorState->m_sData.assign(u.m_sData, u.m_sData + u.m_lLength);
                m_oCursorImage.Load(m_uCursorState->m_sData.data(),
                                    static_cast<uint32_t>(m_uCursorState->m_sData.size()));
                break;
            }
            case ScreenUpdateItem::CURSOR_POSITION:
                if (m_uCursorState) {
                    m_uCursorState->m_hX = u.m_hX;
                    m_uCursorState->m_hY = u.m_hY;
                    m_uCursorState->m_bHotSpotX = 0;
                    m_uCursorState->m_bHotSpotY = 0;
                }
                break;
            case ScreenUpdateItem::SCREEN_SIZE: {
                // x and y carry the presenter's screen size (unsigned on the wire).
                const int iWidth = static_cast<uint16_t>(u.m_hX);
                const int iHeight = static_cast<uint16_t>(u.m_hY);
                if (!m_uScreenBuffer.m_sBuffer || m_uScreenBuffer.m_hWidth != iWidth ||
                    m_uScreenBuffer.m_hHeight != iHeight) {
                    if (InitScreenBuffer(iWidth, iHeight))
                        UpdateDisplayFormat();
                }
                SetViewerSizes(iWidth, iHeight, u.m_hWidth, u.m_hHeight);
                ApplyViewport(u.m_hWidth, u.m_hHeight);
                break;
            }
            case ScreenUpdateItem::VIEWPORT:
                SetViewerSizes(m_uScreenBuffer.m_hWidth, m_uScreenBuffer.m_hHeight, u.m_hWidth, u.m_hHeight);
                ApplyViewport(u.m_hWidth, u.m_hHeight);
                break;
            default:
                break;
        }
    }

    // Pass 2: screen video.
    bool bFailed = false;
    ReplayScreenVideo(pDelta, bFailed);
    if (bFailed)
        return;

    // Pass 3: drawing items.
    for (int i = 0; i < iCount; ++i) {
        ScreenUpdateItem& u = aItems[i];
        switch (u.m_iType) {
            case ScreenUpdateItem::GIF_IMAGE:
            case ScreenUpdateItem::JPEG_IMAGE:
            case ScreenUpdateItem::PNG_IMAGE:
                m_bDesktopImageValid = false;
                DrawTile(u);
                break;
            case ScreenUpdateItem::COPY_RECT:
                m_bDesktopImageValid = false;
                if (m_uScreenBuffer.m_sBuffer)
                    CopyRect(u);
                break;
            case ScreenUpdateItem::PGF_IMAGE:
            case ScreenUpdateItem::WEBP_IMAGE:
                m_bDesktopImageValid = false;
                if (u.m_sData && u.m_lLength > 0 && m_uScreenBuffer.m_sBuffer) {
                    const bool bDrawn = u.m_iType == ScreenUpdateItem::PGF_IMAGE
                                            ? CodecInterface::PGFDecoding(&u, &m_uScreenBuffer)
                                            : CodecInterface::WebPDecoding(&u, &m_uScreenBuffer);
                    ++(bDrawn ? m_uAccount.iTilesDrawn : m_uAccount.iTilesFailed);
                }
                break;
            default:
                break;
        }
    }
}

void ConverterCore::ReplayScreenVideo(ScreenUpdateDelta* pDelta, bool& bFailed) {
    ScreenUpdateItem* aItems = pDelta->m_oScreenUpdateItem;
    const int iCount = pDelta->m_hNumberOfImage;
    bool bOriginChanged = false;
    int64_t iTotal = 0;
    int iPieces = 0;
    const ScreenUpdateItem* pOnly = nullptr;
    for (int i = 0; i < iCount; ++i) {
        const ScreenUpdateItem& u = aItems[i];
        if (u.m_iType < ScreenUpdateItem::SCREEN_VIDEO || u.m_iType > ScreenUpdateItem::SCREEN_VIDEO3)
            continue;
        if (u.m_hX != m_iScreenVideoX || u.m_hY != m_iScreenVideoY) {
            m_iScreenVideoX = u.m_hX;
            m_iScreenVideoY = u.m_hY;
            bOriginChanged = true;
        }
        if (u.m_sData && u.m_lLength > 0) {
            iTotal += u.m_lLength;
            ++iPieces;
            pOnly = &u;
        }
    }
    if (bOriginChanged)
        ClearOutputFrame();
    if (iTotal <= 0)
        return;
    if (!m_oSceenVideoDecoder) {
        // No screen size has come yet: there is nothing to decode into.
        return;
    }
    const bool bKeyFrame = pDelta->IsKeyFrame();
    bool bDecoded;
    if (iPieces == 1) {
        bDecoded = m_oSceenVideoDecoder->Decode(pOnly->m_sData, static_cast<int>(pOnly->m_lLength), bKeyFrame);
    } else {
        std::vector<uint8_t> sJoined;
        sJoined.reserve(static_cast<size_t>(iTotal));
        for (int i = 0; i < iCount; ++i) {
            const ScreenUpdateItem& u = aItems[i];
            if (u.m_iType >= ScreenUpdateItem::SCREEN_VIDEO && u.m_iType <= ScreenUpdateItem::SCREEN_VIDEO3 &&
                u.m_sData && u.m_lLength > 0)
                sJoined.insert(sJoined.end(), u.m_sData, u.m_sData + u.m_lLength);
        }
        bDecoded = m_oSceenVideoDecoder->Decode(sJoined.data(), static_cast<int>(sJoined.size()), bKeyFrame);
    }
    if (!bDecoded) {
        LOG_WRITE("ConverterCore::ScreenUpdate", 2, "m_oSceenVideoDecoder->Decode() return false.");
        ++m_uAccount.iScreenVideoFailures;
        m_oSceenVideoDecoder = std::make_unique<SceenVideoDecoder>(this);
        m_oSceenVideoDecoder->InitDecode(m_uScreenBuffer.m_hWidth, m_uScreenBuffer.m_hHeight);
        bFailed = true;
    }
}

void ConverterCore::DrawTile(ScreenUpdateItem& u) {
    if (!u.m_sData || u.m_lLength <= 0)
        return;
    static const char* kNames[] = {"GIF", "JPEG", "PNG"};
    const char* sName = kNames[u.m_iType];
    static const uint32_t kFormats[] = {CXIMAGE_FORMAT_GIF, CXIMAGE_FORMAT_JPG, CXIMAGE_FORMAT_PNG};
    CxImage oImage;
    if (!oImage.Decode(u.m_sData, static_cast<uint32_t>(u.m_lLength), kFormats[u.m_iType])) {
        LOG_WRITE("ConverterCore::ProcessDelta", 2, "%s: oImage.Decode() == false", sName);
        ++m_uAccount.iTilesFailed;
        return;
    }
    if (!oImage.IsValid()) {
        LOG_WRITE("ConverterCore::ProcessDelta", 2, "%s: oImage.IsValid() == false", sName);
        ++m_uAccount.iTilesFailed;
        return;
    }
    if (!m_uScreenBuffer.m_sBuffer)
        return;  // no screen yet: the tile has nowhere to go
    // Tile positions are unsigned on the wire.
    oImage.Draw(&m_uScreenBuffer, static_cast<uint16_t>(u.m_hX), static_cast<uint16_t>(u.m_hY),
                u.m_hWidth, u.m_hHeight);
    ++m_uAccount.iTilesDrawn;
}

void ConverterCore::CopyRect(const ScreenUpdateItem& u) {
    if (u.m_hWidth == 0 || u.m_hHeight == 0) {
        LOG_WRITE("ConverterCore::ProcessDelta", 2, "COPY_RECT: oCurrentDestRect.IsEmpty() == true");
        return;
    }
    if (!u.m_sData || u.m_lLength < 8)
        return;
    const uint8_t* p = u.m_sData;
    int dx = ReadU16BE(p + 2);
    if (ReadU16BE(p))
        dx = -dx;
    int dy = ReadU16BE(p + 6);
    if (ReadU16BE(p + 4))
        dy = -dy;
    const int64_t iBufferWidth = m_uScreenBuffer.m_hWidth;
    const int64_t iBufferHeight = m_uScreenBuffer.m_hHeight;
    const int64_t iRowBytes = m_uScreenBuffer.m_hBytesPerRow;
    const int64_t iBufferEnd = iRowBytes * iBufferHeight;
    const int64_t x = static_cast<uint16_t>(u.m_hX);
    const int64_t y = static_cast<uint16_t>(u.m_hY);
    const int64_t w = u.m_hWidth;
    const int64_t h = u.m_hHeight;
    const int64_t sx = x - dx;
    const int64_t sy = y - dy;
    // A row is copied only when source and destination lie wholly inside the buffer.
    if (x < 0 || sx < 0 || x + w > iBufferWidth || sx + w > iBufferWidth)
        return;
    auto copyRow = [&](int64_t r) {
        const int64_t iDstRow = y + r, iSrcRow = sy + r;
        if (iDstRow < 0 || iSrcRow < 0 || iDstRow >= iBufferHeight || iSrcRow >= iBufferHeight)
            return;
        const int64_t iDst = iDstRow * iRowBytes + x * 4;
        const int64_t iSrc = iSrcRow * iRowBytes + sx * 4;
        if (iDst + w * 4 > iBufferEnd || iSrc + w * 4 > iBufferEnd)
            return;
        std::memmove(m_uScreenBuffer.m_sBuffer + iDst, m_uScreenBuffer.m_sBuffer + iSrc,
                     static_cast<size_t>(w * 4));
    };
    if (dy > 0) {
        for (int64_t r = h - 1; r >= 0; --r)
            copyRow(r);
    } else {
        for (int64_t r = 0; r < h; ++r)
            copyRow(r);
    }
}

bool ConverterCore::InitScreenBuffer(int iWidth, int iHeight) {
    m_bDesktopImageValid = false;
    m_oSceenVideoDecoder = std::make_unique<SceenVideoDecoder>(this);
    m_oSceenVideoDecoder->InitDecode(iWidth, iHeight);
    m_uScreenBuffer = ImageBuffer();
    m_sScreenPixels.clear();
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_SCREEN_SIDE || iHeight > MAX_SCREEN_SIDE ||
        iWidth * 4 > 0xFFFF) {
        LOG_WRITE("ConverterCore::InitScreenBuffer()", 3, "CreateDIBSection() failed. Error: %d, %s",
                  EINVAL, "screen size out of range");
        m_oSceenVideoDecoder.reset();
        return false;
    }
    try {
        m_sScreenPixels.resize(static_cast<size_t>(iWidth) * iHeight * 4);
    } catch (const std::bad_alloc&) {
        LOG_WRITE("ConverterCore::InitScreenBuffer()", 3, "CreateDIBSection() failed. Error: %d, %s",
                  ENOMEM, "out of memory");
        m_oSceenVideoDecoder.reset();
        return false;
    }
    uint32_t* pPixels = reinterpret_cast<uint32_t*>(m_sScreenPixels.data());
    std::fill(pPixels, pPixels + static_cast<size_t>(iWidth) * iHeight, WINDOW_COLOUR_BGRA);
    m_uScreenBuffer.m_hWidth = static_cast<uint16_t>(iWidth);
    m_uScreenBuffer.m_hHeight = static_cast<uint16_t>(iHeight);
    m_uScreenBuffer.m_hBitsPerPixel = 32;
    m_uScreenBuffer.m_hBytesPerRow = static_cast<uint16_t>(iWidth * 4);
    m_uScreenBuffer.m_sBuffer = m_sScreenPixels.data();
    return true;
}

void ConverterCore::DecodedImageCallback(uint8_t* sImage, int iWidth, int iHeight) {
    OnScreenVideoFrame(sImage, iWidth, iHeight);
}

void ConverterCore::OnScreenVideoFrame(uint8_t* sImage, int w, int h) {
    std::unique_ptr<uint8_t[]> uFrame(sImage);
    ++m_uAccount.iScreenVideoFrames;
    if (!sImage || w <= 0 || h <= 0 || !m_uScreenBuffer.m_sBuffer)
        return;
    m_bDesktopImageValid = false;
    const int64_t iBufferWidth = m_uScreenBuffer.m_hWidth, iBufferHeight = m_uScreenBuffer.m_hHeight;
    if (iBufferWidth == m_iViewportWidth && m_iViewportWidth == w && iBufferHeight == m_iViewportHeight &&
        m_iViewportHeight == h && m_iScreenVideoX == 0 && m_iScreenVideoY == 0) {
        // The frame covers the whole buffer: no need to clear it first.
        std::memcpy(m_uScreenBuffer.m_sBuffer, sImage, static_cast<size_t>(w) * h * 4);
        return;
    }
    std::fill(m_sScreenPixels.begin(), m_sScreenPixels.end(), 0);
    const int64_t iFrameEnd = static_cast<int64_t>(w) * h * 4;
    const int64_t iBufferEnd = iBufferWidth * iBufferHeight * 4;
    const int64_t iRowBytes = static_cast<int64_t>(m_iViewportWidth) * 4;
    if (iRowBytes <= 0 || m_iScreenVideoX < 0 || m_iScreenVideoY < 0)
        return;
    for (int64_t i = 0; i < m_iViewportHeight; ++i) {
        const int64_t iSrc = ((m_iScreenVideoY + i) * w + m_iScreenVideoX) * 4;
        const int64_t iDst = i * iBufferWidth * 4;
        // The source row must end inside the frame (and within its own row), the destination
        // inside the buffer; the first row that fails ends the copy.
        if (iSrc + iRowBytes >= iFrameEnd + 1 || m_iScreenVideoX + m_iViewportWidth > w ||
            iDst + iRowBytes >= iBufferEnd + 1 || m_iViewportWidth > iBufferWidth)
            break;
        std::memcpy(m_uScreenBuffer.m_sBuffer + iDst, sImage + iSrc, static_cast<size_t>(iRowBytes));
    }
}

void ConverterCore::DrawDesktop() {
    m_bFrameChanged = true;
    const int vw = m_iViewportWidth, vh = m_iViewportHeight;
    if (vw <= 0 || vh <= 0 || !m_uScreenBuffer.m_sBuffer)
        return;
    const float s = std::min(static_cast<float>(m_uDesktopContainer.m_iWidth) / vw,
                             static_cast<float>(m_uDesktopContainer.m_iHeight) / vh);
    const int w2 = static_cast<int>(vw * s + 0.5f), h2 = static_cast<int>(vh * s + 0.5f);
    if (w2 <= 0 || h2 <= 0 || static_cast<int64_t>(vw) * vh > int64_t(MAX_SCREEN_SIDE) * MAX_SCREEN_SIDE)
        return;
    const int x0 = m_iScreenVideoX, y0 = m_iScreenVideoY;
    const int x = m_uDesktopContainer.m_iX + (m_uDesktopContainer.m_iWidth - w2) / 2;
    const int y = m_uDesktopContainer.m_iY + (m_uDesktopContainer.m_iHeight - h2) / 2;
    const DesktopGeometry uGeometry {vw, vh, x0, y0, m_uScreenBuffer.m_hWidth, m_uScreenBuffer.m_hHeight,
                                     x, y, w2, h2};
    if (m_bDesktopImageValid && m_bDesktopInFrame && uGeometry == m_uDesktopGeometry) {
        // Only the cursor has been drawn over the desktop since it was set: put back what lay
        // under it (the same pixels a full redraw would write).
        if (m_iCursorDrawnX0 < m_iCursorDrawnX1 && m_iCursorDrawnY0 < m_iCursorDrawnY1)
            SetPixels(m_sDesktopImage.data(), w2, h2, x, y, m_iCursorDrawnX0, m_iCursorDrawnY0,
                      m_iCursorDrawnX1 - m_iCursorDrawnX0, m_iCursorDrawnY1 - m_iCursorDrawnY0, nullptr, 0);
        m_iCursorDrawnX0 = m_iCursorDrawnX1 = 0;
        return;
    }
    m_bDesktopImageValid = false;
    const int iCropWidth = std::min(vw, m_uScreenBuffer.m_hWidth - x0);
    const int iCropHeight = std::min(vh, m_uScreenBuffer.m_hHeight - y0);
    const uint8_t* pViewport = m_uScreenBuffer.m_sBuffer;
    if (x0 != 0 || y0 != 0 || vw != m_uScreenBuffer.m_hWidth || vh != m_uScreenBuffer.m_hHeight) {
        // The viewport is not the whole screen: cut it out first (black where it runs past).
        m_sScratch1.assign(static_cast<size_t>(vw) * vh * 4, 0);
        if (iCropWidth > 0 && iCropHeight > 0 && x0 >= 0 && y0 >= 0)
            MyVideoEngine::CropImage(m_uScreenBuffer.m_sBuffer, 0, m_sScratch1.data(), vw * 4, x0, y0,
                                     m_uScreenBuffer.m_hWidth, m_uScreenBuffer.m_hHeight, iCropWidth,
                                     iCropHeight);
        pViewport = m_sScratch1.data();
    }
    m_sDesktopImage.resize(static_cast<size_t>(w2) * h2 * 4);
    if (!MyVideoEngine::ScaleImage(pViewport, vw * 4, vw, vh, m_sDesktopImage.data(), w2 * 4, w2, h2))
        return;
    SetPixels(m_sDesktopImage.data(), w2, h2, x, y, 0, 0, m_iTargetWidth, m_iTargetHeight, nullptr, 0);
    m_uDesktopGeometry = uGeometry;
    m_bDesktopImageValid = true;
    m_bDesktopInFrame = true;
    m_iCursorDrawnX0 = m_iCursorDrawnX1 = 0;
}

void ConverterCore::DrawCursor(float s) {
    if (!m_uCursorState || !m_oCursorImage.IsValid())
        return;
    const int cx = m_uCursorState->m_hX - m_uCursorState->m_bHotSpotX;
    const int cy = m_uCursorState->m_hY - m_uCursorState->m_bHotSpotY;
    const int x0 = m_iScreenVideoX, y0 = m_iScreenVideoY;
    const int vw = m_iViewportWidth, vh = m_iViewportHeight;
    if (cx < x0 || cx >= x0 + vw || cy < y0 || cy >= y0 + vh)
        return;
    const int x = m_uDesktopContainer.m_iX + (m_uDesktopContainer.m_iWidth - RoundToInt(vw * s)) / 2 +
                  RoundToInt((cx - x0) * s);
    const int y = m_uDesktopContainer.m_iY + (m_uDesktopContainer.m_iHeight - RoundToInt(vh * s)) / 2 +
                  RoundToInt((cy - y0) * s);
    const int w = RoundToInt(m_oCursorImage.GetWidth() * s);
    const int h = RoundToInt(m_oCursorImage.GetHeight() * s);
    m_oCursorImage.Draw(&m_uOutputFrame, x, y, w, h);
    // The drawing covers x, y, w, h (the shape's own size where w or h is not positive).
    const int iDrawnW = w > 0 ? w : m_oCursorImage.GetWidth();
    const int iDrawnH = h > 0 ? h : m_oCursorImage.GetHeight();
    if (iDrawnW <= 0 || iDrawnH <= 0)
        return;
    if (m_iCursorDrawnX0 >= m_iCursorDrawnX1) {
        m_iCursorDrawnX0 = x, m_iCursorDrawnY0 = y;
        m_iCursorDrawnX1 = x + iDrawnW, m_iCursorDrawnY1 = y + iDrawnH;
    } else {
        m_iCursorDrawnX0 = std::min(m_iCursorDrawnX0, x);
        m_iCursorDrawnY0 = std::min(m_iCursorDrawnY0, y);
        m_iCursorDrawnX1 = std::max(m_iCursorDrawnX1, x + iDrawnW);
        m_iCursorDrawnY1 = std::max(m_iCursorDrawnY1, y + iDrawnH);
    }
}

// ---- Cameras ---------------------------------------------------------------------------

void ConverterCore::ProcessVideoPacket(VMediaPacket* pPacket) {
    if (!pPacket)
        return;
    std::unique_ptr<VMediaPacket> uPacket(pPacket);
    std::unique_ptr<char[]> uBuffer(uPacket->m_sBuffer);
    uPacket->m_sBuffer = nullptr;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(uBuffer.get());
    const uint64_t iLength = uPacket->m_hTotalLength > 0 ? static_cast<uint64_t>(uPacket->m_hTotalLength) : 0;
    if (!p || iLength < VMediaPacket::HEADER_SIZE) {
        ++m_uAccount.iWebcamPacketsDropped;
        return;
    }
    const uint16_t hUserId = ReadU16BE(p + 1);
    const uint32_t lPayload = ReadU32BE(p + 6);
    const uint16_t hExtra = ReadU16BE(p + 10);
    // Added in 64 bits: a payload length near 4 GiB cannot wrap the sum. User ids index tables
    // of 3,072 entries.
    const uint64_t iExpected = uint64_t(VMediaPacket::HEADER_SIZE) + hExtra + lPayload;
    if (iLength != iExpected || hUserId >= MAX_VIDEO_USER || !m_oVideoClientController) {
        ++m_uAccount.iWebcamPacketsDropped;
        return;
    }
    // The video client takes the packet over and decodes it on this thread; the frame comes
    // back through DrawCameraFrame before the call returns.
    uPacket->m_sBuffer = uBuffer.release();
    m_oVideoClientController->ProcessVMediaPacket(uPacket.release());
}

void ConverterCore::SetPixels(const uint8_t* pImage, int w, int h, int x, int y, int iClipX,
                              int iClipY, int iClipW, int iClipH, const LayoutWindow* pExclude,
                              int iExcludeDy) {
    const int iLeft = std::max({x, iClipX, 0});
    const int iTop = std::max({y, iClipY, 0});
    const int iRight = std::min({x + w, iClipX + iClipW, m_iTargetWidth});
    const int iBottom = std::min({y + h, iClipY + iClipH, m_iTargetHeight});
    if (iLeft >= iRight || iTop >= iBottom)
        return;
    for (int row = iTop; row < iBottom; ++row) {
        const uint8_t* pSrcRow = pImage + (static_cast<size_t>(row - y) * w) * 4;
        uint8_t* pDstRow = m_uOutputFrame.m_sBuffer + static_cast<size_t>(row) * m_iTargetWidth * 4;
        int iFrom = iLeft, iTo = iRight;
        if (pExclude && pExclude->m_iWidth > 0 && pExclude->m_iHeight > 0) {
            const int ey = pExclude->m_iY + iExcludeDy;
            if (row >= ey && row < ey + pExclude->m_iHeight) {
                const int ex0 = pExclude->m_iX, ex1 = pExclude->m_iX + pExclude->m_iWidth;
                // Copy the parts left and right of the excluded rectangle.
                if (iFrom < ex0)
                    std::memcpy(pDstRow + iFrom * 4, pSrcRow + (iFrom - x) * 4,
                                static_cast<size_t>(std::min(iTo, ex0) - iFrom) * 4);
                if (iTo > ex1) {
                    int a = std::max(iFrom, ex1);
                    std::memcpy(pDstRow + a * 4, pSrcRow + (a - x) * 4, static_cast<size_t>(iTo - a) * 4);
                }
                continue;
            }
        }
        std::memcpy(pDstRow + iFrom * 4, pSrcRow + (iFrom - x) * 4, static_cast<size_t>(iTo - iFrom) * 4);
    }
}

void ConverterCore::DrawCameraScaledToCover(const CameraFrame* pFrame, int iWindowX, int iWindowY,
                                            int iWindowW, int iWindowH, const LayoutWindow* pExclude,
                                            int iExcludeDy) {
    const int fw = pFrame->m_hWidth, fh = pFrame->m_hHeight;
    if (iWindowW <= 0 || iWindowH <= 0 || fw <= 0 || fh <= 0)
        return;
    const float s = std::max(static_cast<float>(iWindowW) / fw, static_cast<float>(iWindowH) / fh);
    const int sw = static_cast<int>(fw * s + 0.5f), sh = static_cast<int>(fh * s + 0.5f);
    if (sw <= 0 || sh <= 0 || sw > MAX_SCREEN_SIDE || sh > MAX_SCREEN_SIDE)
        return;
    m_sScratch2.resize(static_cast<size_t>(sw) * sh * 4);
    if (!MyVideoEngine::ScaleImage(pFrame->m_pPixels, fw * 4, fw, fh, m_sScratch2.data(), sw * 4, sw, sh))
        return;
    const int x = iWindowX + (iWindowW - sw) / 2;
    const int y = iWindowY + (iWindowH - sh) / 2;
    SetPixels(m_sScratch2.data(), sw, sh, x, y, iWindowX, iWindowY, iWindowW, iWindowH, pExclude, iExcludeDy);
}

void ConverterCore::DrawCameraCropped(const CameraFrame* pFrame, int iX, int iY, int iWidth, int iHeight) {
    const int fw = pFrame->m_hWidth, fh = pFrame->m_hHeight;
    if (iWidth <= 0 || iHeight <= 0 || fw <= 0 || fh <= 0)
        return;
    const float fx = static_cast<float>(iWidth) / fw, fy = static_cast<float>(iHeight) / fh;
    const float s = std::max(fx, fy);
    int cx = 0, cy = 0, cw = fw, ch = fh;
    if (fx >= fy) {
        ch = std::min(fh, static_cast<int>(iHeight / s + 0.5f));
        cy = (fh - ch) / 2;
    } else {
        cw = std::min(fw, static_cast<int>(iWidth / s + 0.5f));
        cx = (fw - cw) / 2;
    }
    if (cw <= 0 || ch <= 0)
        return;
    m_sScratch1.resize(static_cast<size_t>(cw) * ch * 4);
    if (!MyVideoEngine::CropImage(pFrame->m_pPixels, 0, m_sScratch1.data(), cw * 4, cx, cy, fw, fh, cw, ch))
        return;
    m_sScratch2.resize(static_cast<size_t>(iWidth) * iHeight * 4);
    if (!MyVideoEngine::ScaleImage(m_sScratch1.data(), cw * 4, cw, ch, m_sScratch2.data(), iWidth * 4,
                                   iWidth, iHeight))
        return;
    SetPixels(m_sScratch2.data(), iWidth, iHeight, iX, iY, iX, iY, iWidth, iHeight, nullptr, 0);
}

void ConverterCore::DrawCameraFrame(const CameraFrame* pFrame) {
    m_bFrameChanged = true;
    if (!pFrame || !pFrame->m_pPixels || !m_uOutputFrame.m_sBuffer)
        return;
    m_bDesktopInFrame = false;
    ++m_uAccount.iCameraFramesDrawn;
    if (ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        const int iOffset = m_iLayoutHeight < m_iTargetHeight ? (m_iTargetHeight - m_iLayoutHeight) / 2 : 0;
        for (const LayoutWindow& w : m_uSmallCameraWindowList) {
            if (w.m_hCameraUserId != pFrame->m_hUserId)
                continue;
            DrawCameraScaledToCover(pFrame, m_uSmallCameraContainer.m_iX + w.m_iX,
                                    m_uSmallCameraContainer.m_iY + iOffset + w.m_iY, w.m_iWidth,
                                    w.m_iHeight, nullptr, 0);
        }
        if (m_uSpotlightCameraWindow.m_hCameraUserId == pFrame->m_hUserId) {
            const LayoutWindow* pExclude = m_uSmallCameraWindowList.empty() ? nullptr : &m_uSmallCameraContainer;
            DrawCameraScaledToCover(pFrame, m_uSpotlightCameraWindow.m_iX,
                                    m_uSpotlightCameraWindow.m_iY + iOffset,
                                    m_uSpotlightCameraWindow.m_iWidth,
                                    m_uSpotlightCameraWindow.m_iHeight, pExclude, iOffset);
        }
        return;
    }
    if (m_uSpotlightCameraWindow.m_hCameraUserId == pFrame->m_hUserId && m_uSpotlightCameraWindow.m_bShow)
        DrawCameraCropped(pFrame, m_uVideoContainer.m_iX + m_uSpotlightCameraWindow.m_iX,
                          m_uVideoContainer.m_iY + m_uSpotlightCameraWindow.m_iY,
                          m_uSpotlightCameraWindow.m_iWidth, m_uSpotlightCameraWindow.m_iHeight);
    for (const LayoutWindow& w : m_uSmallCameraWindowList) {
        if (w.m_hCameraUserId != pFrame->m_hUserId)
            continue;
        DrawCameraCropped(pFrame, m_uVideoContainer.m_iX + w.m_iX, m_uVideoContainer.m_iY + w.m_iY,
                          w.m_iWidth, w.m_iHeight);
    }
}

// ---- Chat ------------------------------------------------------------------------------

void ConverterCore::DrawChat(const std::string& sText) {
    m_bFrameChanged = true;
    std::string sName, sContent;
    if (!sText.empty() && Utility::GetTagValue(sText.c_str(), "<__NAME__>", "</__NAME__>", sName) &&
        Utility::GetTagValue(sText.c_str(), "<__CONTENT__>", "</__CONTENT__>", sContent)) {
        m_sChatText += sName + ":\n" + sContent + "\n";
    }
    if (m_uChatContainer.m_iWidth <= 0 || m_uChatContainer.m_iHeight <= 0 ||
        ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING ||
        m_sChatText.empty() || !m_uOutputFrame.m_sBuffer)
        return;
    m_bDesktopInFrame = false;
    m_oChatRenderer.DrawBottomAligned(m_uOutputFrame.m_sBuffer, m_iTargetWidth, m_iTargetHeight,
                                      m_uChatContainer.m_iX, m_uChatContainer.m_iY,
                                      m_uChatContainer.m_iWidth, m_uChatContainer.m_iHeight, m_sChatText);
}
