/*
 * Lets tests call one dialog directly and carry the resulting packets to the other by hand. Pair
 * installs a packet hook in ClientInterface and puts its Slots in place of GUI::m_oGUI. A dialog
 * call made inside As goes onto the wire under that user's id, and Pump then takes packets off in
 * order, sets the target, and has the helper thread object call the slots, which forward to the
 * target's dialog. The usual order is Offer, Accept, then Pump. Hook, GUI pointer, user id,
 * participants and queues are shared by the process, so only one Pair can be in use at a time.
 */
#pragma once

// Two file-transfer dialogs in one process, user 1 ("A") and user 2 ("B"), joined by a wire
// of their own: what one side's facade calls send is queued, and Pump delivers it to the
// other side as a received meeting packet would arrive (commands 69 to 73 through the
// client's helper thread and the GUI object's slots). Commands 124, 125, 130 and 171 are
// recorded only.

#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "client/runtime/HelperThread.h"
#include "client/OwnedMeetingPacket.h"
#include "facade/interface/ClientInterface.h"
#include "facade/FacadeSettings.h"
#include "facade/dialogs/VFileTransferDialog.h"
#include "gui/GUI.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "gui/MeetingPacket.h"
#include "gui/VGUIInterface.h"
#include "gui/VirtualGUI.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/OverwriteFileInfo.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace ft {

struct WirePacket {
    int iCommand = 0;
    int iFrom = 0;
    int iTo = 0;
    std::string sExtra;
    std::string sData;
};

// A received meeting packet as the socket layer hands it over (extra text with its NUL).
inline MeetingPacket* MakePacket(const WirePacket& w) {
    auto* o = new MeetingPacket;
    // The terminating NUL counts towards the extra length, but an empty extra text stays at length
    // zero.
    std::string sExtra = w.sExtra.empty() ? std::string() : w.sExtra + std::string(1, '\0');
    o->m_iCommand = w.iCommand;
    o->m_hFromUserId = uint16_t(w.iFrom);
    o->m_hToUserId = uint16_t(w.iTo);
    o->m_hExtraCommandLength = uint16_t(sExtra.size());
    o->m_lDataLength = uint32_t(w.sData.size());
    // 16 bytes come before the extra text. "a=1" with 10 data bytes gives 16 + 4 + 10 = 30.
    o->m_hTotalLength = int(16 + sExtra.size() + w.sData.size());
    // Zero-filled, with one byte more than the total, so the first 16 bytes are zero and the data
    // is followed by a NUL.
    o->m_sPacketBuffer = new char[size_t(o->m_hTotalLength) + 1]();
    std::memcpy(o->m_sPacketBuffer + 16, sExtra.data(), sExtra.size());
    std::memcpy(o->m_sPacketBuffer + 16 + sExtra.size(), w.sData.data(), w.sData.size());
    // Both pointers point into the packet buffer, so they are valid only as long as it is. For an
    // empty part the pointer is left as the constructor set it.
    if (!sExtra.empty())
        o->m_sExtraCommand = o->m_sPacketBuffer + 16;
    if (!w.sData.empty())
        o->m_sData = o->m_sPacketBuffer + 16 + sExtra.size();
    return o;
}

// The value of one key of an extra text ("k=v\r..."), empty when missing.
inline std::string Value(const std::string& sExtra, const std::string& sKey) {
    size_t i = 0;
    while (i <= sExtra.size()) {
        size_t iEnd = sExtra.find('\r', i);
        // The last item needs no closing '\r'.
        if (iEnd == std::string::npos)
            iEnd = sExtra.size();
        // Compares at the start of an item and includes the equals sign, so a key cannot match
        // part of a longer one. For "a=1\rbc=2" and "bc" the first item fails, i moves to 4, and
        // one character from position 7 is returned: "2".
        if (sExtra.compare(i, sKey.size() + 1, sKey + "=") == 0)
            return sExtra.substr(i + sKey.size() + 1, iEnd - i - sKey.size() - 1);
        i = iEnd + 1;
    }
    return {};
}

