// The meeting driver with screen sharing: the presenter and viewer processors and the
// annotation bitmap, installed as the program installs them with its GUI services.
//
// Commands (one line on stdin):
//   ANNOTINIT w h left top width height   the presenter's screen buffer is w x h and shares the
//                                         given area, as the presenter's kernel sets them
//   ANNOTATE receiver command sequence pen x1 y1 width colour userid [points]
//                                         the viewer window's command, sent by the facade
//   ANNOTPIXEL x y                        prints "PIXEL x y b g r a" of the annotation bitmap
//   ANNOTACK                              takes the acknowledgements owed, prints "ACK user
//                                         sequence" for each and sends them, as the presenter
//                                         does once a frame with the ink went out
//   TILES level                           the presenter sends tiles (no screen video) at the
//                                         colour level, as the account's settings would say;
//                                         prints "TILESSET"
//   SCREENVIDEO level                     the presenter sends its screen as screen video, with
//                                         tiles at the colour level where video does not serve;
//                                         prints "VIDEOSET"
//   MEETINGTYPE type                      the host's meeting is of this type, as the portal's
//                                         answer for a scheduled meeting says; prints "TYPESET"
//   ANNOTTOOL command                     the presenter's annotation tool command (0 stop, 1-4
//                                         tools, 5 clear), as the front end's toolbar gives it;
//                                         prints "ANNOTTOOL command ok" or "... failed"
//   SHAREAPP window                       the presenter shares the application of the X window
//                                         (decimal id), as the front end's application choice
//                                         does; prints "SHAREAPP ok" once the choice went to the
//                                         application-sharing bridge, "SHAREAPP failed" if the
//                                         bridge did not come up
//   VIEWERSINK                            the viewer's window is a headless one that draws each
//                                         frame's items into the front buffer with the shared
//                                         painter and paints at once; prints "SINKSET"
//   VIEWERFRONT path                      writes the viewer's front buffer to path ("QLFRONT w h"
//                                         line, then w x h pixels, blue first); prints
//                                         "FRONT w h frames" (frames: screen-video frames
//                                         decoded so far) or "FRONT none"
//   VIEWERPEN type                        the viewer's annotation tool (pen type, 7: none), as the
//                                         front end's toolbar sets it; prints "VIEWERPEN type"
//   VIEWERINK                             prints "INK n": the viewer window's strokes not yet
//                                         acknowledged by the presenter (-1: no window)
//   VIEWEROWNER window                    the viewer window is made inside the X window
//                                         (decimal id) of a front end, as the front end's
//                                         ClientBase::m_hViewerOwnerWindow says; prints
//                                         "OWNERSET", then "OWNER message wParam lParam" for
//                                         each notice the viewer window posts to its owner
//
// As the front end does, the presenter's acknowledgement (GUI message 5161) is posted on to the
// viewer window.

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "client/AnnotationCommand.h"
#include "client/meeting/MeetingDriverExtension.h"
#include "facade/GUIMeeting.h"
#include "facade/gui/GUIAnnotation.h"
#include "gui/MeetingPacket.h"
#include "gui/VirtualGUI.h"
#include "media/codecs/ScreenItemPainter.h"
#include "platform/WindowMessage.h"
#include "sharing/SharingTarget.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "sharing/appsharing/PCApplicationSharingMonitor.h"
#include "sharing/appsharing/SharingGUIServices.h"
#include "sharing/viewer/ViewerKernel.h"
#include "sharing/viewer/ViewerScreenBuffers.h"
#include "sharing/viewer/ViewerWindowSink.h"
#include "sharing/viewer/window/ViewerAnnotationInput.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/LockedRecord.h"
#include "support/MeetingCommands.h"
#include "support/SharedViewportRecord.h"

// The viewer window's waiting text loads fontconfig's configuration, which the library keeps
// for the life of the process (only FcFini, unsafe while a window thread may still draw, frees
// it): not a leak of this driver.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// The viewer window of a client without a screen: it draws every frame's items into the front
// buffer under its paint lock and counts the front as painted right away, as a window that
// repaints on every update would. The buffers it draws into are the kernel's; the driver reads
// them through the same lock.
class HeadlessViewerSink : public ViewerWindowSink {
public:
    static std::unique_ptr<ViewerWindowSink> Make() { return std::make_unique<HeadlessViewerSink>(); }

