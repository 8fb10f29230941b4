#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/CursorImage.h"
#include "gui/FrameComposer.h"
#include "gui/GUIHDVideo.h"
#include "gui/LayoutWindow.h"
#include "media/CursorState.h"
#include "media/ScreenBuffer.h"
#include "support/ElementCommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingUserIds.h"
#include "support/MyThread.h"

class ChatTextRenderer;
class EncodeUtility;
class PackageUtility;
class StreamingPacket;
class StreamingTimer;
struct CameraFrame;
struct StreamingEvent;

// Turns the running meeting, as this client sees it, into a video: the presenter's shared
// area, the cameras and the cursor are composed into one frame at a fixed tick and encoded
// with the meeting's sound into an MP4 file; for the host of a broadcast meeting (join type 5,
// host bit) the settings, the encoded media and the end of the meeting also go to the meeting
// server (commands 320, 316, 322).
//
// Everything reaches the streaming thread as an event on one process-wide queue; the posters
// copy what they hand over and never wait for drawing or encoding. The frame, the layouts,
// the encoder, the file and the sending belong to the streaming thread alone.
//
// A tick (HandleTick) runs the stages in order: the intake (what the events left pending) →
// the composer (ComposePicture, drawing through the FrameComposer the conversion uses too) →
// EncodeUtility and PackageUtility (EncodePicture, EncodeSound) → the sender
// (SendStreamingPacket). However a recording ends, stopped or broken, it ends in
// CloseRecording.
class StreamingClient : public MyThread {
public:
    static constexpr int AUDIO_CHUNK_SAMPLES = 480;
    static constexpr int SAMPLE_RATE = 48000;
    // The packet count of a media message is one byte.
    static constexpr int MAX_PACKETS_PER_MESSAGE = 255;
    // Above this, video waits for the next key frame (packets waiting in the outbound thread).
    static constexpr int OUTBOUND_QUEUE_BACKLOG = 3;
    // Seconds of silence under the end-of-meeting frame.
    static constexpr int END_SILENCE_CHUNKS = 300;
    static constexpr int END_TEXT_HEIGHT = 100;
    // The largest frame side, and the largest scaled camera picture drawn into it.
    static constexpr int MAX_FRAME_SIDE = 8192;

    // ---- Settings (process-wide; values at program start) ---------------------------------
    static inline std::atomic<int> m_iStreamingBandwidthHigh{524288};
    static inline std::atomic<int> m_iStreamingBandwidthLow{262144};
    static inline std::atomic<float> m_fSegmentDuration{6.0f};
    static inline std::atomic<bool> m_bAdaptiveStreaming{true};
    static inline std::atomic<int> m_iStreamingWidth{1366};
    static inline std::atomic<int> m_iStreamingHeight{768};
    static inline std::atomic<int> m_iEncodingBandwidthHigh{0};
    static inline std::atomic<int> m_iEncodingBandwidthLow{0};

    // ---- Flags ------------------------------------------------------------------------------
    // The thread's loop runs: set when it is started, cleared by StopStreaming.
    static inline std::atomic<bool> m_bRunning{false};
    // Set by the GUI's exit before it stops the client: the thread posts 5083 when it ends.
    static inline std::atomic<bool> m_bExitAfterStop{false};

    // ---- What tests replace -----------------------------------------------------------------
    // The primary monitor's size (null: DisplayInfo through Utility).
    static inline std::function<void(int&, int&)> m_pPrimaryMonitorSize;
    // Wait between two looks at the upload measurement, and after the loop of a broadcast
    // host (negative: (segment duration x 2 + 1) s).
    static inline std::atomic<int> m_iBandwidthCheckMs{1000};
    static inline std::atomic<int> m_iEndWaitMs{-1};
    // Events the loop has handled (or dropped), all runs together: a poster can wait until
    // what it queued has been taken care of.
    static inline std::atomic<uint64_t> m_lEventsHandled{0};

    static StreamingClient* g_oStreamingClient;

    StreamingClient();
    ~StreamingClient() override;

