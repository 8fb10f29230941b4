#include "client/handlers/HandlerSupport.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/MeetingPacket.h"
#include "support/LogFixture.h"
#include "support/MeetingCommands.h"

// Every handler family writes its entry line through HandlerSupport::LogEntry: the name (the
// command's, or the one given), the header fields, then the meeting id, nothing, or the extra
// text with its secrets hidden, under the owner named.
TEST(HandlerSupportTest, TheEntryLineHasTheShapeAsked) {
    LogFixture uLog("entry");
    ASSERT_TRUE(uLog.Start());
    using H = HandlerSupport;
    std::string sExtra = "AudioMode=2\rPassword=hunter2";
    MeetingPacket o;
    o.m_iCommand = MeetingCommand::HOST_CLOSE_MEETING_ALL;
    o.m_hTotalLength = 48;
    o.m_hFromUserId = 7;
    o.m_hToUserId = 0;
    o.m_iMeetingId = 4711;
    o.m_sExtraCommand = sExtra.data();
    o.m_hExtraCommandLength = uint16_t(sExtra.size() + 1);
    struct Row {
        const char* sName;
        H::Entry eEntry;
        const char* sGiven;
        const char* sOwner;
        std::string sLine;
    };
    const std::string sFields = " : m_hTotalLength = 48, m_hFromUserId = 7, m_hToUserId = 0";
    const Row aRows[] = {
        {"the command's name and the meeting id", H::Entry::MEETING_ID, nullptr, H::DISPATCHER,
         "HOST_CLOSE_MEETING_ALL" + sFields + ", m_iMeetingId = 4711"},
        {"a given name, no meeting id", H::Entry::SHORT, "HOST_MUTE_ALL", H::DISPATCHER, "HOST_MUTE_ALL" + sFields + "\r\n"},
        {"the extra text, its password hidden", H::Entry::EXTRA, "HOST_USE_TELEPHONE_ALL", H::DISPATCHER,
         "HOST_USE_TELEPHONE_ALL" + sFields + ", m_sExtraCommand = AudioMode=2"},
        {"another owner", H::Entry::MEETING_ID, "PARTICIPANT_EXIT_CALL_VERIFIER", "HelperThread::Run",
         "HelperThread::Run"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        const size_t iBefore = uLog.LogText().size();
        H::LogEntry(o, r.eEntry, r.sGiven, r.sOwner);
        const std::string sNew = uLog.LogText().substr(iBefore);
        EXPECT_NE(sNew.find(r.sLine), std::string::npos) << sNew;
        EXPECT_EQ(sNew.find("hunter2"), std::string::npos) << sNew;
    }
    // A number outside the vocabulary has no name; the line keeps its fields.
    o.m_iCommand = 120;
    const size_t iBefore = uLog.LogText().size();
    H::LogEntry(o, H::Entry::SHORT);
    EXPECT_NE(uLog.LogText().substr(iBefore).find("Message: " + sFields + "\r\n"), std::string::npos)
        << uLog.LogText().substr(iBefore);
}
