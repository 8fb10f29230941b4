#include "client/handlers/PollingAndCameraCommands.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "client/handlers/ControllerServices.h"
#include "client/handlers/HandlerSupport.h"
#include "client/LiveVideoClient.h"
#include "client/web/SystemInformationReport.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "media/VMediaPacket.h"
#include "media/video/VideoClientController.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/InboundQueue.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Translator.h"

using namespace MeetingCommand;
using H = HandlerSupport;

namespace {

const char* const kLogName = "ClientController::ProcessInboundMeetingPacket";

const char* PollingName(int iCommand) {
    switch (iCommand) {
    case PARTICIPANT_REQUEST_POLLING_ALL: return "PARTICIPANT_REQUEST_POLLING_ALL";
    case PARTICIPANT_RESPOND_POLLING_PARTICIPANT: return "PARTICIPANT_RESPOND_POLLING_PARTICIPANT";
    case REPEATER_RESPOND_POLLING_ROUTER: return "REPEATER_RESPOND_POLLING_ROUTER";
    case PARTICIPANT_PUBLISH_POLLING_ALL: return "PARTICIPANT_PUBLISH_POLLING_ALL";
    case PARTICIPANT_STOP_PUBLISHING_POLLING_ALL: return "PARTICIPANT_STOP_PUBLISHING_POLLING_ALL";
    case PARTICIPANT_CLOSE_POLLING_ALL: return "PARTICIPANT_CLOSE_POLLING_ALL";
    default: return "PARTICIPANT_EXIT_POLLING_ALL";
    }
}

bool SenderRecord(int iUserId, Participant& uOut) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    return oGlobal && oGlobal->GetParticipant(iUserId, uOut);
}

// The extra text up to its NUL, never past the length the packet declares.
std::string ExtraText(const MeetingPacket& o) {
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return std::string();
    const char* p = o.m_sExtraCommand;
    size_t n = 0;
    while (n < o.m_hExtraCommandLength && p[n] != '\0')
        ++n;
    return std::string(p, n);
}

}  // namespace

std::span<const ControllerServices::HandlerRow> PollingAndCameraCommands::Handlers() {
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {PARTICIPANT_REQUEST_POLLING_ALL, Polling},
        {PARTICIPANT_RESPOND_POLLING_PARTICIPANT, Polling},
        {PARTICIPANT_PUBLISH_POLLING_ALL, Polling},
        {PARTICIPANT_STOP_PUBLISHING_POLLING_ALL, Polling},
        {PARTICIPANT_CLOSE_POLLING_ALL, Polling},
        {PARTICIPANT_EXIT_POLLING_ALL, Polling},
        {REPEATER_RESPOND_POLLING_ROUTER, Polling},
        {PARTICIPANT_RETURN_SYSTEM_INFORMATION_HOST, ReturnSystemInformation},
        {PARTICIPANT_REQUEST_TO_OPEN_CAMERA_PARTICIPANT, RequestToOpenCamera},
        {PARTICIPANT_NO_CAMERA_HOST, NoCamera},
        {CAMERA_PERMISSION, CameraPermission},
        {TUNNELLED_VIDEO, TunnelledVideo},
        {VIEWER_SET_WEBCAM_CLOSE, WebcamClosed},
        {PRESENTER_SET_WEBCAM_CLOSE, WebcamClosed},
    };
    return kRows;
}

bool PollingAndCameraCommands::HasVideoClient() { return LiveVideoClient::IsRunning(); }

void PollingAndCameraCommands::StopVideoClient() { LiveVideoClient::Stop(); }