// The front end's answers, counted.
class Answers : public VGUIInterface {
public:
    bool m_bSend = false;
    // Replies in the order in which the questions come.
    std::vector<int> m_vOverwrite;
    std::vector<std::string> m_vAsked;
    std::vector<std::string> m_vRequests;
    int m_iMessageBoxes = 0;
    int ConfirmFileOverwrite(const OverwriteFileInfo* pEntry, const char*, int64_t, int64_t) override {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vAsked.push_back(pEntry->m_sName);
        size_t i = m_vAsked.size() - 1;
        // The nth question gets the nth reply, and 2 once the replies run out. With {0}, the first
        // file gets 0 and later ones get 2.
        return i < m_vOverwrite.size() ? m_vOverwrite[i] : 2;
    }
    bool ConfirmSendFileRequest(const char* sRequest, const char* sFiles) override {
        std::lock_guard<std::mutex> g(m_uLock);
        // Stored as "request|files", so a test can compare both texts at once.
        m_vRequests.push_back(std::string(sRequest) + "|" + sFiles);
        return m_bSend;
    }
    int ShowMessageBox(const char*, const char*, int) override {
        ++m_iMessageBoxes;
        return MESSAGE_BOX_OK;
    }

private:
    std::mutex m_uLock;
};

class Pair {
public:
    static constexpr int A = 1;
    static constexpr int B = 2;

    // The GUI object's slots, forwarding to the dialog the packet is for.
    class Slots : public GUI {
    public:
        explicit Slots(Pair& o) : m_o(o) {}
        bool ReceiveFileMessage(int iFrom, int iFileId, int64_t iOriginal, int64_t iZip, const char* sName,
                                const char* sSave, void*) override {
            FileTransferOffer u;
            u.m_iFromUserId = iFrom;
            u.m_iFileId = iFileId;
            u.m_iOriginalSize = iOriginal;
            u.m_iZipFileSize = iZip;
            u.m_sFileName = sName;
            u.m_sSaveDirectory = sSave;
            // An offer is recorded only if the dialog took the message, and under the user who
            // received it, which is where Accept looks for it.
            if (m_o.Target().ReceiveFileMessage(iFrom, iFileId, iOriginal, iZip, sName, sSave))
                m_o.m_vOffers[m_o.m_iTarget].push_back(u);
            return true;
        }
        bool ReceiveRespondSendFile(int iTo, int iFileId, void*) override {
            return m_o.Target().ReceiveRespondSendFile(iTo, iFileId);
        }
        bool ReceiveFileHeader(int iFrom, int iFileId, const char* sName, int64_t iLength, int iBlocks, void*) override {
            return m_o.Target().ReceiveFileHeader(iFrom, iFileId, sName, iLength, iBlocks);
        }
        bool ReceiveFileBlockRequest(int iTo, int iFileId, const char* sName, int iBlockId, void*) override {
            return m_o.Target().ReceiveFileBlockRequest(iTo, iFileId, sName, iBlockId);
        }
        bool ReceiveFileBlock(int iFrom, int iFileId, const char* sName, int iBlockId, int iLength,
                              const uint8_t* pBlock, void*) override {
            return m_o.Target().ReceiveFileBlock(iFrom, iFileId, sName, iBlockId, iLength, pBlock);
        }

    private:
        Pair& m_o;
    };

    // Slots merely stores the reference, so it can be given *this before the later members are
    // built. The participant list is set before the dialogs are created.
    Pair() : m_uSlots(*this) {
        GUIEnvironment::ResetForTesting();
        ProtectedGlobal::Initialize();
        std::vector<Participant> v(2);
        v[0].m_iUserId = A;
        v[0].SetUserName("Ada");
        v[0].SetUserUid("uid-a");
        v[0].m_iUserType = Participant::USER_TYPE_HOST;
        v[1].m_iUserId = B;
        v[1].SetUserName("Bob");
        v[1].SetUserUid("uid-b");
        v[1].m_iUserType = Participant::USER_TYPE_ATTENDEE;
        ProtectedGlobal::GetInstance()->SetParticipantList(v);
        m_pA = std::make_unique<VFileTransferDialog>();
        m_pB = std::make_unique<VFileTransferDialog>();
        // Each packet is stored twice: m_dWire is used up by delivery, m_vSent keeps the record
        // for Sent. The hook is not told who is sending, so the sender is the user set by the last
        // As.
        ClientInterface::SetFilePacketHookForTesting(
            [this](int iCommand, int iTo, const std::string& sExtra, const std::string& sData) {
                std::lock_guard<std::mutex> g(m_uLock);
                m_dWire.push_back({iCommand, m_iSender, iTo, sExtra, sData});
                m_vSent.push_back({iCommand, m_iSender, iTo, sExtra, sData});
            });
        m_pOldGUI = GUI::m_oGUI;
        GUI::m_oGUI = &m_uSlots;
        // Remembered so that a test may change the block size without affecting the next one.
        m_iOldBlockSize = FacadeSettings::m_iFileBlockSize;
    }
    ~Pair() {
        // The hook captures this Pair, so it is removed before anything it uses goes away.
        ClientInterface::SetFilePacketHookForTesting(nullptr);
        VFileTransferDialog::SetFrontEnd(nullptr);
        GUI::m_oGUI = m_pOldGUI;
        m_pA.reset();
        m_pB.reset();
        FacadeSettings::m_iFileBlockSize = m_iOldBlockSize;
        ClientBase::m_iUserId = 0;
        // Drained after the dialogs are gone, so whatever they posted up to their end is freed
        // too.
        DrainRequests();
        DrainMessages();
        ProtectedGlobal::ResetForTesting();
        GUIEnvironment::ResetForTesting();
    }

