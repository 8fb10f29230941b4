/*
 * Runs the commands other participants send about remote folders, file offers, print pages,
 * bandwidth echoes and settings. Each handler reads the packet's extra text or data, checks it,
 * and passes the result to the folder session, the print job list, the bandwidth code or the GUI;
 * only a directory request sends an answer back. No function releases its packet, so the
 * dispatcher frees it afterwards. The steps for departing participants run before the meeting's
 * handlers and therefore read the text without splitting it. The departure hook is the one piece
 * of state held here.
 */
#include "client/handlers/FileTransferHandlers.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/handlers/ControllerServices.h"
#include "client/handlers/HandlerSupport.h"
#include "client/MeetingOutbox.h"
#include "client/web/ClientUtility.h"
#include "client/handlers/PrintJobList.h"
#include "client/handlers/RemoteFolderSession.h"
#include "gui/GUI.h"
#include "gui/MeetingPacket.h"
#include "support/ClientBase.h"
#include "support/GUICommands.h"
#include "support/MeetingCommands.h"
#include "support/MyLog.h"

using namespace MeetingCommand;

namespace {

constexpr const char* LOG_NAME = "ClientController::ProcessInboundMeetingPacket";

using Values = std::map<std::string, const char*>;

// The values point into the packet's own text, which is cut up in the process: the map must not
// outlive the packet, and the text can no longer be read as a whole afterwards.
Values Parse(MeetingPacket& o) {
    Values m;
    ControllerServices::ParseExtraCommand(&o, m);
    return m;
}

// Null tells a missing key from one with an empty value, so each caller picks its own default.
const char* Value(const Values& m, const char* sKey) {
    auto it = m.find(sKey);
    return it == m.end() ? nullptr : it->second;
}

// The packet's extra text as one text, up to its first NUL.
std::string ExtraText(const MeetingPacket& o) {
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return std::string();
    // The scan is bounded by the stated length, so a text that lacks its terminator is not read
    // beyond the packet.
    return std::string(o.m_sExtraCommand, strnlen(o.m_sExtraCommand, o.m_hExtraCommandLength));
}

// The data as a text; a NUL before its last byte is kept, so the path checks refuse it.
std::string DataText(const MeetingPacket& o) {
    if (!o.m_sData || o.m_lDataLength == 0)
        return std::string();
    std::string s(o.m_sData, o.m_lDataLength);
    // Only trailing NULs go: "ab\0\0" becomes "ab", while "a\0b\0" keeps three bytes with the NUL
    // inside.
    while (!s.empty() && s.back() == '\0')
        s.pop_back();
    return s;
}

// Texts that name paths the handlers hold in 512-byte buffers: longer ones are refused rather
// than cut, since a cut path names another folder.
bool FitsPathBuffer(const std::string& s, const char* sName) {
    // A path of exactly MAX_PATH_BYTES still passes. sName serves the log alone and names the
    // refused command.
    if (s.size() <= RemoteFolderSession::MAX_PATH_BYTES)
        return true;
    LOG_WRITE(LOG_NAME, 2, "%s: a path of %zu bytes is refused", sName, s.size());
    return false;
}

// Lists a folder for the sender. The answer's extra text repeats the requested path, and its data
// is a four-byte length followed by the compressed listing, the form that Return reads. When List
// refuses, or compression fails, the peer gets no answer at all.
void Request(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_REQUEST_DIRECTORY_CONTENT_PARTICIPANT : m_hTotalLength = %d", o.m_hTotalLength);
    std::string sPath = DataText(o);
    std::vector<DirectoryEntry> vEntries;
    if (!RemoteFolderSession::List(o.m_hFromUserId, sPath, vEntries))
        return;
    std::string sText = ClientUtility::BuildListingText(vEntries);
    // The terminator is counted, so an empty listing still has length 1 and meets the lower bound
    // that Return checks.
    const int iLength = int(sText.size()) + 1;
    // Four bytes for the length and 1000 to spare for a listing that grows when compressed;
    // Compress is told the capacity without the four.
    std::vector<char> vBuffer(size_t(iLength) + 1004);
    // Low byte first, whatever the machine's byte order: 70000 (0x11170) is written as 70 11 01
    // 00.
    vBuffer[0] = char(iLength & 0xff);
    vBuffer[1] = char((iLength >> 8) & 0xff);
    vBuffer[2] = char((iLength >> 16) & 0xff);
    vBuffer[3] = char((iLength >> 24) & 0xff);
    int iCompressed = ClientUtility::Compress(sText.c_str(), iLength, vBuffer.data() + 4, iLength + 1000);
    LOG_WRITE(LOG_NAME, 0, "iInputLength = %d, iCompressedSize = %d", iLength, iCompressed);
    if (iCompressed < 1) {
        LOG_WRITE(LOG_NAME, 2, "PARTICIPANT_REQUEST_DIRECTORY_CONTENT_PARTICIPANT:Compress failed.");
        return;
    }
    // Just the length and the bytes that Compress filled are sent, not the buffer's unused tail.
    MeetingOutbox::Send(PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT, o.m_hFromUserId, sPath,
                        std::string_view(vBuffer.data(), size_t(4 + iCompressed)));
}

// Takes the answer to a directory request: path from the extra text, then length, inflated text
// and entries, which go to the GUI. A failed check drops the whole answer, so the GUI never gets a
// partial listing.
void Return(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT : m_hTotalLength = %d", o.m_hTotalLength);
    std::string sPath = ExtraText(o);
    if (!FitsPathBuffer(sPath, "PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT"))
        return;
    // Five bytes are the least that make sense: four of length and one of compressed data.
    if (!o.m_sData || o.m_lDataLength < 5) {
        LOG_WRITE(LOG_NAME, 2, "PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT:Decompress failed.");
        return;
    }
    // Read as unsigned bytes, because a char of 0x80 or more may be negative and would spill ones
    // into the higher bytes when widened.
    const auto* p = reinterpret_cast<const uint8_t*>(o.m_sData);
    uint32_t iLength = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // The length is the peer's word: checked before anything is allocated for it.
    if (iLength < 1 || iLength > FileTransferHandlers::MAX_LISTING_LENGTH) {
        LOG_WRITE(LOG_NAME, 2, "PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT:Decompress failed.");
        return;
    }
    std::vector<char> vText(iLength);
    int iResult = ClientUtility::Decompress(o.m_sData + 4, int(o.m_lDataLength - 4), vText.data(), int(iLength));
    // Anything but the announced length is refused, be it an error code or a shorter text.
    if (iResult != int(iLength)) {
        LOG_WRITE(LOG_NAME, 2, "PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT:Decompress failed.");
        return;
    }
    // The peer need not have ended its text with a NUL; overwriting the last byte keeps the log
    // and the string below inside the buffer. A length of at least 1 makes back() valid.
    vText.back() = '\0';
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT:\nRemoteDirectory = %s, sDirectoryContent = %s",
              sPath.c_str(), vText.data());
    DirectoryEntryList vEntries;
    ClientUtility::ParseListingText(std::string(vText.data()), true, vEntries);
    // Without a GUI the parsed listing is simply dropped.
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->ReturnDirectoryContent(sPath.c_str(), vEntries);
}

