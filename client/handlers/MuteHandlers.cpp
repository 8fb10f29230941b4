#include "client/handlers/MuteHandlers.h"

#include <climits>
#include <cstring>
#include <vector>

#include "client/handlers/AudioCommandSupport.h"
#include "client/handlers/AudioConferenceHandlers.h"
#include "client/handlers/ControllerServices.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MediaClientHook.h"
#include "client/MeetingCommandTable.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/TelephoneParticipant.h"
#include "support/TraceBits.h"
#include "support/Translator.h"
#include "support/XMLUtility.h"

using namespace MeetingCommand;

namespace {

using S = AudioCommandSupport;
using H = HandlerSupport;

constexpr const char* kOwner = "ClientController::ProcessInboundMeetingPacket";
constexpr int kHostOrPresenter = 0x05;
// Host, presenter and panelist keep their voice when the meeting is muted.
constexpr int kStaff = 0x85;
constexpr int kMutedByHost = 0x04;
constexpr int kSelfMuted = 0x08;

ProtectedGlobal* Global() {
    return ProtectedGlobal::GetInstance();
}

int WithBit(int iWord, int iBit, bool bSet) {
    return bSet ? (iWord | iBit) : (iWord & ~iBit);
}

void SetOwnBit(int iBit, bool bSet) {
    if (bSet)
        ClientBase::m_iAudioStatus |= iBit;
    else
        ClientBase::m_iAudioStatus &= ~iBit;
}

std::string Translate(const char* sKey) {
    Translator* o = g_oTranslator;
    return o ? o->Translate(sKey).m_sText : std::string();
}

// The telephone line a packet names with "TelephoneParticipantId": its flag set or cleared.
void SetLineFlag(const S::Values& m, bool TelephoneParticipant::*pFlag, bool bValue) {
    ProtectedGlobal* g = Global();
    int iId = -1;
    TelephoneParticipant t;
    if (!g || !S::ReadInt(m, "TelephoneParticipantId", 0, INT_MAX, iId) || !g->GetTelephoneParticipant(iId, t))
        return;
    t.*pFlag = bValue;
    g->UpdateTelephoneParticipant(t);
    ControllerServices::UpdateGUITelephoneParticipantList(&t);
}

}  // namespace

std::span<const ControllerServices::HandlerRow> MuteHandlers::Handlers() {
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {HOST_MUTE_PARTICIPANT, HostMuteParticipant},
        {HOST_UNMUTE_PARTICIPANT, HostMuteParticipant},
        {PARTICIPANT_SELF_MUTE_ALL, SelfMute},
        {PARTICIPANT_SELF_UNMUTE_ALL, SelfMute},
        {HOST_MUTE_ALL, MuteAll},
        {HOST_UNMUTE_ALL, UnmuteAll},
        // The audio conference's mute-all and unmute-all are the host's.
        {ACROUTER_MUTE_ALL_WCCLIENT, MuteAll},
        {ACROUTER_UNMUTE_ALL_WCCLIENT, UnmuteAll},
        {ROUTER_MUTE_PARTICIPANT, RouterMute},
        {ROUTER_UNMUTE_PARTICIPANT, RouterMute},
        {PARTICIPANT_UPDATE_MIC_STATUS_SELF, UpdateMicStatus},
        {PARTICIPANT_UPDATE_SPEAKER_STATUS_SELF, UpdateSpeakerStatus},
        {AUDIO_DEVICE_VOLUME_MEASUREMENT, VolumeMeasurement},
        {AUDIO_SPEAKER_LIST_UPDATE, SpeakerList},
        {AUDIO_CONTROLLER_UPDATE_SPEAKER_LIST_ALL, SpeakerList},
        {AUDIO_DEVICE_VOLUME_CONTROL_VALUE, VolumeControlValue},
        {MEDIA_TRAFFIC_MEASUREMENT, TrafficMeasurement},
        {MEDIA_ROUTER_TUNNELING_PARTICIPANT, TunnelledMedia},
    };
    return kRows;
}

