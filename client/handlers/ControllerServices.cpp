#include "client/handlers/ControllerServices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "client/ClientState.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MeetingOutbox.h"
#include "client/PacketText.h"
#include "gui/GUI.h"
#include "gui/OutboundPacket.h"
#include "support/CallState.h"
#include "support/ClientBase.h"
#include "support/FixedText.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TelephoneParticipant.h"
#include "support/TraceBits.h"
#include "support/Utility.h"

using namespace MeetingCommand;

// ---- Shared operations -------------------------------------------------------------------------

void ControllerServices::ParseExtraCommand(MeetingPacket* oPacket, std::map<std::string, const char*>& mOut) {
    ParseExtraCommand(oPacket, mOut, "ClientController::ParseExtraCommand");
}

void ControllerServices::ParseExtraCommand(MeetingPacket* oPacket, std::map<std::string, const char*>& mOut,
                                           const char* sOwner) {
    if (oPacket)
        PacketText::SplitInPlace(*oPacket, mOut, sOwner);
}

void ControllerServices::GenerateUserTypeChangeEvent(int iOld, int iNew) {
    if (iOld == iNew)
        return;
    LOG_WRITE("ClientController::GenerateUserTypeChangeEvent", 0, "Enter");
    auto Post = [iOld, iNew](const char* sEvent, int iEvent) {
        LOG_WRITE("ClientController::GenerateUserTypeChangeEvent", 0, "%s, iCachedUserType = %d, iCurrentUserType = %d",
                  sEvent, iOld, iNew);
        HandlerSupport::Post(ClientController_USER_TYPE_EVENT_PhysicalGUI, iEvent, nullptr);
    };
    auto Gained = [iOld, iNew](int iBit) { return !(iOld & iBit) && (iNew & iBit); };
    auto Lost = [iOld, iNew](int iBit) { return (iOld & iBit) && !(iNew & iBit); };
    const bool bHost = (iOld & USER_TYPE_HOST) && (iNew & USER_TYPE_HOST);
    const bool bAttendee = (iOld & USER_TYPE_ATTENDEE) && (iNew & USER_TYPE_ATTENDEE);
    if (bHost && Gained(USER_TYPE_VIEWER))
        Post("HOST_BECOME_VIEWER", 100);
    else if (bHost && Gained(USER_TYPE_PRESENTER))
        Post("HOST_BECOME_PRESENTER", 101);
    if (bAttendee && Gained(USER_TYPE_VIEWER))
        Post("ATTENDEE_BECOME_VIEWER", 102);
    else if (bAttendee && Gained(USER_TYPE_PRESENTER))
        Post("ATTENDEE_BECOME_PRESENTER", 103);
    if (bAttendee && Gained(USER_TYPE_PANELIST))
        Post("ATTENDEE_BECOME_PANELIST", 106);
    else if (bAttendee && Lost(USER_TYPE_PANELIST))
        Post("ATTENDEE_BECOME_NON_PANELIST", 107);
    if (Gained(USER_TYPE_CONTROLLER))
        Post("VIEWER_BECOME_CONTROLLER", 108);
    if (Lost(USER_TYPE_CONTROLLER))
        Post("VIEWER_BECOME_NON_CONTROLLER", 109);
    if (Gained(USER_TYPE_ATTENDEE))
        Post("HOST_BECOME_ATTENDEE", 105);
    if (Gained(USER_TYPE_HOST))
        Post("ATTENDEE_BECOME_HOST", 104);
    LOG_WRITE("ClientController::GenerateUserTypeChangeEvent", 0, "Exit");
}

// ---- Participant list and GUI refreshes -------------------------------------------------------

namespace {

int DecimalField(const std::string& s) {
    return std::atoi(s.c_str());
}

}  // namespace

bool ControllerServices::FindParticipantByUserUid(const std::vector<Participant>* pList, const char* sUserUid,
                                                  Participant* pOut) {
    if (!pList || !sUserUid || !pOut)
        return false;
    for (const Participant& p : *pList) {
        if (std::strncmp(p.m_sUserUid, sUserUid, sizeof(p.m_sUserUid)) == 0) {
            *pOut = p;
            return true;
        }
    }
    return false;
}

