/*
 * Waits for the virtual printer's driver and passes its jobs on to the front end. PCMain runs a
 * retry loop: the printer must be installed, the client status good, the lock taken and the socket
 * bound before it serves. WaitForData then turns driver datagrams into a signal, and ServeJob asks
 * the bridges, announces the answers and holds the driver back until the front end clears
 * m_bPrintJobPending. The files in m_sFolder are shared between processes, so the lock has to be
 * held before the socket or the ready file is touched.
 */
#include "facade/dialogs/VRemotePrinting.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "facade/interface/ClientInterface.h"
#include "facade/FacadeSettings.h"
#include "facade/printing/PCRemotePrintingBridge.h"
#include "gui/GUIConnectionInfo.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/Utility.h"

std::atomic<bool> g_bStopRemotePrinting {false};

namespace {

// Through the GUI layer in place (which queues it for the front end), else onto the queue.
void PostToFrontEnd(int iMessageId, intptr_t iValue) {
    if (GUI* pGUI = GUI::m_oGUI)
        pGUI->PostGUIMessage(iMessageId, iValue, nullptr);
    else
        ::PostGUIMessage(iMessageId, iValue, nullptr);
}

}  // namespace

VRemotePrinting::VRemotePrinting() : m_hStopEvent(true, false) {
    m_bTimeCritical = false;
    m_fPrinterInstalled = [](const std::string& sPrinter) { return Utility::IsPrinterInstalled(sPrinter.c_str()); };
    m_fClientStatus = [] { return ClientInterface::CheckClientStatus(); };
}

VRemotePrinting::~VRemotePrinting() {
    Stop();
}

bool VRemotePrinting::Start() {
    if (IsStarted())
        return IsRunning();
    // Both flags and the event are reset before the thread starts; after an earlier Stop, a
    // leftover m_bStop would make PCMain leave its loop at once.
    g_bStopRemotePrinting = false;
    m_bStop = false;
    m_hStopEvent.Reset();
    return StartThread();
}

void VRemotePrinting::Stop() {
    if (!IsStarted())
        return;
    // This object only: other clients' hand-offs in the process go on.
    m_bStop = true;
    // Set after the flag, so that a Pause woken by the event already finds Stopping() true.
    m_hStopEvent.Set();
    Join();
}

bool VRemotePrinting::Stopping() const {
    return m_bStop.load() || g_bStopRemotePrinting.load();
}

void VRemotePrinting::Run() {
    LOG_WRITE("VRemotePrinting::Run", 0, "Enter");
    PCMain();
    LOG_WRITE("VRemotePrinting::Run", 0, "Exit");
}

// Asks Stopping() again after the wait, because the wait can end by time-out as well as by the
// event.
bool VRemotePrinting::Pause(int iMs) {
    if (Stopping())
        return true;
    m_hStopEvent.Wait(iMs);
    return Stopping();
}