    // The process-wide event queue (exists from program start).
    static InboundQueue<StreamingEvent>& EventQueue();
    // Broadcast host: join type 5 and the host bit.
    static bool IsBroadcastHost();
    // A recording is open (the streaming-started flag).
    static bool IsStreamingStarted();

    bool StartStreaming();
    bool StopStreaming();
    static void PostStreamingStart();
    static void PostStreamingStop();
    static void PostAudio(const int16_t* pSamples, int iCount);
    static void PostCameraFrame(const CameraFrame& uFrame);
    static void PostScreenBuffer(const ImageBuffer& uBuffer);
    // Takes pCursor.
    static void PostCursor(CursorState* pCursor);
    static void PostSharedRect(const int aRect[4]);
    static void PostUpdateDisplayFormat();

    // Fills the streaming hooks of the client and media layers (recorder start and stop, the
    // voice engine's audio). The client they create lives until the process ends.
    static void InstallHooks();

    // ---- Pieces with a result of their own (tested apart) -----------------------------------
    // The bandwidth decision on rates H and L for an upload speed A (kbit/s): 0 both streams,
    // 1 the low rate alone, 2 the high rate alone. H, L and the adaptive flag change with it.
    static int DecideBandwidth(bool bReady, int iUploadKbps, int& iHigh, int& iLow, bool& bAdaptive);
    // The settings message's text.
    static std::string MakeSettingsText();
    // The media messages for the packets: at most 255 packets each. A key picture without its
    // parameter sets (the file keeps them in its header) gets the stream's sets in front
    // (sHighSets, sLowSets: Annex B), so that the server can decode from any key picture.
    static std::vector<std::string> MakeStreamingMessages(const std::vector<StreamingPacket*>& vPackets,
                                                          const std::string& sHighSets = std::string(),
                                                          const std::string& sLowSets = std::string());
    // True when the Annex B picture holds a sequence parameter set.
    static bool HasParameterSets(const uint8_t* pData, int iLength);
    // The saved file's name (without folder): computer or client name, then the local time.
    static std::string MakeSavedName(const std::string& sComputerName, const std::string& sClientName,
                                     const std::tm& uTime);
    // Moves sFrom to sTo without ever replacing a file: sTo, else sTo with "-2", "-3"... before
    // the extension; across file systems by copy and delete. The path the file has now.
    static std::string MoveWithoutReplacing(const std::string& sFrom, const std::string& sTo);

    // ---- The frame (on the streaming thread) ------------------------------------------------
    // Layout and drawing are the composer's, shared with the recording conversion; these steps
    // decide only what the live stream draws where.
    bool SetupBuffer();
    void UpdateDisplayFormat();
    void SetSharedRect(int iLeft, int iTop, int iRight, int iBottom);
    void DrawDesktop(const ImageBuffer& uBuffer);
    void DrawCameraFrame(const CameraFrame& uFrame);
    void DrawCursor(float fScale);
    const std::vector<uint8_t>& GetFrame() const { return m_oComposer.GetPixels(); }

private:
    // The frame and its layout; declared before the names below, which refer into it.
    FrameComposer m_oComposer {0, 0, MAX_FRAME_SIDE};

public:
    // The layout of the frame (UpdateDisplayFormat fills it).
    int& m_iLayoutWidth = m_oComposer.m_iLayoutWidth;
    int& m_iLayoutHeight = m_oComposer.m_iLayoutHeight;
    LayoutWindow& m_uSmallCameraContainer = m_oComposer.m_uSmallCameraContainer;
    LayoutWindow& m_uDesktopContainer = m_oComposer.m_uDesktopContainer;
    LayoutWindow& m_uVideoContainer = m_oComposer.m_uVideoContainer;
    LayoutWindow& m_uChatContainer = m_oComposer.m_uChatContainer;
    LayoutWindow& m_uSpotlightCameraWindow = m_oComposer.m_uSpotlightCameraWindow;
    LayoutWindow& m_uFurtherWindow = m_oComposer.m_uFurtherWindow;
    std::vector<LayoutWindow>& m_uSmallCameraWindowList = m_oComposer.m_uSmallCameraWindowList;
    // The shared area in the presenter's screen coordinates.
    int m_iSharedX = 0, m_iSharedY = 0, m_iSharedWidth = 0, m_iSharedHeight = 0;

