#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/MeetingCommandTable.h"
#include "gui/MeetingPacket.h"

// The door of the packets read from the meeting connection (direct or tunnelled): every packet
// is judged by who sent it before its key step or handler sees it, and an answer is taken only
// while this client waits for it. The door keeps what this client waits for (the router's
// answers to its requests, the old presenter's 11 after its 10, the host's word on its
// admission, with a 5 it holds meanwhile); what it knows of the meeting it reads through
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

    explicit MeetingDoor(const Meeting& oMeeting, Clock fNowMs = SteadyNowMs)
        : m_oMeeting(oMeeting), m_fNowMs(std::move(fNowMs)) {}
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
    // client and its peers may change on the next one. The admission keeps waiting, also
    // across the reconnection that the router answers as a join (31): the host's word is
    // then about this user under the id and uid of that answer.
    void ForgetConnection();

    bool AwaitsAnswerTo(int iRequest) const;
    // No 4 about this user has been taken since the router accepted its join.
    bool AwaitsAdmission() const { return m_bAwaitingAdmission; }
    bool AwaitsPresenterExitOf(int iPresenter) const;

    // A 5 that reached this user in the admission window while no host is listed may be any
    // participant's: the door holds it (Admits refuses it for now) for
    // ClientTiming::m_iRejectionHoldMs. The host answers a join with a 4 or a 5, never both,
    // so a 4 about this user under its own uid that comes meanwhile drops the held 5. The
    // router's list decides it earlier: taken when the list names its sender host, dropped
    // when the list names its sender otherwise or another host.
    bool HoldsRejection() const { return m_uHeldRejection.has_value(); }
    // Milliseconds until the held 5 is due (0: due now); -1 when none is held, or when only
    // the router's list can decide it (it came after a 4 from a sender no list names host).
    int64_t MsUntilRejectionDue() const;
    // The held 5 once it is decided, rebuilt as it was read (no text), the admission window
    // closed; null when none is held or it is not due yet. Due by the clock only when every
    // packet that arrived before its due time has been judged: lJudgedUpToMs is the moment
    // (of the door's clock) up to which the caller has read and judged what arrived; without
    // it, now. A 5 addressed to an id that is not this user's any more is dropped (logged).
    OwnedMeetingPacket TakeDueRejection(int64_t lJudgedUpToMs);
    OwnedMeetingPacket TakeDueRejection();
    // The door's clock, for TakeDueRejection's lJudgedUpToMs.
    int64_t NowMs() const { return m_fNowMs(); }
    // The held 5 is not applied (logged with sWhy): the join ended, the client stops.
    void DropHeldRejection(const char* sWhy);

private:
    // The admission window: a 4 or 5 about this user while its join waits for the host's word.
    // OUTSIDE: no such packet, judged as any other. TAKEN: the word, taken (the window
    // closes). REFUSED: refused or held (logged).
    enum class Admission { OUTSIDE, TAKEN, REFUSED };
    Admission JudgeAdmission(const MeetingPacket& oPacket);
    // The participant who may announce itself ready to present with 35 or 41.
    bool MayAnnouncePresenter(const MeetingPacket& oPacket) const;
    // Answers and replies: true when the packet answers nothing this client waits for
    // (logged).
    bool RefusedUnasked(const MeetingPacket& oPacket);
    // The router answered iRequest with iAnswer: the admission window opens, stays or closes.
    void NoteAnswered(int iAnswer, int iRequest);
    // Once the router's list names a host, an admission from another sender is not the
    // host's: the window stays open for the host's word; from the host, it closes.
    void SettleUnprovenAdmission();
    void CloseAdmission();
    bool InAdmissionWindow() const { return m_bAwaitingAdmission || m_iUnprovenAdmitter != 0; }
    // The router's ordinary answers to a reconnection end its wait.
    void NoteTaken(const MeetingPacket& oPacket);
    // The router's list taken last has been read by its handler since: when it names a
    // presenter, what the last 10 said ends.
    void ReadTakenList();

    const Meeting& m_oMeeting;
    // The requests sent whose router answer has not come yet.
    std::vector<int> m_vAwaitedRequests;
    // The presenters whose 11 answers a 10 this client sent.
    std::vector<int> m_vAwaitedPresenterExits;
    // The router accepted this client's join; the host's admission has not come yet.
    bool m_bAwaitingAdmission = false;
    // The sender of the 4 taken in the window while no host was listed, until the router's
    // list names it host; 0: none. Meanwhile the window stays open for the host's own word.
    int m_iUnprovenAdmitter = 0;
    // The list named another host than m_iUnprovenAdmitter (logged once).
    bool m_bUnprovenAdmitterDisowned = false;
    // The participant the last 10 named presenter (its sender), until the next 35 or 41 is
    // taken or the router's list names a presenter: in between, the list may still name the
    // old presenter or nobody.
    int m_iAnnouncedPresenter = 0;
    // A router's list was taken and its handler has not been looked after yet.
    bool m_bListTaken = false;

    // A 5 held in the admission window, as it was read.
    struct HeldRejection {
        int iFromUserId = 0;
        int iToUserId = 0;
        int iMeetingId = 0;
        int iSocketIndex = 0;
        uint16_t hSequenceNumber = 0;
        int64_t lDueMs = 0;
    };
    std::optional<HeldRejection> m_uHeldRejection;
    Clock m_fNowMs;
};
