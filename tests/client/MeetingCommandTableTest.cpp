/*
 * Pins the static table that gives each meeting command its name, directions and handling, and the
 * sender list that says who may send it. The expected rows are written out here by hand, so a
 * deliberate change to the table has to be repeated in these lists. Some tests sample single rows;
 * others walk all of kEntries to check rules across the table, such as unique names and a sender
 * row for each received command. Sender checks work on bit masks: SendersOf gives the senders a
 * row names, SenderFacts describes who is sending, and MaySend brings the two together.
 */
#include "client/MeetingCommandTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>

namespace {

using Handling = MeetingCommandTable::Handling;

// Samples rows from across the number range. The empty names belong to rows that exist but have no
// name: Find returns an entry for them, while Name gives an empty text.
TEST(MeetingCommandTableTest, RowsOfTheVocabulary) {
    struct Row {
        int iNumber;
        const char* sName;
        uint8_t cDirections;
        Handling eHandling;
    };
    constexpr uint8_t kIn = MeetingCommandTable::kIn, kOut = MeetingCommandTable::kOut, kInt = MeetingCommandTable::kInternal;
    const Row aRows[] = {
        {0, "INIT_CONNECT_TO_ROUTER_SERVER", kOut, Handling::NOT_DISPATCHED},
        {9, "PARTICIPANT_ASSIGN_NEW_PRESENTER_PARTICIPANT", kIn | kOut, Handling::HELPER},
        {14, "PARTICIPANT_HEART_BEAT_ROUTER", kOut, Handling::NOT_DISPATCHED},
        {21, "PRESENTER_SCREEN_PACKET_VIEWER", kIn, Handling::VIEWER},
        {44, "ROUTER_HEART_BEAT_PARTICIPANT", kIn, Handling::DISPATCHER},
        {45, "ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT", kIn, Handling::HELPER},
        {49, "VIEWER_SCREEN_PACKET_PRESENTER", kIn | kOut, Handling::PRESENTER_OR_VIEWER},
        {50, "GUI_XML_IN_HOST_MEETING", kInt, Handling::DISPATCHER},
        {113, "ROUTER_PRESENTER_SETTING_CHANGE_ALL", kIn, Handling::VIEWER_PASS_ON},
        {128, "RECORDER_START", kIn | kInt, Handling::PRESENTER_OR_VIEWER},
        {170, "PARTICIPANT_EXIT_CALL_VERIFIER", kInt, Handling::NOT_DISPATCHED},
        {174, "MEDIA_ROUTER_TUNNELING_PARTICIPANT", kIn, Handling::MEDIA_PASS_ON},
        {199, "", kOut, Handling::NOT_DISPATCHED},
        {211, "", kInt, Handling::NOT_DISPATCHED},
        {291, "PROUTER_CHAT_SESSION_CREATED_PALL", kIn, Handling::PRESENCE},
        {301, "", kIn, Handling::PRESENCE},
        {2107, "VIEWER_HEART_BEAT", kInt, Handling::NOT_DISPATCHED},
        {2313, "PRESENTER_SET_WEBCAM_RECT", kInt, Handling::PRESENTER},
        {4013, "ACROUTER_MEDIA_PACKET_WCCLIENT", kIn, Handling::MEDIA_PASS_ON},
        {4036, "ACROUTER_RAISE_HAND_WCCLIENT", kIn, Handling::DISPATCHER},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.iNumber);
        const MeetingCommandTable::Entry* p = MeetingCommandTable::Find(r.iNumber);
        // Has to be an ASSERT, since the entry is dereferenced below.
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(MeetingCommandTable::Name(r.iNumber), r.sName);
        // Compared for equality and not bit by bit, so a direction added to a row fails just like
        // a missing one.
        EXPECT_EQ(p->m_cDirections, r.cDirections);
        EXPECT_EQ(p->m_eHandling, r.eHandling);
    }
}

TEST(MeetingCommandTableTest, UnknownNumbersHaveNoEntry) {
    // Covers a negative number, gaps between rows and values past the end. 70000 does not fit 16
    // bits and would turn into 4464 if narrowed, so the lookup has to compare the full int.
    for (int i : {-1, 1, 12, 290, 293, 294, 349, 2105, 4004, 4037, 5000, 65535, 70000}) {
        EXPECT_EQ(MeetingCommandTable::Find(i), nullptr) << i;
        // Name gives an empty text and not null for an unknown number, the same as for an unnamed
        // row; only Find tells the two apart.
        EXPECT_STREQ(MeetingCommandTable::Name(i), "") << i;
    }
}

