/*
 * Answers the GUI's questions about the current meeting and sends this user's annotation commands.
 * Most getters fetch the value anew from GUIEnvironment or the ProtectedGlobal instance, while the
 * service cache record, the status text and the six system-information lists are kept in the
 * object. The constructor reads the service cache once, and later callers choose whether to read
 * it again. The status text is what m_uLock covers here.
 */
#include "facade/GUIMeeting.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "client/MeetingOutbox.h"
#include "facade/GUIClientState.h"
#include "gui/GUIEnvironment.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"
#include "platform/PlatformPaths.h"
#include "support/MyConfigure.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"

using namespace MeetingCommand;

GUIMeeting* g_oGUIMeeting = nullptr;

namespace {

// The text between the first opening tag and the following closing tag; false when missing.
bool TagValue(const std::string& sText, const std::string& sOpen, const std::string& sClose,
              std::string& sValue) {
    size_t iStart = sText.find(sOpen);
    if (iStart == std::string::npos)
        return false;
    // The closing tag is searched only behind the opening one, so a stray earlier one cannot
    // match. For "<__DRIVE__>C</__DRIVE__>" iStart becomes 11, iEnd 12 and the value "C".
    iStart += sOpen.size();
    size_t iEnd = sText.find(sClose, iStart);
    if (iEnd == std::string::npos)
        return false;
    sValue = sText.substr(iStart, iEnd - iStart);
    return true;
}

// Bytes outside A to Z pass unchanged, so the sort order does not depend on the process locale.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower-cases A to Z only, then compares byte by byte; a shorter line first.
bool LessIgnoringAsciiCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 0x7F sort after ASCII even where char is signed.
        unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
        unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

// Appends to lLines without clearing it, and drops empty lines. "a\n\nb" gives "a" and "b": the
// last line needs no newline, because the text's size then serves as its end, and iPos becomes 5,
// past the size of 4, which ends the loop.
void SplitLines(const std::string& sSection, std::vector<std::string>& lLines, bool bSort) {
    size_t iPos = 0;
    while (iPos <= sSection.size()) {
        size_t iEnd = sSection.find('\n', iPos);
        if (iEnd == std::string::npos)
            iEnd = sSection.size();
        if (iEnd > iPos)
            lLines.push_back(sSection.substr(iPos, iEnd - iPos));
        iPos = iEnd + 1;
    }
    // Stable, so lines that differ only in case keep the order in which they arrived.
    if (bSort)
        std::stable_sort(lLines.begin(), lLines.end(), LessIgnoringAsciiCase);
}

}  // namespace

GUIMeeting::GUIMeeting() {
    ReadServiceCache();
}

bool GUIMeeting::ReadServiceCache() {
    MyConfigure* pConfigure = MyConfigure::GetInstance();
    // Without a configuration object the path is still set, to the temp folder, but nothing is
    // read and the result is false.
    std::string sFolder = pConfigure ? pConfigure->GetFolder() : PlatformPaths::GetTempFolder();
    if (!sFolder.empty() && sFolder.back() != '/')
        sFolder.push_back('/');
    m_uServiceCacheInfo.m_sFilePath = sFolder + "RERerodudCache.txt";
    // A missing file (or no configuration object) leaves the record as it was.
    return pConfigure && pConfigure->ReadServiceCache(m_uServiceCacheInfo);
}

bool GUIMeeting::GetServiceCacheInfo(bool bReread, ServiceCacheInfo& uOut) {
    // A failed reread returns before uOut is touched. Without bReread the result is true whatever
    // the last read gave.
    if (bReread && !ReadServiceCache())
        return false;
    uOut = m_uServiceCacheInfo;
    return true;
}

std::string GUIMeeting::GetJoinMeetingURL() const {
    return GUIEnvironment::GetClientValues().m_sJoinMeetingURL;
}

std::string GUIMeeting::GetJoinMeetingURLForEmail() const {
    return GUIEnvironment::GetClientValues().m_sJoinMeetingURLForEmail;
}

std::string GUIMeeting::GetJoinViewOnlyURL() const {
    return GUIEnvironment::GetClientValues().m_sJoinViewOnlyURL;
}

int GUIMeeting::GetMeetingId() const {
    return GUIEnvironment::GetClientValues().m_iMeetingId;
}

int GUIMeeting::GetMeetingType() const {
    return GUIEnvironment::GetClientValues().m_iMeetingType;
}

std::string GUIMeeting::GetCurrentMeetingTopic() const {
    return GUIEnvironment::GetClientValues().m_sCurrentMeetingTopic;
}

bool GUIMeeting::GetParticipantByUserType(int iMask, Participant& uOut) const {
    ProtectedGlobal* pGlobal = ProtectedGlobal::GetInstance();
    return pGlobal && pGlobal->GetParticipantByUserType(iMask, uOut);
}

bool GUIMeeting::GetMyParticipant(Participant& uOut) const {
    ProtectedGlobal* pGlobal = ProtectedGlobal::GetInstance();
    return pGlobal && pGlobal->GetParticipantIsMe(uOut);
}