void MuteHandlers::MicStatusMessage(bool bHostPhrase, const char* sHeaderKey, std::string& sMessage, std::string& sHeader) {
    std::vector<std::string> v;
    if (!g_bMicExisted)
        v.push_back(Translate("Client.ClientController::ProcessInboundMeetingPacket.MicNotExisted"));
    if (ClientBase::m_bMicSystemMuted)
        v.push_back(Translate("Client.ClientController::ProcessInboundMeetingPacket.MicMutedByComputer"));
    if (bHostPhrase && (ClientBase::m_iAudioStatus & kMutedByHost))
        v.push_back(Translate("Client.ClientController::ProcessInboundMeetingPacket.MicMutedByHost"));
    sMessage.clear();
    for (const std::string& s : v) {
        if (s.empty())
            continue;
        if (!sMessage.empty())
            sMessage += " ";
        sMessage += s;
    }
    sHeader = sMessage.empty() ? std::string() : Translate(sHeaderKey);
}

void MuteHandlers::HostMuteParticipant(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const bool bMute = o.m_iCommand == HOST_MUTE_PARTICIPANT;
    H::LogEntry(o, H::Entry::SHORT, bMute ? "HOST_MUTE_PARTICIPANT" : "HOST_UNMUTE_PARTICIPANT");
    S::Values m = S::Parse(o);
    if (o.m_hToUserId == ClientBase::m_iUserId)
        SetOwnBit(kMutedByHost, bMute);
    Participant p;
    if (ProtectedGlobal* g = Global(); g && g->GetParticipant(o.m_hToUserId, p)) {
        p.m_iAudioStatus = WithBit(p.m_iAudioStatus, kMutedByHost, bMute);
        g->UpdateParticipant(p.m_iUserId, p);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
    SetLineFlag(m, &TelephoneParticipant::m_bMutedByHost, bMute);
    ControllerServices::UpdateGUIMicStatus("", "");
}

void MuteHandlers::SelfMute(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const bool bMute = o.m_iCommand == PARTICIPANT_SELF_MUTE_ALL;
    H::LogEntry(o, H::Entry::SHORT, bMute ? "PARTICIPANT_SELF_MUTE_ALL" : "PARTICIPANT_SELF_UNMUTE_ALL");
    S::Values m = S::Parse(o);
    const bool bMine = o.m_hFromUserId == ClientBase::m_iUserId;
    if (bMine) {
        SetOwnBit(kSelfMuted, bMute);
        // A leader's own unmute also lifts a host mute; an attendee's does not.
        if (!bMute && (ClientBase::m_iUserType & kHostOrPresenter))
            SetOwnBit(kMutedByHost, false);
    }
    Participant p;
    if (ProtectedGlobal* g = Global(); g && g->GetParticipant(o.m_hFromUserId, p)) {
        if (bMute)
            p.m_iAudioStatus |= kSelfMuted;
        else if (bMine)
            p.m_iAudioStatus = ClientBase::m_iAudioStatus;
        else
            p.m_iAudioStatus &= ~kSelfMuted;
        g->UpdateParticipant(p.m_iUserId, p);
        ControllerServices::UpdateGUIParticipantList(&p);
    }
    SetLineFlag(m, &TelephoneParticipant::m_bMutedByTelephone, bMute);
    if (bMine) {
        std::string sMessage, sHeader;
        MicStatusMessage(true,
                         bMute ? "Client.ClientController::ProcessInboundMeetingPacket.MicAlsoMutedHeader"
                               : "Client.ClientController::ProcessInboundMeetingPacket.MicStillMutedHeader",
                         sMessage, sHeader);
        ControllerServices::UpdateGUIMicStatus(sMessage.c_str(), sHeader.c_str());
    }
}

void MuteHandlers::MuteAll(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const char* sName = MeetingCommandTable::Name(o.m_iCommand);
    H::LogEntry(o, H::Entry::SHORT, sName ? sName : "HOST_MUTE_ALL");
    S::Values m = S::Parse(o);
    const int iSender = o.m_hFromUserId;
    ClientBase::m_bMutedByHost = true;
    if (!(ClientBase::m_iUserType & kStaff) && iSender != ClientBase::m_iUserId)
        SetOwnBit(kMutedByHost, true);
    int iSpared = -1;
    S::ReadInt(m, "MutedByTelephoneParticipantId", -1, INT_MAX, iSpared);

    ProtectedGlobal* g = Global();
    if (g) {
        std::vector<Participant> v;
        g->GetParticipantList(nullptr, nullptr, v);
        for (Participant& p : v) {
            if (p.m_bIsMe)
                p.m_iAudioStatus = WithBit(p.m_iAudioStatus, kMutedByHost, (ClientBase::m_iAudioStatus & kMutedByHost) != 0);
            else if (!(p.m_iUserType & kStaff) && p.m_iUserId != iSender)
                p.m_iAudioStatus |= kMutedByHost;
        }
        g->SetParticipantList(v);
        ControllerServices::UpdateGUIParticipantList(nullptr);

        std::vector<TelephoneParticipant> vLines;
        g->GetTelephoneParticipantList(vLines);
        if (!vLines.empty()) {
            for (TelephoneParticipant& t : vLines) {
                if (iSpared != -1 && t.m_iParticipantId == iSpared)
                    t.m_bMutedByHost = false;
                else if (!(t.m_iUserType & kStaff) && !(t.m_bLinkedToParticipant && t.m_iUserId == iSender))
                    t.m_bMutedByHost = true;
            }
            g->SetTelephoneParticipantList(vLines);
            g->ClearCallList();
            ControllerServices::UpdateGUITelephoneParticipantList(nullptr);
        }
    }
    ControllerServices::UpdateGUIMicStatus("", "");
}

void MuteHandlers::UnmuteAll(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const char* sName = MeetingCommandTable::Name(o.m_iCommand);
    H::LogEntry(o, H::Entry::SHORT, sName ? sName : "HOST_UNMUTE_ALL");
    SetOwnBit(kMutedByHost, false);
    ClientBase::m_bMutedByHost = false;
    if (ProtectedGlobal* g = Global()) {
        std::vector<Participant> v;
        g->GetParticipantList(nullptr, nullptr, v);
        for (Participant& p : v)
            p.m_iAudioStatus &= ~kMutedByHost;
        g->SetParticipantList(v);
        ControllerServices::UpdateGUIParticipantList(nullptr);
        std::vector<TelephoneParticipant> vLines;
        g->GetTelephoneParticipantList(vLines);
        if (!vLines.empty()) {
            for (TelephoneParticipant& t : vLines)
                t.m_bMutedByHost = false;
            g->SetTelephoneParticipantList(vLines);
            g->ClearCallList();
            ControllerServices::UpdateGUITelephoneParticipantList(nullptr);
        }
    }
    ControllerServices::UpdateGUIMicStatus("", "");
}

void MuteHandlers::RouterMute(ControllerServices&, OwnedMeetingPacket& oPacket) {
    const bool bMute = oPacket->m_iCommand == ROUTER_MUTE_PARTICIPANT;
    if (S::Trace(TraceBit::AUDIO_MEDIA))
        H::LogEntry(*oPacket, H::Entry::SHORT, bMute ? "ROUTER_MUTE_PARTICIPANT" : "ROUTER_UNMUTE_PARTICIPANT");
    ClientBase::m_bMutedByRouter = bMute;
}

void MuteHandlers::UpdateMicStatus(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT, "PARTICIPANT_UPDATE_MIC_STATUS_SELF");
    std::string sMessage, sHeader;
    MicStatusMessage(false, "Client.ClientController::ProcessInboundMeetingPacket.MicAlsoMutedHeader", sMessage, sHeader);
    ControllerServices::UpdateGUIMicStatus(sMessage.c_str(), sHeader.c_str());
}

