/*
 * Turns a tick's webcam and chat packets into pixels on the shared canvas and tallies in the
 * account what became of them. ApplySlot tells the camera decoder which cameras matter, collects
 * the decoded packets and passes them to Deliver, whose GUI command brings each frame back to
 * DrawCameraFrame; chat goes straight to DrawChat. The video client controller doubles as the
 * open/closed switch: without it camera packets are only counted as dropped, while chat is still
 * handled. Both drawing paths choose their layout by ClientBase::m_iCameraDisplayFormat.
 */
#include "converter/CameraChatCompositor.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Recording/Player/PlayTimePacket.h"
#include "media/CameraFrame.h"
#include "gui/GUIHDVideo.h"
#include "gui/MeetingPacket.h"
#include "media/VMediaPacket.h"
#include "media/video/MyVideoEngine.h"
#include "media/video/VideoClientController.h"
#include "support/GUICommands.h"
#include "support/ClientBase.h"
#include "support/ProtectedGlobal.h"
#include "support/Utility.h"


// The canvas and the account are held by reference, so both must outlive the compositor.
CameraChatCompositor::CameraChatCompositor(FrameComposer& rCanvas, ConversionAccount& rAccount,
                                           const std::atomic<bool>* pStop)
    : m_rCanvas(rCanvas), m_rAccount(rAccount), m_oCameraVideo(pStop) {}

void CameraChatCompositor::Setup() { m_oChatRenderer.Init(); }

CameraChatCompositor::~CameraChatCompositor() { Close(); }

void CameraChatCompositor::SetCameraMemory(size_t iBytes) {
    m_oCameraVideo.SetDecoderMemory(iBytes);
    // The account's field is signed: a limit above INT64_MAX is cut to it rather than turning
    // negative in the cast.
    m_rAccount.iCameraHiddenBytesAllowed = static_cast<int64_t>(std::min<size_t>(iBytes, INT64_MAX));
}

void CameraChatCompositor::Open() {
    m_oVideoClientController = std::make_unique<VideoClientController>();
    m_oVideoClientController->Start();
}

void CameraChatCompositor::Close() {
    // Runs before the controller is looked at, so the decoders are closed even when Open was never
    // called.
    m_oCameraVideo.Close();
    if (!m_oVideoClientController)
        return;
    m_oVideoClientController->Stop();
    // The null pointer makes a second Close return early and sends later slots down ApplySlot's
    // counting path.
    m_oVideoClientController.reset();
}

void CameraChatCompositor::ApplySlot(PlayTimePacket* pSlot) {
    if (m_oVideoClientController) {
        // The layout may have changed since RunAhead, so the choice of cameras is renewed before
        // this tick's packets are collected.
        UpdateCameras();
        m_oCameraVideo.Decode(pSlot, m_uCameraPackets);
        CountDecoders();
        m_rAccount.iReplayWaitedForCamerasUs = m_oCameraVideo.WaitedMicroseconds();
        // Has to precede Deliver, which empties the vector; counted afterwards, the tick would add
        // 0.
        m_rAccount.iWebcamPackets += static_cast<int64_t>(m_uCameraPackets.size());
        Deliver(m_uCameraPackets);
    } else {
        // With no controller nothing is decoded: each camera packet raises both counters, so the
        // totals still account for it. Null entries and packets that IsCameraPacket rejects are
        // not counted.
        for (MeetingPacket* pPacket : pSlot->m_oVideoPacketList)
            if (pPacket && CameraVideoAhead::IsCameraPacket(reinterpret_cast<const uint8_t*>(pPacket->m_sData),
                                                            pPacket->m_lDataLength)) {
                ++m_rAccount.iWebcamPackets;
                ++m_rAccount.iWebcamPacketsDropped;
            }
    }
    for (MeetingPacket* pPacket : pSlot->m_oChatPacketList) {
        if (!pPacket || !pPacket->m_sData)
            continue;
        ++m_rAccount.iChatPackets;
        // The data need not end in a zero byte: the text stops at the first zero or at the
        // packet's length, so a 10-byte packet with a zero at index 4 gives 4 characters.
        size_t iLength = strnlen(pPacket->m_sData, pPacket->m_lDataLength);
        DrawChat(std::string(pPacket->m_sData, iLength));
    }
}

