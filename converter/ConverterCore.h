#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/ChatTextRenderer.h"
#include "converter/ConversionFailure.h"
#include "converter/SpeexDecoder.h"
#include "gui/CursorImage.h"
#include "gui/LayoutWindow.h"
#include "gui/VGUIInterface.h"
#include "media/MyScreenVideoCallback.h"
#include "media/ScreenBuffer.h"
#include "support/MyThread.h"

class EncodeUtility;
class PackageUtility;
class PlayReader;
class PlayTimePacket;
class RecordBlock;
class SceenVideoDecoder;
class ScreenUpdateItem;
class StreamingPacket;
class ScreenUpdateDelta;
class VideoClientController;
class VMediaPacket;
struct SpeexResamplerState_;

// The dialog's window, where progress goes (0 when no dialog is open).
extern std::atomic<intptr_t> g_hProgressWindow;

// Turns one recording (".rec", or a self-playing ".exe" carrying one) into one MP4 file beside
// it, on a thread of its own: replays the recording one 100 ms tick per timer packet, rebuilds
// the presenter's screen, the cameras and the chat into the output frame, encodes the frame
// when it changed and the voice at every tick, and reports progress to the dialog.
class ConverterCore : public MyThread, public VGUIInterface, public MyScreenVideoCallback {
public:
    // Progress: first parameter the percentage. Failure: first parameter a ConversionFailure;
    // it comes right before the last progress message of a conversion that did not finish.
    static constexpr uint32_t WM_CONVERSION_PROGRESS = 0x0400 + 1;
    static constexpr uint32_t WM_CONVERSION_FAILED = 0x0400 + 2;
    // Every tick is 100 ms of output: 4,800 samples at 48,000 Hz.
    static constexpr int OUTPUT_SAMPLE_RATE = 48000;
    static constexpr int SAMPLES_PER_TICK = 4800;
    static constexpr int SAMPLES_PER_AUDIO_CALL = 480;
    static constexpr int VOICE_FRAME_SIZE = 320;
    static constexpr int VOICE_SAMPLE_RATE = 16000;
    static constexpr int VOICE_FRAMES_PER_PACKET = 5;
    static constexpr int VIDEO_BIT_RATE = 2000000;
    static constexpr int KEY_FRAME_DISTANCE = 10;
    // Screen and output sizes beyond this are refused before anything is allocated.
    static constexpr int MAX_SCREEN_SIDE = 16384;
    static constexpr size_t EXE_SEARCH_LIMIT = 20000000;
    static constexpr size_t COPY_PIECE = 32768;
    static constexpr const char* SELF_PLAYING_BOUNDARY = "V&&VI***DDDD111111###!!!!#####$$$%%@@@UUUU";

    ConverterCore(int iWidth, int iHeight, const std::string& sInputPath = std::string());
    ~ConverterCore() override;

    void SetInputPath(const std::string& sInputPath) { m_sInputPath = sInputPath; }
    const std::string& GetInputPath() const { return m_sInputPath; }
    std::string GetOutputPath() const { return m_sInputPath + ".mp4"; }
    int GetTargetWidth() const { return m_iTargetWidth; }
    int GetTargetHeight() const { return m_iTargetHeight; }
    // The failure of the last conversion (NONE when it finished or was stopped).
    ConversionFailure GetFailure() const { return m_eFailure.load(); }

    // Starts the thread and returns once it runs (dialog thread).
    bool Start();
    // Asks the replay to end after the current tick and waits for it, bounded (dialog thread).
    void Stop();

    bool SetupBuffer();

    // At the end of the process: stops and joins every thread the GUI layer started for the
    // conversions and deletes it (a thread still running at exit would abort the process).
    static void ReleaseProcessResources();

    // Front-end slots the conversion uses.
    // GUI messages reach the front end with their data, which is then ours to free.
    void OnGUIMessage(int iMessageId, intptr_t iValue, char* pData) override;
    void UpdateDisplayFormat() override;
    void DrawCameraFrame(const CameraFrame* pFrame) override;
    // Screen-video frames, synchronously from inside SceenVideoDecoder::Decode.
    void DecodedImageCallback(uint8_t* sImage, int iWidth, int iHeight) override;
    void OnScreenVideoFrame(uint8_t* sImage, int iWidth, int iHeight);