void MuteHandlers::UpdateSpeakerStatus(ControllerServices&, OwnedMeetingPacket& oPacket) {
    H::LogEntry(*oPacket, H::Entry::SHORT, "PARTICIPANT_UPDATE_SPEAKER_STATUS_SELF");
    ControllerServices::UpdateGUISpeakerStatus();
}

void MuteHandlers::VolumeMeasurement(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    if (S::Trace(TraceBit::MEASUREMENTS))
        LOG_WRITE(kOwner, 0, "AUDIO_DEVICE_VOLUME_MEASUREMENT : m_hTotalLength = %d, m_hToUserId = %d", o.m_hTotalLength,
                  o.m_hToUserId);
    // The to-user field carries the level.
    if (GUI* oGUI = GUI::m_oGUI) {
        if (o.m_hFromUserId == 0)
            oGUI->AudioDeviceVolumeMeasurement(o.m_hToUserId);
        else
            oGUI->ParticipantVolumeMeasurement(o.m_hToUserId);
    }
}

void MuteHandlers::SpeakerList(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    const std::string sExtra = H::MaskedExtra(o);
    if (S::Trace(TraceBit::MEASUREMENTS))
        LOG_WRITE(kOwner, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d, m_sExtraCommand = %s",
                  o.m_iCommand == AUDIO_SPEAKER_LIST_UPDATE ? "AUDIO_SPEAKER_LIST_UPDATE" : "AUDIO_CONTROLLER_UPDATE_SPEAKER_LIST_ALL",
                  o.m_hTotalLength, o.m_hFromUserId, sExtra.c_str());
    std::string sText = o.m_sExtraCommand && o.m_hExtraCommandLength
                            ? std::string(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength))
                            : std::string();
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->UpdateSpeakerList(sText);
}