void CameraChatCompositor::RunAhead(const PlayTimePacket* pSlot) {
    if (!m_oVideoClientController)
        return;
    // Uses the cameras chosen by the last UpdateCameras; the choice is not renewed here.
    m_oCameraVideo.RunAhead(pSlot);
    CountDecoders();
}

std::vector<int> CameraChatCompositor::ShownCameras() const {
    // Whatever else the recording's camera list names, a tick shows no more cameras than the
    // layout has windows for, and no more than MAX_SHOWN_CAMERAS of them: the spotlight
    // first, then the small windows in their order.
    std::vector<int> vShown;
    auto add = [&](const LayoutWindow& w) {
        // Skips negative ids, empty windows and cameras already taken. A spotlight on 7 with small
        // windows for 3, 7, -1 and 9 gives 7, 3, 9. As the spotlight is added first, the limit
        // cannot cut it off.
        if (vShown.size() < MAX_SHOWN_CAMERAS && w.m_hCameraUserId >= 0 && w.m_iWidth > 0 && w.m_iHeight > 0 &&
            std::find(vShown.begin(), vShown.end(), w.m_hCameraUserId) == vShown.end())
            vShown.push_back(w.m_hCameraUserId);
    };
    add(m_rCanvas.m_uSpotlightCameraWindow);
    for (const LayoutWindow& w : m_rCanvas.m_uSmallCameraWindowList)
        add(w);
    return vShown;
}

std::vector<int> CameraChatCompositor::ListedCameras() {
    std::vector<int> vListed;
    // Without the global state the list is empty, and KeepListed is given that empty list.
    if (g_oProtectedGlobal)
        for (const CameraParticipant& c : g_oProtectedGlobal->GetCameraParticipantList())
            vListed.push_back(c.m_hUserId);
    return vListed;
}

void CameraChatCompositor::UpdateCameras() {
    m_oCameraVideo.ShowOnly(ShownCameras());
    m_oCameraVideo.KeepListed(ListedCameras());
}

void CameraChatCompositor::CountDecoders() {
    // Read once so that both peaks below split the same total: 12 decoders with 4 hidden count as
    // 8 with a window and 4 without.
    const size_t iHidden = m_oCameraVideo.HiddenDecoderCount();
    m_rAccount.iCameraDecodersMost =
        std::max(m_rAccount.iCameraDecodersMost, static_cast<int64_t>(m_oCameraVideo.DecoderCount() - iHidden));
    m_rAccount.iCameraDecodersWithoutWindowMost =
        std::max(m_rAccount.iCameraDecodersWithoutWindowMost, static_cast<int64_t>(iHidden));
    const CameraVideoAhead::DecoderAccount& h = m_oCameraVideo.GetDecoderAccount();
    m_rAccount.iCameraHiddenBytesMost = static_cast<int64_t>(h.iHiddenBytesMost);
    m_rAccount.iCameraDecoderBytesMost = static_cast<int64_t>(h.iBytesMost);
    // Raised by comparison, unlike the byte figures above it, so a larger value already in the
    // account survives.
    m_rAccount.iDecoderBytesMost = std::max(m_rAccount.iDecoderBytesMost, static_cast<int64_t>(h.iWithBesideMost));
    m_rAccount.iCameraPacketsRefusedForMemory = h.iRefusedForMemory;
    m_rAccount.iCameraDecodersLetGoForMemory = h.iLetGoForMemory;
    m_rAccount.iCameraDecodersLetGoForCount = h.iLetGoForCount;
    m_rAccount.iCameraDecodesLeftAtStop = m_oCameraVideo.JobsLeftAtStop();
}

void CameraChatCompositor::ProcessVideoPacket(VMediaPacket* pPacket) {
    if (!pPacket)
        return;
    // Ownership passes to this call on every path, early return included. The packet must come
    // from new and its buffer from new[]; clearing m_sBuffer leaves the buffer with a single
    // owner.
    std::unique_ptr<VMediaPacket> uPacket(pPacket);
    std::unique_ptr<char[]> uBuffer(uPacket->m_sBuffer);
    uPacket->m_sBuffer = nullptr;
    // A negative length becomes 0; cast directly, -1 would turn into an enormous size.
    const size_t iLength = uPacket->m_hTotalLength > 0 ? static_cast<size_t>(uPacket->m_hTotalLength) : 0;
    if (!uBuffer || !m_oVideoClientController) {
        ++m_rAccount.iWebcamPacketsDropped;
        return;
    }
    UpdateCameras();
    m_oCameraVideo.DecodeOne(reinterpret_cast<const uint8_t*>(uBuffer.get()), iLength, m_uCameraPackets);
    CountDecoders();
    Deliver(m_uCameraPackets);
}

