#pragma once

#include <string>
#include <variant>
#include <vector>

#include "gui/GUI.h"
#include "support/InboundQueueFwd.h"

// What the file-transfer thread is asked to do, kept apart from the dialog that runs the
// thread so the facade's calls can queue work without knowing the dialog.

// A participant asks this side to send files.
struct SendFileRequest {
    std::string m_sSaveDirectory;
    DirectoryEntryList m_vEntries;
    int m_iFromUserId = 0;
};

// A request for the file-transfer thread: one of its kinds, each with the data it carries.
struct FileTransferRequest {
    // The timer's tick: ask the senders for the next blocks.
    struct CheckBlocks {};
    // Unpack the archives received completely.
    struct Unpack {};
    // Send these files (again, for a resend) to a participant, into his save directory.
    struct SendFiles {
        int m_iToUserId = 0;
        std::string m_sSaveDirectory;
        std::vector<std::string> m_vPaths;
        bool m_bResend = false;
    };
    // The kind, with its data; a SendFileRequest when a participant asked for files of this
    // machine.
    std::variant<CheckBlocks, Unpack, SendFileRequest, SendFiles> m_uWork;
};

// The file-transfer thread's request queue; requests still queued when the process ends are
// freed.
extern InboundQueue<FileTransferRequest> g_oFileTransferQueue;