TEST(MeetingCommandTableTest, NamesAreUniqueAndHandOffFamiliesComplete) {
    std::set<std::string> sNames;
    int iUnnamed = 0;
    std::set<int> sHelper;
    for (const auto& e : MeetingCommandTable::kEntries) {
        if (e.m_sName)
            EXPECT_TRUE(sNames.insert(e.m_sName).second) << e.m_sName;
        else
            ++iUnnamed;
        // A row without a direction would be neither sent, received nor internal.
        EXPECT_NE(e.m_cDirections, 0) << e.m_hNumber;
        if (e.m_eHandling == Handling::HELPER)
            sHelper.insert(e.m_hNumber);
    }
    // Equality of sets works both ways: a command that joins the helper family fails here just as
    // one that leaves it does.
    EXPECT_EQ(sHelper, (std::set<int>{9, 45, 46, 69, 70, 71, 72, 73, 82, 83, 216}));
    // A lower bound only, so new unnamed rows may be added without touching this test.
    EXPECT_GE(iUnnamed, 11);
}

TEST(MeetingCommandTableTest, InternalOnlyNumbersAreTheQueuedOnesNeverReceived) {
    // Being queued internally is not enough: 128 has the internal bit but also the incoming one,
    // so it gives false. Unknown numbers give false too, so that result does not prove a row
    // exists.
    const std::pair<int, bool> aRows[] = {
        {55, true},     // the GUI's control grant
        {237, true},    // the GUI's stop, handed to the presenter
        {64, true},     // not dispatched, still never received
        {2100, true},   // an item of the viewer processor's own queue
        {4014, true},   // the voice the client sends to the audio server
        {128, false},   // queued by the client and also received
        {180, false},
        {21, false},    // received only
        {8, false},     // sent only
        {12, false},    // unknown
        {70000, false},
    };
    for (const auto& [iNumber, bInternalOnly] : aRows)
        EXPECT_EQ(MeetingCommandTable::IsInternalOnly(iNumber), bInternalOnly) << iNumber;
}

TEST(MeetingCommandTableTest, TheRoutersAnswersNameTheRequestsTheyAnswer) {
    struct Row {
        int iAnswer;
        int iRequest;
        bool bAnswers;
        const char* sWhat;
    };
    // The relation is not one to one: 31 answers 2, 6, 23 and 48, while 32 answers 6, 7 and 8.
    // Request 6 therefore accepts two different answers, and a lookup from request to a single
    // answer would not do.
    const Row aRows[] = {
        {25, 8, true, "the start refused"},
        {32, 8, true, "the meeting created"},
        {29, 2, true, "the join refused"},
        {31, 2, true, "the join accepted"},
        {31, 23, true, "a presenter's reconnection answered as a join"},
        {31, 48, true, "a viewer's reconnection answered as a join"},
        {31, 6, true, "a host's reconnection answered as a join"},
        {32, 7, true, "a host's reconnection answered as a start"},
        {32, 6, true, "a host's reconnection answered as a start"},
        {32, 23, false, "a created meeting answers no presenter's reconnection (it would make it host)"},
        {32, 48, false, "a created meeting answers no viewer's reconnection (it would make it host)"},
        {25, 23, false, "a refused start answers no reconnection"},
        {29, 48, false, "a refused join answers no reconnection"},
        {31, 8, false, "a join's answer does not answer a start"},
        {30, 2, false, "the host hears of a join it did not ask for"},
        {34, 2, false, "the router closes the meeting whatever was asked"},
        {45, 23, false, "the not-ready notices are no answer"},
        {8, 8, false, "a request is no answer"},
        {70000, 2, false, "beyond the vocabulary"},
    };
    // The answer comes first and the request second; both are plain ints, so swapped arguments
    // would still compile.
    for (const Row& r : aRows)
        EXPECT_EQ(MeetingCommandTable::Answers(r.iAnswer, r.iRequest), r.bAnswers) << r.sWhat;
    // These four are the numbers that stand as the answer in a true row above; notices such as 30,
    // 34 and 45 are left out although they come from the router.
    for (int iNumber : {25, 29, 31, 32})
        EXPECT_TRUE(MeetingCommandTable::IsAnswer(iNumber)) << iNumber;
    for (int iNumber : {2, 8, 27, 28, 30, 34, 45, 70000})
        EXPECT_FALSE(MeetingCommandTable::IsAnswer(iNumber)) << iNumber;
    // The same four numbers that the rows above describe as reconnections; the first-time requests
    // 2 and 8 are not among them.
    for (int iNumber : {6, 7, 23, 48})
        EXPECT_TRUE(MeetingCommandTable::IsReconnection(iNumber)) << iNumber;
    for (int iNumber : {2, 8, 14, 280})
        EXPECT_FALSE(MeetingCommandTable::IsReconnection(iNumber)) << iNumber;
}

