#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "converter/BlockScheduler.h"
#include "converter/CameraChatCompositor.h"
#include "converter/ConversionAccount.h"
#include "converter/ConversionFailure.h"
#include "converter/InputPreparer.h"
#include "gui/FrameComposer.h"
#include "converter/OutputStage.h"
#include "converter/RowBands.h"
#include "converter/ScreenCompositor.h"
#include "converter/VoiceTrack.h"
#include "gui/LayoutWindow.h"
#include "gui/VGUIInterface.h"
#include "media/codecs/MyScreenVideoCallback.h"
#include "media/ScreenBuffer.h"
#include "media/WindowColour.h"
#include "support/MyThread.h"

class PlayReader;
class ScreenUpdateDelta;
class VMediaPacket;

// The dialog's window, where progress goes (0 when no dialog is open).
extern std::atomic<intptr_t> g_hProgressWindow;

// Turns one recording (".rec", or a self-playing ".exe" carrying one) into one MP4 file beside
// it, on a thread of its own: replays the recording one 100 ms tick per timer packet, rebuilds
// the presenter's screen, the cameras and the chat into the output frame, encodes the frame
// when it changed and the voice at every tick, and reports progress to the dialog.
//
// The work is done by stages, each in its own file with set-up, work and close: the input
// preparer, the block scheduler over the reader, the screen compositor, the camera and chat
// compositor, the voice track and the output stage. The core assembles them in Run.
class ConverterCore : public MyThread, public VGUIInterface, public MyScreenVideoCallback {
public:
    // Progress: first parameter the percentage; 100 only once the MP4 is finished and closed.
    // Failure: first parameter a ConversionFailure; it comes right before the last progress
    // message of a conversion that did not finish.
    static constexpr uint32_t WM_CONVERSION_PROGRESS = 0x0400 + 1;
    static constexpr uint32_t WM_CONVERSION_FAILED = 0x0400 + 2;
    // Every tick is 100 ms of output: 4,800 samples at 48,000 Hz.
    static constexpr int OUTPUT_SAMPLE_RATE = VoiceTrack::OUTPUT_SAMPLE_RATE;
    static constexpr int SAMPLES_PER_TICK = VoiceTrack::SAMPLES_PER_TICK;
    static constexpr int64_t TICKS_PER_SECOND = OUTPUT_SAMPLE_RATE / SAMPLES_PER_TICK;
    static constexpr int SAMPLES_PER_AUDIO_CALL = OutputStage::SAMPLES_PER_AUDIO_CALL;
    static constexpr int VOICE_FRAME_SIZE = VoiceTrack::VOICE_FRAME_SIZE;
    static constexpr int VOICE_SAMPLE_RATE = VoiceTrack::VOICE_SAMPLE_RATE;
    static constexpr int VOICE_FRAMES_PER_PACKET = VoiceTrack::VOICE_FRAMES_PER_PACKET;
    static constexpr int VIDEO_BIT_RATE = OutputStage::VIDEO_BIT_RATE;
    static constexpr int KEY_FRAME_DISTANCE = 10;
    // Progress is posted at least this often while the replay runs, the same percentage again
    // when a tick (or the ticks of one percent) takes longer: the dialog shows the conversion
    // alive through a tick of seconds.
    static constexpr int64_t PROGRESS_PULSE_MS = 2000;
    // Optional "Cache.xml" key: at most this many encoder instances (0: one per processor, as
    // many as OutputStage::EncoderMemoryBudget holds at the output size).
    static constexpr const char* ENCODERS_KEY_OPEN = "<__CONVERTER_ENCODERS__>";
    static constexpr const char* ENCODERS_KEY_CLOSE = "</__CONVERTER_ENCODERS__>";
    // Screen and output sizes beyond this are refused before anything is allocated.
    static constexpr int MAX_SCREEN_SIDE = FrameComposer::MAX_SIDE;
    static constexpr size_t EXE_SEARCH_LIMIT = InputPreparer::EXE_SEARCH_LIMIT;
    static constexpr size_t COPY_PIECE = InputPreparer::COPY_PIECE;
    static constexpr const char* SELF_PLAYING_BOUNDARY = InputPreparer::SELF_PLAYING_BOUNDARY;
    // The colour a new screen buffer is filled with.
    static constexpr uint32_t WINDOW_COLOUR_BGRA = ::WINDOW_COLOUR_BGRA;
    using CursorState = ScreenCompositor::CursorState;

    ConverterCore(int iWidth, int iHeight, const std::string& sInputPath = std::string());
    ~ConverterCore() override;

    // The encoder codes whole 8-pixel columns and 4:2:0 chroma: the width is rounded up to a
    // multiple of 8 (1366 becomes 1368), the height up to an even number (601 becomes 602).
    static void RoundOutputSize(int& iWidth, int& iHeight);
    // False, with the reason in words a user understands, for a chosen size the encoder
    // refuses even after rounding (too small, a side too long, too large a picture), so the
    // dialog can refuse it before anything starts.
    static bool CheckOutputSize(int iWidth, int iHeight, std::string& sReason);
    // Where a conversion of sInputPath writes its video: beside the recording.
    static std::string OutputPathFor(const std::string& sInputPath) { return sInputPath + ".mp4"; }

