#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "client/handlers/ControllerServices.h"

class MeetingPacket;
struct Participant;

// What the screen-sharing handlers of the dispatcher share: extra texts parsed from a copy,
// the viewer's connect, the GUI calls, the participant-list rewrite, the audio-mode
// announcement and the one exit of the client. Entry lines and sends are every family's
// (HandlerSupport::LogEntry, MeetingOutbox::Send).
class SharingHandlerSupport {
public:
    using Values = std::map<std::string, std::string>;

    // The packet's extra text parsed as "key=value\r..." from a copy: the packet's own text
    // stays as received (some handlers hand it on).
    static Values Parse(const MeetingPacket& oPacket);
    static bool Has(const Values& m, const char* sKey) { return m.count(sKey) != 0; }
    static std::string Text(const Values& m, const char* sKey, const std::string& sDefault = "");
    static int Number(const Values& m, const char* sKey, int iDefault);

    // "UserId=%d\rUserUid=%s\rClientType=%d\rInGoodConnection=%s" of this viewer.
    static std::string ConnectionText();
    // 106 in meeting type 3 or view-only mode, else 47, to the presenter; logged as
    // sLogPrefix followed by the command's name (or the name alone when the prefix is null).
    static void SendViewerConnect(uint16_t hPresenterUserId, const char* sLogPrefix);

    static bool PresenterRunning(ControllerServices& oController);
    static bool ViewerRunning(ControllerServices& oController);

    // Who may act on what this client views. The router speaks as 0 or as its virtual user
    // ROUTER_USER_ID, which is also the relay serving view-only members in good connection;
    // RELAY_POOR_CONNECTION_ID relays to those in poor connection.
    enum class ViewerSenders { PRESENTER, PRESENTER_OR_ROUTER };
    static bool IsRouterId(int iUserId);
    // The presenter this client views: the viewer's when it runs, else the one the meeting
    // named last (ClientBase::m_hPresenterUserId).
    static int ViewedPresenter(ControllerServices& oController);
    // Whether the packet's sender is one eSenders allows; anyone else's packet is logged as
    // dropped. Screen data and the end of viewing are taken from nobody else: a frame from
    // another participant would stay on the screen (the presenter sends only changes), and
    // one kill would end viewing for good.
    static bool FromViewerSender(ControllerServices& oController, const MeetingPacket& oPacket, ViewerSenders eSenders);

    static void Execute(int iCommand, void* pArgument);
    static void Post(int iMessageId, intptr_t iValue, char* pData);
    // An alert through GUI::Execute SHOW_ALERT: "<HEADER>" header "</HEADER><CONTENT>" content
    // "</CONTENT>", both translated from their dictionary keys.
    static void ShowAlert(const char* sHeaderKey, const char* sContentKey);
    // GUI::Exit, once per process and never while the client exits.
    static void ExitClient();

    // Sets ClientBase::m_iAudioMode and announces it with 195 to everybody.
    static void SetAudioMode(int iMode);
    // The host forces push-to-talk on everybody but itself and telephone users.
    static bool PushToTalkForced();

    // Every record of the shared participant list passes through fChange, then the list is
    // stored again.
    static void RewriteParticipants(const std::function<void(Participant&)>& fChange);
    // This user's own record takes the current user type.
    static void StoreOwnUserType();
    // Waits on the controller thread (injectable through ClientTiming).
    static void Pause(int iMs);
};
