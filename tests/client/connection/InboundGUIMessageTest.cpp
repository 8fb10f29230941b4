/*
 * Feeds GUI command texts to InboundGUIMessage and watches the two ways out. Chat leaves directly
 * as a network packet, recorded by OutboundCapture, while the other commands that act become
 * internal meeting packets on the queue behind ClientState::m_oInboundQueue. A join also stores
 * its values in ClientBase and ClientState. Most cases call HandleText() on the test's own thread;
 * the last one starts the worker and goes through its text queue.
 */
#include "client/runtime/InboundGUIMessage.h"

#include <gtest/gtest.h>

#include "client/connection/Client.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "client/OwnedMeetingPacket.h"
#include "support/Participant.h"

namespace {

// Connects the handler to a controller queue of its own and gives the client user id 12 and socket
// index 2, which the chat case expects to find on outgoing packets.
struct Intake {
    Intake() : oIntake(&oGUIQueue) {
        ClientState::m_oInboundQueue = &oControllerQueue;
        ClientBase::m_iUserId = 12;
        ClientBase::m_iSocketIndex = 2;
    }
    // The global pointer refers to a member of this object, so it is cleared before the members
    // are destroyed.
    ~Intake() { ClientState::m_oInboundQueue = nullptr; }

    // The internal packets queued for the dispatcher: command and extra text.
    std::vector<std::pair<int, std::string>> Internal() {
        // Takes the packets off the queue and deletes them, so a second call returns only what
        // arrived in between.
        std::vector<std::pair<int, std::string>> v;
        for (TCPPacket* p : TakeItems(oControllerQueue)) {
            EXPECT_EQ(p->m_iPacketType, TCPPacket::MEETING_PACKET);
            MeetingPacket* o = p->m_oMeetingPacket.get();
            // A length of zero yields an empty text without touching the extra command's buffer,
            // and the length, not a NUL, decides where the text ends.
            v.push_back({o->m_iCommand, o->m_hExtraCommandLength ? std::string(o->m_sExtraCommand, o->m_hExtraCommandLength) : ""});
            delete p;
        }
        return v;
    }

    GUICommandTextQueue oGUIQueue;
    TCPPacketQueue oControllerQueue;
    OutboundCapture uCapture;
    InboundGUIMessage oIntake;
};

// A null target leaves the whole element out, which is a different input from an element with an
// empty value.
std::string Chat(const char* sTarget, const std::string& sMessage) {
    std::string s = "<__Message__><__Chat__>";
    if (sTarget)
        s += std::string("<__ChatToUser__>") + sTarget + "</__ChatToUser__>";
    return s + "<__ChatMessage__>" + sMessage + "</__ChatMessage__></__Chat__></__Message__>";
}

TEST(InboundGUIMessageTest, ChatTargetsSelectTheCommand) {
    struct Row {
        const char* sName;
        const char* sTarget;
        int iCommand;  // -1: nothing is sent
        uint16_t hTo;
    };
    // The target is cut to 16 bits: 65553 is 65536 + 17 and reaches user 17. Cut the same way, -1
    // would equal 65535, yet staff gets command 230 and 65535 sends nothing, so the two must be
    // told apart.
    const Row aRows[] = {
        {"staff", "-1", 230, 0},
        {"everybody", "0", 16, 0},
        {"one participant", "17", 15, 17},
        {"low 16 bits of a large id", "65553", 15, 17},
        {"missing target", nullptr, -1, 0},
        {"nobody", "65535", -1, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // A new Intake for each row, since the checks below count packets from one text only.
        Intake u;
        u.oIntake.HandleText(Chat(r.sTarget, "hi").c_str());
        std::vector<W2Packet> v = OutboundCapture::Taken();
        if (r.iCommand < 0) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].hCommand, r.iCommand);
        EXPECT_EQ(v[0].hTo, r.hTo);
        EXPECT_EQ(v[0].hFrom, 12);
        EXPECT_EQ(v[0].sExtra, "");
        // The length 3 is given explicitly because the terminating NUL is part of the data sent.
        EXPECT_EQ(v[0].sData, std::string("hi\0", 3)) << "two letters and their NUL";
        EXPECT_EQ(OutboundCapture::TakenSockets()[0], 2);
        EXPECT_TRUE(u.Internal().empty());
    }
}

