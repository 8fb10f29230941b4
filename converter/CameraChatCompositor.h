#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/codecs/ChatTextRenderer.h"
#include "converter/CameraVideoAhead.h"
#include "converter/ConversionAccount.h"
#include "gui/FrameComposer.h"

class PlayTimePacket;
class VMediaPacket;
class VideoClientController;
struct CameraFrame;

// Draws the participants' cameras and the chat into their windows of the output frame. The
// recorded webcam packets are decoded one tick ahead on workers (CameraVideoAhead); their
// frames go (through the GUI layer, as a video client's would) to DrawCameraFrame when the
// replay reaches their tick, in the order of the packets.
//
// Set-up: Setup (the chat's font), then Open when the replay begins (the video client). Work:
// ApplySlot per tick, then RunAhead with the next tick's slot when it is at hand. Close:
// Close, which stops the decoders and the video client; safe to call again and on a
// compositor never opened.
class CameraChatCompositor {
public:
    // The most cameras decoded and drawn in a tick, however many windows a layout made for the
    // recorded camera list: the number of cameras a meeting allows unless its server says
    // otherwise. Each keeps a decoder and up to two pictures (the tick drawn and the one ahead).
    static constexpr size_t MAX_SHOWN_CAMERAS = 30;

    // pStop (may be null): once set, the cameras' packets still to decode are left.
    CameraChatCompositor(FrameComposer& rCanvas, ConversionAccount& rAccount,
                         const std::atomic<bool>* pStop = nullptr);
    ~CameraChatCompositor();
    CameraChatCompositor(const CameraChatCompositor&) = delete;
    CameraChatCompositor& operator=(const CameraChatCompositor&) = delete;

    void Setup();
    // Called on the replay thread while it waits for the cameras' decoders or decodes them.
    void SetPulse(std::function<void()> fPulse) { m_oCameraVideo.SetPulse(std::move(fPulse)); }
    // The bytes the cameras' decoders may be reckoned to hold, with a window and without
    // (before Open).
    void SetCameraMemory(size_t iBytes);
    // What the screen video's decoder and pictures are reckoned to hold now: the cameras'
    // decoders get what they leave (CameraVideoAhead::SetMemoryBeside).
    void SetMemoryBeside(size_t iBytes) { m_oCameraVideo.SetMemoryBeside(iBytes); }
    void Open();
    // The webcam and chat packets of one tick, in order.
    void ApplySlot(PlayTimePacket* pSlot);
    // Starts decoding the camera video of pSlot, the tick after the one just applied.
    void RunAhead(const PlayTimePacket* pSlot);
    // One webcam packet on its own, decoded now (taken over).
    void ProcessVideoPacket(VMediaPacket* pPacket);
    void DrawCameraFrame(const CameraFrame* pFrame);
    void DrawChat(const std::string& sText);
    void Close();

    const std::string& GetChatText() const { return m_sChatText; }

private:
    void DrawCameraCropped(const CameraFrame* pFrame, int iX, int iY, int iWidth, int iHeight);
    // The cameras the layout has a window for.
    std::vector<int> ShownCameras() const;
    // The cameras of the meeting's camera list, window or not.
    static std::vector<int> ListedCameras();
    // The cameras to show and to keep decoding, for the packets to come.
    void UpdateCameras();
    void CountDecoders();
    // Counts and hands on the frames of a tick's camera packets.
    void Deliver(std::vector<CameraVideoAhead::Packet>& rPackets);

    FrameComposer& m_rCanvas;
    ConversionAccount& m_rAccount;
    std::unique_ptr<VideoClientController> m_oVideoClientController;
    CameraVideoAhead m_oCameraVideo;
    std::vector<CameraVideoAhead::Packet> m_uCameraPackets;

    // The chat text only grows: every drawing shows its newest lines.
    std::string m_sChatText;
    ChatTextRenderer m_oChatRenderer;
};