// Every row of the sender list, from each kind of sender: a row admits exactly the kinds it
// names, and an id that no listed participant holds stands for nobody but where a row names
// the router's other ids.
TEST(MeetingCommandTableTest, EachSenderRowAdmitsTheSendersItNamesFromEveryKindOfSender) {
    using T = MeetingCommandTable;
    using F = T::SenderFacts;
    // Pairs the facts about a sender with the mask they should amount to, so that the expected
    // result can be worked out here without asking MaySend.
    struct Kind {
        const char* sWho;
        F uFacts;
        T::Senders cAdmittedBy;  // the senders a row must name to admit this kind
    };
    F uRouter;
    uRouter.bRouter = true;
    F uVirtual;
    // Two facts at once: the virtual user also counts as above the participants, so a row naming
    // either FROM_ROUTER_VIRTUAL or FROM_CONFERENCE_ROUTER admits it.
    uVirtual.bRouterVirtual = uVirtual.bAboveParticipants = true;
    F uInner;
    uInner.bInnerViewer = uInner.bAboveParticipants = true;
    F uAbove;  // 65535, or the conference side's own id
    uAbove.bAboveParticipants = true;
    // No fact is set, so only a row open to presence peers admits this sender.
    F uUnlisted;  // an id in the participants' range that the list does not hold
    F uAttendee;
    uAttendee.bParticipant = true;
    // The following kinds copy the attendee, so each is a listed participant plus one role and
    // passes rows that name either.
    F uHost = uAttendee;
    uHost.bHost = true;
    F uPresenter = uAttendee;
    uPresenter.bPresenter = true;
    // Built from empty facts and not from the attendee: rows for the presenter admit it, rows for
    // participants do not.
    F uViewedPresenter;  // viewed, not listed yet
    uViewedPresenter.bPresenter = true;
    F uMe = uAttendee;
    uMe.bSelf = true;
    F uController = uAttendee;
    uController.bController = true;
    F uPanelist = uAttendee;
    uPanelist.bPanelist = true;
    F uServedViewer = uAttendee;
    uServedViewer.bServedViewer = true;
    const Kind aKinds[] = {
        {"the router (0)", uRouter, T::FROM_ROUTER},
        {"the router's virtual user (3072)", uVirtual, T::FROM_ROUTER_VIRTUAL | T::FROM_CONFERENCE_ROUTER},
        {"the recorder (3073)", uInner, T::FROM_INNER_VIEWER | T::FROM_CONFERENCE_ROUTER},
        {"an id above every participant's (65535)", uAbove, T::FROM_CONFERENCE_ROUTER},
        {"an unlisted id (77)", uUnlisted, 0},
        {"a listed attendee", uAttendee, T::FROM_PARTICIPANT},
        {"the listed host", uHost, T::FROM_PARTICIPANT | T::FROM_HOST},
        {"the listed presenter", uPresenter, T::FROM_PARTICIPANT | T::FROM_PRESENTER},
        {"the presenter viewed", uViewedPresenter, T::FROM_PRESENTER},
        {"this user", uMe, T::FROM_PARTICIPANT | T::FROM_SELF},
        {"the listed viewer holding control", uController, T::FROM_PARTICIPANT | T::FROM_CONTROLLER},
        {"a listed panelist", uPanelist, T::FROM_PARTICIPANT | T::FROM_PANELIST},
        {"a viewer this presenter serves", uServedViewer, T::FROM_PARTICIPANT | T::FROM_SERVED_VIEWER},
    };
    int iRows = 0;
    for (const auto& e : T::kEntries) {
        if (!(e.m_cDirections & T::kIn)) {
            // A command that is never received must have no senders at all, whatever its other
            // directions.
            EXPECT_EQ(T::SendersOf(e.m_hNumber), 0) << e.m_hNumber << " is never received";
            continue;
        }
        ++iRows;
        const T::Senders cSenders = T::SendersOf(e.m_hNumber);
        // Stops at the first received command without a sender row, because its mask of 0 would
        // make the comparisons below pointless.
        ASSERT_NE(cSenders, 0) << e.m_hNumber << " is received and has no sender row";
        for (const Kind& k : aKinds) {
            // One shared bit is enough. A row for FROM_SELF and FROM_ROUTER shares nothing with an
            // attendee, who has FROM_PARTICIPANT alone, but shares FROM_SELF with this user.
            // FROM_PRESENCE_PEER lets all kinds through, even the unlisted id.
            const bool bAdmitted = (cSenders & T::FROM_PRESENCE_PEER) || (cSenders & k.cAdmittedBy);
            EXPECT_EQ(T::MaySend(e.m_hNumber, k.uFacts), bAdmitted) << e.m_hNumber << " from " << k.sWho;
        }
    }
    // Each received command was found to have a row, so an equal count means that no sender row is
    // left over for a command that is not received.
    EXPECT_EQ(iRows, int(std::size(T::kSenderRows)));
    // Even the router is refused for an unknown number and for a command that only the client
    // sends: having no row means no, not yes.
    EXPECT_FALSE(T::MaySend(70000, uRouter));
    EXPECT_FALSE(T::MaySend(2, uRouter)) << "a request the client sends has no row";
}

