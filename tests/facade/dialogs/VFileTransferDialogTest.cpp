/*
 * Drives the file transfer dialog without a window and checks what it leaves behind: files on
 * disk, the state of a receiving file, and the ids of the messages it posts. The cases share
 * process-wide state, namely the GUI message queue, the GUI environment and the transfer queue
 * with its stop flag, so they drain or reset what they touch. The last case bypasses the queue and
 * hands records straight to a front end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "facade/dialogs/VFileTransferDialog.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "platform/PlatformPaths.h"
#include "support/InboundQueue.h"

namespace {

// Drains the queue and returns the message ids in the order taken, freeing what the messages
// carry. The value is a bare integer, so the id alone tells which type to delete. Ids not listed
// in the switch have their value left alone, so a new message with a heap payload needs a case
// here.
std::vector<int> TakePostedIds() {
    std::vector<int> v;
    if (auto pList = g_oGUIMessageQueue.TakeAll()) {
        for (auto& pTaken : *pList) {
            GUIMessage* m = pTaken.release();
            v.push_back(m->m_iMessageId);
            switch (m->m_iMessageId) {
            case 5077:
            case 5056:
                // These ids carry a char array, hence the array form of delete.
                delete[] reinterpret_cast<char*>(m->m_iValue);
                break;
            case 5055:
                delete reinterpret_cast<DirectoryContent*>(m->m_iValue);
                break;
            case 5053:
            case 5054:
                delete reinterpret_cast<FileTransferOffer*>(m->m_iValue);
                break;
            default:
                break;
            }
            delete m;
        }
    }
    return v;
}

TEST(VFileTransferDialogTest, ConstructionEmptiesTheTemporaryArchiveFolder) {
    // A temporary folder of this test's own, so parallel tests cannot touch the archive folder.
    std::string sBase = PlatformPaths::GetTempFolder() + "ft-test-XXXXXX";
    // mkdtemp overwrites the six X characters in place and creates the directory, so it needs the
    // string's own writable buffer.
    ASSERT_NE(mkdtemp(sBase.data()), nullptr);
    const char* pOld = std::getenv("TMPDIR");
    // Copied now because setenv may invalidate the pointer getenv returned. Later pOld is only
    // tested for null, to tell an unset variable from an empty one.
    std::string sOld = pOld ? pOld : "";
    setenv("TMPDIR", sBase.c_str(), 1);
    PlatformPaths::ResetForTesting();
    std::string sFolder = PlatformPaths::GetTempFolder() + "velk_temp_zipa";
    mkdir(sFolder.c_str(), 0700);
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // dialog is constructed.
    std::ofstream(sFolder + "/left-over.zip") << "x";
    VFileTransferDialog uDialog;
    EXPECT_EQ(uDialog.m_sTempZipFolder, sFolder);
    struct stat st {};
    EXPECT_EQ(stat(sFolder.c_str(), &st), 0);
    // The folder itself must survive; only its content goes.
    EXPECT_NE(stat((sFolder + "/left-over.zip").c_str(), &st), 0);
    if (pOld)
        setenv("TMPDIR", sOld.c_str(), 1);
    else
        unsetenv("TMPDIR");
    PlatformPaths::ResetForTesting();
    VirtualGUI::DeleteFolder(sBase);
}

TEST(VFileTransferDialogTest, ThirtyOneSilentPassesCancelAnIncomingFile) {
    GUIEnvironment::ResetForTesting();
    // Messages left by an earlier test would spoil the count of 30 below.
    TakePostedIds();
    VFileTransferDialog uDialog;
    ReceivingFile uFile;
    uFile.m_iFileId = 4;
    uFile.m_sFromUserUid = "uid-7";
    uFile.m_sFileName = "a.zip";
    uDialog.AddReceivingFileForTesting(uFile);
    for (int i = 0; i < 30; ++i)
        uDialog.BlockRequestTimer();
    EXPECT_FALSE(uDialog.GetReceivingFilesForTesting()[0].m_bCancelled);
    uDialog.BlockRequestTimer();
    EXPECT_TRUE(uDialog.GetReceivingFilesForTesting()[0].m_bCancelled);
    // Every pass after the first re-asks for the block; without a meeting that fails and the
    // user is told.
    auto vIds = TakePostedIds();
    // 31 passes less the first give 30, so the pass that cancels is counted too.
    EXPECT_EQ(vIds.size(), 30u);
    uDialog.BlockRequestTimer();
    EXPECT_TRUE(TakePostedIds().empty()) << "a cancelled file is left alone";
}

TEST(VFileTransferDialogTest, ThreadHandlesQueuedRequestsAndStops) {
    VFileTransferDialog uDialog;
    uDialog.m_bTimeCritical = false;
    uDialog.StartThread();
    uDialog.RequestSendFile("/save", DirectoryEntryList(2), 3);
    g_oFileTransferQueue.Push(std::make_unique<FileTransferRequest>());
    // There are no expectations here: the test passes when both calls return, the second one on a
    // dialog that is already stopped.
    uDialog.Stop();
    uDialog.Stop();
    // The queue and the flag are global and outlive the dialog, so both are put back for later
    // tests.
    g_oFileTransferQueue.Clear();
    g_bStopFileTransfer = false;
    TakePostedIds();
}

TEST(VFileTransferDialogTest, OffersAndAnswersReachTheFrontEnd) {
    GUIEnvironment::ResetForTesting();
    TakePostedIds();
    VFileTransferDialog uDialog;
    EXPECT_FALSE(uDialog.ReceiveFileMessage(2, 1, 0, 10, "a.zip", ""));
    EXPECT_TRUE(uDialog.ReceiveFileMessage(2, 1, 100, 10, "a.zip", "/save"));
    GUIEnvironment::ClientValues v;
    v.m_iMeetingType = 1;
    GUIEnvironment::SetClientValues(v);
    EXPECT_TRUE(uDialog.ReceiveFileMessage(2, 1, 100, 10, "a.zip", ""));
    uDialog.RespondSendFile("/save", 2, false);
    uDialog.RespondSendFile("/save", 2, true);
    uDialog.ReturnDirectoryContent("/dir", DirectoryEntryList(1));
    // Six calls yield four messages: two offers, one text and one directory listing.
    EXPECT_EQ(TakePostedIds(), (std::vector<int> {5053, 5054, 5056, 5055}));
    GUIEnvironment::ResetForTesting();
}

}  // namespace

// The dialog's records reach a front end that keeps none of them: the default frees each, so
// the sanitizer build's leak check finds nothing.
TEST(VFileTransferDialogTest, AFrontEndThatKeepsNoRecordLeaksNone) {
    VFileTransferDialog::RegisterPayloadReleases();
    struct Row {
        const char* sWhat;
        int iMessageId;
        intptr_t iValue;
        // Null except in the "sent" row, where the number 1 is cast to a pointer. It is a flag and
        // must not be freed or read through.
        char* pData;
    };
    const Row aRows[] = {
        {"offer", VFileTransferDialog_FILE_OFFERED_PhysicalGUI, reinterpret_cast<intptr_t>(new FileTransferOffer), nullptr},
        {"offer with progress", VFileTransferDialog_REMOTE_FILE_OFFERED_PhysicalGUI,
         reinterpret_cast<intptr_t>(new FileTransferOffer), nullptr},
        {"listing", VFileTransferDialog_DIRECTORY_CONTENT_PhysicalGUI, reinterpret_cast<intptr_t>(new DirectoryContent),
         nullptr},
        {"sending progress", VFileTransferDialog_TRANSFER_PROGRESS_PhysicalGUI,
         reinterpret_cast<intptr_t>(new FileTransferProgress), nullptr},
        {"sent, with the flag in the data", VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI,
         reinterpret_cast<intptr_t>(new FileTransferProgress), reinterpret_cast<char*>(intptr_t {1})},
        {"receiving progress", VFileTransferDialog_RECEIVING_PROGRESS_PhysicalGUI,
         reinterpret_cast<intptr_t>(new FileTransferProgress), nullptr},
        {"received", VFileTransferDialog_RECEIVING_COMPLETED_PhysicalGUI,
         reinterpret_cast<intptr_t>(new FileTransferProgress), nullptr},
    };
    // Overrides nothing, so each record goes through VGUIInterface's own handling.
    struct SilentFrontEnd : VGUIInterface {} uFrontEnd;
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sWhat);
        uFrontEnd.OnGUIMessage(r.iMessageId, r.iValue, r.pData);
    }
}