void PollingAndCameraCommands::TunnelledVideo(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LiveVideoClient::StartForTunnelledVideo();
    VMediaPacketQueue* oQueue = VideoClientController::m_oVideoClientInboundQueue.load();
    if (!oQueue || !o.m_sPacketBuffer || !o.m_sData || o.m_lDataLength == 0)
        return;
    // The video client trusts its items' 'V' lengths (12 + extra + payload): a packet whose
    // lengths do not add up to the data received is dropped here.
    VideoClientController::VideoCommand uCommand;
    if (o.m_lDataLength > uint32_t(INT32_MAX) ||
        !VideoClientController::ParseVideoPacket(reinterpret_cast<const uint8_t*>(o.m_sData), int64_t(o.m_lDataLength),
                                                 uCommand)) {
        LOG_WRITE(kLogName, 2, "tunnelled video from m_hFromUserId = %d dropped: its lengths do not match its %u bytes",
                  o.m_hFromUserId, unsigned(o.m_lDataLength));
        return;
    }
    // The item takes over the packet's buffer; payload and extra point into it.
    OwnedVMediaPacket oItem(new VMediaPacket);
    oItem->m_bTunnelled = true;
    oItem->m_sBuffer = o.m_sPacketBuffer;
    oItem->m_sPayload = o.m_sData;
    oItem->m_iPayloadLength = int(o.m_lDataLength);
    oItem->m_hTotalLength = o.m_hTotalLength;
    oItem->m_hFromUserId = o.m_hFromUserId;
    o.m_sPacketBuffer = nullptr;
    o.m_sExtraCommand = nullptr;
    o.m_sData = nullptr;
    oQueue->Push(std::move(oItem));
}

void PollingAndCameraCommands::Polling(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const char* sName = PollingName(o.m_iCommand);
    LOG_WRITE(kLogName, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d", sName, o.m_hTotalLength, o.m_hFromUserId);
    GUI* oGUI = GUI::m_oGUI;
    int iFrom = o.m_hFromUserId;
    switch (o.m_iCommand) {
    case PARTICIPANT_STOP_PUBLISHING_POLLING_ALL:
        if (oGUI)
            oGUI->StopPublishingPolling(iFrom);
        return;
    case PARTICIPANT_CLOSE_POLLING_ALL:
        if (oGUI)
            oGUI->ClosePolling(iFrom);
        return;
    case PARTICIPANT_EXIT_POLLING_ALL:
        if (oGUI)
            oGUI->ExitPolling(iFrom);
        return;
    default: break;
    }
    std::string sMessage = ExtraText(o);
    // A cut questionnaire or answer would be a different one: refused whole.
    if (sMessage.size() > MAX_POLL_TEXT) {
        LOG_WRITE(kLogName, 2, "%s dropped: the poll text is %zu bytes long (at most %zu)", sName, sMessage.size(),
                  MAX_POLL_TEXT);
        return;
    }
    if (o.m_iCommand != PARTICIPANT_PUBLISH_POLLING_ALL)
        LOG_WRITE(kLogName, 0, "sMessage = %s", sMessage.c_str());
    if (!oGUI)
        return;
    if (o.m_iCommand == PARTICIPANT_REQUEST_POLLING_ALL)
        oGUI->RequestPolling(iFrom, sMessage.c_str());
    else if (o.m_iCommand == PARTICIPANT_PUBLISH_POLLING_ALL)
        oGUI->PublishPolling(iFrom, sMessage.c_str());
    else
        oGUI->RespondPolling(iFrom, sMessage.c_str());
}

void PollingAndCameraCommands::ReturnSystemInformation(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "PARTICIPANT_RETURN_SYSTEM_INFORMATION_HOST");
    std::map<std::string, const char*> m;
    ControllerServices::ParseExtraCommand(&o, m);
    auto it = m.find("OriginLength");
    if (it == m.end())
        return;
    char* pEnd = nullptr;
    long long iOriginLength = std::strtoll(it->second, &pEnd, 10);
    // The length comes from the peer: checked before any memory is taken for it.
    if (pEnd == it->second || iOriginLength < 1 || iOriginLength > int64_t(SystemInformationReport::MAX_ORIGIN_LENGTH)) {
        LOG_WRITE(kLogName, 2, "PARTICIPANT_RETURN_SYSTEM_INFORMATION_HOST: OriginLength %s refused (1 to %u bytes)",
                  it->second, SystemInformationReport::MAX_ORIGIN_LENGTH);
        return;
    }
    std::unique_ptr<char[]> pText = SystemInformationReport::Inflate(o.m_sData, o.m_sData ? o.m_lDataLength : 0, iOriginLength);
    if (!pText) {
        LOG_WRITE(kLogName, 2, "PARTICIPANT_RETURN_SYSTEM_INFORMATION_HOST:Decompress failed.");
        return;
    }
    Participant uSender;
    if (!SenderRecord(o.m_hFromUserId, uSender))
        return;
    GUI* oGUI = GUI::m_oGUI;
    if (!oGUI)
        return;
    bool bMobile = uSender.m_iClientType == 4 || uSender.m_iClientType == 7;
    // The GUI layer takes the text.
    oGUI->Execute(bMobile ? GUICommand::DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION : GUICommand::DISPLAY_REMOTE_SYSTEM_INFORMATION,
                  pText.release());
}

