/*
 * Pins down, character by character, the subject, body and join link that EmailInvitationText
 * produces, and how MailtoLink packs them into a link. Each table row starts from the same meeting
 * and settings, changes a few fields and compares the whole text. Bodies come in two forms chosen
 * by the second argument of CreateEmailMessage, plain with CR LF or for the link with LF, and the
 * expected link form is derived from the plain one. m_sUseSystemEmailTemplate decides whether the
 * words come from the dictionary or from the templates. The last test feeds random templates and
 * values through both classes.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/GeneratedLocale.h"
#include "facade/invitation/EmailInvitationText.h"
#include "facade/invitation/MailtoLink.h"
#include "support/Translator.h"

namespace {

// A fixture dictionary; "%s%n%d" in some entries shows that no text is used as a format.
Translator& Dictionary() {
    // Built once and shared by the tests, while the settings hold only a pointer to it. A test
    // that needs a change has to work on a copy, as the German one does.
    static Translator uTranslator = [] {
        Translator u;
        auto Put = [&u](const char* sKey, const char* sText) { u.m_oEnglishDictionary[sKey].m_sText = sText; };
        Put("VORIZ.CInviteAttendee::OnBnClickedEmail1.EmailSubject", "Glimmerdock online session %s%n");
        // The doubled backslashes put the four characters \r\n into the text, not a line break.
        // The bodies expected below show them gone: "session\r\n at" becomes "session at". The
        // password entry does the same with real line breaks.
        Put("VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText6", "1. Join my Glimmerdock online session\\r\\n at");
        Put("VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText2", "Meeting ID\\r\\n");
        Put("VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText5", "Password\r\n");
        Put("VORIZ.CInviteAttendee::OnBnClickedEmail1.PasswordEncrypted", "(encrypted)");
        Put("VORIZ.CInviteAttendee_::OnInitDialog.NoPassword", "(none)");
        Put("VORIZ.CCalendar::MeetingOutLookCalendarFile.JoinConferenceCall", "Join the call:");
        Put("VORIZ.CCalendar::MeetingOutLookCalendarFile.Dial", "Dial");
        Put("VirtualClient.EmailInvitation::CreateEmailMessage.AlternativeNumber", "Or dial");
        Put("VORIZ.CInviteAttendee_::OnInitDialog.AccessCode", "Access code");
        Put("VORIZ.CEditConferenceCall::OnInitDialog.AttendeeAccessCode", "Attendee code");
        Put("EmailInvitation::CreateEmailMessage.OptionalNumbers", "Optional");
        Put("EmailInvitation::CreateEmailMessage.TipsWireless", "Tip %d%n");
        Put("EmailInvitation::CreateEmailMessage.TipsHeadset", "Headset");
        Put("EmailInvitation::CreateEmailMessage.PhoneMenu", "Menu");
        Put("EmailInvitation::CreateEmailMessage.RaiseHand", "*1 hand");
        Put("EmailInvitation::CreateEmailMessage.MuteOrUnmute", "*6 mute");
        return u;
    }();
    return uTranslator;
}

EmailTextSettings SystemTexts() {
    EmailTextSettings u;
    // The templates further down are filled in as well, so a test switches to them just by
    // changing this value to something other than "Y".
    u.m_sUseSystemEmailTemplate = "Y";
    u.m_sClientName = "Quillora";
    u.m_pTranslator = &Dictionary();
    u.m_sEmailSubject = "Invite: {email_subject} (online session)";
    u.m_sEmailMeetingInfo = "When {meeting_time} Link {join_meeting_url} Id {meeting_id} Pw {meeting_password}";
    u.m_sEmailAudioInfo = "Call {audio_conference_phone_number} code {access_code}";
    u.m_sEmailAdditionalInfo = "More";
    u.m_sEmailAudioMenu = "Keys";
    return u;
}

InvitationInfo Scheduled() {
    InvitationInfo u;
    u.m_sTopic = "Weekly";
    u.m_sJoinMeetingURL = "Meet.Example.com/j?id=1";
    u.m_sJoinMeetingURLForEmail = "http://mail.example.com/e?id=1";
    u.m_sMeetingId = "123-4567";
    u.m_sPassword = "pw";
    u.m_sAccessCode = "USE_MEETING_ID_AS_ACCESS_CODE";
    u.m_sStartTime = "03/08/2016 14:05:00";
    // The leading space belongs to the value. The system body writes it straight after the time,
    // "2:05 PM EST.", while the template body adds a comma and a space of its own, "2:05 PM,
    // EST."
    u.m_sTimeZone = " EST";
    return u;
}

// The link form is the plain form with the link's separators.
std::string AsLinkForm(std::string s) {
    // The indented breaks go first. If the plain ones were replaced first, no CR LF would be left
    // for this pattern to match and the six spaces would stay instead of the tab.
    s = EmailInvitationText::ReplaceAll(s, "\r\n      ", "\n\t");
    return EmailInvitationText::ReplaceAll(s, "\r\n", "\n");
}

std::string Decode(const std::string& s) {
    std::string sOut;
    for (size_t i = 0; i < s.size(); ++i) {
        // Undoes one level of encoding only: "%2541" gives "%41", because i moves past the digits
        // and the result is not looked at again.
        if (s[i] == '%' && i + 2 < s.size()) {
            sOut += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            sOut += s[i];
        }
    }
    return sOut;
}

TEST(EmailInvitationTextTest, SubjectFromTheDictionaryOnlyForExactlyY) {
    // "Glimmerdock" turns into the client name and "online session" into "Quillora session", in
    // dictionary texts and templates alike. With "Y" the topic follows the dictionary text after a
    // colon; otherwise it replaces {email_subject}.
    struct Row {
        const char* sUse;
        const char* sExpected;
    } aRows[] = {
        {"Y", "Quillora Quillora session %s%n: Weekly"},
        {"y", "Invite: Weekly (Quillora session)"},
        {"YES", "Invite: Weekly (Quillora session)"},
        {"", "Invite: Weekly (Quillora session)"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sUse);
        EmailTextSettings u = SystemTexts();
        u.m_sUseSystemEmailTemplate = r.sUse;
        EXPECT_EQ(EmailInvitationText(u).CreateEmailSubject(Scheduled()), r.sExpected);
    }
}

TEST(EmailInvitationTextTest, SystemBodies) {
    const std::string sTail = "\r\nTip %d%n\r\nHeadset\r\n";
    // The dictionary's join text starts with its own "1. ". With m_sPhoneNumbers empty the rows
    // show it dropped. If the body has an audio part, a "1. " is put in front and the audio part
    // becomes "2. ". So one phone number gives "1. 1. Join", and an own PBX number alone gives "1.
    // Join".
    struct Row {
        const char* sName;
        // A lambda without captures converts to this plain function pointer. It edits fresh copies
        // of the meeting and settings, so no row affects the next.
        void (*Change)(InvitationInfo&, EmailTextSettings&);
        std::string sExpected;
    } aRows[] = {
        {"scheduled, no numbers", [](InvitationInfo&, EmailTextSettings&) {},
         "Join my Quillora Quillora session at Tuesday, March 08, 2016, 2:05 PM EST.\r\nhttp://Meet.Example.com/j?id=1"
         "\r\n\r\nMeeting ID: 123-4567\r\nPassword: pw\r\n" + sTail},
        {"instant, encrypted password, secure",
         [](InvitationInfo& i, EmailTextSettings& s) {
             // An instant meeting has no start, so nothing follows "at ". Meeting type 2 shows
             // "(encrypted)" in place of the password itself.
             i.m_bInstantMeeting = true;
             i.m_iMeetingType = 2;
             s.m_bSecureLinks = true;
         },
         "Join my Quillora Quillora session at \r\nhttps://Meet.Example.com/j?id=1\r\n\r\nMeeting ID: 123-4567\r\n"
         "Password: (encrypted)\r\n" + sTail},
        {"no password, link for e-mail by meeting type 5 even with plst",
         [](InvitationInfo& i, EmailTextSettings&) {
             i.m_bNoScheduledTime = true;
             // Type 5 selects the link for e-mail without m_bUseURLForEmail being set, and the
             // body then leaves out the meeting ID and password lines. The plst suffix is still
             // added to that link.
             i.m_iMeetingType = 5;
             i.m_bPlst = true;
         },
         "Join my Quillora Quillora session at \r\nhttp://mail.example.com/e?id=1&plst=Y\r\n" + sTail},
        {"one number",
         [](InvitationInfo& i, EmailTextSettings&) {
             i.m_bInstantMeeting = true;
             i.m_sPassword.clear();
             // A single number stays on the "Dial:" line. The access code is the keyword from
             // Scheduled(), so the meeting ID is used, regrouped as 1234-567.
             i.m_sPhoneNumbers = "+1 555 0100";
         },
         "1. 1. Join my Quillora Quillora session at \r\nhttp://Meet.Example.com/j?id=1\r\n\r\nMeeting ID: 123-4567\r\n"
         "Password: (none)\r\n\r\n2. Join the call:\r\n\r\nDial: +1 555 0100\r\nAccess code: 1234-567\r\n" + sTail},
        {"three numbers and optional ones, phone menu",
         [](InvitationInfo& i, EmailTextSettings&) {
             i.m_bInstantMeeting = true;
             i.m_bUseURLForEmail = true;
             i.m_bIncludePhoneMenu = true;
             i.m_sAccessCode = "998877";
             // An empty line divides the main numbers from the optional ones, and within a group
             // LF and CR LF both separate: three main numbers, then two optional. Several numbers
             // each get an indented line of their own.
             i.m_sPhoneNumbers = "111\r\n222\n333\r\n\r\n444\n555";
         },
         "1. 1. Join my Quillora Quillora session at \r\nhttp://mail.example.com/e?id=1\r\n\r\n2. Join the call:\r\n\r\n"
         "Dial: \r\n      111\r\n      222\r\n      333\r\n\r\nAccess code: 998877\r\n\r\nOptional:\r\n      444\r\n"
         "      555\r\n\r\nTip %d%n\r\nHeadset\r\n\r\nMenu:\r\n*1 hand\r\n*6 mute\r\n"},
        {"optional numbers hidden",
         [](InvitationInfo& i, EmailTextSettings& s) {
             i.m_bInstantMeeting = true;
             i.m_bUseURLForEmail = true;
             i.m_sPhoneNumbers = "111\r\n\r\n444";
             s.m_bShowOptionalNumbers = false;
         },
         "1. 1. Join my Quillora Quillora session at \r\nhttp://mail.example.com/e?id=1\r\n\r\n2. Join the call:\r\n\r\n"
         "Dial: 111\r\nAccess code: 1234-567\r\n" + sTail},
        {"own PBX with code, provider numbers allowed",
         [](InvitationInfo& i, EmailTextSettings& s) {
             i.m_bInstantMeeting = true;
             i.m_bUseURLForEmail = true;
             i.m_bIncludePhoneMenu = true;
             i.m_sPhoneNumbers = "111";
             i.m_sPBXDialNumber = "800";
             i.m_sPBXAccessCode = "USE_MEETING_ID_AS_ACCESS_CODE";
             // The PBX number comes first with its own code, then "Or dial" and the provider's
             // number with the ordinary access code. Both codes use the keyword here and so both
             // read 1234-567.
             s.m_bOwnPBX = s.m_bPBXAccessCodeRequired = s.m_bPBXAllowManufacturerNumber = true;
         },
         "1. 1. Join my Quillora Quillora session at \r\nhttp://mail.example.com/e?id=1\r\n\r\n2. Join the call:\r\n\r\n"
         "Dial: 800\r\nAttendee code: 1234-567\r\n\r\nOr dial\r\n\r\nDial: 111\r\nAccess code: 1234-567\r\n\r\n"
         "Optional:\r\n\r\nTip %d%n\r\nHeadset\r\n\r\n\r\n"},
        {"own PBX with a required but empty code: no audio part",
         [](InvitationInfo& i, EmailTextSettings& s) {
             i.m_bInstantMeeting = true;
             i.m_bUseURLForEmail = true;
             i.m_sPhoneNumbers = "111";
             i.m_sPBXDialNumber = "800";
             // The code is required but m_sPBXAccessCode stays empty, so the PBX number is not
             // offered. Provider numbers are not allowed either, and the whole audio part falls
             // away although 111 is set.
             s.m_bOwnPBX = s.m_bPBXAccessCodeRequired = true;
             s.m_sPBXAccessCodeName = "Code";
         },
         "1. Join my Quillora Quillora session at \r\nhttp://mail.example.com/e?id=1\r\n" + sTail},
        {"own PBX, code not required, provider numbers not allowed",
         [](InvitationInfo& i, EmailTextSettings& s) {
             i.m_bInstantMeeting = true;
             i.m_bUseURLForEmail = true;
             i.m_sPBXDialNumber = "800";
             // Without a required code the number stands alone, with no code line under it.
             s.m_bOwnPBX = true;
         },
         "1. Join my Quillora Quillora session at \r\nhttp://mail.example.com/e?id=1\r\n\r\n2. Join the call:\r\n\r\n"
         "Dial: 800\r\n\r\n" + sTail},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        InvitationInfo uInfo = Scheduled();
        EmailTextSettings uSettings = SystemTexts();
        r.Change(uInfo, uSettings);
        EmailInvitationText uText(uSettings);
        std::string sLink, sLinkToo;
        std::string sPlain = uText.CreateEmailMessage(uInfo, true, sLink);
        EXPECT_EQ(sPlain, r.sExpected);
        EXPECT_EQ(uText.CreateEmailMessage(uInfo, false, sLinkToo), AsLinkForm(sPlain));
        // The link handed back through the last argument must not depend on which form of the body
        // was asked for.
        EXPECT_EQ(sLink, sLinkToo);
    }
}

TEST(EmailInvitationTextTest, JoinLinks) {
    // A URL without a scheme gets http or https according to bSecure, and a given http is raised
    // to https. With plst set, the URL itself is used plus "&plst=Y", even if the link for e-mail
    // was asked for.
    struct Row {
        const char* sName;
        const char* sURL;
        bool bPlst, bSecure, bUseForEmail;
        const char* sExpected;
    } aRows[] = {
        {"no scheme, case kept", "Meet.Example.com/J", false, false, false, "http://Meet.Example.com/J"},
        {"no scheme, secure", "Meet.Example.com/J", false, true, false, "https://Meet.Example.com/J"},
        {"upper-case scheme kept", "HTTP://a.example/x", false, false, false, "HTTP://a.example/x"},
        {"plst", "http://a.example/x?id=1", true, false, false, "http://a.example/x?id=1&plst=Y"},
        {"plst ignores the link for e-mail", "http://a.example/x", true, false, true, "http://a.example/x&plst=Y"},
        {"secure turns http into https", "http://a.example/x", false, true, false, "https://a.example/x"},
        {"link for e-mail", "http://a.example/x", false, false, true, "http://mail.example.com/e?id=1"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        // The link must come out the same whether the body is built from the dictionary or from
        // the templates.
        for (const char* sUse : {"Y", "N"}) {
            InvitationInfo uInfo = Scheduled();
            uInfo.m_sJoinMeetingURL = r.sURL;
            uInfo.m_bPlst = r.bPlst;
            uInfo.m_bUseURLForEmail = r.bUseForEmail;
            EmailTextSettings u = SystemTexts();
            u.m_sUseSystemEmailTemplate = sUse;
            u.m_bSecureLinks = r.bSecure;
            std::string sLink;
            EmailInvitationText(u).CreateEmailMessage(uInfo, true, sLink);
            EXPECT_EQ(sLink, r.sExpected);
        }
    }
}

TEST(EmailInvitationTextTest, TemplateBodies) {
    // The meeting, audio and additional texts are joined by empty lines. The numbers "1. " and "2.
    // " appear only if there is an audio part to number.
    struct Row {
        const char* sName;
        void (*Change)(InvitationInfo&, EmailTextSettings&);
        std::string sExpected;
    } aRows[] = {
        {"scheduled, no numbers", [](InvitationInfo&, EmailTextSettings&) {},
         "When Tuesday, March 08, 2016, 2:05 PM,  EST. Link http://Meet.Example.com/j?id=1 Id 123-4567 Pw pw\r\n\r\nMore"},
        {"link for e-mail: no id or password, phone menu",
         [](InvitationInfo& i, EmailTextSettings&) {
             i.m_bInstantMeeting = true;
             i.m_bUseURLForEmail = true;
             // The phone menu text is appended as a last paragraph. {meeting_id} and
             // {meeting_password} become empty because the link for e-mail is used, which leaves
             // "Id  Pw ".
             i.m_bIncludePhoneMenu = true;
         },
         "When  Link http://mail.example.com/e?id=1 Id  Pw \r\n\r\nMore\r\n\r\nKeys"},
        {"three numbers and optional",
         [](InvitationInfo& i, EmailTextSettings&) {
             i.m_bInstantMeeting = true;
             i.m_sPhoneNumbers = "111\n222\n333\r\n\r\n444";
         },
         "1. When  Link http://Meet.Example.com/j?id=1 Id 123-4567 Pw pw\r\n\r\n2. Call \r\n      111\r\n      222\r\n"
         "      333\r\nOptional:444 code 1234-567\r\n\r\nMore"},
        {"own PBX and one provider number on their own lines",
         [](InvitationInfo& i, EmailTextSettings& s) {
             i.m_bInstantMeeting = true;
             i.m_sPhoneNumbers = "111";
             i.m_sPBXDialNumber = "800";
             i.m_sAccessCode = "42";
             // The PBX number and the provider's number replace one placeholder together, each on
             // its own line, and "Optional:" follows even with no optional numbers.
             s.m_bOwnPBX = s.m_bPBXAllowManufacturerNumber = true;
         },
         "1. When  Link http://Meet.Example.com/j?id=1 Id 123-4567 Pw pw\r\n\r\n2. Call 800\r\n111\r\nOptional: code 42"
         "\r\n\r\nMore"},
        {"empty audio template: no audio part, no numbering",
         [](InvitationInfo& i, EmailTextSettings& s) {
             i.m_bInstantMeeting = true;
             i.m_sPhoneNumbers = "111";
             s.m_sEmailAudioInfo.clear();
         },
         "When  Link http://Meet.Example.com/j?id=1 Id 123-4567 Pw pw\r\n\r\nMore"},
        {"template without placeholders and a placeholder-like value",
         [](InvitationInfo& i, EmailTextSettings& s) {
             // A value that looks like a placeholder must stay as it is: the inserted
             // "{meeting_id}" may not be expanded to 123-4567 in turn.
             i.m_sPassword = "{meeting_id}";
             s.m_sEmailMeetingInfo = "See the online session {meeting_password}";
         },
         "See the Quillora session {meeting_id}\r\n\r\nMore"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        InvitationInfo uInfo = Scheduled();
        EmailTextSettings uSettings = SystemTexts();
        uSettings.m_sUseSystemEmailTemplate = "N";
        r.Change(uInfo, uSettings);
        EmailInvitationText uText(uSettings);
        std::string sLink;
        std::string sPlain = uText.CreateEmailMessage(uInfo, true, sLink);
        EXPECT_EQ(sPlain, r.sExpected);
        // In template bodies only the line breaks differ between the two forms; the six-space
        // indents stay, so AsLinkForm would not fit here.
        EXPECT_EQ(uText.CreateEmailMessage(uInfo, false, sLink), EmailInvitationText::ReplaceAll(sPlain, "\r\n", "\n"));
    }
}

TEST(EmailInvitationTextTest, AccessCodesAndDates) {
    // The keyword stands for the meeting ID, whose digits are grouped anew: seven as 4-3, nine as
    // 3-3-3, whatever separators it had. A code of its own is passed through unchanged, "12-3"
    // included.
    EXPECT_EQ(EmailInvitationText::AccessCodeValue("USE_MEETING_ID_AS_ACCESS_CODE", "123-4567"), "1234-567");
    EXPECT_EQ(EmailInvitationText::AccessCodeValue("USE_MEETING_ID_AS_ACCESS_CODE", "123 456 789"), "123-456-789");
    EXPECT_EQ(EmailInvitationText::AccessCodeValue("12-3", "123-4567"), "12-3");
    // Half past midnight is 12:30 AM and noon is 12:00 PM. The seconds may be left out, and a text
    // that is no date comes back as it was given.
    EXPECT_EQ(EmailInvitationText::LocalDateTimeString("12/31/2025 00:30:59"), "Wednesday, December 31, 2025, 12:30 AM");
    EXPECT_EQ(EmailInvitationText::LocalDateTimeString("07/04/2026 12:00"), "Saturday, July 04, 2026, 12:00 PM");
    EXPECT_EQ(EmailInvitationText::LocalDateTimeString("not a date"), "not a date");
}

// Both bodies write the start in the translator's locale, not always in English.
TEST(EmailInvitationTextTest, TheStartIsWrittenInTheUsersLocale) {
    GeneratedLocale uGerman("de_DE");
    ASSERT_TRUE(uGerman.Ready()) << "localedef cannot build de_DE (package \"locales\")";
    // A copy, so that the new locale id does not reach the shared dictionary and turn the dates of
    // the other tests German.
    Translator uGermanDictionary = Dictionary();
    uGermanDictionary.m_lLocaleId = 0x0407;
    // The order of day and month and the 24-hour clock must change along with the names: 2:05 PM
    // is written 14:05.
    const std::string sStart = "Dienstag, 08. M\u00e4rz 2016, 14:05";
    for (const char* sTexts : {"Y", "N"}) {
        EmailTextSettings uSettings = SystemTexts();
        uSettings.m_sUseSystemEmailTemplate = sTexts;
        uSettings.m_pTranslator = &uGermanDictionary;
        EmailInvitationText uText(uSettings);
        std::string sLink;
        const std::string sBody = uText.CreateEmailMessage(Scheduled(), true, sLink);
        EXPECT_NE(sBody.find(sStart), std::string::npos) << sTexts << ": " << sBody;
        EXPECT_EQ(sBody.find("Tuesday"), std::string::npos) << sTexts << ": " << sBody;
    }
}

TEST(EmailInvitationTextTest, LinkEncodingLeavesOnlyUnreservedCharacters) {
    // The percent sign itself is escaped too, so "%41" becomes "%2541" and cannot arrive as "A". A
    // space is written %20, and a character of two bytes gives two escapes.
    EXPECT_EQ(MailtoLink::Encode("a b&cc=x@y?#%41\n\t\xC3\xA9-._~"),
              "a%20b%26cc%3Dx%40y%3F%23%2541%0A%09%C3%A9-._~");
    EXPECT_EQ(MailtoLink::Build("s&t", "b", false), "mailto:?subject=s%26t&body=b");
    // The third argument puts "?" instead of "&" before the body field; the question mark inside
    // the body is still escaped.
    EXPECT_EQ(MailtoLink::Build("s", "b?", true), "mailto:?subject=s?body=b%3F");
}

// Random templates with random placeholders and hostile values: the link always holds one
// subject and one body field, and they decode to the texts.
TEST(EmailInvitationTextTest, FuzzedTemplatesStayInsideTheirFields) {
    // A fixed seed makes each run go through the same rounds, so the round number printed on a
    // failure is enough to find it again. Adding or moving a draw changes the rounds that follow.
    std::mt19937 uRandom(20261215);
    const char* aPieces[] = {"{email_subject}", "{meeting_time}", "{join_meeting_url}", "{meeting_id}",
                             "{meeting_password}", "{audio_conference_phone_number}", "{access_code}", "&cc=x@y",
                             "?", "#", "%41", "\r\n", "online session", "Glimmerdock", "{", "}", "\xE2\x82\xAC", " "};
    for (int iRound = 0; iRound < 400; ++iRound) {
        auto Random = [&] {
            std::string s;
            // Up to seven pieces, and possibly none, so empty templates and empty values occur as
            // well.
            int n = static_cast<int>(uRandom() % 8);
            for (int i = 0; i < n; ++i)
                s += aPieces[uRandom() % std::size(aPieces)];
            return s;
        };
        EmailTextSettings u = SystemTexts();
        u.m_sUseSystemEmailTemplate = uRandom() % 3 == 0 ? "Y" : "N";
        u.m_sEmailSubject = Random();
        u.m_sEmailMeetingInfo = Random();
        u.m_sEmailAudioInfo = Random();
        u.m_sEmailAdditionalInfo = Random();
        u.m_sEmailAudioMenu = Random();
        u.m_bOwnPBX = uRandom() % 2;
        InvitationInfo i = Scheduled();
        i.m_sTopic = Random();
        i.m_sPassword = Random();
        i.m_sPhoneNumbers = uRandom() % 2 ? "111\n222" : "";
        i.m_sPBXAccessCode = Random();
        EmailInvitationText uText(u);
        std::string sLink;
        std::string sSubject = uText.CreateEmailSubject(i);
        std::string sBody = uText.CreateEmailMessage(i, false, sLink);
        std::string sMailto = MailtoLink::Build(sSubject, sBody, false);
        // "mailto:?subject=" is 16 characters long. From there the first reserved character must
        // be the "&" of "&body=", or part of the subject has escaped into a field of its own.
        ASSERT_EQ(sMailto.find_first_of("#?&=", 16), sMailto.find("&body=")) << iRound;
        size_t iBody = sMailto.find("&body=");
        // Encoding must lose nothing: both fields decode to exactly the texts that went in, line
        // breaks and the euro sign included.
        EXPECT_EQ(Decode(sMailto.substr(16, iBody - 16)), sSubject);
        EXPECT_EQ(Decode(sMailto.substr(iBody + 6)), sBody);
        EXPECT_EQ(sMailto.find_first_of("#?&=", iBody + 6), std::string::npos);
    }
}

}  // namespace