bool GUIMeeting::IsShortListRefreshNeeded(int iUserId) const {
    ProtectedGlobal* pGlobal = ProtectedGlobal::GetInstance();
    // The null test must come first. The size test is strict: with a limit of 20, a meeting of 20
    // needs no refresh and one of 21 may.
    return pGlobal &&
           pGlobal->GetNumberOfParticipant() > GUIEnvironment::GetClientValues().m_iShortListLimit &&
           pGlobal->ShowParticipantInShortList(iUserId);
}

std::string GUIMeeting::GetComputerName() const {
    // Zero-filled and offered one byte short, so the name stays terminated even if it is cut.
    char sName[256] = {};
    if (gethostname(sName, sizeof(sName) - 1) != 0)
        return std::string();
    return sName;
}

bool GUIMeeting::IsHideMeeting(bool bReread) {
    // Unlike GetServiceCacheInfo, a failed reread is not reported; the flag last known is
    // returned.
    if (bReread)
        ReadServiceCache();
    return m_uServiceCacheInfo.m_bHideMeeting;
}

void GUIMeeting::SetStatusText(const std::string& sText) {
    std::lock_guard<std::mutex> lock(m_uLock);
    m_sStatusText = sText;
}

std::string GUIMeeting::GetStatusText() {
    std::lock_guard<std::mutex> lock(m_uLock);
    // The copy is made while the lock is still held, so the caller gets a text that no later
    // SetStatusText changes.
    return m_sStatusText;
}

void GUIMeeting::ParseRemoteSystemInformation(char* sText) {
    if (!sText)
        return;
    // Copied and freed at once, so nothing below has to care about ownership. A null text returns
    // earlier and leaves the lists as they were.
    std::string sInfo(sText);
    delete[] sText;
    struct Section {
        const char* sTag;
        std::vector<std::string>* pList;
        bool bSort;
    } aSections[] = {
        {"SYSSUM", &m_lSystemSummary, false}, {"DRIVE", &m_lDrives, false},
        {"PROCESS", &m_lProcesses, true},     {"APPLICATION", &m_lApplications, true},
        {"SERVICE", &m_lServices, true},      {"EVENTLOG", &m_lEventLog, false},
    };
    // All lists are emptied first, so a section missing from the new text ends up empty and does
    // not show the previous computer's lines.
    for (Section& uSection : aSections)
        uSection.pList->clear();
    for (Section& uSection : aSections) {
        std::string sValue;
        std::string sName(uSection.sTag);
        if (TagValue(sInfo, "<__" + sName + "__>", "</__" + sName + "__>", sValue))
            SplitLines(sValue, *uSection.pList, uSection.bSort);
    }
}

std::string GUIMeeting::AnnotationCommandText(int iAnnotationCommand, const AnnotationCommand& u) {
    // Twelve values of at most 11 characters, with their labels and separators, come to 235
    // characters, so the buffer does not cut the text.
    char sText[512];
    std::snprintf(sText, sizeof(sText),
                  "Command=%d\rSequenceId=%d\rAnnotationPenType=%d\rX1=%d\rY1=%d\rX2=%d\rY2=%d\rWidth=%d\rHeight=%d\r"
                  "Length=%d\rAnnotationColor=%d\rUserId=%d",
                  iAnnotationCommand, u.m_iSequenceId, u.m_iAnnotationPenType, u.m_hX1, u.m_hY1, u.m_hX2, u.m_hY2, u.m_hWidth,
                  u.m_hHeight, u.m_hLength, u.m_iAnnotationColor, u.m_hUserId);
    return sText;
}

bool GUIMeeting::AllowAllViewerToAnnotate(int iReceiver, int iAnnotationCommand, const AnnotationCommand& u) {
    // The size comes with the record from the viewer window; the bytes sent must lie inside
    // the record's point list.
    if (u.m_iDataSize < 0 || u.m_iDataSize > AnnotationCommand::DATA_CAPACITY) {
        LOG_WRITE("GUIMeeting::AllowAllViewerToAnnotate", 2, "an annotation command with %d data bytes is refused",
                  u.m_iDataSize);
        return false;
    }
    const std::string sText = AnnotationCommandText(iAnnotationCommand, u);
    const bool bPresenter = (GUIClientState().GetRoleFlags() & 0x4) != 0;
    const int iCommand = bPresenter ? PRESENTER_ANNOTATION_COMMAND_VIEWER : VIEWER_ANNOTATION_COMMAND_PRESENTER;
    // The point data goes as a view with an explicit length, so zero bytes inside it do not end
    // it. The size check above keeps that view inside m_sData.
    MeetingOutbox::Send(iCommand, iReceiver, sText,
                        u.m_iDataSize > 0 ? std::string_view(u.m_sData, size_t(u.m_iDataSize)) : std::string_view());
    if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
        LOG_WRITE("GUIMeeting::AllowAllViewerToAnnotate", 0, "%s",
                  bPresenter ? "PRESENTER_ANNOTATION_COMMAND_VIEWER" : "VIEWER_ANNOTATION_COMMAND_PRESENTER");
    // True means the record passed the size check and was handed to the outbox, not that the
    // receiver got it.
    return true;
}
