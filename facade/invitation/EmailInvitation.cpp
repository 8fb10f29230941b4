/*
 * Opens queued invitations as mailto links on a worker thread. Construction looks up the desktop's
 * mail program first, so its name is settled before the thread starts. Run then passes the queue's
 * invitations to PCMain, which fills in missing times, records OUTLOOK_OK and has
 * SendMailtoInvitation build the text and open the link. The queue and the stop flag are globals,
 * so two instances running at once would share both.
 */
#include "facade/invitation/EmailInvitation.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "facade/invitation/InvitationInfo.h"
#include "facade/invitation/MailtoLink.h"
#include "facade/QueueWorker.h"
#include "gui/GUIEnvironment.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/Utility.h"

InboundQueue<InvitationInfo> g_oInvitationQueue;
std::atomic<bool> g_bStopEmailInvitation {false};

namespace {
// Blanks, tabs and a trailing "\r" go, so a file with CR LF line ends parses like one with plain
// line feeds; a text of nothing else gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits a colon-separated list of folders; the fallback when the variable is unset or empty.
std::vector<std::string> FolderList(const char* sVariable, const char* sFallback) {
    const char* pValue = std::getenv(sVariable);
    std::string sList = (pValue && *pValue) ? pValue : sFallback;
    std::vector<std::string> vFolders;
    size_t iPos = 0;
    // The step past the last entry sets iPos to size + 1, which ends the loop. "/a:/b" has size 5:
    // the entries start at 0 and 3, then iPos is 6. An empty list runs once and adds nothing.
    while (iPos <= sList.size()) {
        size_t iEnd = sList.find(':', iPos);
        if (iEnd == std::string::npos)
            iEnd = sList.size();
        std::string sFolder = sList.substr(iPos, iEnd - iPos);
        // Relative entries are ignored, as the base-directory rules require.
        if (!sFolder.empty() && sFolder[0] == '/')
            vFolders.push_back(sFolder);
        iPos = iEnd + 1;
    }
    return vFolders;
}
}  // namespace

EmailInvitation::EmailInvitation() : EmailInvitation(DefaultMimeAppsFiles()) {}

EmailInvitation::EmailInvitation(const std::vector<std::string>& vMimeAppsFiles) {
    m_bTimeCritical = false;
    DetectDefaultEmailClient(vMimeAppsFiles);
}

// The thread's loop calls back into this object, so it must be joined before the members are
// destroyed.
EmailInvitation::~EmailInvitation() {
    Stop();
}