    ~HeadlessViewerSink() override {
        std::lock_guard<std::mutex> g(s_uCurrentLock);
        if (s_pCurrent == this)
            s_pCurrent = nullptr;
    }
    bool Create(const Setup& uSetup) override {
        m_pBuffers = uSetup.pBuffers;
        std::lock_guard<std::mutex> g(s_uCurrentLock);
        s_pCurrent = this;
        return m_pBuffers != nullptr;
    }
    bool HasHandle() const override { return true; }
    void Post(ViewerWindowMessage u) override {
        if (u.iMessage != ViewerWindowMessage::WM_VIEWER_SCREEN_UPDATE || !u.oItems)
            return;
        std::lock_guard<std::mutex> g(m_uPaintLock);
        if (!m_pBuffers || !m_pBuffers->Exists())
            return;
        ScreenBuffer& uFront = m_pBuffers->Buffer(m_pBuffers->Front());
        for (auto& o : *u.oItems)
            ScreenItemPainter::Paint(*o, uFront);
        m_pBuffers->SetReady(m_pBuffers->Front());
        m_pBuffers->SetFrontPainted();
    }
    void BecomeController(bool) override {}
    void PointerPosition(int& x, int& y) const override { x = 0, y = 0; }
    std::mutex& PaintLock() override { return m_uPaintLock; }

    // The front buffer of the current window into sPath; false without one.
    static bool WriteFront(const std::string& sPath, int& iWidth, int& iHeight) {
        std::lock_guard<std::mutex> g(s_uCurrentLock);
        if (!s_pCurrent)
            return false;
        std::lock_guard<std::mutex> gPaint(s_pCurrent->m_uPaintLock);
        ViewerScreenBuffers* p = s_pCurrent->m_pBuffers;
        if (!p || !p->Exists())
            return false;
        const ScreenBuffer& u = p->Buffer(p->Front());
        iWidth = u.m_hWidth;
        iHeight = u.m_hHeight;
        std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
        f << "QLFRONT " << iWidth << " " << iHeight << "\n";
        for (int y = 0; y < iHeight; ++y)
            f.write(reinterpret_cast<const char*>(u.m_pBits + size_t(y) * u.m_hBytesPerLine), std::streamsize(iWidth) * 4);
        return bool(f);
    }

private:
    // Guards s_pCurrent; taken before a window's paint lock.
    static inline std::mutex s_uCurrentLock;
    static inline HeadlessViewerSink* s_pCurrent = nullptr;
    std::mutex m_uPaintLock;
    ViewerScreenBuffers* m_pBuffers = nullptr;
};

class SharingDriverCommands : public MeetingDriverExtension {
public:
    void Install() override { SharingGUIServices::Install(); }