void ControllerServices::ParseParticipantListXML(MeetingPacket* oPacket) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (!oPacket || !oGlobal)
        return;
    std::string sText = oPacket->m_sData && oPacket->m_lDataLength
                            ? std::string(oPacket->m_sData, strnlen(oPacket->m_sData, oPacket->m_lDataLength))
                            : std::string();
    std::vector<Participant> vCurrent;
    oGlobal->GetParticipantList(nullptr, nullptr, vCurrent);
    if (vCurrent.size() < 8)
        LOG_WRITE("ClientController::ParseParticipantListXML", 0, "sParticipantList length = %d, %s", int(sText.size()),
                  sText.c_str());
    const std::string sMyUid = ClientBase::m_sUserUid.Get();
    std::vector<Participant> vNew;
    std::vector<std::string> vLines;
    Utility::SplitString(sText, "\n", vLines);
    for (const std::string& sLine : vLines) {
        // Deliberately stricter than "every line is a record": routers send no empty line, and
        // one from a router that ends its list with a line feed would be a phantom participant.
        if (sLine.empty())
            continue;
        std::vector<std::string> f;
        Utility::SplitString(sLine, "\r", f);
        Participant p;
        if (f.size() > 14) {
            Participant uKnown;
            if (FindParticipantByUserUid(&vCurrent, f[5].c_str(), &uKnown))
                p = uKnown;
            CopyFixedText(p.m_sUserName, f[0]);
            p.m_hStatus = f[2] == "Y" ? 2 : 3;
            p.m_iUserId = DecimalField(f[3]);
            p.m_iUserType = DecimalField(f[4]);
            CopyFixedText(p.m_sUserUid, f[5]);
            p.m_iClientType = DecimalField(f[6]);
            if (p.m_iClientType == 8)
                ClientBase::m_bHasClientType8 = true;
            p.m_iUserAgent = DecimalField(f[7]);
            p.m_bIsRecording = f[8] == "Y";
            p.m_iAudioMode = DecimalField(f[9]);
            p.m_bPSTNConnected = f[10] == "Y";
            p.m_bSpeakerAvailable = f[11] == "Y";
            p.m_iPinCreatedByRouter = DecimalField(f[12]);
            p.m_iJoinSequenceId = DecimalField(f[13]);
            p.m_iAudioStatus = DecimalField(f[14]);
        }
        p.m_bIsMe = !sMyUid.empty() && sMyUid == p.m_sUserUid;
        vNew.push_back(p);
    }
    oGlobal->SetParticipantList(vNew);
}

int ControllerServices::PickAnnotationColor(int iSequenceId, int iExcluded) {
    int aColors[12];
    int n = 0;
    for (int i = 0; i < 12; ++i)
        if (i != iExcluded)
            aColors[n++] = i;
    int iIndex = iSequenceId % n;
    if (iIndex < 0)
        iIndex += n;
    return aColors[iIndex];
}

void ControllerServices::UpdateGUIParticipantList(const Participant* pParticipant) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (ClientState::m_bClientExiting || !oGlobal)
        return;
    const bool bTrace = (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT) != 0;
    if (pParticipant) {
        if (oGlobal->GetNumberOfParticipant() > ClientBase::m_iParticipantInShortList + 1 &&
            !oGlobal->IsParticipantInShortList(pParticipant->m_iUserId, pParticipant)) {
            if (bTrace)
                LOG_WRITE("ClientController::UpdateGUIParticipantList", 0,
                          "IsParticipantInShortList() failed for m_iUserId = %d. Will not call UpdateGUIParticipantList()",
                          pParticipant->m_iUserId);
            return;
        }
        if (bTrace)
            LOG_WRITE("ClientController::UpdateGUIParticipantList", 0, "Call UpdateGUIParticipantList() for m_iUserId = %d",
                      pParticipant->m_iUserId);
    } else if (bTrace) {
        LOG_WRITE("ClientController::UpdateGUIParticipantList", 0, "Call UpdateGUIParticipantList() uParticipant = NULL");
    }
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->UpdateParticipantList();
}

