#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "client/AnnotationCommand.h"
#include "support/Participant.h"
#include "support/ServiceCacheInfo.h"

// GUI-side state of the current meeting: the last speaker-list text, the front end's choice,
// the scheduling flags and texts, the parsed system information of a supported computer,
// and readers of the meeting's client-wide values.
class GUIMeeting {
public:
    GUIMeeting();

    std::string GetMeetingTopic() const { return m_sMeetingTopic; }
    std::string GetMeetingPassword() const { return m_sMeetingPassword; }
    std::string GetJoinMeetingURL() const;
    std::string GetJoinMeetingURLForEmail() const;
    std::string GetJoinViewOnlyURL() const;
    int GetMeetingId() const;
    int GetMeetingType() const;
    std::string GetCurrentMeetingTopic() const;
    // The first participant with any bit of the mask (shared meeting state); false when none.
    bool GetParticipantByUserType(int iMask, Participant& uOut) const;
    // This user's own participant record; false when the meeting state does not hold it.
    bool GetMyParticipant(Participant& uOut) const;
    // The meeting is larger than the short list and the sender is one the list shows: the
    // participant list needs refreshing after a chat from that user.
    bool IsShortListRefreshNeeded(int iUserId) const;
    // This computer's name (shown as the viewer's title in remote-access meetings).
    std::string GetComputerName() const;
    // The service cache's HIDE_MEETING flag; with bReread the file is read again first.
    bool IsHideMeeting(bool bReread);
    // A copy of the service cache record; with bReread the file is read again first, and a
    // file that cannot be read gives false.
    bool GetServiceCacheInfo(bool bReread, ServiceCacheInfo& uOut);

    void SetStatusText(const std::string& sText);
    std::string GetStatusText();
    void SetFrontEndChoice(int iChoice) { m_iFrontEndChoice = iChoice; }
    void SetScheduleEditFlag(bool bFlag) { m_bScheduleEditFlag = bFlag; }
    void SetChangedFlag() { m_bChanged = true; }

    // Fills the six lists from a system-information text. Takes the text (new[]) and frees it.
    void ParseRemoteSystemInformation(char* sText);

    // Sends one annotation command (iAnnotationCommand with its record) to user iReceiver
    // from this user: as the presenter's command (305) while this user presents, else as a
    // viewer's (306). False, and nothing sent, for a record whose point-list size is outside
    // its buffer.
    bool AllowAllViewerToAnnotate(int iReceiver, int iAnnotationCommand, const AnnotationCommand& uCommand);
    // The command's text form, as a meeting packet carries it (without its terminator).
    static std::string AnnotationCommandText(int iAnnotationCommand, const AnnotationCommand& uCommand);

    // Guards m_sStatusText.
    std::mutex m_uLock;
    std::string m_sStatusText;
    ServiceCacheInfo m_uServiceCacheInfo;
    int m_iFrontEndChoice = 1;
    bool m_bScheduleEditFlag = false;
    std::string m_sMeetingTopic;
    std::string m_sMeetingPassword;
    std::vector<std::string> m_lSystemSummary;
    std::vector<std::string> m_lDrives;
    std::vector<std::string> m_lProcesses;
    std::vector<std::string> m_lApplications;
    std::vector<std::string> m_lServices;
    std::vector<std::string> m_lEventLog;
    bool m_bChanged = false;

private:
    // Points the record at the file beside the configuration cache and reads it.
    bool ReadServiceCache();
};

extern GUIMeeting* g_oGUIMeeting;