    bool Command(const std::string& sLine) override {
        std::istringstream in(sLine);
        std::string sVerb;
        in >> sVerb;
        if (sVerb == "ANNOTINIT") {
            int iWidth = 0, iHeight = 0;
            SharedViewportRecord u;
            in >> iWidth >> iHeight >> u.iLeft >> u.iTop >> u.iWidth >> u.iHeight;
            m_vScreen.assign(size_t(iWidth) * size_t(iHeight) * 4, 0);
            ScreenBuffer uScreen;
            uScreen.m_hWidth = uint16_t(iWidth);
            uScreen.m_hHeight = uint16_t(iHeight);
            uScreen.m_hBytesPerLine = uint16_t(iWidth * 4);
            uScreen.m_pBits = m_vScreen.data();
            LockedRecord<SharedViewportRecord>::Set(u);
            AnnotationBuffer::InitBuffer(uScreen);
            Out("ANNOTREADY");
            return true;
        }
        if (sVerb == "ANNOTATE") {
            int iReceiver = 0, iCommand = 0, iSequence = 0, iPen = 0, iX1 = 0, iY1 = 0, iWidth = 0, iColour = 0, iUserId = 0;
            std::string sPoints;
            in >> iReceiver >> iCommand >> iSequence >> iPen >> iX1 >> iY1 >> iWidth >> iColour >> iUserId >> sPoints;
            AnnotationCommand u;
            u.m_iSequenceId = iSequence;
            u.m_iAnnotationPenType = iPen;
            u.m_hX1 = uint16_t(iX1);
            u.m_hY1 = uint16_t(iY1);
            u.m_hWidth = uint16_t(iWidth);
            u.m_iAnnotationColor = iColour;
            u.m_hUserId = uint16_t(iUserId);
            if (!sPoints.empty() && sPoints.size() < size_t(AnnotationCommand::DATA_CAPACITY)) {
                std::memcpy(u.m_sData, sPoints.c_str(), sPoints.size() + 1);
                u.m_iDataSize = int32_t(sPoints.size() + 1);
            }
            GUIMeeting uMeeting;
            uMeeting.AllowAllViewerToAnnotate(iReceiver, iCommand, u);
            return true;
        }
        if (sVerb == "TILES") {
            int iLevel = 0;
            in >> iLevel;
            ClientBase::m_iColorLevel = iLevel;
            ClientBase::m_bEnableDesktopStreaming = false;
            Out("TILESSET");
            return true;
        }
        if (sVerb == "SCREENVIDEO") {
            int iLevel = 0;
            in >> iLevel;
            ClientBase::m_iColorLevel = iLevel;
            ClientBase::m_bEnableDesktopStreaming = true;
            Out("VIDEOSET");
            return true;
        }
        if (sVerb == "MEETINGTYPE") {
            int iType = 0;
            in >> iType;
            ClientBase::m_iMeetingType = iType;
            Out("TYPESET");
            return true;
        }
        if (sVerb == "ANNOTTOOL") {
            int iCommand = -1;
            in >> iCommand;
            // The driver has no GUI layer of its own: it keeps the controller the GUI would own.
            GUIAnnotation* pAnnotation = nullptr;
            if (VirtualGUI* pGUI = VirtualGUI::m_oVirtualGUISingleton; pGUI && pGUI->m_oGUIAnnotation) {
                pAnnotation = pGUI->m_oGUIAnnotation;
            } else {
                if (!m_oAnnotation)
                    m_oAnnotation = std::make_unique<GUIAnnotation>();
                pAnnotation = m_oAnnotation.get();
            }
            const bool bOk = pAnnotation->DoCommand(iCommand);
            Out("ANNOTTOOL " + std::to_string(iCommand) + (bOk ? " ok" : " failed"));
            return true;
        }
        if (sVerb == "SHAREAPP") {
            unsigned long uWindow = 0;
            in >> uWindow;
            if (!m_oAppSharing)
                m_oAppSharing = std::make_unique<PCApplicationSharingMonitor>();
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_oAppSharing->IsBridgeReady() && std::chrono::steady_clock::now() < tEnd)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            SharingTarget uTarget;
            uTarget.m_hHandle = intptr_t(uWindow);
            const bool bOk = m_oAppSharing->IsBridgeReady() && m_oAppSharing->ChangeSharingApplication(uTarget, true);
            Out(std::string("SHAREAPP ") + (bOk ? "ok" : "failed"));
            return true;
        }
        if (sVerb == "VIEWERSINK") {
            ViewerWindowSink::m_pFactory = &HeadlessViewerSink::Make;
            Out("SINKSET");
            return true;
        }
        if (sVerb == "VIEWERFRONT") {
            std::string sPath;
            in >> sPath;
            int iWidth = 0, iHeight = 0;
            if (sPath.empty() || !HeadlessViewerSink::WriteFront(sPath, iWidth, iHeight))
                Out("FRONT none");
            else
                Out("FRONT " + std::to_string(iWidth) + " " + std::to_string(iHeight) + " " +
                    std::to_string(ClientBase::m_iDecodedScreenVideoFrames.load()));
            return true;
        }
        if (sVerb == "ANNOTPIXEL") {
            int x = 0, y = 0;
            in >> x >> y;
            std::string sPixel = "PIXEL none";
            std::vector<AnnotationBuffer::Acknowledgement> v;
            AnnotationBuffer::GetBuffer(
                [&](const ScreenBuffer& u) {
                    if (x < 0 || y < 0 || x >= u.m_hWidth || y >= u.m_hHeight)
                        return;
                    const uint8_t* q = u.m_pBits + size_t(y) * u.m_hBytesPerLine + size_t(x) * 4;
                    sPixel = "PIXEL " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(q[0]) + " " +
                             std::to_string(q[1]) + " " + std::to_string(q[2]) + " " + std::to_string(q[3]);
                },
                v);
            m_vOwed.insert(m_vOwed.end(), v.begin(), v.end());
            Out(sPixel);
            return true;
        }
        if (sVerb == "ANNOTACK") {
            std::vector<AnnotationBuffer::Acknowledgement> v;
            AnnotationBuffer::GetBuffer([](const ScreenBuffer&) {}, v);
            m_vOwed.insert(m_vOwed.end(), v.begin(), v.end());
            for (const AnnotationBuffer::Acknowledgement& a : m_vOwed) {
                Out("ACK " + std::to_string(a.iUserId) + " " + std::to_string(a.iSequenceId));
                const std::string sText = AnnotationBuffer::AcknowledgementText(a.iSequenceId);
                WriteMeetingPacket(MeetingCommand::PRESENTER_ANNOTATION_COMMAND_VIEWER, uint16_t(a.iUserId),
                                   uint16_t(ClientBase::m_iUserId.load()), ClientBase::m_iSocketIndex,
                                   uint16_t(sText.size() + 1), 0, sText.c_str(), nullptr);
            }
            m_vOwed.clear();
            Out("ACKDONE");
            return true;
        }
        if (sVerb == "VIEWERPEN") {
            int iPen = ViewerAnnotationInput::NO_PEN;
            in >> iPen;
            // Process-wide: the window reads it at the next press.
            ViewerAnnotationInput::SetPenType(iPen);
            Out("VIEWERPEN " + std::to_string(iPen));
            return true;
        }
        if (sVerb == "VIEWERINK") {
            Out("INK " + std::to_string(ViewerAnnotationInput::LiveLocalCommandCount()));
            return true;
        }
        if (sVerb == "VIEWEROWNER") {
            unsigned long uWindow = 0;
            in >> uWindow;
            if (!m_oOwner)
                m_oOwner = std::make_unique<DriverOwnerWindow>();
            WindowMessage::SetXWindow(m_oOwner->m_hHandle, uWindow);
            ClientBase::m_hViewerOwnerWindow = m_oOwner->m_hHandle;
            Out("OWNERSET");
            return true;
        }
        return false;
    }

    void PostedData(int iMessageId, intptr_t iValue, const char* pData) override {
        // The sequence id travels in the data slot.
        if (iMessageId == ClientController_ANNOTATION_SEQUENCE_PhysicalGUI)
            ViewerAnnotationInput::PostToWindow(ViewerAnnotationInput::WM_VIEWER_ANNOTATION_COMMAND, iValue,
                                                reinterpret_cast<intptr_t>(pData));
    }

    // The bridge thread ends before the client goes.
    void Stop() override {
        ClientBase::m_hViewerOwnerWindow = 0;
        m_oOwner.reset();
        m_oAppSharing.reset();
        m_oAnnotation.reset();
    }

private:
    // A front end's window for the viewer window to be made in: its notices are printed.
    class DriverOwnerWindow : public WindowMessage::Target {
    public:
        DriverOwnerWindow() : m_hHandle(WindowMessage::Register(this)) {}
        ~DriverOwnerWindow() override { WindowMessage::Unregister(m_hHandle); }
        void OnPostedMessage(uint32_t iMessage, uintptr_t wParam, intptr_t lParam) override {
            Out("OWNER " + std::to_string(iMessage) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
        }
        const intptr_t m_hHandle;
    };

    std::unique_ptr<DriverOwnerWindow> m_oOwner;
    std::unique_ptr<PCApplicationSharingMonitor> m_oAppSharing;
    std::unique_ptr<GUIAnnotation> m_oAnnotation;
    std::vector<uint8_t> m_vScreen;
    // Acknowledgements taken while reading pixels, sent with the next ANNOTACK.
    std::vector<AnnotationBuffer::Acknowledgement> m_vOwed;
};

SharingDriverCommands g_uSharing;
const bool g_bRegistered = (MeetingDriverExtension::Register(&g_uSharing), true);

}  // namespace