    // Any id other than A yields B's dialog; Deliver has already turned away packets for other
    // users.
    VFileTransferDialog& Dialog(int iUser) { return iUser == A ? *m_pA : *m_pB; }
    VFileTransferDialog& Target() { return Dialog(m_iTarget); }

    // Runs f as user iUser: what it sends comes from that user.
    void As(int iUser, const std::function<void()>& f) {
        // Neither value is restored after f, so direct dialog calls belong inside an As of their
        // own.
        m_iSender = iUser;
        ClientBase::m_iUserId = iUser;
        f();
    }

    // Delivers queued packets (and packets they cause) until the wire is quiet or iMax were
    // delivered; unpack requests are run as the dialog's thread would. Returns the number.
    int Pump(int iMax = 1 << 30) {
        int n = 0;
        // A small iMax stops in the middle of a transfer and leaves the remaining packets queued
        // for the next call.
        while (n < iMax) {
            WirePacket w;
            {
                // Held only while a packet is taken off. Delivering can send new packets, and the
                // hook locks the same mutex, so holding it through Deliver would deadlock.
                std::lock_guard<std::mutex> g(m_uLock);
                if (m_dWire.empty())
                    break;
                w = m_dWire.front();
                m_dWire.pop_front();
            }
            ++n;
            Deliver(w);
        }
        return n;
    }

    void Deliver(const WirePacket& w) {
        if (w.iTo != A && w.iTo != B)
            return;
        // Set before HandlePacket, because the slots find their dialog through Target().
        m_iTarget = w.iTo;
        if (w.iCommand >= 69 && w.iCommand <= 73) {
            As(w.iTo, [&] { m_uHelper.HandlePacket(OwnedMeetingPacket(MakePacket(w))); });
            // Unpack requests are looked for after a block only, as the other commands carry no
            // file data.
            if (w.iCommand == 73)
                RunUnpackRequests(w.iTo);
        }
    }

    // The dialog thread's unpack step, for requests queued so far.
    void RunUnpackRequests(int iUser) {
        bool bUnpack = false;
        // TakeAll empties the queue, so requests of other kinds are dropped here. Several unpack
        // requests lead to a single UnpackCompletedFiles call.
        if (auto pList = g_oFileTransferQueue.TakeAll())
            for (const auto& r : *pList)
                bUnpack |= std::holds_alternative<FileTransferRequest::Unpack>(r->m_uWork);
        if (bUnpack)
            As(iUser, [&] { Dialog(iUser).UnpackCompletedFiles(); });
    }

    // Packets sent so far with this command.
    std::vector<WirePacket> Sent(int iCommand) {
        std::lock_guard<std::mutex> g(m_uLock);
        std::vector<WirePacket> v;
        for (const WirePacket& w : m_vSent)
            if (w.iCommand == iCommand)
                v.push_back(w);
        return v;
    }
    void ClearSent() {
        std::lock_guard<std::mutex> g(m_uLock);
        m_vSent.clear();
    }
    // Drops what is on the wire (a lost connection).
    void DropWire() {
        std::lock_guard<std::mutex> g(m_uLock);
        // The record in m_vSent stays, so Sent still shows the lost packets.
        m_dWire.clear();
    }

