#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/MeetingCommandTable.h"
#include "client/runtime/AdmissionWindow.h"
#include "gui/MeetingPacket.h"

// The door of the packets read from the meeting connection (direct or tunnelled): every packet
// is judged by who sent it before its key step or handler sees it, and an answer is taken only
// while this client waits for it. The door keeps what this client waits for (the router's
// answers to its requests, the old presenter's 11 after its 10, the host's word on its
// admission, with the words it holds meanwhile: AdmissionWindow); what it knows of the meeting it reads through
// Meeting at the moment it judges a packet, so a packet is judged by the meeting as the
// packets before it in the same read left it. Used on the controller thread only.
class MeetingDoor {
public:
    // What the door reads of the meeting, asked afresh for every packet. The controller
    // answers from the participant list and its own state; a test answers from a table.
    class Meeting {
    public:
        virtual ~Meeting() = default;
        virtual int MyUserId() const = 0;
        virtual int MyUserType() const = 0;
        virtual std::string MyUserUid() const = 0;
        // A listed participant's user type; false when no listed participant holds the id.
        virtual bool ListedUserType(int iUserId, int& iUserType) const = 0;
        // A listed participant's uid; false when no listed participant holds the id.
        virtual bool ListedUserUid(int iUserId, std::string& sUserUid) const = 0;
        // True when a listed participant is host.
        virtual bool HostListed() const = 0;
        // The participant other than this user the list names presenter; 0 when none.
        virtual int ListedPresenter() const = 0;
        // The presenter whose screen this client views; 0 when none.
        virtual int ViewedPresenter() const = 0;
        // True when this client presents and iUserId views its screen in a session it serves.
        virtual bool ServesViewer(int iUserId) const = 0;
    };

    // The door's clock, in milliseconds of a steady clock; a test gives its own.
    using Clock = std::function<int64_t()>;
    static int64_t SteadyNowMs();

    explicit MeetingDoor(const Meeting& oMeeting, Clock fNowMs = SteadyNowMs);
    MeetingDoor(const MeetingDoor&) = delete;
    MeetingDoor& operator=(const MeetingDoor&) = delete;

    // True takes the packet; false refuses it (logged), and nothing may act on it.
    bool Admits(const MeetingPacket& oPacket);

    // What the door knows of a sender id: the router's, a listed participant's, the host's...
    MeetingCommandTable::SenderFacts FactsAbout(int iSender) const;

    // This client sent iRequest (its start, join or reconnection request): the router's answer
    // to it is taken from the network once, until then no answer to it is.
    void AwaitAnswerTo(int iRequest);
    // This client sent 10: the 11 of the participant presenting now (iPresenter; 0: the one the
    // meeting names now) is taken once.
    void AwaitPresenterExit(int iPresenter);
    // No reconnection waits for its answer any more (another takes its place).
    void ForgetReconnections();
    // The connection closed: nothing sent on it is answered any more, and the ids of this
    // client and its peers may change on the next one. The admission keeps waiting across the
    // reconnection, however the router answers it (the 28 about this user, or a 31): the
    // host's word is then about this user under the id and uid of that answer, every
    // participant may know the uid, and nothing the window holds applies before that answer.
    void ForgetConnection();

    bool AwaitsAnswerTo(int iRequest) const;
    // The router accepted this user's join and no word admitted it yet.
    bool AwaitsAdmission() const { return m_oWindow.CurrentPhase() == AdmissionWindow::Phase::WAITING; }
    // The admission window is open: the host's word about this user is not known yet.
    bool AdmissionWindowOpen() const { return m_oWindow.Open(); }
    bool AwaitsPresenterExitOf(int iPresenter) const;
    const AdmissionWindow& Window() const { return m_oWindow; }

    // The words about this user the admission window holds (AdmissionWindow): a 5 while no
    // host is listed, and once a cut made this user's uid public a 4 from a sender no list
    // names host. HoldsRejection: a 5 among them.
    bool HoldsRejection() const { return m_oWindow.HoldsFive(); }
    size_t HeldWords() const { return m_oWindow.HeldCount(); }
    // Milliseconds until the clock decides what is held, or until the wait for the answer to
    // this user's reconnection passes its limit (0: now); -1 when nothing is held.
    int64_t MsUntilRejectionDue() const;
    // The held word once it is decided (by the router's list, or by the clock), rebuilt as its
    // handler reads it (a 5 without text, a 4 with its settings); null when none is. The
    // clock decides only when every packet that arrived before its moment has been judged:
    // lJudgedUpToMs is the moment (of the door's clock) up to which the caller has read and
    // judged what arrived; without it, now. A word about an id or uid that is not this
    // user's any more is dropped (logged).
    OwnedMeetingPacket TakeDecidedWord(int64_t lJudgedUpToMs);
    OwnedMeetingPacket TakeDecidedWord();
    // The door's clock, for TakeDecidedWord's lJudgedUpToMs.
    int64_t NowMs() const { return m_fNowMs(); }
    // The held words are not applied (logged with sWhy): the join ended, the client stops.
    void DropHeldWords(const char* sWhy);

private:
    // The admission window: a 4 or 5 about this user while its join waits for the host's word.
    // OUTSIDE: no such packet, or one the window leaves to the sender rows. TAKEN: the word,
    // taken (AdmissionWindow says what follows). REFUSED: refused or held (logged).
    enum class Admission { OUTSIDE, TAKEN, REFUSED };
    Admission JudgeAdmission(const MeetingPacket& oPacket);
    // The participant who may announce itself ready to present with 35 or 41.
    bool MayAnnouncePresenter(const MeetingPacket& oPacket) const;
    // Answers and replies: true when the packet answers nothing this client waits for
    // (logged).
    bool RefusedUnasked(const MeetingPacket& oPacket);
    // The router answered iRequest with iAnswer: the admission window opens, stays or closes.
    void NoteAnswered(int iAnswer, int iRequest);
    // How the router's list knows a sender now.
    AdmissionWindow::Sender ListedAs(int iSender) const;
    // A held word is still about this user (its id, and for a 4 its uid).
    bool AboutMe(const MeetingPacket& oPacket) const;
    // The router's ordinary answers to a reconnection end its wait.
    void NoteTaken(const MeetingPacket& oPacket);
    // The router answered this newcomer's reconnection (eAnswer: REJOIN_ANSWER, REJOIN_NOTICE).
    void NoteRejoined(int iAnswer, AdmissionWindow::Event eAnswer);
    // What the window holds about an id or uid that is not this user's any more goes.
    void DropStale();
    // The router's list taken last has been read by its handler since: when it names a
    // presenter, what the last 10 said ends.
    void ReadTakenList();

    const Meeting& m_oMeeting;
    // The requests sent whose router answer has not come yet.
    std::vector<int> m_vAwaitedRequests;
    // The presenters whose 11 answers a 10 this client sent.
    std::vector<int> m_vAwaitedPresenterExits;
    // The participant the last 10 named presenter (its sender), until the next 35 or 41 is
    // taken or the router's list names a presenter: in between, the list may still name the
    // old presenter or nobody.
    int m_iAnnouncedPresenter = 0;
    // A router's list was taken and its handler has not been looked after yet.
    bool m_bListTaken = false;

    Clock m_fNowMs;
    AdmissionWindow m_oWindow;
};