    // The steps of a tick (public for the tests that drive them).
    void ScreenUpdate(ScreenUpdateDelta* pDelta);
    bool InitScreenBuffer(int iWidth, int iHeight);
    void DrawDesktop();
    void DrawCursor(float fScale);
    void DrawChat(const std::string& sText);
    void ProcessVideoPacket(VMediaPacket* pPacket);

    const ImageBuffer& GetOutputFrame() const { return m_uOutputFrame; }
    const ImageBuffer& GetScreenBuffer() const { return m_uScreenBuffer; }
    const std::string& GetChatText() const { return m_sChatText; }
    const LayoutWindow& GetDesktopContainer() const { return m_uDesktopContainer; }
    const LayoutWindow& GetChatContainer() const { return m_uChatContainer; }
    const LayoutWindow& GetVideoContainer() const { return m_uVideoContainer; }
    const LayoutWindow& GetSmallCameraContainer() const { return m_uSmallCameraContainer; }
    const LayoutWindow& GetSpotlightCameraWindow() const { return m_uSpotlightCameraWindow; }
    const std::vector<LayoutWindow>& GetSmallCameraWindowList() const { return m_uSmallCameraWindowList; }
    int GetLayoutHeight() const { return m_iLayoutHeight; }

    // The colour a new screen buffer is filled with: the system "window" colour of a light
    // desktop theme (white).
    static constexpr uint32_t WINDOW_COLOUR_BGRA = 0xFFFFFFFFu;

    struct CursorState {
        int16_t m_hX = 0;
        int16_t m_hY = 0;
        uint8_t m_bHotSpotX = 0;
        uint8_t m_bHotSpotY = 0;
        uint8_t m_bWidth = 0;
        uint8_t m_bHeight = 0;
        int m_iType = 0;
        std::vector<uint8_t> m_sData;
    };

protected:
    void Run() override;

private:
    // What the conversion did, logged once at its end.
    struct Account {
        int64_t iTicks = 0;
        int64_t iTimerPackets = 0;
        int64_t iVoicePackets = 0;
        int64_t iConcealedTicks = 0;
        int64_t iDeltas = 0;
        int64_t iTilesDrawn = 0;
        int64_t iTilesFailed = 0;
        int64_t iScreenVideoFrames = 0;
        int64_t iScreenVideoFailures = 0;
        int64_t iWebcamPackets = 0;
        int64_t iWebcamPacketsDropped = 0;
        int64_t iCameraFramesDrawn = 0;
        int64_t iChatPackets = 0;
        int64_t iVideoFrames = 0;
        int64_t iAudioPackets = 0;
        int64_t iBlocksFailed = 0;
    };

    bool PrepareInput();
    bool PrepareEmbeddedRecording();
    bool CopyResourceRecording();
    // Copies iLength bytes from iInput to a new temporary ".rec" (0600) in pieces.
    bool CopyToTemporaryRecording(int iInput, uint64_t iLength);
    std::string MakeTemporaryPath() const;
    bool SetupEncoders();
    void ReplayLoop();
    bool LoadBlock(int iBlock);
    void LoadNextBlock(int iBlock);
    void ReplaySlot(int64_t n, PlayTimePacket* pSlot, int16_t* pSamples);
    void ReplayVoice(PlayTimePacket* pSlot, int16_t* pSamples);
    void WriteStreamingPackets(StreamingPacket* pPacket);
    void ApplyBlockState(RecordBlock* pBlock);
    void ApplyViewport(int iWidth, int iHeight);
    void ReplayScreenVideo(ScreenUpdateDelta* pDelta, bool& bFailed);
    void DrawTile(ScreenUpdateItem& uItem);
    void CopyRect(const ScreenUpdateItem& uItem);
    void ClearOutputFrame();
    struct EncoderJob;
    void StartFrameEncoder();
    EncoderJob& NextEncoderJob();
    void SubmitEncoderJob();
    void StopFrameEncoder();
    void FrameEncoderMain();
    void PostProgress(int64_t n);
    void Fail(ConversionFailure eFailure);
    void LogAccount(const char* sOutcome);
    void FinishConversion();
    void SetViewerSizes(int iScreenWidth, int iScreenHeight, int iViewportWidth, int iViewportHeight);
    // Sets the w x h 32-bit image into the output frame at (x, y), only the part inside both
    // the frame and the clip rectangle, leaving out the excluded rectangle (when given).
    void SetPixels(const uint8_t* pImage, int w, int h, int x, int y, int iClipX, int iClipY,
                   int iClipW, int iClipH, const LayoutWindow* pExclude, int iExcludeDy);
    void DrawCameraScaledToCover(const CameraFrame* pFrame, int iWindowX, int iWindowY,
                                 int iWindowW, int iWindowH, const LayoutWindow* pExclude,
                                 int iExcludeDy);
    void DrawCameraCropped(const CameraFrame* pFrame, int iX, int iY, int iWidth, int iHeight);