    // The file the current (or last) recording is written to, and where the last one went.
    std::string GetRecordingPath() const;
    std::string GetSavedPath() const;

protected:
    void Run() override;

private:
    // Handles one event; the loop deletes it afterwards (an event whose data is kept is
    // released first).
    void HandleEvent(std::unique_ptr<StreamingEvent> oEvent, bool& bTimerHandled);
    void HandleStart();
    void HandleStop();
    void HandleTick();
    // The steps of a tick: whether a picture is due, the picture composed from what is pending,
    // the picture encoded, the pending sound encoded and written.
    bool WantsPicture(bool bKey) const;
    void ComposePicture();
    void EncodePicture(bool bKey);
    bool EncodeSound(std::vector<StreamingPacket*>& vOut);
    // The one way a recording ends, stopped or broken: the timer joined, for a broadcast host
    // the end-of-meeting frame (bEndOfMeeting), the file finished and saved, the flags cleared.
    void CloseRecording(bool bEndOfMeeting);
    void HandleCursor(StreamingEvent* pEvent);
    bool Init();
    void MakeRecordingPath();
    bool SendStreamingSetting();
    bool SendStreamingPacket(const std::vector<StreamingPacket*>& vPackets);
    void AddEndOfMeeeting(uint64_t lLastKeyTimestamp);
    void SaveRecording();
    void RequestScreen();
    // Encodes one pending audio chunk; what comes out is written and collected.
    bool EncodeChunk(const int16_t* pSamples, std::vector<StreamingPacket*>& vOut, uint64_t& lLastKey);
    // A failed write or encode closes the recording (logged).
    void CloseBroken(const char* sWhat);
    void FreePending();
    void GetPrimaryMonitorSize(int& iWidth, int& iHeight) const;
    // The frame's cut that shows in a desktop-layout camera window, scaled to the window.
    void DrawCameraCut(const CameraFrame& uFrame, const LayoutWindow& uWindow, int iX, int iY);

    GUIHDVideo m_oGUIHDVideo;
    // The shared area cut out of the last screen buffer, and scaled (reused from tick to tick).
    std::vector<uint8_t> m_vSharedArea;
    std::vector<uint8_t> m_vSharedAreaScaled;

    std::unique_ptr<EncodeUtility> m_oEncodeUtility;
    std::unique_ptr<PackageUtility> m_oPackageUtility;
    std::unique_ptr<StreamingTimer> m_oTimer;
    std::unique_ptr<ChatTextRenderer> m_oEndText;
    // Guards the recording's paths and its open flag below.
    mutable std::mutex m_uPathLock;
    std::string m_sRecordingPath;
    std::string m_sSavedPath;
    bool m_bRecordingOpen = false;

    // Pending inputs.
    std::vector<std::unique_ptr<StreamingEvent>> m_vAudioChunks;
    std::unique_ptr<StreamingEvent> m_oPendingScreen;
    std::map<int, std::unique_ptr<StreamingEvent>> m_mCameraFrames;
    std::unique_ptr<CursorState> m_oCursor;
    CursorImage m_oCursorImage;
    bool m_bFrameDirty = false;

    // Per run of the loop.
    uint64_t m_lLastKeyTimestamp = 0;
    bool m_bWaitingForScreen = false;
    int64_t m_lRequestClock = 0;
    int m_iLastDrawnWidth = 0;
    int m_iLastDrawnHeight = 0;
    uint64_t m_lKeyInterval = 0;

    // StopStreaming asks the loop to end; the loop reads it after every batch, so a stop
    // that races the loop's own STOP still ends it.
    std::atomic<bool> m_bStopRequested{false};
    // Serialises StartStreaming: one thread at a time decides whether a loop must be started.
    std::mutex m_uStartLock;
};