    // A sends the paths to B, B accepts into sFolder; false when an step failed.
    bool Offer(const std::vector<std::string>& vPaths, const std::string& sSuggested = "") {
        bool b = false;
        As(A, [&] { b = Dialog(A).SendFiles(B, vPaths, sSuggested, false); });
        // Carries the offer to B, where the slot adds it to m_vOffers[B].
        Pump();
        return b && !m_vOffers[B].empty();
    }
    bool Accept(const std::string& sFolder) {
        bool b = false;
        // Takes the newest offer, so Offer must have succeeded first: back() on an empty vector is
        // undefined. What B sends in reply waits on the wire until the next Pump.
        As(B, [&] { b = Dialog(B).AcceptFileOffer(m_vOffers[B].back(), sFolder); });
        return b;
    }

    static void DrainRequests() {
        g_oFileTransferQueue.Clear();
    }
    // Frees posted GUI messages; returns their ids.
    static std::vector<int> DrainMessages() {
        std::vector<int> v;
        if (auto pList = g_oGUIMessageQueue.TakeAll()) {
            for (auto& pTaken : *pList) {
                GUIMessage* m = pTaken.release();
                v.push_back(m->m_iMessageId);
                // These ids carry a heap object in m_iValue, which must be deleted as its real
                // type for its destructor to run. Other ids go to the general release function.
                switch (m->m_iMessageId) {
                case 5053:
                case 5054:
                    delete reinterpret_cast<FileTransferOffer*>(m->m_iValue);
                    break;
                case 5055:
                    delete reinterpret_cast<DirectoryContent*>(m->m_iValue);
                    break;
                case 5057:
                case 5058:
                case 5060:
                case 5061:
                    delete reinterpret_cast<FileTransferProgress*>(m->m_iValue);
                    break;
                default:
                    ReleaseGUIMessagePayload(m->m_iMessageId, m->m_iValue, m->m_pData);
                    break;
                }
                delete m;
            }
        }
        return v;
    }

    // Offers by receiving user, oldest first.
    std::map<int, std::vector<FileTransferOffer>> m_vOffers;

private:
    // Guards m_dWire and m_vSent.
    std::mutex m_uLock;
    std::deque<WirePacket> m_dWire;
    std::vector<WirePacket> m_vSent;
    int m_iSender = 0;
    // Receiver of the packet being delivered.
    int m_iTarget = 0;
    Slots m_uSlots;
    GUI* m_pOldGUI = nullptr;
    HelperThread m_uHelper;
    std::unique_ptr<VFileTransferDialog> m_pA;
    std::unique_ptr<VFileTransferDialog> m_pB;
    int m_iOldBlockSize = 8192;
};

// ---- Files ---------------------------------------------------------------------------------

inline std::string NewFolder(const std::string& sTag) {
    std::string s = PlatformPaths::GetTempFolder() + "ft-" + sTag + "-XXXXXX";
    // mkdtemp writes the unique name over the X characters in place, so s holds the real path
    // afterwards. On failure the result is empty; removing the folder is left to the caller.
    if (!mkdtemp(s.data()))
        return {};
    return s;
}

inline void WriteFile(const std::string& sPath, const std::string& sBytes) {
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sBytes;
}

// A missing file reads as empty, so check for existence separately where the difference matters.
inline std::string ReadFile(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string RandomBytes(std::mt19937& r, size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
        c = char(r() & 0xff);
    return s;
}

// Every regular file below sRoot by relative path, with its bytes.
inline std::map<std::string, std::string> Tree(const std::string& sRoot) {
    std::map<std::string, std::string> m;
    // A std::function, because a lambda cannot name itself and Walk has to recurse.
    std::function<void(const std::string&, const std::string&)> Walk = [&](const std::string& sDir,
                                                                             const std::string& sRel) {
        DIR* d = opendir(sDir.c_str());
        if (!d)
            return;
        while (dirent* e = readdir(d)) {
            std::string sName = e->d_name;
            // Without this the walk would enter the same folder again and again.
            if (sName == "." || sName == "..")
                continue;
            std::string sPath = sDir + "/" + sName;
            struct stat st {};
            // lstat looks at a link itself, so links are not followed and show up as "<special>"
            // below.
            if (lstat(sPath.c_str(), &st) != 0)
                continue;
            // Recursion extends the relative path: "b.txt" in "sub" is stored as "sub/b.txt".
            // Empty folders leave no entry.
            if (S_ISDIR(st.st_mode))
                Walk(sPath, sRel + sName + "/");
            else
                m[sRel + sName] = S_ISREG(st.st_mode) ? ReadFile(sPath) : std::string("<special>");
        }
        closedir(d);
    };
    Walk(sRoot, "");
    return m;
}

}  // namespace ft
