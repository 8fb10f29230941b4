#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "support/MyThread.h"

class InboundQueue;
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
    // Sending one invitation comes with the invitation texts; until then it is logged.
    void PCMain(InvitationInfo* pInfo);

    // The desktop's mimeapps.list files in lookup order (XDG base directories).
    static std::vector<std::string> DefaultMimeAppsFiles();
    // The desktop entry that handles "mailto:" links in one mimeapps.list; empty when none.
    static std::string ReadMailtoHandler(const std::string& sFile);

    std::string m_sDefaultEmailClient = "ERROR";
    std::string m_sOutlookOK;

protected:
    void Run() override;

private:
    void DetectDefaultEmailClient(const std::vector<std::string>& vMimeAppsFiles);
};

extern InboundQueue g_oInvitationQueue;
extern std::atomic<bool> g_bStopEmailInvitation;
