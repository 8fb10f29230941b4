#include "client/handlers/ChatAnnotationHandlers.h"

#include <cstring>
#include <vector>

#include "client/handlers/AnnotationHandOff.h"
#include "client/handlers/HandlerSupport.h"
#include "gui/GUI.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

using H = HandlerSupport;
using Values = HandlerSupport::Values;

constexpr const char* kOwner = "ClientController::ProcessInboundMeetingPacket";

char* NewText(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

}  // namespace

std::span<const ControllerServices::HandlerRow> ChatAnnotationHandlers::Handlers() {
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {PARTICIPANT_CHAT_MESSAGE_PARTICIPANT, ChatMessage},
        {PARTICIPANT_CHAT_MESSAGE_ALL, ChatMessage},
        {PARTICIPANT_SEND_CHAT_STAFF, ChatMessage},
        {REPEATER_CHAT_MESSAGE_ROUTER, ChatMessage},
        {PRESENTER_ALLOW_ANNOTATION_ALL_VIEWER, AllowAnnotation},
        {PRESENTER_ALLOW_ANNOTATION_ALL_PANELIST, AllowAnnotation},
        {SUPPORTER_ALLOW_ANNOTATION_ALL, AllowAnnotation},
        {PRESENTER_DISABLE_ANNOTATION_ALL_VIEWER, DisableAnnotation},
        {PRESENTER_DISABLE_ANNOTATION_ALL_PANELIST, DisableAnnotation},
        {SUPPORTER_DISABLE_ANNOTATION_ALL, DisableAnnotation},
        {PRESENTER_ANNOTATION_COMMAND_VIEWER, AnnotationStroke},
        {VIEWER_ANNOTATION_COMMAND_PRESENTER, AnnotationStroke},
    };
    return kRows;
}

std::string ChatAnnotationHandlers::ChatHeader(int iCommand, int iFromUserId) {
    ProtectedGlobal* o = ProtectedGlobal::GetInstance();
    Participant p;
    std::string s;
    if (!o || !o->GetParticipant(iFromUserId, p)) {
        s = H::Translate("web.*.attendee");
    } else if (iCommand == PARTICIPANT_CHAT_MESSAGE_PARTICIPANT) {
        s = H::Substitute(H::Translate("Client.ClientController::ProcessInboundMeetingPacket.To"),
                          {p.m_sUserName, ClientBase::m_sUserName.Get()});
    } else if (iCommand == PARTICIPANT_SEND_CHAT_STAFF) {
        s = H::Substitute(H::Translate("Client.ClientController::ProcessInboundMeetingPacket.To"),
                          {p.m_sUserName, H::Translate("VORIZ.PHostControlDialog::OnClickedChatUserlist.Staff")});
    } else {
        s = H::Substitute(H::Translate("Client.ClientController::ProcessInboundMeetingPacket.ToAll"), {p.m_sUserName});
    }
    if (s.size() > MAX_CHAT_HEADER)
        s.resize(MAX_CHAT_HEADER);
    return s;
}

void ChatAnnotationHandlers::ChatMessage(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    const int iCommand = o.m_iCommand;
    if (iCommand == PARTICIPANT_CHAT_MESSAGE_PARTICIPANT || iCommand == PARTICIPANT_SEND_CHAT_STAFF)
        H::LogEntry(o);
    H::LogEntry(o, H::Entry::MEETING_ID,
                iCommand == REPEATER_CHAT_MESSAGE_ROUTER ? "REPEATER_CHAT_MESSAGE_ROUTER" : "PARTICIPANT_CHAT_MESSAGE_ALL");
    if (!o.m_sData || o.m_lDataLength == 0)
        return;
    ++ClientBase::m_iReceivedChatCount;
    std::string sHeader = ChatHeader(iCommand, o.m_hFromUserId);

    // The message comes from a peer: it need not end with a terminator. The scrambled form is
    // longer than the plain text, so deciphering in place stays inside the copy.
    const size_t n = strnlen(o.m_sData, o.m_lDataLength);
    std::vector<char> vText(n + 1, '\0');
    std::memcpy(vText.data(), o.m_sData, n);
    const std::string sKey = H::ChatKey();
    Utility::DecryptString(vText.data(), sKey.c_str(), false);

    if (SaveChatFunction pSave = m_pSaveChatMessage.load())
        pSave(sHeader.c_str(), vText.data());

    int iTarget = o.m_hToUserId;
    if (iCommand == PARTICIPANT_CHAT_MESSAGE_ALL)
        iTarget = 0;
    else if (iCommand == PARTICIPANT_SEND_CHAT_STAFF)
        iTarget = -1;
    GUI* oGUI = GUI::m_oGUI;
    if (!oGUI) {
        std::fill(vText.begin(), vText.end(), '\0');
        return;
    }
    if (!oGUI->DisplayChatMessage(NewText(sHeader), o.m_hFromUserId, iTarget, NewText(vText.data()), 0))
        LOG_WRITE(kOwner, 2, "m_oGUI->DisplayChatMessage fails");
    std::fill(vText.begin(), vText.end(), '\0');
}

