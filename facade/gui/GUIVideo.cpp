/*
 * Keeps the webcam state in step with the status codes passed to the callback and posts alerts for
 * the two codes that mean the camera did not start. State and flags change under m_uLock, which
 * stays held while the alerts are posted. Codes without a case change nothing, and every path
 * returns true.
 */
#include "facade/gui/GUIVideo.h"

#include <mutex>
#include <string>

#include "facade/GUIClientState.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "support/MyLog.h"

GUIVideo* g_oGUIVideo = nullptr;

namespace {
void PostWebCamAlert(const std::string& sContent) {
    // The camera notice goes out before the alert text. The text is handed over as a copy carried
    // in an integer parameter, because sText ends with this function.
    PostGUIMessage(VirtualGUI_CAMERA_NOTICE_PhysicalGUI, 1, nullptr);
    std::string sText = "<HEADER></HEADER><CONTENT>" + sContent + "</CONTENT>";
    PostGUIMessage(VirtualGUI_ALERT_PhysicalGUI, reinterpret_cast<intptr_t>(CopyGUIText(sText.c_str())), nullptr);
}
}  // namespace

bool GUIVideo::WebCamStatusCallback(int iStatus) {
    std::lock_guard<std::mutex> lock(m_uLock);
    switch (iStatus) {
    case 0:
        m_iWebCamState = 0;
        return true;
    case 2:
        m_iWebCamState = 2;
        if (m_bKeepWebCam)
            return true;
        // Without m_bKeepWebCam, state 2 is passed through at once and the callback leaves state 3
        // behind.
        m_bWebCamFlag = false;
        m_iWebCamState = 3;
        // The stop request reaches the video client's queue through the facade, which always
        // reports success.
        LOG_WRITE("GUIVideo::WebCamStatusCallback", 0, "StopWebCam");
        return true;
    case 4:
        m_iWebCamState = 4;
        m_bKeepWebCam = false;
        m_bWebCamFlag = false;
        PostWebCamAlert(GUIEnvironment::Translate("GUIVideo::WebCamStatusCallback.WebcamFailedToStart"));
        return true;
    case 6:
        m_iWebCamState = 0;
        m_bKeepWebCam = false;
        m_bWebCamFlag = false;
        return true;
    case 7: {
        m_iWebCamState = 0;
        m_bKeepWebCam = false;
        m_bWebCamFlag = false;
        // Role bit 0x4 selects only the closing sentence of the alert.
        bool bPresenter = (GUIClientState().GetRoleFlags() & 0x4) != 0;
        std::string sContent =
            GUIEnvironment::Translate("GUIVideo::WebCamStatusCallback.WebcamRefusedToStart1") + "15" +
            GUIEnvironment::Translate("GUIVideo::WebCamStatusCallback.WebcamRefusedToStart2") +
            GUIEnvironment::Translate(bPresenter
                                          ? "GUIVideo::WebCamStatusCallback.WebcamRefusedToStart3"
                                          : "GUIVideo::WebCamStatusCallback.WebcamRefusedToStart4");
        PostWebCamAlert(sContent);
        return true;
    }
    default:
        return true;
    }
}
