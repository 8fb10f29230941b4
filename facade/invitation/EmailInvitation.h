#pragma once

#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "facade/invitation/EmailInvitationText.h"
#include "support/InboundQueueFwd.h"
#include "support/MyThread.h"

struct InvitationInfo;

// Writes e-mail invitations with the user's default mail program. The program is detected
// once, at construction, from the desktop's "mailto" handler (mimeapps.list); the worker
// thread handles the invitations a front end pushes onto g_oInvitationQueue.
class EmailInvitation : public MyThread {
public:
    // Detects with the standard mimeapps.list search path.
    EmailInvitation();
    // Detects from the given mimeapps.list files, first match wins (tests).
    explicit EmailInvitation(const std::vector<std::string>& vMimeAppsFiles);
    ~EmailInvitation() override;

    // Starts the worker at normal priority; true.
    bool Start();
    // Sets the stop flag, wakes the thread and joins it. Safe when not started and twice.
    void Stop();
    // Sends one invitation: Outlook's automation does not exist here, so a detected Outlook
    // takes the failure path (OUTLOOK_OK "N") and every invitation opens as a "mailto:" link.
    // Instant and unscheduled meetings get now and now + 1 h as their times.
    void PCMain(InvitationInfo* pInfo);
    // Opens the invitation as a "mailto:" link; false when no opener took it.
    bool SendMailtoInvitation(const InvitationInfo& uInfo);

    // The desktop's mimeapps.list files in lookup order (XDG base directories).
    static std::vector<std::string> DefaultMimeAppsFiles();
    // The desktop entry that handles "mailto:" links in one mimeapps.list; empty when none.
    static std::string ReadMailtoHandler(const std::string& sFile);
    // Local time as "%m/%d/%Y %H:%M:%S".
    static std::string LocalTimeText(time_t iTime);

    std::string m_sDefaultEmailClient = "ERROR";
    std::string m_sOutlookOK;
    // When set, the texts use these values instead of the client-wide ones (tests).
    std::optional<EmailTextSettings> m_oTextSettings;
    // The result of the last PCMain's hand-off.
    std::atomic<bool> m_bLastSent{false};

protected:
    void Run() override;

private:
    void DetectDefaultEmailClient(const std::vector<std::string>& vMimeAppsFiles);
};

extern InboundQueue<InvitationInfo> g_oInvitationQueue;
extern std::atomic<bool> g_bStopEmailInvitation;