void ChatAnnotationHandlers::AllowAnnotation(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const int iCommand = oPacket->m_iCommand;
    const int iType = ClientBase::m_iUserType;
    if ((iType & USER_TYPE_VIEWER) && (iType & USER_TYPE_CONTROLLER)) {
        ClientBase::m_bAnnotationAllowed = false;
        H::Post(ClientController_DISABLE_ANNOTATION_PhysicalGUI);
        LOG_WRITE(kOwner, 0, "ClientController_DISABLE_ANNOTATION_PhysicalGUI because of being a controller");
    } else {
        Values m;
        ControllerServices::ParseExtraCommand(oPacket.get(), m);
        if (!ClientBase::m_bAnnotationColorAssigned.exchange(true))
            ClientBase::m_iAnnotationColorSetBySystem = ControllerServices::PickAnnotationColor(
                ClientBase::m_iJoinSequenceId, H::ReadInt(m, "ReservedAnnotationColor", 3));
        if (iCommand != PRESENTER_ALLOW_ANNOTATION_ALL_PANELIST || (iType & (USER_TYPE_HOST | USER_TYPE_PANELIST))) {
            ClientBase::m_bAnnotationAllowed = true;
            H::Post(ClientController_ALLOW_ANNOTATION_PhysicalGUI);
            LOG_WRITE(kOwner, 0, "ClientController_ALLOW_ANNOTATION_PhysicalGUI is called");
        } else {
            ClientBase::m_bAnnotationAllowed = false;
            H::Post(ClientController_DISABLE_ANNOTATION_PhysicalGUI);
            LOG_WRITE(kOwner, 0,
                      "ClientController_DISABLE_ANNOTATION_PhysicalGUI is called because of not being a panelist for "
                      "PRESENTER_ALLOW_ANNOTATION_ALL_PANELIST");
        }
    }
    const char* sName = iCommand == PRESENTER_ALLOW_ANNOTATION_ALL_PANELIST ? "PRESENTER_ALLOW_ANNOTATION_ALL_PANELIST"
                        : iCommand == SUPPORTER_ALLOW_ANNOTATION_ALL        ? "SUPPORTER_ALLOW_ANNOTATION_ALL"
                                                                            : "PRESENTER_ALLOW_ANNOTATION_ALL_VIEWER";
    LOG_WRITE(kOwner, 0, "%s, m_iJoinSequenceId = %d, m_iAnnotationColorSetBySystem = %d", sName,
              ClientBase::m_iJoinSequenceId.load(), ClientBase::m_iAnnotationColorSetBySystem.load());
}

void ChatAnnotationHandlers::DisableAnnotation(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const int iCommand = oPacket->m_iCommand;
    ClientBase::m_bAnnotationAllowed = false;
    H::Post(ClientController_DISABLE_ANNOTATION_PhysicalGUI);
    if (iCommand == PRESENTER_DISABLE_ANNOTATION_ALL_PANELIST)
        LOG_WRITE(kOwner, 0, "PRESENTER_DISABLE_ANNOTATION_ALL_PANELIST");
    else if (iCommand == SUPPORTER_DISABLE_ANNOTATION_ALL)
        LOG_WRITE(kOwner, 0, "SUPPORTER_DISABLE_ANNOTATION_ALL, m_iJoinSequenceId = %d, m_iAnnotationColorSetBySystem = %d",
                  ClientBase::m_iJoinSequenceId.load(), ClientBase::m_iAnnotationColorSetBySystem.load());
    else
        LOG_WRITE(kOwner, 0, "PRESENTER_DISABLE_ANNOTATION_ALL_VIEWER");
}

void ChatAnnotationHandlers::AnnotationStroke(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const MeetingPacket& o = *oPacket;
    const bool bTrace = (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT) != 0;
    if (bTrace)
        H::LogEntry(o, H::Entry::SHORT);
    if (o.m_lDataLength > uint32_t(AnnotationCommand::DATA_CAPACITY)) {
        LOG_WRITE(kOwner, 2, "annotation data of %u bytes from user %d is refused (at most %d)", o.m_lDataLength,
                  o.m_hFromUserId, AnnotationCommand::DATA_CAPACITY);
        return;
    }
    Values m;
    ControllerServices::ParseExtraCommand(oPacket.get(), m);
    AnnotationCommand u;
    const int iCommand = H::ReadInt(m, "Command", 0);
    u.m_iSequenceId = H::ReadInt(m, "SequenceId", u.m_iSequenceId);
    u.m_iAnnotationPenType = H::ReadInt(m, "AnnotationPenType", u.m_iAnnotationPenType);
    u.m_hX1 = uint16_t(H::ReadInt(m, "X1", u.m_hX1));
    u.m_hY1 = uint16_t(H::ReadInt(m, "Y1", u.m_hY1));
    u.m_hX2 = uint16_t(H::ReadInt(m, "X2", u.m_hX2));
    u.m_hY2 = uint16_t(H::ReadInt(m, "Y2", u.m_hY2));
    u.m_hWidth = uint16_t(H::ReadInt(m, "Width", u.m_hWidth));
    u.m_hHeight = uint16_t(H::ReadInt(m, "Height", u.m_hHeight));
    u.m_hLength = uint16_t(H::ReadInt(m, "Length", u.m_hLength));
    u.m_iAnnotationColor = H::ReadInt(m, "AnnotationColor", u.m_iAnnotationColor);
    u.m_hUserId = uint16_t(H::ReadInt(m, "UserId", u.m_hUserId));
    if (o.m_lDataLength >= 1 && oPacket->m_sData) {
        std::memcpy(u.m_sData, oPacket->m_sData, o.m_lDataLength);
        u.m_iDataSize = int32_t(o.m_lDataLength);
    }
    if (iCommand != 5)
        AnnotationHandOff::WriteBuffer(o.m_hFromUserId, iCommand, u);
    else
        H::Post(ClientController_ANNOTATION_SEQUENCE_PhysicalGUI, iCommand, reinterpret_cast<char*>(intptr_t(u.m_iSequenceId)));
    if (bTrace)
        LOG_WRITE(kOwner, 0, "AnnotationBuffer::WriteBuffer(), iAnnotationCommand = %d", iCommand);
}