    std::atomic<bool> m_bStop {true};
    std::atomic<bool> m_bReplayRunning {false};
    std::atomic<ConversionFailure> m_eFailure {ConversionFailure::NONE};
    std::string m_sInputPath;
    std::string m_sRecordingPath;
    bool m_bTemporaryCopy = false;

    std::unique_ptr<PlayReader> m_oPlayReader;

    ImageBuffer m_uOutputFrame;
    std::vector<uint8_t> m_sOutputPixels;

    CursorImage m_oCursorImage;
    std::unique_ptr<CursorState> m_uCursorState;

    int m_iScreenVideoX = 0;
    int m_iScreenVideoY = 0;
    int m_iViewportWidth = 0;
    int m_iViewportHeight = 0;

    std::string m_sChatText;
    ChatTextRenderer m_oChatRenderer;

    int m_iLayoutWidth = 0;
    int m_iLayoutHeight = 0;
    LayoutWindow m_uSmallCameraContainer;
    LayoutWindow m_uDesktopContainer;
    LayoutWindow m_uVideoContainer;
    LayoutWindow m_uChatContainer;
    LayoutWindow m_uSpotlightCameraWindow;
    LayoutWindow m_uFurtherWindow;
    std::vector<LayoutWindow> m_uSmallCameraWindowList;

    ImageBuffer m_uScreenBuffer;
    std::vector<uint8_t> m_sScreenPixels;
    std::unique_ptr<SceenVideoDecoder> m_oSceenVideoDecoder;

    SpeexDecoder m_oSpeexDecoder;
    SpeexResamplerState_* m_pResampler = nullptr;

    std::unique_ptr<VideoClientController> m_oVideoClientController;
    std::unique_ptr<EncodeUtility> m_oEncodeUtility;
    std::unique_ptr<PackageUtility> m_oPackageUtility;

    int m_iTargetWidth = 0;
    int m_iTargetHeight = 0;
    bool m_bFrameChanged = false;

    // Scratch buffers reused from tick to tick.
    std::vector<uint8_t> m_sScratch1;
    std::vector<uint8_t> m_sScratch2;

    // The desktop as last scaled into the output frame. While the screen and the layout stay
    // the same (a slide shown for minutes while the cursor moves), a tick restores only the
    // places the cursor was drawn since instead of cropping and scaling the whole screen again.
    struct DesktopGeometry {
        int iViewportWidth, iViewportHeight, iOriginX, iOriginY, iBufferWidth, iBufferHeight;
        int iX, iY, iWidth, iHeight;
        bool operator==(const DesktopGeometry&) const = default;
    };
    std::vector<uint8_t> m_sDesktopImage;
    DesktopGeometry m_uDesktopGeometry {};
    // m_sDesktopImage is the scaled screen as it is now.
    bool m_bDesktopImageValid = false;
    // The output frame holds m_sDesktopImage everywhere but under the cursor drawn since.
    bool m_bDesktopInFrame = false;
    // Bounding box of the cursor drawings since the desktop was last set (empty: x0 >= x1).
    int m_iCursorDrawnX0 = 0, m_iCursorDrawnY0 = 0, m_iCursorDrawnX1 = 0, m_iCursorDrawnY1 = 0;

    Account m_uAccount;

    // A tick's sound and picture are encoded and written on a thread of their own while the
    // next tick is decoded and drawn. Jobs are taken strictly in tick order, sound before
    // picture, so the encoder and the file see the same sequence as without the thread.
    struct EncoderJob {
        int16_t aSamples[SAMPLES_PER_TICK];
        std::vector<uint8_t> sPixels;
        bool bSound = false;
        bool bPicture = false;
        bool bKeyFrame = false;
        bool bReady = false;  // filled by the replay, not yet encoded
    };
    std::thread m_uFrameEncoder;
    std::mutex m_uFrameEncoderLock;
    std::condition_variable m_uFrameEncoderSignal;
    // Two jobs: one being encoded while the replay fills the other.
    EncoderJob m_aEncoderJobs[2];
    int m_iNextEncoderJob = 0;
    bool m_bEncoderQuit = false;
};