    void SetInputPath(const std::string& sInputPath) { m_sInputPath = sInputPath; }
    const std::string& GetInputPath() const { return m_sInputPath; }
    std::string GetOutputPath() const { return OutputPathFor(m_sInputPath); }
    // Encoder instances for the next conversion; 0 (the default) takes the "Cache.xml" key
    // ENCODERS_KEY, itself 0 or absent for one per processor as memory allows.
    void SetEncoderCount(int iEncoders) { m_iEncoders = iEncoders; }
    // Ticks whose screen video is decoded ahead of the replay (ScreenVideoAhead::TICKS_AHEAD
    // unless set); the output is the same whatever the count.
    void SetScreenVideoTicksAhead(size_t iTicks) { m_oScreen.SetScreenVideoTicksAhead(iTicks); }
    int GetTargetWidth() const { return m_iTargetWidth; }
    int GetTargetHeight() const { return m_iTargetHeight; }
    // What the last conversion read, wrote and waited for; read it once the thread has ended.
    const ConversionAccount& GetAccount() const { return m_uAccount; }
    // The failure of the last conversion (NONE when it finished or was stopped).
    ConversionFailure GetFailure() const { return m_eFailure.load(); }
    // True when the last conversion was stopped before the first tick whose picture was drawn
    // whole (a tick cut short by Stop, or ticks that drew nothing, are not converted content),
    // or before anything of the content it met decoded: it wrote no video, and a file already
    // under the output's name was left as it was.
    bool StoppedBeforeConverting() const { return m_bStoppedBeforeConverting.load(); }
    // True when the last conversion's video took the output's name; a conversion that failed or
    // converted nothing published nothing, and left a file already under that name as it was.
    bool PublishedOutput() const { return m_oOutput.Published(); }
    // The tests' seam for an encoder failing on a picture (OutputStage::FailEncoderAtPictureForTesting);
    // before Start.
    void FailEncoderAtPictureForTesting(int64_t iPicture) { m_oOutput.FailEncoderAtPictureForTesting(iPicture); }
    // What the summary says of the conversion beside "saved": each note a phrase built from the
    // account, in the order the log and the dialog's second line give them: the first gap
    // ("2.3 s left out at 0:09: a block is damaged"), where the recording breaks off ("the
    // recording breaks off at 0:20: the file ends early"), the first block whose lists and
    // snapshot were left out ("the layout at 0:01 left as it was: a block is damaged"), the first
    // picture a codec said was damaged ("pictures damaged from 0:14"). A gap whose length could not
    // be counted is "content of unknown length". bDetailed adds, for the log, the tick, the block,
    // the first byte that could not be read, what was left out and how many pictures were
    // damaged. Empty for a recording read and decoded whole.
    static std::vector<std::string> AccountNotes(const ConversionAccount& rAccount, bool bDetailed);
    // The detailed notes joined with "; ", as the log's summary says them.
    static std::string BreakText(const ConversionAccount& rAccount);
    // A moment of the video or the recording, rounded down to the second: "0:09", "59:59",
    // "1:49:13". The one form the summary and the dialog give times in.
    static std::string TimeText(int64_t iMilliseconds);
    // "1 timer packet", "2 timer packets": sPlural when the plural is not the noun and "s".
    static std::string CountText(int64_t iCount, const char* sNoun, const char* sPlural = nullptr);
    // Damage that left no content out, said beside the outcome: the first block whose lists and
    // snapshot were left out ("the layout at 0:01 left as it was: a block is damaged") and
    // where the first picture a codec said was damaged lies ("pictures damaged from 0:14"),
    // joined with "; "; empty when there was neither.
    static std::string DamageText(const ConversionAccount& rAccount);
    // What the failure of a conversion that failed while it ran says beside its text: where the
    // encoder failed ("the encoder failed at 0:29"; bDetailed adds the tick, for the log).
    // Empty when no encoder failed.
    static std::string FailureNote(const ConversionAccount& rAccount, bool bDetailed);

    // Starts the thread and returns once it runs (dialog thread).
    bool Start();
    // Asks the replay to end after the current tick and waits for it, at most iWaitMs
    // (dialog thread). A core that has not answered by then may be stuck in a system call;
    // its owner keeps it until its thread ends (IsRunning) and deletes it then. The bound is
    // sixty one-second waits: on a busy machine the encoders' last pictures, the trailer and
    // the rename take seconds, and a core given up loses its video.
    static constexpr int64_t STOP_WAIT_MS = 60 * 1000;
    void Stop(int64_t iWaitMs = STOP_WAIT_MS);
    // Stop without the wait, for an owner that watches IsRunning itself (the dialog, which
    // stays responsive meanwhile).
    void RequestStop();
    // From here on the core posts nothing more to the dialog (dialog thread): a core left to
    // finish by itself must not speak for the conversion that follows it.
    void Silence();
    // Gives up a core that has not answered Stop within STOP_WAIT_MS when the process is about
    // to end (dialog thread): it is silenced, what it wrote under its temporary name goes, and
    // its video never takes the output's name. False when the video had taken it already.
    bool Abandon();