// A participant offers files: the extra text names the directory and the data lists the entries,
// here as plain text and not compressed as in Return. The GUI gets the sender's id along with
// them.
void RequestSendFile(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_REQUEST_SEND_FILE_PARTICIPANT : m_hFromUserId = %d", o.m_hFromUserId);
    std::string sDirectory = ExtraText(o);
    if (!FitsPathBuffer(sDirectory, "PARTICIPANT_REQUEST_SEND_FILE_PARTICIPANT"))
        return;
    std::string sText = DataText(o);
    // DataText keeps inner NULs for the path checks; a listing is cut at the first one instead, so
    // "a\0b" is parsed as "a".
    sText = sText.substr(0, strnlen(sText.c_str(), sText.size()));
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_REQUEST_SEND_FILE_PARTICIPANT:\n sRemoteDirectory = %s, sDirectoryContent = %s",
              sDirectory.c_str(), sText.c_str());
    DirectoryEntryList vEntries;
    ClientUtility::ParseListingText(sText, false, vEntries);
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->RequestSendFile(sDirectory.c_str(), vEntries, o.m_hFromUserId);
}

void RespondSendFile(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_RESPOND_SEND_FILE_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d",
              o.m_hTotalLength, o.m_hFromUserId);
    Values m = Parse(o);
    const char* sSave = Value(m, "SaveDirectory");
    // A missing directory counts as an empty one, which also passes the length check; the answer
    // still reaches the GUI.
    std::string sSaveDirectory = sSave ? sSave : "";
    if (!FitsPathBuffer(sSaveDirectory, "PARTICIPANT_RESPOND_SEND_FILE_PARTICIPANT"))
        return;
    const char* sAccept = Value(m, "Accept");
    // Acceptance needs exactly "Y"; "y", "Yes" or a missing key count as a refusal.
    bool bAccept = sAccept && std::strcmp(sAccept, "Y") == 0;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_RESPOND_SEND_FILE_PARTICIPANT:\n sSaveDirectory = %s, bAccept = %s",
              sSaveDirectory.c_str(), bAccept ? "true" : "false");
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->RespondSendFile(sSaveDirectory.c_str(), o.m_hFromUserId, bAccept);
}

