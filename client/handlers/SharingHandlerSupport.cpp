/*
 * Gives the screen-sharing packet handlers their common steps: judging a packet's sender, reading
 * its extra text, sending answers, and reaching the GUI and the shared participant list. The
 * functions work on the ClientBase globals or on the controller services passed in; the only state
 * kept here is the exit flag. A handler that must know its sender asks FromViewerSender first,
 * reads its keys from the map Parse returns, and then acts through Execute, Post or MeetingOutbox.
 * Without a GUI, Execute and Post pass the argument to a release function, so callers need no test
 * of their own.
 */
#include "client/handlers/SharingHandlerSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "client/ClientState.h"
#include "client/MeetingCommandTable.h"
#include "client/MeetingOutbox.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/ExtraValues.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MeetingUserIds.h"
#include "support/MyLog.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"
#include "support/Translator.h"

using namespace MeetingCommand;

namespace {

// Set by the first ExitClient call that gets past the exiting check and not cleared again, so it
// holds for the rest of the process.
std::atomic<bool> g_bExitRequested{false};

}  // namespace

bool SharingHandlerSupport::IsRouterId(int iUserId) {
    return iUserId == 0 || iUserId == ROUTER_USER_ID || iUserId == RELAY_POOR_CONNECTION_ID;
}

int SharingHandlerSupport::ViewedPresenter(ControllerServices& oController) {
    // The two ids can differ while a viewer runs, so the processor is asked first and the global
    // serves only when nothing is being viewed.
    if (ViewerRunning(oController))
        return oController.GetViewerProcessor()->GetPresenterUserId();
    return ClientBase::m_hPresenterUserId.load();
}

// With presenter 7 viewed, a packet from 7 passes in both modes, one from 0 passes only under
// PRESENTER_OR_ROUTER, and one from an ordinary participant 9 is logged and refused. It changes
// nothing itself, so a handler must call it before its first side effect.
bool SharingHandlerSupport::FromViewerSender(ControllerServices& oController, const MeetingPacket& oPacket,
                                             ViewerSenders eSenders) {
    const int iFrom = oPacket.m_hFromUserId;
    const int iPresenter = ViewedPresenter(oController);
    if (iFrom == iPresenter || (eSenders == ViewerSenders::PRESENTER_OR_ROUTER && IsRouterId(iFrom)))
        return true;
    LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 2,
              "%s from m_hFromUserId = %d, who is not the presenter viewed (%d)%s: dropped",
              MeetingCommandTable::Name(oPacket.m_iCommand), iFrom, iPresenter,
              eSenders == ViewerSenders::PRESENTER_OR_ROUTER ? " nor the router" : "");
    return false;
}

SharingHandlerSupport::Values SharingHandlerSupport::Parse(const MeetingPacket& oPacket) {
    Values m;
    // A packet without text gives an empty map: Has is then false for each key, and Text and
    // Number return their defaults.
    if (!oPacket.m_sExtraCommand || oPacket.m_hExtraCommandLength == 0)
        return m;
    std::vector<char> vCopy(oPacket.m_sExtraCommand, oPacket.m_sExtraCommand + oPacket.m_hExtraCommandLength);
    MeetingPacket uCopy;
    uCopy.m_iCommand = oPacket.m_iCommand;
    uCopy.m_sExtraCommand = vCopy.data();
    uCopy.m_hExtraCommandLength = oPacket.m_hExtraCommandLength;
    // The parser hands back bare char pointers. Their text is copied into owning strings below, so
    // the result does not depend on how long the parsed buffer lives.
    std::map<std::string, const char*> mPointers;
    ControllerServices::ParseExtraCommand(&uCopy, mPointers);
    for (const auto& [sKey, sValue] : mPointers)
        m[sKey] = sValue;
    // The characters belong to vCopy, and only the vector may free them, so uCopy lets go of the
    // pointer before its destructor runs.
    uCopy.m_sExtraCommand = nullptr;
    return m;
}

// A key that is present with an empty value gives the empty text, not the default.
std::string SharingHandlerSupport::Text(const Values& m, const char* sKey, const std::string& sDefault) {
    auto it = m.find(sKey);
    return it == m.end() ? sDefault : it->second;
}

int SharingHandlerSupport::Number(const Values& m, const char* sKey, int iDefault) {
    return ExtraValues::Int(m, sKey, iDefault);
}

// The fields are joined by carriage returns with none at the end, the form Parse reads. For user
// 12 in good connection the text starts with UserId=12 and ends with InGoodConnection=Y.
std::string SharingHandlerSupport::ConnectionText() {
    return "UserId=" + std::to_string(ClientBase::m_iUserId.load()) + "\rUserUid=" + ClientBase::m_sUserUid.Get() +
           "\rClientType=0\rInGoodConnection=" + (ClientBase::m_bInGoodConnection ? "Y" : "N");
}

