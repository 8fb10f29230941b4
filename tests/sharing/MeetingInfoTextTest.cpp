/*
 * Checks how the welcome line, host, subject, number and access code are worked out from the
 * meeting's values. The first test passes plain inputs to Build, so its cases need no shared
 * state. The second sets the process-wide client values, host names and language flag, then reads
 * the texts through GetMeetingInfoText. It has to put that state back afterwards, because it
 * outlives the test.
 */
#include "sharing/MeetingInfoText.h"

#include <gtest/gtest.h>

#include "facade/FacadeSettings.h"
#include "gui/GUIEnvironment.h"
#include "support/ClientBase.h"

namespace {

// The meeting's values and the PBX ones all differ, so a result shows which source it came from.
// The two flags keep their defaults, and the first case relies on these meaning no own PBX and the
// first name first.
MeetingInfoText::Inputs Base() {
    MeetingInfoText::Inputs u;
    u.m_sClientName = "Quillora";
    u.m_sHostFirstName = "Mei";
    u.m_sHostLastName = "Zhang";
    u.m_sMeetingTopic = "Budget";
    u.m_iMeetingId = 123456789;
    u.m_sConferenceNumber = "+1 555 0100";
    u.m_sAttendeeAccessCode = "4321";
    u.m_sPBXConferenceNumber = "+44 20 7946 0000";
    u.m_sPBXAccessCode = "99";
    u.m_sPBXAttendeeAccessCode = "7777";
    return u;
}

TEST(MeetingInfoTextTest, TextsFollowTheMeetingAndTheUsersLanguage) {
    // Nine digits are grouped as 123-456-789 and seven as 1234-567. The placeholder must match as
    // a whole, so one extra letter leaves the text as it is. The number text ends before its first
    // blank line, and single line breaks inside it are kept.
    struct Case {
        const char* sName;
        void (*fChange)(MeetingInfoText::Inputs&);
        const char* sHost;
        const char* sNumber;
        const char* sCode;
    } vCases[] = {
        {"the meeting's own number and code", [](MeetingInfoText::Inputs&) {}, "Mei Zhang", "+1 555 0100", "4321"},
        {"own PBX: its number and attendee code", [](MeetingInfoText::Inputs& u) { u.m_bOwnPBX = true; },
         "Mei Zhang", "+44 20 7946 0000", "7777"},
        {"own PBX without an access code shows no number",
         [](MeetingInfoText::Inputs& u) {
             u.m_bOwnPBX = true;
             // The PBX access code is never shown itself. Leaving it empty hides only the number,
             // and the attendee code 7777 still appears.
             u.m_sPBXAccessCode.clear();
         },
         "Mei Zhang", "", "7777"},
        {"the meeting id as access code, in groups",
         [](MeetingInfoText::Inputs& u) { u.m_sAttendeeAccessCode = "USE_MEETING_ID_AS_ACCESS_CODE"; }, "Mei Zhang",
         "+1 555 0100", "123-456-789"},
        {"own PBX's code may be the meeting id too",
         [](MeetingInfoText::Inputs& u) {
             u.m_bOwnPBX = true;
             u.m_sPBXAttendeeAccessCode = "USE_MEETING_ID_AS_ACCESS_CODE";
             u.m_iMeetingId = 1234567;
         },
         "Mei Zhang", "+44 20 7946 0000", "1234-567"},
        {"a text that only starts like the placeholder stays",
         [](MeetingInfoText::Inputs& u) { u.m_sAttendeeAccessCode = "USE_MEETING_ID_AS_ACCESS_CODES"; }, "Mei Zhang",
         "+1 555 0100", "USE_MEETING_ID_AS_ACCESS_CODES"},
        {"an empty code stays empty", [](MeetingInfoText::Inputs& u) { u.m_sAttendeeAccessCode.clear(); },
         "Mei Zhang", "+1 555 0100", ""},
        {"the first paragraph of the number text",
         [](MeetingInfoText::Inputs& u) { u.m_sConferenceNumber = "+1 555 0100\r\nToll free\r\n\r\nOther countries"; },
         "Mei Zhang", "+1 555 0100\r\nToll free", "4321"},
        {"a number text without a blank line stays whole",
         [](MeetingInfoText::Inputs& u) { u.m_sConferenceNumber = "+1 555 0100\r\n+1 555 0101"; }, "Mei Zhang",
         "+1 555 0100\r\n+1 555 0101", "4321"},
        {"Chinese puts the family name first",
         [](MeetingInfoText::Inputs& u) { u.m_bFamilyNameFirst = true; }, "Zhang Mei", "+1 555 0100", "4321"},
    };
    for (const Case& c : vCases) {
        MeetingInfoText::Inputs u = Base();
        c.fChange(u);
        const MeetingInfoText::Texts t = MeetingInfoText::Build(u);
        EXPECT_EQ(t.m_sWelcome, "Welcome to Quillora") << c.sName;
        EXPECT_EQ(t.m_sSubject, "Budget") << c.sName;
        EXPECT_EQ(t.m_sHost, c.sHost) << c.sName;
        EXPECT_EQ(t.m_sConferenceNumber, c.sNumber) << c.sName;
        EXPECT_EQ(t.m_sAccessCode, c.sCode) << c.sName;
    }
}

TEST(MeetingInfoTextTest, ReadsTheClientsCurrentValues) {
    GUIEnvironment::ResetForTesting();
    // Changing a copy of the current values and setting it back leaves the fields not named here
    // as the reset left them.
    GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    v.m_sClientName = "Quillora";
    v.m_sCurrentMeetingTopic = "Weekly";
    v.m_iMeetingId = 987654321;
    v.m_sAttendeeAccessCode = "USE_MEETING_ID_AS_ACCESS_CODE";
    v.m_sConferenceNumber = "+1 555 0199\r\n\r\nmore";
    GUIEnvironment::SetClientValues(v);
    ClientBase::m_sHostFirstName.Set("Ana");
    ClientBase::m_sHostLastName.Set("Lima");
    // This flag is what puts the family name first here, so the host is expected as "Lima Ana".
    FacadeSettings::m_bChineseLanguage = true;

    std::string sWelcome, sHost, sSubject, sNumber, sCode;
    GetMeetingInfoText(sWelcome, sHost, sSubject, sNumber, sCode);
    EXPECT_EQ(sWelcome, "Welcome to Quillora");
    EXPECT_EQ(sHost, "Lima Ana");
    EXPECT_EQ(sSubject, "Weekly");
    EXPECT_EQ(sNumber, "+1 555 0199");
    EXPECT_EQ(sCode, "987-654-321");

    // The names and the flag are set back one by one beside the reset of the client values. The
    // checks above are EXPECTs, which carry on after a failure, so this part is reached even when
    // one of them fails.
    FacadeSettings::m_bChineseLanguage = false;
    ClientBase::m_sHostFirstName.Set("");
    ClientBase::m_sHostLastName.Set("");
    GUIEnvironment::ResetForTesting();
}

}  // namespace