// The senders of the commands a hostile participant reached for, row by row.
TEST(MeetingCommandTableTest, TheRouterAndTheHostKeepTheirCommands) {
    using T = MeetingCommandTable;
    struct Row {
        int iNumber;
        T::Senders cSenders;
    };
    // The masks are compared whole, so adding a sender to one of these rows fails here even if the
    // intended sender still passes.
    const Row aRows[] = {
        {3, T::FROM_HOST},    {4, T::FROM_HOST},     {5, T::FROM_HOST},     {17, T::FROM_ROUTER},  {27, T::FROM_ROUTER},
        {28, T::FROM_ROUTER}, {38, T::FROM_ROUTER},  {40, T::FROM_ROUTER},  {42, T::FROM_ROUTER},  {68, T::FROM_ROUTER},
        {87, T::FROM_ROUTER}, {116, T::FROM_ROUTER}, {117, T::FROM_ROUTER}, {119, T::FROM_ROUTER}, {172, T::FROM_HOST},
        {25, T::FROM_ROUTER}, {29, T::FROM_ROUTER},  {31, T::FROM_ROUTER},  {32, T::FROM_ROUTER},
        {15, T::FROM_PARTICIPANT},
        {109, T::FROM_ROUTER | T::FROM_ROUTER_VIRTUAL},
        {4003, T::FROM_ROUTER | T::FROM_CONFERENCE_ROUTER},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(T::SendersOf(r.iNumber), r.cSenders) << r.iNumber;
    EXPECT_EQ(T::SendersText(T::FROM_ROUTER), "the router");
    // A mask has no order, so the wording follows a fixed order in SendersText: the host comes
    // before the presenter although the call names them the other way round.
    EXPECT_EQ(T::SendersText(T::FROM_PRESENTER | T::FROM_HOST), "the host or the presenter");
}

// The rows narrowed to the sender their command is about: a supporter's settings, a
// participant's own audio mode, the echo of this client's own probe, the presenter's log-off,
// the recording handshake's pair, push mode's viewer, control's blanking, this client's own
// capture, the staff's mute-all.
TEST(MeetingCommandTableTest, NarrowRowsNameTheOneSenderTheirCommandIsAbout) {
    using T = MeetingCommandTable;
    struct Row {
        int iNumber;
        T::Senders cSenders;
    };
    // Where a row names several senders, each of them is enough alone: 77 takes the presenter as
    // well as a served viewer, but not an ordinary participant.
    const Row aRows[] = {
        {323, T::FROM_HOST},
        {324, T::FROM_HOST},
        {325, T::FROM_HOST},
        {195, T::FROM_PARTICIPANT},
        {321, T::FROM_SELF | T::FROM_ROUTER},
        {103, T::FROM_PRESENTER},
        {77, T::FROM_PRESENTER | T::FROM_SERVED_VIEWER},
        {331, T::FROM_ROUTER | T::FROM_ROUTER_VIRTUAL | T::FROM_SERVED_VIEWER},
        {332, T::FROM_ROUTER | T::FROM_ROUTER_VIRTUAL | T::FROM_SERVED_VIEWER},
        {76, T::FROM_HOST | T::FROM_CONTROLLER},
        {81, T::FROM_HOST},
        {232, T::FROM_CONTROLLER},
        {233, T::FROM_CONTROLLER},
        {302, T::FROM_SELF},
        {18, T::FROM_PRESENTER | T::FROM_HOST},
        {19, T::FROM_PRESENTER | T::FROM_HOST},
        {209, T::FROM_HOST | T::FROM_PRESENTER | T::FROM_PANELIST},
        {210, T::FROM_HOST | T::FROM_PRESENTER | T::FROM_PANELIST},
    };
    for (const Row& r : aRows)
        EXPECT_EQ(T::SendersOf(r.iNumber), r.cSenders) << r.iNumber;

    // The facts each kind of sender brings, and what the narrowed rows make of them.
    using F = T::SenderFacts;
    // Each role below is a copy of the attendee with one more fact, so a pair of cases that differ
    // only in the role shows that this fact alone opens the row.
    F uAttendee;
    uAttendee.bParticipant = true;
    F uMe = uAttendee;
    uMe.bSelf = true;
    F uHost = uAttendee;
    uHost.bHost = true;
    F uController = uAttendee;
    uController.bController = true;
    F uPanelist = uAttendee;
    uPanelist.bPanelist = true;
    F uPresenter = uAttendee;
    uPresenter.bPresenter = true;
    F uServed = uAttendee;
    uServed.bServedViewer = true;
    // The router starts from empty facts, since it is not a listed participant.
    F uRouter;
    uRouter.bRouter = true;
    struct Case {
        const char* sWhat;
        int iNumber;
        F uFacts;
        bool bTaken;
    };
    // Being host is no general pass: 331 refuses a host who is not viewing, because the row names
    // the router, its virtual user and served viewers, and the host's facts match none of them.
    const Case aCases[] = {
        {"an attendee's supporter setting", 325, uAttendee, false},
        {"the host's supporter setting", 325, uHost, true},
        {"an attendee allows annotation as supporter", 323, uAttendee, false},
        {"another participant's bandwidth echo", 321, uAttendee, false},
        {"this client's own bandwidth echo", 321, uMe, true},
        {"the router's bandwidth echo", 321, uRouter, true},
        {"an attendee's log-off notice", 103, uAttendee, false},
        {"the presenter's log-off notice", 103, uPresenter, true},
        {"an attendee not viewing asks for a recording reconnection", 77, uAttendee, false},
        {"a served viewer asks for a recording reconnection", 77, uServed, true},
        {"the presenter answers a recording reconnection", 77, uPresenter, true},
        {"an attendee not viewing takes the push target", 331, uAttendee, false},
        {"the host not viewing takes the push target", 331, uHost, false},
        {"a served viewer asks to be pushed to", 331, uServed, true},
        {"the router asks for pushes", 331, uRouter, true},
        {"an attendee not viewing reports a push delay", 332, uAttendee, false},
        {"a served viewer reports its delay", 332, uServed, true},
        {"an attendee reboots the supportee", 76, uAttendee, false},
        {"the viewer holding control reboots the supportee", 76, uController, true},
        {"an attendee blanks the presenter's screen", 232, uAttendee, false},
        {"the viewer holding control blanks it", 232, uController, true},
        {"the viewer holding control ends the blanking", 233, uController, true},
        {"another participant's captured frame", 302, uAttendee, false},
        {"this client's own captured frame", 302, uMe, true},
        {"an attendee mutes all", 209, uAttendee, false},
        {"a panelist mutes all", 209, uPanelist, true},
        {"the presenter unmutes all", 210, uPresenter, true},
        {"the host mutes all", 209, uHost, true},
        {"an attendee grants control", 18, uAttendee, false},
        {"the presenter grants control", 19, uPresenter, true},
    };
    // Goes through MaySend with complete facts, so it also checks that each fact is matched to the
    // right bit, which comparing masks alone cannot show.
    for (const Case& c : aCases)
        EXPECT_EQ(T::MaySend(c.iNumber, c.uFacts), c.bTaken) << c.sWhat;
    EXPECT_EQ(T::SendersText(T::FROM_SELF | T::FROM_ROUTER), "the router or this user");
    EXPECT_EQ(T::SendersText(T::FROM_HOST | T::FROM_CONTROLLER), "the host or the viewer holding control");
    // Three senders are joined with "or" between each pair and no commas, which pins how longer
    // lists read.
    EXPECT_EQ(T::SendersText(T::FROM_ROUTER | T::FROM_ROUTER_VIRTUAL | T::FROM_SERVED_VIEWER),
              "the router or the router's virtual user or a viewer this presenter serves");
}

}  // namespace