void ReceivingCompletion(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_FILE_RECEIVING_COMPLETION_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d",
              o.m_hTotalLength, o.m_hFromUserId);
    Values m = Parse(o);
    // Stays "N" when the sender did not say, so silence is not reported as an undamaged transfer.
    char aText[16] = "N";
    if (const char* s = Value(m, "CompletedWithoutDamage")) {
        // Longer values keep their first 15 bytes.
        size_t n = strnlen(s, sizeof aText - 1);
        std::memcpy(aText, s, n);
        aText[n] = '\0';
    }
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(GUICommand::NOTICE_27, aText);
}

void OverwritingAlert(ControllerServices&, OwnedMeetingPacket& oPacket) {
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_FILE_OVERWRITING_ALERT_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d",
              oPacket->m_hTotalLength, oPacket->m_hFromUserId);
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->Execute(GUICommand::FILE_OVERWRITE_ALERT, nullptr);
}

// The extra text as a path, without the terminators the sender put after it (empty: none).
std::string PathText(const MeetingPacket& o) {
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return std::string();
    // Unlike ExtraText, this keeps a NUL inside the text: "a\0b" stays three bytes long instead of
    // turning into "a", which would name another folder.
    std::string sPath(o.m_sExtraCommand, o.m_hExtraCommandLength);
    while (!sPath.empty() && sPath.back() == '\0')
        sPath.pop_back();
    return sPath;
}

// The sender's id goes along with the path, since consent to this computer's folders is kept per
// participant. An empty path is ignored, and a failure is logged here but not reported to the
// sender.
void CreateFolder(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_CREATE_REMOTE_DIRECTORY_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d, "
              "m_hToUserId = %d", o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId);
    const std::string sPath = PathText(o);
    if (sPath.empty())
        return;
    if (!RemoteFolderSession::MakeFolder(o.m_hFromUserId, sPath))
        LOG_WRITE(LOG_NAME, 2, "PARTICIPANT_CREATE_REMOTE_DIRECTORY_PARTICIPANT : failed to create folder %s",
                  sPath.c_str());
}

void RenameFolder(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_RENAME_REMOTE_DIRECTORY_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d, "
              "m_hToUserId = %d", o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId);
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return;
    Values m = Parse(o);
    const char* sPath = Value(m, "RemotePath");
    const char* sNewName = Value(m, "NewName");
    // Both values must be present, or nothing is renamed. They point into the packet, which this
    // handler keeps, so they are still valid for the log after the call.
    if (!sPath || !sNewName)
        return;
    if (!RemoteFolderSession::Rename(o.m_hFromUserId, sPath, sNewName))
        LOG_WRITE(LOG_NAME, 2, "PARTICIPANT_RENAME_REMOTE_DIRECTORY_PARTICIPANT : failed to rename folder %s to %s", sPath,
                  sNewName);
}

void DeleteFolder(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_DELETE_REMOTE_DIRECTORY_PARTICIPANT : m_hTotalLength = %d, m_hFromUserId = %d, "
              "m_hToUserId = %d", o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId);
    const std::string sPath = PathText(o);
    if (sPath.empty())
        return;
    // The path is the one PathText read in full. As with creating a folder, a refusal ends in the
    // log and the sender hears nothing.
    if (!RemoteFolderSession::Trash(o.m_hFromUserId, sPath))
        LOG_WRITE(LOG_NAME, 2, "PARTICIPANT_DELETE_REMOTE_DIRECTORY_PARTICIPANT : failed to delete folder %s",
                  sPath.c_str());
}