void CameraChatCompositor::Deliver(std::vector<CameraVideoAhead::Packet>& rPackets) {
    for (CameraVideoAhead::Packet& uPacket : rPackets) {
        // The flags are tested independently, so one packet can raise several counters.
        if (uPacket.bDropped)
            ++m_rAccount.iWebcamPacketsDropped;
        if (uPacket.bNotShown)
            ++m_rAccount.iWebcamPacketsNotShown;
        if (uPacket.bWaitedForKeyFrame)
            ++m_rAccount.iCameraFramesNotShowable;
        if (uPacket.bDamaged)
            ++m_rAccount.iPicturesDamaged;
        m_rAccount.iCameraFramesPassedOver += uPacket.iFramesPassedOver;
        m_rAccount.iCameraPicturesConverted += uPacket.iPicturesConverted;
        // The GUI layer takes each frame over and draws it (DrawCameraFrame); without one
        // nobody would.
        for (std::unique_ptr<CameraFrame>& pFrame : uPacket.uFrames) {
            // release() hands the frame's ownership over inside the integer argument, and the
            // reset below then does nothing. With no GUI callback the frame is still owned here,
            // and the reset deletes it.
            if (ClientBase::m_pExecuteGUI)
                ClientBase::ExecuteGUI(GUICommand::CAMERA_FRAME, reinterpret_cast<intptr_t>(pFrame.release()));
            pFrame.reset();
        }
    }
    rPackets.clear();
}

void CameraChatCompositor::DrawCameraCropped(const CameraFrame* pFrame, int iX, int iY, int iWidth, int iHeight) {
    const int fw = pFrame->m_hWidth, fh = pFrame->m_hHeight;
    if (iWidth <= 0 || iHeight <= 0 || fw <= 0 || fh <= 0)
        return;
    // The middle of the frame in the window's aspect; the cut is centred by whole pixels after
    // its size is rounded.
    const float fx = static_cast<float>(iWidth) / fw, fy = static_cast<float>(iHeight) / fh;
    // The larger scale makes the cut fill the window. A 640x360 frame in a 160x120 window has
    // scales 0.25 and 0.333, so the width is cut to 120/0.333-scaled terms, 160/0.333 = 480,
    // starting at x = 80, with the full height kept.
    const float s = std::max(fx, fy);
    int cx = 0, cy = 0, cw = fw, ch = fh;
    if (fx >= fy) {
        // The min keeps a rounded-up size from reaching past the frame's edge.
        ch = std::min(fh, static_cast<int>(iHeight / s + 0.5f));
        cy = (fh - ch) / 2;
    } else {
        cw = std::min(fw, static_cast<int>(iWidth / s + 0.5f));
        cx = (fw - cw) / 2;
    }
    m_rCanvas.DrawCameraCut(*pFrame, cx, cy, cw, ch, iX, iY, iWidth, iHeight, false);
}

