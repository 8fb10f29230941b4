/*
 * Brings printed pages from the driver's spool folder into a cache per meeting and from there,
 * converted from BMP to PNG, to a participant. Datagrams drive the work: Run waits for one,
 * Receive checks it and OnBridgeMessage acts on it, all on the bridge's thread. PostBridgeMessage
 * is the sending side, for queries as well as answers. Answers gather in m_mAnswers under m_uLock,
 * because the bridge thread fills the map while other threads may read it through GetAnswers.
 * Start creates the socket and the wake pipe before the thread runs, and Stop joins the thread
 * before closing them.
 */
#include "facade/printing/PCRemotePrintingBridge.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "facade/interface/ClientInterface.h"
#include "facade/printing/PageRasterWriter.h"
#include "gui/GUI.h"
#include "media/codecs/CxImage.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"

namespace {

constexpr char BRIDGE_PREFIX[] = "bridge-";
constexpr char BRIDGE_SUFFIX[] = ".sock";

// One bridge message on the wire: fixed size, so a datagram of any other size is not one.
struct BridgeDatagram {
    // The fields need no padding: 4 + 4 + 8 + 96 gives 112 bytes. Both ends run on one computer,
    // so numbers travel in native byte order.
    char aMagic[4];
    int32_t iMessage;
    int64_t wParam;
    char sLParam[96];
};
constexpr char DATAGRAM_MAGIC[4] = {'Q', 'L', 'P', 'B'};

// Guards g_sRuntimeFolder.
std::mutex g_uFolderLock;
std::string g_sRuntimeFolder;

std::atomic<int> g_iBridgeCount {0};

bool EndsWithNoCase(const std::string& s, const char* sTail) {
    const size_t n = std::strlen(sTail);
    return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, sTail) == 0;
}

// False when the path and its terminating zero do not fit sun_path: with the 108 bytes Linux gives
// it, 107 characters are the longest path.
bool FillAddress(const std::string& sPath, sockaddr_un& uAddress) {
    std::memset(&uAddress, 0, sizeof uAddress);
    uAddress.sun_family = AF_UNIX;
    if (sPath.size() >= sizeof uAddress.sun_path)
        return false;
    std::memcpy(uAddress.sun_path, sPath.c_str(), sPath.size() + 1);
    return true;
}

// A page file: a regular file (never followed through a link) of at most the cap.
bool ReadPageFile(const std::string& sPath, std::vector<uint8_t>& vOut, std::string& sError) {
    vOut.clear();
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. The type is checked on
    // the descriptor afterwards, so the check and the reads concern the same file.
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        sError = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool bOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!bOk)
        sError = "not a regular file";
    else if (st.st_size > PCRemotePrintingBridge::MAX_PAGE_FILE_BYTES) {
        sError = "larger than " + std::to_string(PCRemotePrintingBridge::MAX_PAGE_FILE_BYTES) + " bytes";
        bOk = false;
    }
    if (bOk) {
        vOut.resize(size_t(st.st_size));
        size_t iDone = 0;
        while (iDone < vOut.size()) {
            const ssize_t n = ::read(fd, vOut.data() + iDone, vOut.size() - iDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            iDone += size_t(n);
        }
        // A file that shrank while read is taken as far as it goes.
        vOut.resize(iDone);
    }
    ::close(fd);
    return bOk;
}