// The order decides the result, because detection stops at the first file that names a handler:
// the user's folders come before the system's, and configuration before data.
std::vector<std::string> EmailInvitation::DefaultMimeAppsFiles() {
    std::vector<std::string> vFiles;
    const char* pHome = std::getenv("HOME");
    // Without an absolute HOME the fallbacks below stay empty, and FolderList then yields no user
    // folder unless the XDG variable itself is set.
    std::string sHome = (pHome && *pHome == '/') ? pHome : "";
    std::string sConfigHome = sHome.empty() ? "" : sHome + "/.config";
    for (const std::string& s : FolderList("XDG_CONFIG_HOME", sConfigHome.c_str()))
        vFiles.push_back(s + "/mimeapps.list");
    for (const std::string& s : FolderList("XDG_CONFIG_DIRS", "/etc/xdg"))
        vFiles.push_back(s + "/mimeapps.list");
    std::string sDataHome = sHome.empty() ? "" : sHome + "/.local/share";
    for (const std::string& s : FolderList("XDG_DATA_HOME", sDataHome.c_str()))
        vFiles.push_back(s + "/applications/mimeapps.list");
    for (const std::string& s : FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        vFiles.push_back(s + "/applications/mimeapps.list");
    return vFiles;
}

// Reads line by line and returns at the first usable entry. An unreadable file gives the same
// empty result as one without a handler, so the caller simply tries the next.
std::string EmailInvitation::ReadMailtoHandler(const std::string& sFile) {
    std::ifstream uFile(sFile);
    if (!uFile)
        return std::string();
    std::string sLine;
    bool bInDefaults = false;
    while (std::getline(uFile, sLine)) {
        sLine = Trim(sLine);
        if (sLine.empty() || sLine[0] == '#')
            continue;
        if (sLine[0] == '[') {
            // Each header switches the state, so the same key under another group, such as "[Added
            // Associations]", is not taken for the default.
            bInDefaults = sLine == "[Default Applications]";
            continue;
        }
        if (!bInDefaults)
            continue;
        size_t iEqual = sLine.find('=');
        if (iEqual == std::string::npos || Trim(sLine.substr(0, iEqual)) != "x-scheme-handler/mailto")
            continue;
        // A list of desktop entries in order of preference: the first one is the default.
        std::string sValue = sLine.substr(iEqual + 1);
        size_t iPos = 0;
        // Empty entries are passed over: ";a.desktop;b.desktop" gives "a.desktop". When the value
        // holds no entry at all, the search goes on with the following lines.
        while (iPos <= sValue.size()) {
            size_t iEnd = sValue.find(';', iPos);
            if (iEnd == std::string::npos)
                iEnd = sValue.size();
            std::string sEntry = Trim(sValue.substr(iPos, iEnd - iPos));
            if (!sEntry.empty())
                return sEntry;
            iPos = iEnd + 1;
        }
    }
    return std::string();
}

// Leaves "ERROR" as the program name when none of the files names a handler; the invitation is
// still sent as a link in that case.
void EmailInvitation::DetectDefaultEmailClient(const std::vector<std::string>& vMimeAppsFiles) {
    m_sDefaultEmailClient = "ERROR";
    std::string sOutlookOK;
    m_sOutlookOK = GUIEnvironment::ReadConfigure("OUTLOOK_OK", sOutlookOK) ? sOutlookOK : "N";
    for (const std::string& sFile : vMimeAppsFiles) {
        std::string sHandler = ReadMailtoHandler(sFile);
        if (sHandler.empty())
            continue;
        std::string sLower = Utility::ToLowerCase(sHandler);
        LOG_WRITE("EmailInvitation::EmailInvitation", 0, "mailto handler = %s", sLower.c_str());
        // The search is by substring in the lower-cased name, so "org.mozilla.Thunderbird.desktop"
        // becomes "Mozilla Thunderbird". An unrecognised handler keeps its lower-case entry name.
        if (sLower.find("outlook") != std::string::npos)
            m_sDefaultEmailClient = "Microsoft Outlook";
        else if (sLower.find("thunderbird") != std::string::npos)
            m_sDefaultEmailClient = "Mozilla Thunderbird";
        else if (sLower.find("notes") != std::string::npos)
            m_sDefaultEmailClient = "Lotus Notes";
        else
            m_sDefaultEmailClient = sLower;
        return;
    }
    LOG_WRITE("EmailInvitation::EmailInvitation", 2, "no mailto handler in %d mimeapps.list files",
              static_cast<int>(vMimeAppsFiles.size()));
}

bool EmailInvitation::Start() {
    m_bTimeCritical = false;
    // Cleared before the thread starts; a flag left set by an earlier Stop could otherwise end the
    // new loop at once.
    g_bStopEmailInvitation = false;
    StartThread();
    return true;
}

void EmailInvitation::Stop() {
    StopQueueWorker(*this, g_oInvitationQueue, g_bStopEmailInvitation);
}

void EmailInvitation::Run() {
    LOG_WRITE("EmailInvitation::PCRun", 0, "Enter");
    // The lambda owns the invitation through the unique_ptr and PCMain only borrows it, so the
    // object is freed as soon as PCMain returns.
    RunQueueLoop(g_oInvitationQueue, g_bStopEmailInvitation, [this](std::unique_ptr<InvitationInfo> pInfo) { PCMain(pInfo.get()); });
    LOG_WRITE("EmailInvitation::PCRun", 0, "Leave");
}

// Changes the invitation it is given: for instant and unscheduled meetings both times are
// overwritten, even if the front end had filled them in.
void EmailInvitation::PCMain(InvitationInfo* pInfo) {
    LOG_WRITE("EmailInvitation::PCMain", 0, "m_sDefaultEmailClient = %s, m_sOutlookOK = %s",
              m_sDefaultEmailClient.c_str(), m_sOutlookOK.c_str());
    if (!pInfo)
        return;
    if (pInfo->m_bInstantMeeting || pInfo->m_bNoScheduledTime) {
        time_t iNow = time(nullptr);
        pInfo->m_sStartTime = LocalTimeText(iNow);
        // The hour is added to the time value, not to the text, so a meeting begun at 23:30 ends
        // at 00:30 with the next day's date.
        pInfo->m_sEndTime = LocalTimeText(iNow + 3600);
    }
    if (m_sDefaultEmailClient == "Microsoft Outlook") {
        // No automation on this desktop: the failure path, then the link.
        LOG_WRITE("EmailInvitation::PCMain", 1, "!OutlookMeetingRequestViaCOM(), set __OUTLOOK_OK__ to N");
        GUIEnvironment::WriteConfigure("OUTLOOK_OK", "N");
        m_sOutlookOK = "N";
    } else {
        GUIEnvironment::WriteConfigure("OUTLOOK_OK", "Y");
        m_sOutlookOK = "N";
        LOG_WRITE("EmailInvitation::PCMain", 0, "m_sDefaultEmailClient = %s, m_sOutlookOK = %s",
                  m_sDefaultEmailClient.c_str(), m_sOutlookOK.c_str());
    }
    m_bLastSent = SendMailtoInvitation(*pInfo);
}

std::string EmailInvitation::LocalTimeText(time_t iTime) {
    // localtime_r fills this local struct, so the worker does not share the static buffer of
    // localtime with other threads.
    struct tm t {};
    localtime_r(&iTime, &t);
    char aBuffer[64];
    strftime(aBuffer, sizeof aBuffer, "%m/%d/%Y %H:%M:%S", &t);
    return aBuffer;
}

bool EmailInvitation::SendMailtoInvitation(const InvitationInfo& uInfo) {
    // Without the override the settings are read afresh for each invitation, so a changed template
    // or client name takes effect with the next one.
    EmailInvitationText uText(m_oTextSettings ? *m_oTextSettings : EmailTextSettings::FromClient(m_sDefaultEmailClient));
    std::string sLink;
    std::string sBody = uText.CreateEmailMessage(uInfo, false, sLink);
    // The last argument is true only for "Lotus Notes": the other fixed names lack "Lotus", and
    // unrecognised handlers are stored in lower case.
    std::string sMailto = MailtoLink::Build(uText.CreateEmailSubject(uInfo), sBody,
                                            m_sDefaultEmailClient.find("Lotus") != std::string::npos);
    return MailtoLink::Open(sMailto);
}