void CameraChatCompositor::DrawCameraFrame(const CameraFrame* pFrame) {
    FrameComposer& c = m_rCanvas;
    // Set ahead of the checks, so even a null frame marks the output as changed.
    c.m_bFrameChanged = true;
    if (!pFrame || !pFrame->m_pPixels || !c.HasFrame())
        return;
    c.m_bDesktopInFrame = false;
    // Counts frames, not windows: a camera shown in both the spotlight and a small window adds 1.
    ++m_rAccount.iCameraFramesDrawn;
    if (ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING) {
        // Centres a layout shorter than the target: 600 rows in 720 shift everything down by 60.
        // Otherwise the shift is 0.
        const int iOffset = c.m_iLayoutHeight < c.m_iTargetHeight ? (c.m_iTargetHeight - c.m_iLayoutHeight) / 2 : 0;
        // The loop goes on after a match, since one camera may have several windows.
        for (const LayoutWindow& w : c.m_uSmallCameraWindowList) {
            if (w.m_hCameraUserId != pFrame->m_hUserId)
                continue;
            c.DrawCameraScaled(*pFrame, c.m_uSmallCameraContainer.m_iX + w.m_iX,
                               c.m_uSmallCameraContainer.m_iY + iOffset + w.m_iY, w.m_iWidth, w.m_iHeight,
                               FrameComposer::CameraScaling::COVER, false, nullptr, 0);
        }
        if (c.m_uSpotlightCameraWindow.m_hCameraUserId == pFrame->m_hUserId) {
            // The small windows are already drawn, so their container is passed as the area for
            // the spotlight to leave out. The offset goes with it because the container's own
            // coordinates do not include it.
            const LayoutWindow* pExclude = c.m_uSmallCameraWindowList.empty() ? nullptr : &c.m_uSmallCameraContainer;
            c.DrawCameraScaled(*pFrame, c.m_uSpotlightCameraWindow.m_iX, c.m_uSpotlightCameraWindow.m_iY + iOffset,
                               c.m_uSpotlightCameraWindow.m_iWidth, c.m_uSpotlightCameraWindow.m_iHeight,
                               FrameComposer::CameraScaling::COVER, false, pExclude, iOffset);
        }
        return;
    }
    // With desktop sharing, positions are relative to the video container and no centring offset
    // applies. The spotlight must also have m_bShow set; the small windows are not tested for it.
    if (c.m_uSpotlightCameraWindow.m_hCameraUserId == pFrame->m_hUserId && c.m_uSpotlightCameraWindow.m_bShow)
        DrawCameraCropped(pFrame, c.m_uVideoContainer.m_iX + c.m_uSpotlightCameraWindow.m_iX,
                          c.m_uVideoContainer.m_iY + c.m_uSpotlightCameraWindow.m_iY,
                          c.m_uSpotlightCameraWindow.m_iWidth, c.m_uSpotlightCameraWindow.m_iHeight);
    for (const LayoutWindow& w : c.m_uSmallCameraWindowList) {
        if (w.m_hCameraUserId != pFrame->m_hUserId)
            continue;
        DrawCameraCropped(pFrame, c.m_uVideoContainer.m_iX + w.m_iX, c.m_uVideoContainer.m_iY + w.m_iY, w.m_iWidth,
                          w.m_iHeight);
    }
}

void CameraChatCompositor::DrawChat(const std::string& sText) {
    FrameComposer& c = m_rCanvas;
    c.m_bFrameChanged = true;
    std::string sName, sContent;
    // Both tags must be found for anything to be added: name Ann and content Hi become "Ann:", a
    // line break, "Hi" and another line break. Other text, empty included, adds nothing but still
    // redraws the chat so far.
    if (!sText.empty() && Utility::GetTagValue(sText.c_str(), "<__NAME__>", "</__NAME__>", sName) &&
        Utility::GetTagValue(sText.c_str(), "<__CONTENT__>", "</__CONTENT__>", sContent)) {
        const std::string sPiece = sName + ":\n" + sContent + "\n";
        m_sChatText += sPiece;
        // The renderer gets just the new piece, so each addition to m_sChatText must reach it too
        // or the two drift apart.
        m_oChatRenderer.AppendText(sPiece);
    }
    // Text is stored before these checks, so a message that arrives while the chat cannot be drawn
    // appears with the next drawing that can.
    if (c.m_uChatContainer.m_iWidth <= 0 || c.m_uChatContainer.m_iHeight <= 0 ||
        ClientBase::m_iCameraDisplayFormat.load() != CAMERA_DISPLAY_WITH_DESKTOP_SHARING || m_sChatText.empty() ||
        !c.HasFrame())
        return;
    c.m_bDesktopInFrame = false;
    // The renderer writes straight into the frame's bits, so the canvas is told here which rows
    // are touched: a container at y 100 with height 200 passes 100 and 300.
    c.MarkRowsChanged(c.m_uChatContainer.m_iY, c.m_uChatContainer.m_iY + c.m_uChatContainer.m_iHeight);
    // Only the newest lines, those the container shows, are laid out and drawn.
    m_oChatRenderer.DrawAppendedBottomAligned(c.m_uOutputFrame.m_pBits, c.m_iTargetWidth, c.m_iTargetHeight,
                                              c.m_uChatContainer.m_iX, c.m_uChatContainer.m_iY,
                                              c.m_uChatContainer.m_iWidth, c.m_uChatContainer.m_iHeight);
}
