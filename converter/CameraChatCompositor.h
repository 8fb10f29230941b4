#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/ChatTextRenderer.h"
#include "converter/ConversionAccount.h"
#include "converter/OutputCanvas.h"

class PlayTimePacket;
class VMediaPacket;
class VideoClientController;
struct CameraFrame;

// Draws the participants' cameras and the chat into their windows of the output frame. The
// recorded webcam packets go to a video client, which decodes them on this thread and hands
// every frame back (through the GUI layer) to DrawCameraFrame before the call returns.
//
// Set-up: Setup (the chat's font), then Open when the replay begins (the video client). Work:
// ApplySlot per tick. Close: Close, which stops the video client; safe to call again and on a
// compositor never opened.
class CameraChatCompositor {
public:
    CameraChatCompositor(OutputCanvas& rCanvas, ConversionAccount& rAccount);
    ~CameraChatCompositor();
    CameraChatCompositor(const CameraChatCompositor&) = delete;
    CameraChatCompositor& operator=(const CameraChatCompositor&) = delete;

    void Setup();
    void Open();
    // The webcam and chat packets of one tick, in order.
    void ApplySlot(PlayTimePacket* pSlot);
    void ProcessVideoPacket(VMediaPacket* pPacket);
    void DrawCameraFrame(const CameraFrame* pFrame);
    void DrawChat(const std::string& sText);
    void Close();

    const std::string& GetChatText() const { return m_sChatText; }

private:
    void DrawCameraScaledToCover(const CameraFrame* pFrame, int iWindowX, int iWindowY, int iWindowW,
                                 int iWindowH, const LayoutWindow* pExclude, int iExcludeDy);
    void DrawCameraCropped(const CameraFrame* pFrame, int iX, int iY, int iWidth, int iHeight);

    OutputCanvas& m_rCanvas;
    ConversionAccount& m_rAccount;
    std::unique_ptr<VideoClientController> m_oVideoClientController;

    // The chat text only grows: every drawing shows its newest lines.
    std::string m_sChatText;
    ChatTextRenderer m_oChatRenderer;

    // Scratch buffers reused from frame to frame.
    std::vector<uint8_t> m_sCropped;
    std::vector<uint8_t> m_sScaled;
};