// A packet may announce a page in its extra text, carry page bytes in its data, or do both. The
// announcement is handled first, so bytes in the same packet follow it into the list. Pages and
// bytes are filed under the sender's id, which keeps the jobs of two senders apart.
void PrintPageSlice(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "PARTICIPANT_SEND_PRINT_PAGE_PARTICIPANT : m_hTotalLength = %d", o.m_hTotalLength);
    PrintJobList& oList = PrintJobList::Instance();
    if (o.m_sExtraCommand && o.m_hExtraCommandLength > 0) {
        Values m = Parse(o);
        // A missing key gives -1, which the range check below refuses; a value without digits
        // gives 0 and passes.
        auto Number = [&m](const char* sKey) -> long long {
            const char* s = Value(m, sKey);
            return s ? std::strtoll(s, nullptr, 10) : -1;
        };
        long long lPage = Number("PageNumber");
        long long lTotal = Number("TotalPageNumber");
        long long lLength = Number("PageLength");
        // Checked as long long before the casts: 4294967297 is refused here, whereas cast to int
        // it would turn into page 1.
        if (lPage >= 0 && lTotal >= 0 && lLength >= 0 && lPage <= INT32_MAX && lTotal <= INT32_MAX)
            oList.AddPage(o.m_hFromUserId, int(lPage), int(lTotal), int64_t(lLength));
        LOG_WRITE(LOG_NAME, 0,
                  "PARTICIPANT_SEND_PRINT_PAGE_PARTICIPANT: iCurrentPageNumber = %d, iTotalPageNumber = %d, "
                  "lPageLength = %ld",
                  int(lPage), int(lTotal), long(lLength));
    }
    // Needs no announcement in the same packet, so a long page can arrive over several packets.
    if (o.m_sData && o.m_lDataLength != 0)
        oList.AppendPageData(o.m_hFromUserId, int64_t(o.m_lDataLength), reinterpret_cast<const uint8_t*>(o.m_sData));
    // Asked after every packet, since either part may have been the one that finished a job; null
    // means that none is complete.
    if (std::unique_ptr<PrintJob> oJob = oList.TakeCompletedJob()) {
        // The GUI layer takes the job over; without one it goes with this handler.
        if (GUI* oGUI = GUI::m_oGUI)
            oGUI->Execute(GUICommand::PRINT_JOB_RECEIVED, oJob.release());
    }
}

void BandwidthEcho(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return;
    Values m = Parse(o);
    const char* s = Value(m, "Sequence");
    // A missing sequence number is passed on as -1.
    ClientUtility::CalculateAverageUploadBandwidth(s ? std::atoi(s) : -1);
}

void SupporterSetting(ControllerServices&, OwnedMeetingPacket& oPacket) {
    MeetingPacket& o = *oPacket;
    LOG_WRITE(LOG_NAME, 0, "SUPPORTER_SET_SETTING_SUPPORTEE : m_hTotalLength = %d, m_hFromUserId = %d, m_hToUserId = %d",
              o.m_hTotalLength, o.m_hFromUserId, o.m_hToUserId);
    if (!o.m_sExtraCommand || o.m_hExtraCommandLength == 0)
        return;
    Values m = Parse(o);
    const char* sCommand = Value(m, "command");
    if (!sCommand) {
        LOG_WRITE(LOG_NAME, 2, "ERROR: SUPPORTER_SET_SETTING_SUPPORTEE carries an empty command line");
        return;
    }
    // The text is the front end's to read as a setting; nothing here runs it.
    size_t n = std::strlen(sCommand);
    // sCommand points into the packet, which is freed after this handler, so the posted message
    // carries a copy of its own, terminator included. The copy's ownership goes with the pointer;
    // without a GUI it is deleted here.
    char* sText = new char[n + 1];
    std::memcpy(sText, sCommand, n + 1);
    LOG_WRITE(LOG_NAME, 0, "ClientController_SET_SETTING_PhysicalGUI, sCommand = %s", sText);
    if (GUI* oGUI = GUI::m_oGUI)
        oGUI->PostGUIMessage(ClientController_SET_SETTING_PhysicalGUI, reinterpret_cast<intptr_t>(sText), nullptr);
    else
        delete[] sText;
}

// What a participant leaves behind here goes with it: its unfinished print job and its consent
// to browse this computer's folders. A rejection of this user (it leaves the meeting) takes
// everybody's; one about another participant takes that participant's alone, and only when it
// is the word the meeting's handler takes (the listed host's or the router's, or the one the
// door held in this user's admission window). The meeting's own handlers of these commands run
// afterwards, on the untouched packet.
std::atomic<FileTransferHandlers::DepartureHook> g_pDepartureHook {nullptr};