TEST(InboundGUIMessageTest, CommandsBecomeInternalPacketsInTableOrder) {
    struct Row {
        const char* sName;
        std::string sText;
        std::vector<std::pair<int, std::string>> vExpected;
    };
    // The vectors are compared in order, so 51 before 52 is part of the check although the sharing
    // element comes first in that text. Only the exact text "true" enables a controller. An empty
    // vector means the text must queue nothing.
    const Row aRows[] = {
        {"controller enabled", "<__Message__><__AssignController__><__UserId__>5</__UserId__><__UserUid__>u5</__UserUid__><__Enable__>true</__Enable__></__AssignController__></__Message__>",
         {{55, Extra("UserId=5\rUserUid=u5\rEnable=true")}}},
        {"\"TRUE\" counts as false", "<__Message__><__AssignController__><__UserId__>5</__UserId__><__UserUid__>u5</__UserUid__><__Enable__>TRUE</__Enable__></__AssignController__></__Message__>",
         {{55, Extra("UserId=5\rUserUid=u5\rEnable=false")}}},
        {"presenter", "<__Message__><__AssignPresenter__><__UserId__>9</__UserId__><__UserUid__>abc</__UserUid__></__AssignPresenter__></__Message__>",
         {{54, Extra("UserId=9\rUserUid=abc")}}},
        {"join with start sharing: 51 then 52", "<__Message__><__StartSharing__><__Value__>true</__Value__></__StartSharing__><__JoinMeeting__><__MeetingId__>77</__MeetingId__><__Name__>Bo</__Name__></__JoinMeeting__></__Message__>",
         {{51, ""}, {52, ""}}},
        {"pause sharing", "<__Message__><__StartSharing__><__Value__>false</__Value__></__StartSharing__></__Message__>", {{53, ""}}},
        {"host", "<__Message__><__HostMeeting__><__Subject__>Topic</__Subject__><__Password__>pw</__Password__></__HostMeeting__></__Message__>",
         {{50, ""}}},
        {"recognised without action", "<__Message__><__StartRecording__></__StartRecording__><__ChangeSharedWindow__></__ChangeSharedWindow__></__Message__>", {}},
        {"unknown text", "nothing here", {}},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        Intake u;
        u.oIntake.HandleText(r.sText.c_str());
        EXPECT_EQ(u.Internal(), r.vExpected);
        EXPECT_TRUE(OutboundCapture::Taken().empty());
    }
}

TEST(InboundGUIMessageTest, JoinStoresItsValuesCutToTheirFields) {
    Intake u;
    // Starts from another role so that the change to attendee is visible.
    ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
    const std::string sLongName(2000, 'n');
    u.oIntake.HandleText(("<__Message__><__JoinMeeting__><__MeetingId__>4711</__MeetingId__><__Password__>secret</__Password__><__Name__>" +
                          sLongName + "</__Name__><__Email__>a@b</__Email__></__JoinMeeting__></__Message__>").c_str());
    EXPECT_EQ(ClientBase::m_iUserType.load(), USER_TYPE_ATTENDEE);
    EXPECT_EQ(ClientBase::m_iMeetingId.load(), 4711);
    EXPECT_EQ(ClientState::m_sMeetingPassword.Get(), "secret");
    // Of the 2000 letters the first 511 are kept; an overlong name is shortened and the join still
    // goes ahead.
    EXPECT_EQ(ClientBase::m_sUserName.Get(), sLongName.substr(0, 511));
    EXPECT_EQ(ClientState::m_sEmail.Get(), "a@b");
    EXPECT_EQ(u.Internal().size(), 1u);
}

TEST(InboundGUIMessageTest, BeforeTheClientRunsNothingIsMade) {
    GUICommandTextQueue oGUIQueue;
    OutboundCapture uCapture;
    // Intake is not used here because its constructor would set this pointer. With no queue, even
    // chat, which does not travel through it, must send nothing.
    ClientState::m_oInboundQueue = nullptr;
    InboundGUIMessage oIntake(&oGUIQueue);
    oIntake.HandleText(Chat("0", "x").c_str());
    oIntake.HandleText("<__Message__><__HostMeeting__></__HostMeeting__></__Message__>");
    EXPECT_TRUE(OutboundCapture::Taken().empty());
}

TEST(InboundGUIMessageTest, TheThreadTakesTextsOffItsQueueAndStops) {
    Intake u;
    ASSERT_TRUE(u.oIntake.StartThreadAndWait());
    // The queue takes ownership of the text through the unique_ptr.
    u.oGUIQueue.Push(std::unique_ptr<char[]>(NewText(Chat("0", "a"))));
    u.oGUIQueue.Push(std::unique_ptr<char[]>(NewText(Chat("0", "b"))));
    // Polls for about a second at least before giving up. The stop comes only after both packets
    // were seen, as a text still queued might otherwise go unhandled.
    for (int i = 0; i < 500 && OutboundCapture::Taken().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    u.oIntake.RequestStop();
    u.oIntake.Join();
    // Read again after Join(), when the worker can add nothing more, so a text handled twice would
    // show as well.
    EXPECT_EQ(OutboundCapture::Taken().size(), 2u);
}

}  // namespace