// Writes under a temporary name and renames over the target, so a reader never sees half a
// page and a link at the target is replaced, not followed.
bool WritePageFile(const std::string& sPath, const std::vector<uint8_t>& vData) {
    // The name ends in .part, so ListPageFiles does not take an unfinished page, and being in the
    // same folder lets the rename replace the target in one step.
    const std::string sTemporary = sPath + ".part";
    ::unlink(sTemporary.c_str());
    const int fd = ::open(sTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t iDone = 0;
    while (iDone < vData.size()) {
        const ssize_t n = ::write(fd, vData.data() + iDone, vData.size() - iDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        iDone += size_t(n);
    }
    // A delayed write error may show up as late as close, so its result counts as well as the
    // number of bytes.
    const bool bOk = ::close(fd) == 0 && iDone == vData.size();
    if (!bOk || ::rename(sTemporary.c_str(), sPath.c_str()) != 0) {
        ::unlink(sTemporary.c_str());
        return false;
    }
    return true;
}

// Through the GUI layer in place (which queues it for the front end), else onto the queue.
void PostToFrontEnd(int iMessageId, intptr_t iValue) {
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->PostGUIMessage(iMessageId, iValue, nullptr);
    else
        ::PostGUIMessage(iMessageId, iValue, nullptr);
}

}  // namespace

PCRemotePrintingBridge::PCRemotePrintingBridge() {
    m_bTimeCritical = false;
    m_fSendPage = [](int iTo, int iPage, int iTotal, int64_t lLength, const uint8_t* pPage) {
        return ClientInterface::SendPrintPage(iTo, iPage, iTotal, lLength, pPage);
    };
}

// The thread uses this object's members, so it has to end before they are destroyed.
PCRemotePrintingBridge::~PCRemotePrintingBridge() {
    Stop();
}

std::string PCRemotePrintingBridge::RuntimeFolder() {
    std::string sFolder;
    {
        std::lock_guard<std::mutex> g(g_uFolderLock);
        sFolder = g_sRuntimeFolder;
    }
    if (sFolder.empty()) {
        const std::string sTemp = PlatformPaths::GetTempFolder();
        if (sTemp.empty())
            return {};
        sFolder = sTemp + "remote-printing";
    }
    std::string sError;
    if (!PlatformPaths::EnsurePrivateFolder(sFolder, sError)) {
        LOG_WRITE("PCRemotePrintingBridge::RuntimeFolder", 2, "%s", sError.c_str());
        return {};
    }
    return sFolder;
}

// Belongs before Start: Stop and the posting methods work out the path anew on each call, so a
// later change would separate them from the socket already bound.
void PCRemotePrintingBridge::SetRuntimeFolder(const std::string& sFolder) {
    std::lock_guard<std::mutex> g(g_uFolderLock);
    g_sRuntimeFolder = sFolder;
}

std::string PCRemotePrintingBridge::DriverFolder() {
    const std::string sRoot = RuntimeFolder();
    return sRoot.empty() ? std::string() : sRoot + "/spool";
}

// The id is written as unsigned, the same form OnBridgeMessage uses for its answers: an int of
// -1294967296 gives the folder 3000000000.
std::string PCRemotePrintingBridge::CacheFolder(int iMeetingId) {
    const std::string sRoot = RuntimeFolder();
    return sRoot.empty() ? std::string() : sRoot + "/GDPrinterCache/" + std::to_string(unsigned(iMeetingId));
}

std::vector<std::string> PCRemotePrintingBridge::ListPageFiles(const std::string& sFolder) {
    std::vector<std::string> vFiles;
    DIR* pDir = sFolder.empty() ? nullptr : ::opendir(sFolder.c_str());
    if (!pDir)
        return vFiles;
    while (dirent* pEntry = ::readdir(pDir)) {
        const std::string sName = pEntry->d_name;
        // The shortest name taken is a.bmp with 5 characters. Some file systems report no type, so
        // DT_UNKNOWN passes here and ReadPageFile settles whether it is a regular file.
        if (sName.size() >= 5 && (sName[0] == 'a' || sName[0] == 'A') && EndsWithNoCase(sName, ".bmp") &&
            (pEntry->d_type == DT_REG || pEntry->d_type == DT_UNKNOWN))
            vFiles.push_back(sName);
    }
    ::closedir(pDir);
    // The listing order of a folder is arbitrary: pages go by name, without regard to case.
    std::sort(vFiles.begin(), vFiles.end(), [](const std::string& a, const std::string& b) {
        const int i = ::strcasecmp(a.c_str(), b.c_str());
        return i != 0 ? i < 0 : a < b;
    });
    return vFiles;
}

// A name such as bridge-4711-1.sock passes. It needs at least one character between the 7 of the
// prefix and the 5 of the suffix, must leave room for the terminating zero in sLParam, so at most
// 95 characters, and may not lead out of the folder, since callers append it to the folder's path.
bool PCRemotePrintingBridge::IsBridgeAddress(const std::string& sAddress) {
    const size_t nPrefix = sizeof BRIDGE_PREFIX - 1, nSuffix = sizeof BRIDGE_SUFFIX - 1;
    return sAddress.size() > nPrefix + nSuffix && sAddress.size() < sizeof(BridgeDatagram::sLParam) &&
           sAddress.compare(0, nPrefix, BRIDGE_PREFIX) == 0 &&
           sAddress.compare(sAddress.size() - nSuffix, nSuffix, BRIDGE_SUFFIX) == 0 &&
           sAddress.find('/') == std::string::npos && sAddress.find("..") == std::string::npos;
}

bool PCRemotePrintingBridge::Start() {
    LOG_WRITE("PCRemotePrintingBridge::Start", 0, "Enter");
    if (IsStarted())
        return m_bRunning.load();
    const std::string sFolder = RuntimeFolder();
    if (sFolder.empty())
        return false;
    m_sAddress = std::string(BRIDGE_PREFIX) + std::to_string(::getpid()) + "-" + std::to_string(++g_iBridgeCount) + BRIDGE_SUFFIX;
    const std::string sPath = sFolder + "/" + m_sAddress;
    sockaddr_un uAddress {};
    if (!FillAddress(sPath, uAddress)) {
        LOG_WRITE("PCRemotePrintingBridge::Start", 2, "socket path too long: %s", sPath.c_str());
        return false;
    }
    m_iSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int iOn = 1;
    // A socket of an earlier process with the same number is stale.
    ::unlink(sPath.c_str());
    // bind creates the socket file with the mode the mask leaves: 0777 without 0177 is 0600. The
    // mask belongs to the whole process, so it is put back right after.
    const mode_t uOldMask = ::umask(0177);
    const bool bBound = m_iSocket >= 0 && ::setsockopt(m_iSocket, SOL_SOCKET, SO_PASSCRED, &iOn, sizeof iOn) == 0 &&
                        ::bind(m_iSocket, reinterpret_cast<sockaddr*>(&uAddress), sizeof uAddress) == 0;
    ::umask(uOldMask);
    // The pipe is opened only after a successful bind. Stop copes with either one missing, as
    // unopened descriptors are still -1.
    if (!bBound || ::pipe2(m_aWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        LOG_WRITE("PCRemotePrintingBridge::Start", 2, "m_hBridgeWnd == NULL: %s", std::strerror(errno));
        Stop();
        return false;
    }
    // Set before the thread starts, because Run leaves its loop as soon as it finds the flag
    // false.
    m_bRunning = true;
    StartThreadAndWait();
    LOG_WRITE("PCRemotePrintingBridge::Start", 0, "Exit");
    return true;
}

void PCRemotePrintingBridge::Stop() {
    LOG_WRITE("PCRemotePrintingBridge::Stop", 0, "Enter");
    // The byte wakes poll, which waits without a timeout. The exchange lets only the first of
    // several calls write it.
    if (m_bRunning.exchange(false) && m_aWake[1] >= 0)
        [[maybe_unused]] ssize_t n = ::write(m_aWake[1], "x", 1);
    // The thread must be gone before the descriptors are closed, or Run could poll a number that
    // has since been given to another file.
    if (IsStarted())
        Join();
    if (m_iSocket >= 0) {
        ::close(m_iSocket);
        m_iSocket = -1;
        const std::string sFolder = RuntimeFolder();
        if (!sFolder.empty() && !m_sAddress.empty())
            ::unlink((sFolder + "/" + m_sAddress).c_str());
    }
    for (int& fd : m_aWake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    LOG_WRITE("PCRemotePrintingBridge::Stop", 0, "Exit");
}

void PCRemotePrintingBridge::Run() {
    LOG_WRITE("PCRemotePrintingBridge::Run", 0, "Enter");
    while (m_bRunning.load()) {
        pollfd aPoll[2] = {{m_iSocket, POLLIN, 0}, {m_aWake[0], POLLIN, 0}};
        if (::poll(aPoll, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            LOG_WRITE("PCRemotePrintingBridge::Run", 2, "poll failed: %s", std::strerror(errno));
            break;
        }
        // The wake pipe is looked at before the socket, so Stop takes effect even with messages
        // still queued. The byte is not read, as the thread ends here.
        if (aPoll[1].revents)
            break;
        if (!(aPoll[0].revents & POLLIN))
            continue;
        int iMessage = 0;
        int64_t wParam = 0;
        std::string sLParam;
        if (Receive(iMessage, wParam, sLParam))
            OnBridgeMessage(iMessage, wParam, sLParam);
    }
    LOG_WRITE("PCRemotePrintingBridge::Run", 0, "Exit");
}

bool PCRemotePrintingBridge::Receive(int& iMessage, int64_t& wParam, std::string& sLParam) {
    BridgeDatagram uDatagram {};
    char aSpare[1];
    // The spare byte exposes datagrams that are too long: one of 113 bytes or more yields n = 113,
    // not 112, and is refused below.
    iovec aVector[2] = {{&uDatagram, sizeof uDatagram}, {aSpare, sizeof aSpare}};
    alignas(cmsghdr) char aControl[CMSG_SPACE(sizeof(ucred))];
    msghdr uMessage {};
    uMessage.msg_iov = aVector;
    uMessage.msg_iovlen = 2;
    uMessage.msg_control = aControl;
    uMessage.msg_controllen = sizeof aControl;
    const ssize_t n = ::recvmsg(m_iSocket, &uMessage, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return false;
    const ucred* pCredentials = nullptr;
    for (cmsghdr* p = CMSG_FIRSTHDR(&uMessage); p; p = CMSG_NXTHDR(&uMessage, p))
        if (p->cmsg_level == SOL_SOCKET && p->cmsg_type == SCM_CREDENTIALS && p->cmsg_len == CMSG_LEN(sizeof(ucred)))
            pCredentials = reinterpret_cast<const ucred*>(CMSG_DATA(p));
    // The kernel attaches the sender's ids because Start set SO_PASSCRED. A message without them
    // is treated like one from another user.
    if (!pCredentials || pCredentials->uid != ::geteuid()) {
        LOG_WRITE("PCRemotePrintingBridge::Run", 2, "message from uid %d ignored: only this user's processes may use the bridge",
                  pCredentials ? int(pCredentials->uid) : -1);
        return false;
    }
    // The search for a zero byte ensures that the text copied from sLParam below ends inside its
    // 96 bytes.
    if (n != ssize_t(sizeof uDatagram) || (uMessage.msg_flags & MSG_TRUNC) ||
        std::memcmp(uDatagram.aMagic, DATAGRAM_MAGIC, sizeof DATAGRAM_MAGIC) != 0 ||
        !std::memchr(uDatagram.sLParam, 0, sizeof uDatagram.sLParam)) {
        LOG_WRITE("PCRemotePrintingBridge::Run", 2, "malformed bridge message of %d bytes ignored", int(n));
        return false;
    }
    iMessage = uDatagram.iMessage;
    wParam = uDatagram.wParam;
    sLParam = uDatagram.sLParam;
    return true;
}

bool PCRemotePrintingBridge::PostBridgeMessage(const std::string& sAddress, int iMessage, int64_t wParam, const std::string& sLParam) {
    // An empty sLParam is allowed for messages that carry no address. The check also bounds the
    // copy below: at most 95 characters and the zero fit the field.
    if (!IsBridgeAddress(sAddress) || (!sLParam.empty() && !IsBridgeAddress(sLParam)))
        return false;
    const std::string sFolder = RuntimeFolder();
    sockaddr_un uAddress {};
    if (sFolder.empty() || !FillAddress(sFolder + "/" + sAddress, uAddress))
        return false;
    BridgeDatagram uDatagram {};
    std::memcpy(uDatagram.aMagic, DATAGRAM_MAGIC, sizeof DATAGRAM_MAGIC);
    uDatagram.iMessage = iMessage;
    uDatagram.wParam = wParam;
    std::memcpy(uDatagram.sLParam, sLParam.c_str(), sLParam.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_DONTWAIT makes a full queue at the receiver a failed post, so a busy client cannot hold
    // up the sender.
    const ssize_t n = ::sendto(fd, &uDatagram, sizeof uDatagram, MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&uAddress), sizeof uAddress);
    // Saved at once, because close may change errno.
    const int iError = errno;
    ::close(fd);
    if (n == ssize_t(sizeof uDatagram))
        return true;
    if (iError == ECONNREFUSED) {
        // Nobody listens: the socket of a client that ended without removing it.
        LOG_WRITE("PCRemotePrintingBridge::PostBridgeMessage", 0, "stale bridge %s removed", sAddress.c_str());
        ::unlink(uAddress.sun_path);
    } else {
        LOG_WRITE("PCRemotePrintingBridge::PostBridgeMessage", 2, "message %d to %s not sent: %s", iMessage, sAddress.c_str(),
                  std::strerror(iError));
    }
    return false;
}

// Returns without waiting: answers arrive later through OnBridgeMessage on the bridge's thread,
// and callers fetch them with GetAnswers. Before Start m_sAddress is empty, and receivers ignore a
// query without a return address.
void PCRemotePrintingBridge::QueryBridges() {
    {
        std::lock_guard<std::mutex> g(m_uLock);
        m_mAnswers.clear();
    }
    const std::string sFolder = RuntimeFolder();
    DIR* pDir = sFolder.empty() ? nullptr : ::opendir(sFolder.c_str());
    if (!pDir)
        return;
    // Names are gathered first, since PostBridgeMessage may remove a stale socket from the folder,
    // which would disturb a listing in progress.
    std::vector<std::string> vBridges;
    while (dirent* pEntry = ::readdir(pDir))
        if (IsBridgeAddress(pEntry->d_name))
            vBridges.push_back(pEntry->d_name);
    ::closedir(pDir);
    for (const std::string& s : vBridges)
        PostBridgeMessage(s, WM_PRINT_BRIDGE_QUERY, 0, m_sAddress);
}

void PCRemotePrintingBridge::GetAnswers(AnswerMap& mOut) {
    std::lock_guard<std::mutex> g(m_uLock);
    mOut = m_mAnswers;
}

void PCRemotePrintingBridge::OnBridgeMessage(int iMessage, int64_t wParam, const std::string& sLParam) {
    switch (iMessage) {
    case WM_PRINT_BRIDGE_QUERY:
        // Only the host or a presenter offers its meeting for printing.
        if ((ClientBase::m_iUserType.load() & 0x3) != 0 && IsBridgeAddress(sLParam))
            PostBridgeMessage(sLParam, WM_PRINT_BRIDGE_ANSWER, int64_t(uint32_t(ClientBase::m_iMeetingId.load())), m_sAddress);
        break;
    case WM_PRINT_BRIDGE_ANSWER:
        if (IsBridgeAddress(sLParam)) {
            std::lock_guard<std::mutex> g(m_uLock);
            // Keyed by the unsigned meeting id; a later answer for the same meeting replaces the
            // earlier bridge.
            m_mAnswers[uint32_t(wParam)] = sLParam;
        }
        break;
    case WM_PRINT_BRIDGE_COPY_PAGES:
        if (CopyPrinterCache())
            PostToFrontEnd(PCRemotePrintingBridge_PRINT_PAGES_READY_PhysicalGUI, 0);
        break;
    case WM_PRINT_BRIDGE_SEND_PAGES:
        // wParam carries the recipient's user id here; 0 throws the cached pages away.
        SendPrinterCache(int(wParam));
        break;
    default:
        break;
    }
}

bool PCRemotePrintingBridge::CopyPrinterCache() {
    const std::string sRoot = RuntimeFolder();
    if (sRoot.empty())
        return false;
    std::string sError;
    const std::string sCache = CacheFolder(ClientBase::m_iMeetingId.load());
    if (!PlatformPaths::EnsurePrivateFolder(sRoot + "/GDPrinterCache", sError) || !PlatformPaths::EnsurePrivateFolder(sCache, sError) ||
        !PlatformPaths::EnsurePrivateFolder(DriverFolder(), sError)) {
        LOG_WRITE("PCRemotePrintingBridge::CopyPrinterCache", 2, "%s", sError.c_str());
        return false;
    }
    const std::vector<std::string> vFiles = ListPageFiles(DriverFolder());
    std::vector<uint8_t> vData;
    for (const std::string& sName : vFiles) {
        // The driver's files stay where they are.
        if (!ReadPageFile(DriverFolder() + "/" + sName, vData, sError) || !WritePageFile(sCache + "/" + sName, vData))
            LOG_WRITE("PCRemotePrintingBridge::CopyPrinterCache", 2, "page file %s not copied: %s", sName.c_str(), sError.c_str());
    }
    LOG_WRITE("PCRemotePrintingBridge::CopyPrinterCache", 0, "%d page files taken", int(vFiles.size()));
    return true;
}

void PCRemotePrintingBridge::RemovePageFiles(const std::string& sFolder, const std::vector<std::string>& vFiles) {
    for (const std::string& sName : vFiles)
        ::unlink((sFolder + "/" + sName).c_str());
    // Only when empty: files the listing did not take stay, and with them the folder.
    ::rmdir(sFolder.c_str());
}

void PCRemotePrintingBridge::SendPrinterCache(int iRecipient) {
    const std::string sCache = CacheFolder(ClientBase::m_iMeetingId.load());
    const std::vector<std::string> vFiles = ListPageFiles(sCache);
    if (vFiles.empty())
        return;
    // Fixed before the loop and sent along with the pages. Page numbers start at 0, so three files
    // go out as 0, 1 and 2 with a total of 3.
    const int iTotal = int(vFiles.size());
    if (iRecipient == 0) {
        LOG_WRITE("PCRemotePrintingBridge::SendPrinterCache", 0, "%d cached pages discarded", iTotal);
        RemovePageFiles(sCache, vFiles);
        return;
    }
    std::vector<uint8_t> vData;
    std::string sError;
    for (int j = 0; j < iTotal; ++j) {
        CxImage oImage;
        uint8_t* pPng = nullptr;
        int32_t iPngSize = 0;
        if (!ReadPageFile(sCache + "/" + vFiles[j], vData, sError) ||
            !PageRasterWriter::DecodePage(vData.data(), vData.size(), CXIMAGE_FORMAT_BMP, oImage, sError) ||
            !oImage.Encode(pPng, iPngSize, CXIMAGE_FORMAT_PNG)) {
            // The page number still counts the page, so the receiver's pages keep their places.
            LOG_WRITE("PCRemotePrintingBridge::SendPrinterCache", 2, "page %d (%s) not sent: %s", j, vFiles[j].c_str(),
                      sError.empty() ? oImage.GetLastError() : sError.c_str());
            // Emptied so that a later encoding failure, which leaves sError untouched, reports the
            // image's own error and not this one.
            sError.clear();
            continue;
        }
        m_fSendPage(iRecipient, j, iTotal, iPngSize, pPng);
        // Encode hands over the buffer, so it is freed here after the sender returns; a
        // replacement sender that needs the bytes later must copy them.
        std::free(pPng);
    }
    RemovePageFiles(sCache, vFiles);
}