// Finds the id in "\r"-separated fields, or returns -1. For "Name=x\rUserId=42" the first field
// ends at 6, the search goes on at 7 and yields 42. The first filled field wins, whereas
// ParseExtraCommand lets the last one win.
int DepartedUserId(const MeetingPacket& o) {
    // Read from a copy: the meeting's handler still parses the packet's own text.
    std::string sText = ExtraText(o);
    size_t i = 0;
    while (i < sText.size()) {
        size_t iEnd = sText.find('\r', i);
        if (iEnd == std::string::npos)
            iEnd = sText.size();
        // The name must stand at the start of a field, so "FromUserId=7" does not match. The name
        // is 7 characters long, and an empty value is passed over; atoi stops at the next "\r" by
        // itself.
        if (sText.compare(i, 7, "UserId=") == 0 && iEnd > i + 7)
            return std::atoi(sText.c_str() + i + 7);
        i = iEnd + 1;
    }
    return -1;
}

// Serves three commands: a rejection names its participant in m_hToUserId, the two departure
// notices in their text. Being a step before other handlers, it must neither split the text nor
// release the packet.
void PurgeDeparted(ControllerServices& oController, OwnedMeetingPacket& oPacket) {
    int iUserId = -1;
    if (oPacket->m_iCommand == HOST_REJECT_ATTENDEE) {
        // Either proof is enough: a word the door released counts even if its sender is not listed
        // as host yet.
        if (!oController.IsReleasedAdmissionWord(*oPacket) && !HandlerSupport::FromRouterOrListedHost(*oPacket))
            return;
        // This user is the one rejected, so there is no single participant to purge and the
        // function ends here.
        if (oPacket->m_hToUserId == ClientBase::m_iUserId) {
            PrintJobList::Instance().Clear();
            RemoteFolderSession::RevokeAll();
            return;
        }
        iUserId = oPacket->m_hToUserId;
    } else {
        iUserId = DepartedUserId(*oPacket);
    }
    // Skips the -1 of a notice without an id; 0 is let through.
    if (iUserId >= 0) {
        PrintJobList::Instance().RemoveSender(iUserId);
        RemoteFolderSession::Revoke(iUserId);
        // Loaded once, so that the null test and the call use the same pointer even if the hook is
        // replaced in between.
        if (FileTransferHandlers::DepartureHook pHook = g_pDepartureHook.load())
            pHook(iUserId);
    }
}

// The host's meeting exists: once the meeting's own handler has set it up, the upload probe
// starts over the new connection.
void MeetingCreated(ControllerServices&, OwnedMeetingPacket&) {
    ClientUtility::StartToGetAverageUploadBandwidth();
}

}  // namespace

// May run while the dispatcher works, as the pointer is atomic. A call that has already loaded the
// old hook can still run after this returns.
void FileTransferHandlers::SetDepartureHook(DepartureHook pHook) {
    g_pDepartureHook = pHook;
}

std::span<const ControllerServices::HandlerRow> FileTransferHandlers::Handlers() {
    using Step = ControllerServices::Step;
    // Static, so the returned span stays valid after the call. Rows without a step are the
    // command's one handler; the departure rows come before it and leave the packet for it.
    static constexpr ControllerServices::HandlerRow kRows[] = {
        {ROUTER_MEETING_CREATED_HOST, MeetingCreated, Step::AFTER},
        {ROUTER_VIEWER_EXIT_ALL, PurgeDeparted, Step::BEFORE},
        {ROUTER_VIEWER_OFFLINE_ALL, PurgeDeparted, Step::BEFORE},
        {HOST_REJECT_ATTENDEE, PurgeDeparted, Step::BEFORE},
        {PARTICIPANT_REQUEST_DIRECTORY_CONTENT_PARTICIPANT, Request},
        {PARTICIPANT_RETURN_DIRECTORY_CONTENT_PARTICIPANT, Return},
        {PARTICIPANT_REQUEST_SEND_FILE_PARTICIPANT, RequestSendFile},
        {PARTICIPANT_RESPOND_SEND_FILE_PARTICIPANT, RespondSendFile},
        {PARTICIPANT_SEND_PRINT_PAGE_PARTICIPANT, PrintPageSlice},
        {PARTICIPANT_FILE_RECEIVING_COMPLETION_PARTICIPANT, ReceivingCompletion},
        {PARTICIPANT_FILE_OVERWRITING_ALERT_PARTICIPANT, OverwritingAlert},
        {PARTICIPANT_CREATE_REMOTE_DIRECTORY_PARTICIPANT, CreateFolder},
        {PARTICIPANT_RENAME_REMOTE_DIRECTORY_PARTICIPANT, RenameFolder},
        {PARTICIPANT_DELETE_REMOTE_DIRECTORY_PARTICIPANT, DeleteFolder},
        {PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT, BandwidthEcho},
        {SUPPORTER_SET_SETTING_SUPPORTEE, SupporterSetting},
    };
    return kRows;
}