    bool SetupBuffer();

    // At the end of the process: stops and joins every thread the GUI layer started for the
    // conversions and deletes it (a thread still running at exit would abort the process).
    // False, and nothing released, while a conversion thread still runs (one left stuck in a
    // system call): what it uses must stay, and the process should end without tearing down.
    static bool ReleaseProcessResources();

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

    const ImageBuffer& GetOutputFrame() const { return m_oCanvas.m_uOutputFrame; }
    const ImageBuffer& GetScreenBuffer() const { return m_oScreen.GetScreenBuffer(); }
    const std::string& GetChatText() const { return m_oCamerasAndChat.GetChatText(); }
    const LayoutWindow& GetDesktopContainer() const { return m_oCanvas.m_uDesktopContainer; }
    const LayoutWindow& GetChatContainer() const { return m_oCanvas.m_uChatContainer; }
    const LayoutWindow& GetVideoContainer() const { return m_oCanvas.m_uVideoContainer; }
    const LayoutWindow& GetSmallCameraContainer() const { return m_oCanvas.m_uSmallCameraContainer; }
    const LayoutWindow& GetSpotlightCameraWindow() const { return m_oCanvas.m_uSpotlightCameraWindow; }
    const std::vector<LayoutWindow>& GetSmallCameraWindowList() const { return m_oCanvas.m_uSmallCameraWindowList; }
    int GetLayoutHeight() const { return m_oCanvas.m_iLayoutHeight; }

protected:
    void Run() override;
    // Called on the core's thread once every stage is set up and before the first block is
    // loaded (the block index is read by then): a test changes the recording here.
    virtual void OnStagesSetUp() {}

private:
    // Builds the process-wide GUI layer when none exists and makes this core its front end.
    void AttachToGUILayer();
    ConversionFailure SetUpStages();
    // The replay loop; returns the tick it ended at.
    int64_t ReplayLoop(ConversionFailure& eFailure);
    // False once the output stage cannot go on (an encoder failed).
    // pNextSlot: the next tick's slot when it is known already (its screen video may start).
    bool ReplayTick(int64_t n, PlayTimePacket* pSlot, const PlayTimePacket* pNextSlot, int64_t& iLastKeyFrameTick);
    static int ConfiguredEncoderCount();
    // The instances this conversion runs: SetEncoderCount's, else the key's, else one per
    // processor within the memory budget; logs the choice and what it was made from.
    // iCameraMemory gets what the budget leaves beside the estimate for them.
    int ChooseEncoderCount(size_t& iCameraMemory) const;
    bool LoadBlock(int iBlock);
    void LoadNextBlock(int iBlock);
    void CloseStages(ConversionFailure eFailure, int64_t n);
    void PostProgress(int iPercent);
    // The part of the bar the look through damaged bytes took, then tick n's share of the ticks
    // known so far in the rest; below 100.
    int ReplayPercent(int64_t n) const;
    // While the block index is read: the look's share of the file moves the bar.
    void IndexProgress(int64_t lLookedThrough, int64_t lFileSize);
    // Posts the progress again when none was posted for PROGRESS_PULSE_MS (the replay's thread).
    void PulseProgress();
    void PostFailure(ConversionFailure eFailure);
    void LogAccount(const char* sOutcome);

    // Conversion threads between Start and the end of Run, in the whole process.
    static std::atomic<int> s_iRunningCores;

    std::atomic<bool> m_bStop {true};
    // Guards m_bSilenced: a message is posted to the front end only while it is clear.
    std::mutex m_uPostLock;
    bool m_bSilenced = false;  // under m_uPostLock
    // The replay's thread alone: the last percentage posted (-1: none yet), when, and the
    // percentage of the tick being replayed.
    int m_iPostedPercent = -1;
    std::chrono::steady_clock::time_point m_tLastPost = std::chrono::steady_clock::now();
    int m_iReplayPercent = 0;
    // The percentage the look through damaged bytes reached while the index was read.
    int m_iLookPercent = 0;
    std::atomic<ConversionFailure> m_eFailure {ConversionFailure::NONE};
    std::atomic<bool> m_bStoppedBeforeConverting {false};
    std::string m_sInputPath;
    int m_iTargetWidth = 0;
    int m_iTargetHeight = 0;
    int m_iEncoders = 0;
    int16_t m_aTickSamples[OutputStage::SAMPLES_PER_TICK] = {};

    // Created here and kept: the reader's thread outlives the conversion.
    std::unique_ptr<PlayReader> m_oPlayReader;

    // The stages and what they share. Declared in the order they are set up; each refers only
    // to what is declared above it.
    ConversionAccount m_uAccount;
    // The replay's row-wise work (the desktop's scaling, the pictures' conversion), in bands.
    RowBands m_oRowBands;
    FrameComposer m_oCanvas;
    InputPreparer m_oInput;
    BlockScheduler m_oBlocks;
    ScreenCompositor m_oScreen;
    CameraChatCompositor m_oCamerasAndChat;
    VoiceTrack m_oVoice;
    OutputStage m_oOutput;
};