void PollingAndCameraCommands::RequestToOpenCamera(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "PARTICIPANT_REQUEST_TO_OPEN_CAMERA_PARTICIPANT");
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(GUI_MESSAGE_5145, o.m_hFromUserId, nullptr);
}

void PollingAndCameraCommands::NoCamera(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    H::LogEntry(o, H::Entry::SHORT, "PARTICIPANT_NO_CAMERA_HOST");
    Participant uSender;
    if (!SenderRecord(o.m_hFromUserId, uSender))
        return;
    Translator* oTranslator = g_oTranslator;
    std::string sContent =
        oTranslator ? oTranslator->Translate("Client.ClientController::ProcessInboundMeetingPacket.NoCamera").m_sText : "";
    const std::string sMarker = "__ATTENDEE_NAME__";
    std::string sName = uSender.m_sUserName;
    for (size_t iAt = sContent.find(sMarker); iAt != std::string::npos; iAt = sContent.find(sMarker, iAt + sName.size()))
        sContent.replace(iAt, sMarker.size(), sName);
    std::string sAlert = "<HEADER></HEADER><CONTENT>" + sContent + "</CONTENT>";
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(GUICommand::SHOW_ALERT, const_cast<char*>(sAlert.c_str()));
}

void PollingAndCameraCommands::WebcamClosed(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    const bool bViewer = o.m_iCommand == VIEWER_SET_WEBCAM_CLOSE;
    LOG_WRITE(kLogName, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d",
              bViewer ? "VIEWER_SET_WEBCAM_CLOSE" : "PRESENTER_SET_WEBCAM_CLOSE", o.m_hTotalLength, o.m_hFromUserId);
    // The front end reads the number during the call: it lives on this stack.
    int iWhich = bViewer ? WEBCAM_CLOSED_BY_VIEWER : WEBCAM_CLOSED_BY_PRESENTER;
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(GUICommand::CAMERA_NOTICE, &iWhich);
}

void PollingAndCameraCommands::CameraPermission(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    std::map<std::string, const char*> m;
    ControllerServices::ParseExtraCommand(&o, m);
    auto it = m.find("Allow");
    if (it != m.end())
        ClientBase::m_bHostAllowAttendeeToOpenCamera = std::strcmp(it->second, "Y") == 0;
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(VirtualGUI_UPDATE_CAMERA_ALLOWED_TO_OPEN_PhysicalGUI, 0, nullptr);
    LOG_WRITE(kLogName, 0,
              "VirtualGUI_UPDATE_CAMERA_ALLOWED_TO_OPEN_PhysicalGUI : m_hFromUserId = %d, m_bHostAllowAttendeeToOpenCamera = %s",
              o.m_hFromUserId, ClientBase::m_bHostAllowAttendeeToOpenCamera ? "true" : "false");
}