void MuteHandlers::VolumeControlValue(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    if (S::Trace(TraceBit::MEASUREMENTS))
        LOG_WRITE(kOwner, 0, "AUDIO_DEVICE_VOLUME_CONTROL_VALUE : m_hTotalLength = %d, m_hFromUserId = %d, m_sExtraCommand = %s",
                  o.m_hTotalLength, o.m_hFromUserId, H::MaskedExtra(o).c_str());
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return;
    const std::string sText(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength));
    XMLUtility::Element uId, uUid, uMic, uValue;
    XMLUtility::GetElement(sText.c_str(), "__DEVICEID__", uId);
    XMLUtility::GetElement(sText.c_str(), "__DEVICEUID__", uUid);
    const bool bMic = !XMLUtility::GetElement(sText.c_str(), "__MIC__", uMic) || uMic.second == "true";
    int iValue = 0;
    if (XMLUtility::GetElement(sText.c_str(), "__VALUE__", uValue)) {
        S::Values mValue{{"VALUE", uValue.second.c_str()}};
        S::ReadInt(mValue, "VALUE", INT_MIN, INT_MAX, iValue);
    }
    AudioDeviceControl uControl;
    uControl.m_sDeviceName = uId.second;
    uControl.m_sControlValue = std::to_string(iValue);
    if (GUI* oGUI = GUI::m_oGUI) {
        // The device uid travels as the message's data, which the front end frees.
        char* pUid = new char[uUid.second.size() + 1];
        std::memcpy(pUid, uUid.second.c_str(), uUid.second.size() + 1);
        oGUI->AudioDeviceVolumeControlValue(uControl, bMic, pUid);
    }
}

void MuteHandlers::TrafficMeasurement(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    if (S::Trace(TraceBit::MEASUREMENTS))
        LOG_WRITE(kOwner, 0, "MEDIA_TRAFFIC_MEASUREMENT : m_hTotalLength = %d, m_hFromUserId = %d, m_sExtraCommand = %s",
                  o.m_hTotalLength, o.m_hFromUserId, H::MaskedExtra(o).c_str());
    S::Values m = S::Parse(o);
    int aValues[2] = {0, 0};
    S::ReadInt(m, "Inbound", INT_MIN, INT_MAX, aValues[0]);
    S::ReadInt(m, "Traffic", INT_MIN, INT_MAX, aValues[1]);
    S::Execute(GUICommand::TWO_WORD_NOTICE, aValues);
}

void MuteHandlers::TunnelledMedia(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    if (S::Trace(TraceBit::USER_TEXT))
        LOG_WRITE(kOwner, 0, "MEDIA_ROUTER_TUNNELING_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d", o.m_hTotalLength,
                  o.m_hFromUserId);
    S::StartMediaClient();
    if (MediaClientHook::m_bReady)
        AudioConferenceHandlers::PassToMediaClient(o);
}