bool VRemotePrinting::TakeOwnership() {
    if (m_iLockFile >= 0)
        return true;
    const int fd = ::open((m_sFolder + "/driver.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another client owns the hand-off.
        ::close(fd);
        return false;
    }
    m_iLockFile = fd;
    return true;
}

// The lock goes last: the socket file and the ready file are removed while it is still held,
// otherwise this client could delete those of the next owner. Without the lock, both removals are
// skipped.
void VRemotePrinting::ReleaseOwnership() {
    CloseDataSocket();
    if (m_iLockFile >= 0) {
        SetReady(false);
        ::close(m_iLockFile);
        m_iLockFile = -1;
    }
    m_bServing = false;
}

// The file stays empty; its presence alone is the signal, so creating it twice changes nothing.
void VRemotePrinting::SetReady(bool bReady) {
    const std::string sPath = m_sFolder + "/driver.ready";
    if (!bReady) {
        ::unlink(sPath.c_str());
        return;
    }
    const int fd = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

bool VRemotePrinting::OpenDataSocket() {
    if (m_iDataSocket >= 0)
        return true;
    const std::string sPath = m_sFolder + "/driver.sock";
    sockaddr_un uAddress {};
    uAddress.sun_family = AF_UNIX;
    // The path and its terminating null must both fit. With the 108 bytes Linux gives sun_path,
    // 107 characters pass and 108 are refused.
    if (sPath.size() >= sizeof uAddress.sun_path)
        return false;
    std::memcpy(uAddress.sun_path, sPath.c_str(), sPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int iOn = 1;
    // SO_PASSCRED makes the kernel attach the sender's process and user ids to received datagrams;
    // WaitForData refuses a datagram that comes without them.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &iOn, sizeof iOn) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Only the lock's holder binds it: a socket found there is a stale one.
    ::unlink(sPath.c_str());
    // The mask makes bind create the socket file with mode 0600 from the start. It applies to the
    // whole process, so the old one is put back right after the bind.
    const mode_t uOldMask = ::umask(0177);
    const bool bBound = ::bind(fd, reinterpret_cast<sockaddr*>(&uAddress), sizeof uAddress) == 0;
    ::umask(uOldMask);
    if (!bBound) {
        LOG_WRITE("VRemotePrinting::PCMain", 2, "driver socket not created: %s", std::strerror(errno));
        ::close(fd);
        return false;
    }
    m_iDataSocket = fd;
    return true;
}

void VRemotePrinting::CloseDataSocket() {
    if (m_iDataSocket < 0)
        return;
    ::close(m_iDataSocket);
    m_iDataSocket = -1;
    ::unlink((m_sFolder + "/driver.sock").c_str());
}

int VRemotePrinting::WaitForData(int iMs) {
    pollfd uPoll {m_iDataSocket, POLLIN, 0};
    // An interrupted poll counts as a time-out, and the caller simply waits again. A real failure
    // returns -1, upon which PCMain closes the socket and makes a new one.
    const int r = ::poll(&uPoll, 1, iMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    if (uPoll.revents & (POLLERR | POLLNVAL))
        return -1;
    // Every waiting datagram is taken; one from this user is the signal.
    bool bSignal = false;
    // Reads until recvmsg fails, normally because nothing is waiting. Three datagrams queued
    // during a long job thus give one signal, not three.
    for (;;) {
        char aByte[64];
        iovec uVector {aByte, sizeof aByte};
        // Room for exactly one credentials record, aligned as cmsghdr because the CMSG macros read
        // headers straight from the buffer.
        alignas(cmsghdr) char aControl[CMSG_SPACE(sizeof(ucred))];
        msghdr uMessage {};
        uMessage.msg_iov = &uVector;
        uMessage.msg_iovlen = 1;
        uMessage.msg_control = aControl;
        uMessage.msg_controllen = sizeof aControl;
        if (::recvmsg(m_iDataSocket, &uMessage, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) < 0)
            break;
        const ucred* pCredentials = nullptr;
        for (cmsghdr* p = CMSG_FIRSTHDR(&uMessage); p; p = CMSG_NXTHDR(&uMessage, p))
            if (p->cmsg_level == SOL_SOCKET && p->cmsg_type == SCM_CREDENTIALS && p->cmsg_len == CMSG_LEN(sizeof(ucred)))
                pCredentials = reinterpret_cast<const ucred*>(CMSG_DATA(p));
        // The uid is supplied by the kernel, not read from the datagram's content. A refused
        // datagram does not cancel a signal already found in the same round.
        if (pCredentials && pCredentials->uid == ::geteuid())
            bSignal = true;
        else {
            ++m_iSignalsRefused;
            LOG_WRITE("VRemotePrinting::PCMain", 2, "driver signal from uid %d ignored", pCredentials ? int(pCredentials->uid) : -1);
        }
    }
    return bSignal ? 1 : 0;
}

int VRemotePrinting::AnswerWaitSeconds() {
    const int iDefault = FacadeSettings::m_iRemotePrintingAnswerSeconds.load();
    std::string sValue;
    if (!GUIEnvironment::ReadConfigure(ANSWER_WAIT_KEY, sValue) || sValue.empty())
        return iDefault;
    char* pEnd = nullptr;
    errno = 0;
    const long iSeconds = std::strtol(sValue.c_str(), &pEnd, 10);
    // The whole text must be a number: "45" gives 45, while "45s" fails on the leftover "s", "0"
    // and "3601" fall outside the range, and an overflow sets errno. Refused values fall back to
    // the default.
    if (errno != 0 || pEnd == sValue.c_str() || *pEnd != '\0' || iSeconds < 1 || iSeconds > MAX_ANSWER_WAIT_SECONDS) {
        LOG_WRITE("VRemotePrinting::PCMain", 2, "%s \"%s\" is no number of seconds from 1 to %d: %d s", ANSWER_WAIT_KEY,
                  sValue.c_str(), MAX_ANSWER_WAIT_SECONDS, iDefault);
        return iDefault;
    }
    return static_cast<int>(iSeconds);
}

// Serves one job from start to end on the hand-off thread. The ready file is gone meanwhile, and
// datagrams arriving now stay in the socket until the next WaitForData.
void VRemotePrinting::ServeJob() {
    SetReady(false);
    LOG_WRITE("VRemotePrinting::PCMain", 0, "new print job comes.");
    m_bPrintJobPending = true;
    m_oBridge->QueryBridges();
    PrintBridgeAnswers mAnswers;
    // A client whose bridge does not answer would hold the driver for good: the wait is bounded.
    const int64_t iLimitMs = int64_t(AnswerWaitSeconds()) * 1000;
    // Counts the pauses only, not the time spent in GetAnswers. With a limit of 30 s and
    // m_iRetryMs at 1000, the answers are looked at 31 times: once at the start and once after
    // each of 30 pauses.
    int64_t iWaitedMs = 0;
    for (;;) {
        m_oBridge->GetAnswers(mAnswers);
        if (!mAnswers.empty() || iWaitedMs >= iLimitMs || Pause(m_iRetryMs))
            break;
        iWaitedMs += m_iRetryMs;
    }
    if (mAnswers.empty()) {
        if (!Stopping())
            LOG_WRITE("VRemotePrinting::PCMain", 2, "no bridge answered within %d s: print job released",
                      int(iLimitMs / 1000));
        m_bPrintJobPending = false;
    } else {
        ++m_iJobsAnnounced;
        // The message carries a pointer to a heap copy of the answers. Nothing here keeps or frees
        // it, so the receiver has to.
        PostToFrontEnd(VRemotePrinting_PRINT_JOB_ARRIVED_PhysicalGUI, reinterpret_cast<intptr_t>(new PrintBridgeAnswers(mAnswers)));
        // The driver holds back its next job until the front end is done with this one.
        while (m_bPrintJobPending.load() && !Pause(m_iRetryMs)) {
        }
    }
    // The driver is released before the job counts as served.
    SetReady(true);
    ++m_iJobsServed;
}

void VRemotePrinting::PCMain() {
    LOG_WRITE("VRemotePrinting::PCMain", 0, "enter");
    m_sFolder = PCRemotePrintingBridge::RuntimeFolder();
    m_oBridge = std::make_unique<PCRemotePrintingBridge>();
    if (m_sFolder.empty() || !m_oBridge->Start())
        LOG_WRITE("VRemotePrinting::PCMain", 2, "no bridge: this client answers no print query");
    // The printer is looked up by client name: a client called "Abc" waits for "Abc Printer".
    const std::string sPrinter = std::string(GUIConnectionInfo().GetClientName()) + " Printer";
    // Every failed step pauses and starts again from the top, so the conditions are tested afresh
    // in order. A bridge that did not start does not end the loop; an empty folder skips it.
    while (!m_sFolder.empty() && !Stopping()) {
        if (!m_fPrinterInstalled(sPrinter)) {
            Pause(m_iRetryMs);
            continue;
        }
        if (!m_fClientStatus()) {
            ReleaseOwnership();
            Pause(m_iRetryMs);
            continue;
        }
        if (!TakeOwnership()) {
            Pause(m_iRetryMs);
            continue;
        }
        if (!OpenDataSocket()) {
            Pause(m_iRetryMs);
            continue;
        }
        LOG_WRITE("VRemotePrinting::PCMain", 0, "hEvent_App_ReadyToReceive_Driver = %d, hEvent_Driver_DataReady_App = %d",
                  m_iLockFile, m_iDataSocket);
        SetReady(true);
        m_bServing = true;
        while (!Stopping()) {
            // The stop event does not wake poll, so the slice is capped at one second to keep Stop
            // from waiting longer than that on an idle socket.
            const int r = WaitForData(std::min(m_iRetryMs, 1000));
            if (r > 0) {
                ServeJob();
            } else if (r < 0) {
                LOG_WRITE("VRemotePrinting::PCMain", 2, "error return on WaitForSingleObject().");
                // The ready lock stays held; the socket is made again.
                CloseDataSocket();
                break;
            }
        }
    }
    // Reached on every way out of the loop. It does nothing harmful when the lock was never taken,
    // since both descriptors are then -1.
    ReleaseOwnership();
    if (m_oBridge)
        m_oBridge->Stop();
    m_oBridge.reset();
    LOG_WRITE("VRemotePrinting::PCMain", 0, "leave");
}
