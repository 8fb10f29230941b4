/*
 * Sends invitations through real opener processes and checks the mailto link that arrives at the
 * other end. MailtoDesktop builds a private set of XDG folders whose mail handler is a script that
 * records its argument; EmailInvitation reads the handler's name from the same mimeapps.list, and
 * PCMain then sends the link. The tests wait for the recorded file, take the link apart and
 * compare the decoded fields with the texts EmailInvitationText builds. The last test calls
 * MailtoLink::Open directly, with a PATH that holds only its own opener scripts. Environment
 * variables and the GUIEnvironment settings are shared by the whole process, so both are put back
 * after use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "facade/invitation/EmailInvitation.h"
#include "facade/invitation/InvitationInfo.h"
#include "facade/invitation/MailtoLink.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUITestFolder.h"
#include "support/Translator.h"

namespace {

// Sets environment variables for one test and restores them after.
class EnvironmentGuard {
public:
    // A null pValue removes the variable. The old value is copied into a string before the change,
    // because the pointer from getenv may not survive a later setenv or unsetenv.
    void Set(const char* sName, const std::string* pValue) {
        const char* pOld = std::getenv(sName);
        m_vSaved.push_back({sName, pOld ? std::optional<std::string>(pOld) : std::nullopt});
        if (pValue)
            setenv(sName, pValue->c_str(), 1);
        else
            unsetenv(sName);
    }
    ~EnvironmentGuard() {
        // Newest first: if a variable was set twice, the value saved first is written last, and
        // that is the one from before the guard.
        for (auto it = m_vSaved.rbegin(); it != m_vSaved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_vSaved;
};

void WriteFile(const std::string& sPath, const std::string& sText, mode_t iMode = 0644) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode is set and before a script is run.
    std::ofstream(sPath) << sText;
    chmod(sPath.c_str(), iMode);
}

std::string ReadFile(const std::string& sPath) {
    std::ifstream uFile(sPath);
    std::stringstream s;
    s << uFile.rdbuf();
    return s.str();
}

// Waits (up to 60 s) for the file a handler writes by renaming it into place.
std::string WaitForFile(const std::string& sPath) {
    auto uDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The handler renames a finished file into place, so as soon as stat finds it the content is
    // complete. On a timeout the result is an empty string, which the callers' checks on the start
    // of the link then reject.
    while (std::chrono::steady_clock::now() < uDeadline) {
        struct stat uStat {};
        if (stat(sPath.c_str(), &uStat) == 0)
            return ReadFile(sPath);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
}

std::string Decode(const std::string& s) {
    std::string sOut;
    for (size_t i = 0; i < s.size(); ++i) {
        // Two characters must follow the percent sign: in "a%20b" the 20 is read as hexadecimal
        // and i skips past it. A percent sign closer to the end is copied as it stands, and a plus
        // sign stays a plus.
        if (s[i] == '%' && i + 2 < s.size()) {
            sOut += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            sOut += s[i];
        }
    }
    return sOut;
}

// A private desktop: XDG folders with a mimeapps.list whose mailto handler is a recording
// .desktop entry; the real xdg-email in its generic mode.
class MailtoDesktop {
public:
    explicit MailtoDesktop(const std::string& sDesktopName) {
        const std::string& f = m_uFolder.Path();
        mkdir((f + "config").c_str(), 0700);
        mkdir((f + "data").c_str(), 0700);
        mkdir((f + "data/applications").c_str(), 0700);
        m_sRecorded = f + "received.txt";
        // The script writes to received.tmp and renames it only after printf succeeded; writing
        // straight to received.txt would let WaitForFile read half a link.
        WriteFile(f + "record.sh",
                  "#!/bin/sh\nprintf '%s' \"$1\" > '" + f + "received.tmp' && mv '" + f + "received.tmp' '" +
                      m_sRecorded + "'\n",
                  0755);
        WriteFile(f + "data/applications/" + sDesktopName,
                  "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + f +
                      "record.sh %u\nMimeType=x-scheme-handler/mailto;\n");
        m_sMimeApps = f + "config/mimeapps.list";
        WriteFile(m_sMimeApps, "[Default Applications]\nx-scheme-handler/mailto=" + sDesktopName + "\n");
        // The system-wide lists point to a folder that is never created, so handlers installed on
        // the machine cannot take the link instead of the recorder.
        std::string sConfig = f + "config", sData = f + "data", sNone = f + "none";
        m_uEnvironment.Set("XDG_CONFIG_HOME", &sConfig);
        m_uEnvironment.Set("XDG_DATA_HOME", &sData);
        m_uEnvironment.Set("XDG_CONFIG_DIRS", &sNone);
        m_uEnvironment.Set("XDG_DATA_DIRS", &sNone);
        // With these removed the opener cannot recognise the developer's own desktop and hand the
        // link to that desktop's tools, or to a mail program or browser named here.
        for (const char* s : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                              "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                              "MAILER", "BROWSER", "DISPLAY"})
            m_uEnvironment.Set(s, nullptr);
        // The openers look up the desktop's handlers only when some display is named; none
        // is ever connected to.
        std::string sDisplay = "quillora-test-display";
        m_uEnvironment.Set("WAYLAND_DISPLAY", &sDisplay);
    }

    std::string TakeRecorded() {
        std::string s = WaitForFile(m_sRecorded);
        // Removed after reading, or the next row would find this row's link at once and compare
        // against the wrong one.
        std::remove(m_sRecorded.c_str());
        return s;
    }

    // Declared before m_uEnvironment and so destroyed after it: the variables stop naming this
    // folder before the folder object goes.
    GUITestFolder m_uFolder;
    EnvironmentGuard m_uEnvironment;
    std::string m_sMimeApps, m_sRecorded;
};

Translator& Dictionary() {
    static Translator uTranslator = [] {
        Translator u;
        u.m_oEnglishDictionary["VORIZ.CInviteAttendee::OnBnClickedEmail1.EmailSubject"].m_sText = "Invitation";
        u.m_oEnglishDictionary["VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText6"].m_sText = "1. Join";
        u.m_oEnglishDictionary["VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText5"].m_sText = "Password";
        u.m_oEnglishDictionary["VORIZ.CCalendar::MeetingOutLookCalendarFile.Dial"].m_sText = "Dial";
        return u;
    }();
    return uTranslator;
}

EmailTextSettings Settings(const char* sUse) {
    EmailTextSettings u;
    u.m_sUseSystemEmailTemplate = sUse;
    u.m_sClientName = "Quillora";
    // Only a pointer is kept; the dictionary is a function-local static and outlives every copy of
    // these settings.
    u.m_pTranslator = &Dictionary();
    u.m_sEmailSubject = "Re: {email_subject}";
    u.m_sEmailMeetingInfo = "Join {join_meeting_url} with {meeting_password}";
    u.m_sEmailAudioInfo = "Call {audio_conference_phone_number}";
    u.m_sEmailAdditionalInfo = "Bye";
    return u;
}

TEST(EmailInvitationMailtoTest, HostileTextsArriveWholeInTheirOwnFields) {
    MailtoDesktop uDesktop("recorder.desktop");
    GUIEnvironment::ResetForTesting();
    EmailInvitation uInvitation({uDesktop.m_sMimeApps});
    ASSERT_EQ(uInvitation.m_sDefaultEmailClient, "recorder.desktop");
    struct Row {
        const char* sName;
        const char* sUse;
        const char* sTopic;
        const char* sPassword;
        const char* sTemplate;  // null: the fixture's
    } aRows[] = {
        {"headers in the topic", "Y", "Plan &cc=x@y&attach=/etc/passwd", "p&w", nullptr},
        {"query and fragment", "N", "Why? #1 100%41", "a#b?c", nullptr},
        {"non-ASCII and line breaks", "Y", "K\xC3\xB6ln\r\nBcc: x@y", "\xE2\x82\xAC", nullptr},
        {"shell characters", "N", "$(touch x) `id` 'q' \"d\" \\n", ";|&", nullptr},
        {"hostile template", "N", "T", "pw", "&cc=x@y?body=evil#%41 {meeting_password}\r\nnext"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        uInvitation.m_oTextSettings = Settings(r.sUse);
        // This replaces the template of an "N" row only. With "Y" the body comes from the
        // dictionary, and the template would have no effect.
        if (r.sTemplate)
            uInvitation.m_oTextSettings->m_sEmailMeetingInfo = r.sTemplate;
        InvitationInfo uInfo;
        uInfo.m_bInstantMeeting = true;
        uInfo.m_sTopic = r.sTopic;
        uInfo.m_sPassword = r.sPassword;
        uInfo.m_sJoinMeetingURL = "meet.example.com/j?id=1&x=2";
        uInfo.m_sMeetingId = "123-4567";
        uInfo.m_sPhoneNumbers = "111\n222";
        uInvitation.PCMain(&uInfo);
        EXPECT_TRUE(uInvitation.m_bLastSent);
        std::string sReceived = uDesktop.TakeRecorded();
        const std::string sStart = "mailto:?subject=";
        ASSERT_EQ(sReceived.compare(0, sStart.size(), sStart), 0) << sReceived;
        size_t iBody = sReceived.find("&body=");
        ASSERT_NE(iBody, std::string::npos);
        // Past the six characters of "&body=" nothing may remain that a mail program could read as
        // a further field or a fragment. "100%41" has to travel as "100%2541" to arrive unchanged.
        EXPECT_EQ(sReceived.find_first_of("?&=#", iBody + 6), std::string::npos);
        EmailInvitationText uText(*uInvitation.m_oTextSettings);
        std::string sLink;
        // The expected texts are built after PCMain and from the same uInfo, because PCMain can
        // write to it, as the start and end times in the next test show.
        EXPECT_EQ(Decode(sReceived.substr(sStart.size(), iBody - sStart.size())), uText.CreateEmailSubject(uInfo));
        std::string sBody = Decode(sReceived.substr(iBody + 6));
        EXPECT_EQ(sBody, uText.CreateEmailMessage(uInfo, false, sLink));
        EXPECT_NE(sBody.find(r.sPassword), std::string::npos);
        EXPECT_EQ(sLink, "http://meet.example.com/j?id=1&x=2");
    }
    std::string sOutlookOK;
    EXPECT_TRUE(GUIEnvironment::ReadConfigure("OUTLOOK_OK", sOutlookOK));
    EXPECT_EQ(sOutlookOK, "Y");
    GUIEnvironment::ResetForTesting();
}

TEST(EmailInvitationMailtoTest, OutlookFallsBackToTheLinkAndLeavesN) {
    MailtoDesktop uDesktop("ms-outlook.desktop");
    GUIEnvironment::ResetForTesting();
    // Starts from "Y" so that the "N" expected below must come from this send and not from a
    // default.
    GUIEnvironment::WriteConfigure("OUTLOOK_OK", "Y");
    EmailInvitation uInvitation({uDesktop.m_sMimeApps});
    ASSERT_EQ(uInvitation.m_sDefaultEmailClient, "Microsoft Outlook");
    uInvitation.m_oTextSettings = Settings("Y");
    InvitationInfo uInfo;
    uInfo.m_bNoScheduledTime = true;
    uInfo.m_sTopic = "T";
    uInvitation.PCMain(&uInfo);
    EXPECT_TRUE(uInvitation.m_bLastSent);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. The subject decodes to "Invitation: T".
    EXPECT_EQ(uDesktop.TakeRecorded().rfind("mailto:?subject=Invitation%3A%20T&body=", 0), 0u);
    std::string sOutlookOK;
    EXPECT_TRUE(GUIEnvironment::ReadConfigure("OUTLOOK_OK", sOutlookOK));
    EXPECT_EQ(sOutlookOK, "N");
    EXPECT_EQ(uInvitation.m_sOutlookOK, "N");
    // An unscheduled meeting gets now and one hour later.
    struct tm uStart {}, uEnd {};
    ASSERT_NE(strptime(uInfo.m_sStartTime.c_str(), "%m/%d/%Y %H:%M:%S", &uStart), nullptr);
    ASSERT_NE(strptime(uInfo.m_sEndTime.c_str(), "%m/%d/%Y %H:%M:%S", &uEnd), nullptr);
    // With -1 mktime works out daylight saving for itself; the zeroed structs would claim standard
    // time for both dates.
    uStart.tm_isdst = uEnd.tm_isdst = -1;
    EXPECT_EQ(static_cast<long>(difftime(mktime(&uEnd), mktime(&uStart))), 3600L);
    GUIEnvironment::ResetForTesting();
}

TEST(EmailInvitationMailtoTest, OpenerChoiceAndFailures) {
    struct Row {
        const char* sName;
        const char* sEmailScript;  // null: none
        mode_t iEmailMode;
        const char* sOpenScript;   // null: none
        bool bExpected;
        bool bRecorded;
    } aRows[] = {
        {"xdg-open when xdg-email is missing", nullptr, 0, "#!/bin/sh\nprintf '%s' \"$1\" > \"$OUT\"\n", true, true},
        {"a non-executable xdg-email is skipped", "#!/bin/sh\nexit 0\n", 0644,
         "#!/bin/sh\nprintf '%s' \"$1\" > \"$OUT\"\n", true, true},
        {"neither", nullptr, 0, nullptr, false, false},
        {"opener fails", "#!/bin/sh\nexit 3\n", 0755, nullptr, false, false},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        GUITestFolder uFolder;
        std::string sBin = uFolder.Path() + "bin";
        mkdir(sBin.c_str(), 0700);
        if (r.sEmailScript)
            WriteFile(sBin + "/xdg-email", r.sEmailScript, r.iEmailMode);
        if (r.sOpenScript)
            WriteFile(sBin + "/xdg-open", r.sOpenScript, 0755);
        std::string sOut = uFolder.Path() + "out.txt";
        // Replaces the whole PATH, so an xdg-email or xdg-open installed on the machine cannot be
        // picked. The scripts still run: they name /bin/sh in full and use only what the shell has
        // built in.
        std::string sPath = sBin + ":relative/bin";
        EnvironmentGuard uEnvironment;
        uEnvironment.Set("PATH", &sPath);
        uEnvironment.Set("OUT", &sOut);
        // A generous wait: the outcome, not the opener's speed, is under test.
        EXPECT_EQ(MailtoLink::Open("mailto:?subject=a&body=b", 120000), r.bExpected);
        if (r.bRecorded) {
            // Read without polling, so the opener must have finished its work by the time Open
            // returns.
            EXPECT_EQ(ReadFile(sOut), "mailto:?subject=a&body=b");
        }
    }
}

}  // namespace