// Command and logged name are chosen by the same flag, so the log cannot disagree with what was
// sent. A prefix, even an empty one, selects the short log line; a null prefix selects the one
// with both user ids.
void SharingHandlerSupport::SendViewerConnect(uint16_t hPresenterUserId, const char* sLogPrefix) {
    const bool bViewOnly = ClientBase::m_iMeetingType == 3 || ClientBase::m_bViewOnlyMode;
    const int iCommand = bViewOnly ? VOVIEWER_PRESENTER_SETTING_ROUTER : VIEWER_CONNECT_TO_PRESENTER;
    const char* sName = bViewOnly ? "VOVIEWER_PRESENTER_SETTING_ROUTER" : "VIEWER_CONNECT_TO_PRESENTER";
    MeetingOutbox::Send(iCommand, hPresenterUserId, ConnectionText());
    if (sLogPrefix)
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "%s%s", sLogPrefix, sName);
    else
        LOG_WRITE("ClientController::ProcessInboundMeetingPacket", 0, "%s, m_hFromUserId = %d, m_hToUserId = %d", sName,
                  ClientBase::m_iUserId.load(), int(hPresenterUserId));
}

// A processor that exists but is not operating counts as not running. Handlers rely on a true
// result to use the processor without a null check of their own.
bool SharingHandlerSupport::PresenterRunning(ControllerServices& oController) {
    SharingProcessor* o = oController.GetPresenterProcessor();
    return o && o->IsOperating();
}

bool SharingHandlerSupport::ViewerRunning(ControllerServices& oController) {
    SharingProcessor* o = oController.GetViewerProcessor();
    return o && o->IsOperating();
}

// Callers pass addresses of their own locals, such as ShowAlert's text, so the argument must not
// be used after the call returns. The global is read once, so the test and the call see the same
// GUI.
void SharingHandlerSupport::Execute(int iCommand, void* pArgument) {
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(iCommand, pArgument);
    else
        GUI::ReleaseExecuteArgument(iCommand, pArgument);
}

// pData may be a heap buffer, as in UseFullScreen, or a number cast to a pointer, as in
// MonitorSelect. The message id therefore goes along to the release, and a caller must not touch
// the buffer after posting it.
void SharingHandlerSupport::Post(int iMessageId, intptr_t iValue, char* pData) {
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(iMessageId, iValue, pData);
    else
        ReleaseGUIMessagePayload(iMessageId, iValue, pData);
}

// Without a translator both parts are empty, and the alert is still sent with its tags around
// nothing.
void SharingHandlerSupport::ShowAlert(const char* sHeaderKey, const char* sContentKey) {
    Translator* oTranslator = g_oTranslator;
    std::string sHeader = oTranslator ? oTranslator->Translate(sHeaderKey).m_sText : std::string();
    std::string sContent = oTranslator ? oTranslator->Translate(sContentKey).m_sText : std::string();
    std::string sText = "<HEADER>" + sHeader + "</HEADER><CONTENT>" + sContent + "</CONTENT>";
    Execute(GUICommand::SHOW_ALERT, const_cast<char*>(sText.c_str()));
}

void SharingHandlerSupport::ExitClient() {
    // The exchange returns the former value, so of several threads calling at once just one goes
    // on. The exiting check comes first, so a call made while the client exits leaves the flag
    // untouched.
    if (ClientState::m_bClientExiting || g_bExitRequested.exchange(true))
        return;
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Exit(nullptr, false);
}

// The packet goes to receiver 0, while ToUserId inside the text names this client's own user: mode
// 2 for user 12 is sent as AudioMode=2 and ToUserId=12.
void SharingHandlerSupport::SetAudioMode(int iMode) {
    ClientBase::m_iAudioMode = iMode;
    MeetingOutbox::Send(
        PARTICIPANT_SET_MIC_AUDIO_MODE_ALL, 0,
        "AudioMode=" + std::to_string(iMode) + "\rToUserId=" + std::to_string(ClientBase::m_iUserId.load()));
}

// The user type is a bit mask, so a host who is also presenting or viewing is still exempt.
bool SharingHandlerSupport::PushToTalkForced() {
    return ClientBase::m_bHostHasAllUsePushToTalk && !(ClientBase::m_iUserType & USER_TYPE_HOST);
}

// fChange works on copies in v, and nothing reaches the shared list until the whole vector is
// stored at the end. fChange should therefore not update the list itself, as this store would
// overwrite that change.
void SharingHandlerSupport::RewriteParticipants(const std::function<void(Participant&)>& fChange) {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    if (!oGlobal)
        return;
    std::vector<Participant> v;
    oGlobal->GetParticipantList(nullptr, nullptr, v);
    for (Participant& p : v)
        fChange(p);
    oGlobal->SetParticipantList(v);
}

// To be called after m_iUserType has changed, as KillViewer does once it has cleared the viewer
// bit. If the list has no record of this user, nothing is stored.
void SharingHandlerSupport::StoreOwnUserType() {
    ProtectedGlobal* oGlobal = ProtectedGlobal::GetInstance();
    Participant uMe;
    if (oGlobal && oGlobal->GetParticipantIsMe(uMe)) {
        uMe.m_iUserType = ClientBase::m_iUserType;
        oGlobal->UpdateParticipant(uMe.m_iUserId, uMe);
    }
}

// Zero or a negative time returns at once, so a timing set to 0 removes the wait altogether.
void SharingHandlerSupport::Pause(int iMs) {
    if (iMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(iMs));
}
