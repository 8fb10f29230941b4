#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/OwnedMeetingPacket.h"
#include "client/SharingProcessor.h"

struct Participant;
struct TelephoneParticipant;

// What the command handlers reach of the meeting client's central thread, so that they need
// not know the thread itself: the form of their table rows, the operations on the meeting's
// shared state and the GUI that several of them share, and the running controller's services,
// handed to each handler with its packet. ClientController implements it; its handlers and
// helpers include this header instead of the controller's.
class ControllerServices {
public:
    // A command handler runs on the controller thread. It either consumes the packet (leaves
    // it in oPacket; the dispatcher frees it afterwards) or hands it on (releases it).
    using Handler = void (*)(ControllerServices& oController, OwnedMeetingPacket& oPacket);
    // Where a family's function runs for its command: as the command's one handler, or as a
    // step of another family around it. A step BEFORE sees the packet untouched and must leave
    // it there; a step AFTER runs whether or not the handler kept the packet (oPacket may be
    // empty then).
    enum class Step : uint8_t { HANDLE, BEFORE, AFTER };
    // One row of a family's list: the dispatcher's table is assembled from these lists
    // (MeetingHandlerTable), and a command's step given by two families is refused.
    struct HandlerRow {
        int m_iCommand;
        Handler m_pHandler;
        Step m_eStep = Step::HANDLE;
    };

    // Splits "key=value\r..." in place (the map points into the packet's text), as the door
    // read it (PacketText): the last value of a key wins; a text without its terminator is
    // terminated and logged.
    static void ParseExtraCommand(MeetingPacket* oPacket, std::map<std::string, const char*>& mOut);
    static void ParseExtraCommand(MeetingPacket* oPacket, std::map<std::string, const char*>& mOut,
                                  const char* sOwner);
    static void GenerateUserTypeChangeEvent(int iOld, int iNew);

    // The participant list in the packet's data (lines of "\r"-separated fields) replaces
    // the shared list; a known uid keeps the rest of its record.
    static void ParseParticipantListXML(MeetingPacket* oPacket);
    static bool FindParticipantByUserUid(const std::vector<Participant>* pList, const char* sUserUid, Participant* pOut);
    // Colour numbers 0 to 11 without the excluded one, picked by the sequence id.
    static int PickAnnotationColor(int iSequenceId, int iExcluded);
    static void UpdateGUIParticipantList(const Participant* pParticipant);
    static void UpdateGUITelephoneParticipantList(const TelephoneParticipant* pCaller);
    static void UpdateGUIMicStatus(const char* sMessage, const char* sHeader);
    static void UpdateGUISpeakerStatus();
    static void ShowPushToTalkInstruction(bool bForce);
    static void ResetAudioConference();

    // The running controller (its thread only).
    virtual SharingProcessor* GetPresenterProcessor() = 0;
    virtual SharingProcessor* GetViewerProcessor() = 0;
    // Resets the heartbeat balance and closes the meeting connection (it is made again).
    virtual void Disconnect() = 0;
    // Ends the loop after the packet being handled (a handler's decision).
    virtual void StopAfterCurrentPacket() = 0;
    // This client sent iRequest (its start or join request): the router's answer to it is
    // taken from the network once, until then no answer to it is.
    virtual void AwaitAnswerTo(int iRequest) = 0;
    // This client sent 10: the 11 of the participant presenting now (iPresenter, or 0 for the
    // one the meeting names now) is taken from the network once, no other 11 is.
    virtual void AwaitPresenterExit(int iPresenter) = 0;
    // True while oPacket is the 4 or 5 that the door held in this user's admission window and
    // let through once it was decided (the list named its sender host, or the clock): the
    // host's word, though the newcomer may not list the host yet.
    virtual bool IsReleasedAdmissionWord(const MeetingPacket& oPacket) const = 0;
    // True while this user's admission window is open: the router accepted its join and the
    // host's word about it is not known yet.
    virtual bool AdmissionWindowOpen() const = 0;
    // A presenter announced that it logs off its machine (consumed by its offline notice).
    virtual void AnnounceLogOff(int iCommand) = 0;
    // A presenter-offline notice consumes the first announced log-off of its value; false
    // when there is none.
    virtual bool TakeLogOffEntry(int iValue) = 0;
    virtual void SwitchViewerType(bool bViewOnlyMode) = 0;

    virtual ~ControllerServices() = default;
};