void ControllerServices::UpdateGUITelephoneParticipantList(const TelephoneParticipant* pCaller) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (ClientState::m_bClientExiting || !oGlobal)
        return;
    const bool bTrace = (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT) != 0;
    if (pCaller) {
        std::vector<TelephoneParticipant> vCallers;
        oGlobal->GetTelephoneParticipantList(vCallers);
        if (int(vCallers.size()) > ClientBase::m_iParticipantInShortList + 1 &&
            !oGlobal->IsTelephoneParticipantInShortList(pCaller->m_iParticipantId)) {
            if (bTrace)
                LOG_WRITE("ClientController::UpdateGUITelephoneParticipantList", 0,
                          "IsTelephoneParticipantInShortList() failed for m_iParticipantId = %d. Will not call "
                          "UpdateGUIParticipantList()",
                          pCaller->m_iParticipantId);
            return;
        }
        if (bTrace)
            LOG_WRITE("ClientController::UpdateGUITelephoneParticipantList", 0,
                      "Call UPDATE_TELEPHONE_PARTICIPANTS for m_iParticipantId = %d", pCaller->m_iParticipantId);
    } else if (bTrace) {
        LOG_WRITE("ClientController::UpdateGUITelephoneParticipantList", 0,
                  "Call UPDATE_TELEPHONE_PARTICIPANTS uTelephoneParticipant = NULL");
    }
    HandlerSupport::Execute(GUICommand::TELEPHONE_LIST_CHANGED, nullptr);
}

void ControllerServices::UpdateGUIMicStatus(const char* sMessage, const char* sHeader) {
    std::string sText = "<__MicStatus__>" + std::to_string(ClientBase::GetMicStatus()) + "</__MicStatus__><__Message__>" +
                        (sMessage ? sMessage : "") + "</__Message__><__MessageHeader__>" + (sHeader ? sHeader : "") +
                        "</__MessageHeader__>";
    HandlerSupport::Execute(GUICommand::UPDATE_AUDIO_STATUS, const_cast<char*>(sText.c_str()));
}

void ControllerServices::UpdateGUISpeakerStatus() {
    const bool bSpeaker = ClientState::m_bSpeakerAvailable;
    if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance()) {
        Participant uMe;
        if (oGlobal->GetParticipantIsMe(uMe)) {
            uMe.m_bSpeakerAvailable = bSpeaker;
            oGlobal->UpdateParticipant(uMe.m_iUserId, uMe);
        }
    }
    HandlerSupport::Execute(GUICommand::SET_SPEAKER_STATUS, reinterpret_cast<void*>(intptr_t(bSpeaker)));
}

void ControllerServices::ShowPushToTalkInstruction(bool bForce) {
    const int iAudioMode = ClientBase::m_iAudioMode;
    std::string sText = "<__AudioMode__>" + std::to_string(iAudioMode) + "</__AudioMode__>";
    if (iAudioMode == 2 && !bForce)
        sText += "<__Message__>" + HandlerSupport::Translate("Client.ClientController::ProcessInboundMeetingPacket.PushToTalkInstruction") +
                 "</__Message__><__MessageHeader__>" +
                 HandlerSupport::Translate("Client.ClientController::ProcessInboundMeetingPacket.PushToTalkInstructionHeader") +
                 "</__MessageHeader__><TYPE>2</TYPE><POSITION>4</POSITION>";
    else
        sText += "<__Message__></__Message__><__MessageHeader__></__MessageHeader__>";
    ClientBase::m_bPushToTalkMuted = iAudioMode == 2;
    HandlerSupport::Execute(GUICommand::SET_AUDIO_MODE, const_cast<char*>(sText.c_str()));
}

void ControllerServices::ResetAudioConference() {
    if (ClientBase::m_bAudioConferenceJoined) {
        static const char kText[] = "PSTNConnected=N";
        MeetingOutbox::Send(HOST_SET_PSTN_CONNECTION_STATUS_ALL, 0, kText);
    }
    ClientBase::m_bAudioConferenceActive = false;
    ClientBase::m_bAudioConferenceJoined = false;
    ClientBase::m_bPSTNConnected = false;
    if (ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance()) {
        oGlobal->ClearTelephoneParticipantList();
        oGlobal->ClearCallList();
    }
    CallState::Reset(ClientBase::m_uAudioServerSession);
    HandlerSupport::Execute(GUICommand::TELEPHONE_LIST_CHANGED, nullptr);
    UpdateGUIMicStatus("", "");
}
