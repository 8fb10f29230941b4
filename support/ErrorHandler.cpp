/*
 * Gathers facts about the machine and the client and posts them with the log as a web form over a
 * plain socket. ReportError drives the path: it logs the message, stops there unless sending is
 * possible, refreshes the machine's fields, has BuildReport turn them into text and hands that to
 * PostReport. The facts belong to each object, while the server's host, fallback and port and the
 * user's switch are shared by the whole process under one lock. SetReportServer therefore has to
 * run before a report can leave, and errors met on the way end in a lost report.
 */
#include "support/ErrorHandler.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/SystemFacts.h"
#include "support/FileDeleter.h"
#include "support/HostLookup.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {

// Guards the report server below (host, fallback, port) and the user's switch.
std::mutex g_uServerLock;
std::string g_sReportHost;
std::string g_sReportFallback;
int g_iReportPort = 80;
bool g_bReportsAllowed = true;

// Connect, send and receive are bounded: a report must never hold its caller for long.
constexpr int kReportTimeoutMs = 10000;

}  // namespace

ErrorHandler::ErrorHandler() {
    Utility::GetExecutableDirectory(m_sProgramFolder);
    if (FilePtr pFile{std::fopen((m_sProgramFolder + "/version.txt").c_str(), "r")}) {
        char sLine[512] = {};
        if (std::fgets(sLine, sizeof(sLine), pFile.get()))
            m_sClientVersion = sLine;
    }
}

bool ErrorHandler::GetHostNameAndIP() {
    const std::string sHost = SystemFacts::GetHostName();
    if (sHost.empty())
        return false;
    std::string sAddress, sCanonical;
    if (!HostLookup::Resolve(sHost, sAddress, sCanonical))
        return false;
    // Both fields are set only after the lookup succeeded, so a failure leaves the earlier name
    // and address together.
    m_sComputerName = sCanonical;
    m_sComputerIP = PickComputerIP(sAddress, OwnIPv4Addresses());
    return true;
}

namespace {
bool IsLoopbackAddress(const std::string& sAddress) {
    in_addr uAddress {};
    return inet_pton(AF_INET, sAddress.c_str(), &uAddress) == 1 && (ntohl(uAddress.s_addr) >> 24) == 127;
}
}  // namespace

std::string ErrorHandler::PickComputerIP(const std::string& sResolved, const std::vector<std::string>& vOwn) {
    if (!IsLoopbackAddress(sResolved))
        return sResolved;
    for (const std::string& s : vOwn)
        if (!s.empty() && !IsLoopbackAddress(s))
            return s;
    // With no other address to offer, the loopback one is still reported rather than an empty
    // field.
    return sResolved;
}

std::vector<std::string> ErrorHandler::OwnIPv4Addresses() {
    std::vector<std::string> v;
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return v;
    for (const ifaddrs* p = pList; p; p = p->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || !(p->ifa_flags & IFF_UP) ||
            (p->ifa_flags & IFF_LOOPBACK))
            continue;
        char sText[INET_ADDRSTRLEN] = {};
        const auto* pAddress = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
        if (inet_ntop(AF_INET, &pAddress->sin_addr, sText, sizeof(sText)) && !IsLoopbackAddress(sText))
            v.emplace_back(sText);
    }
    freeifaddrs(pList);
    return v;
}

bool ErrorHandler::GetIEVersion() {
    return true;
}

bool ErrorHandler::GetWindowsVersion() {
    m_sWindowsVersion = SystemFacts::GetOSDescription() + " (" + SystemFacts::GetKernelDescription() + ")";
    std::string sVersion, sProduct;
    Utility::GetOSVersion(sVersion, sProduct);
    m_sWindowsShortName = sVersion;
    return true;
}

std::string ErrorHandler::BuildReport(const std::string& sLog, int iLastError,
                                      const std::string& sErrorText) const {
    std::string s = "Glimmerdock<___LOGFILE___>\n\nLOG: \n";
    s += sLog;
    s += "\n\nVersion: " + m_sClientVersion;
    s += "\nComputer Name: " + m_sComputerName;
    s += "\nComputer IP: " + m_sComputerIP;
    s += "\nOS: " + m_sWindowsVersion;
    s += "\nIE: " + m_sIEVersion;
    s += "\nIE Minor: " + m_sIEMinorVersion;
    s += "\nIE Build: " + m_sIEBuild;
    s += "\nGetLastError() returns: " + std::to_string(iLastError);
    s += "\nGlobal message: ";
    s += "\nError: " + sErrorText;
    s += "\n</___LOGFILE___>\n";
    return s;
}

void ErrorHandler::ReportError(const char* sFunction, const char* sMessage) {
    try {
        // Taken first, because logging, reading the log and the lookups below can all overwrite
        // errno.
        const int iLastError = errno;
        if (MyLog* pLog = g_oMyLog)
            pLog->Write(sFunction ? sFunction : "", 0, "ErrorHandler.cpp", __LINE__, "%s",
                        sMessage ? sMessage : "");
        // Checked before the log is read and the host name looked up, so that work is spared when
        // nothing can be sent. PostReport checks again, as the settings may change in between.
        if (!IsReportServerConfigured())
            return;
        bool bRead = false;
        std::string sLog;
        if (MyLog* pLog = g_oMyLog)
            sLog = pLog->Read(&bRead);
        if (!bRead || sLog.empty())
            sLog = "Unable to open the log file";
        // These fill the fields BuildReport reads. Their results are ignored: a failed lookup
        // costs the report its name and address, not its sending.
        GetIEVersion();
        GetWindowsVersion();
        GetHostNameAndIP();
        PostReport(BuildReport(sLog, iLastError, Utility::GetErrorText(iLastError)));
    } catch (...) {
        // A report that fails is lost; the caller goes on.
    }
}

void ErrorHandler::SetReportServer(const std::string& sHost, const std::string& sFallbackAddress,
                                   int iPort) {
    std::lock_guard<std::mutex> lock(g_uServerLock);
    g_sReportHost = sHost;
    g_sReportFallback = sFallbackAddress;
    // PostReport narrows the port to 16 bits, where 65536 would turn into 0. Anything outside 1 to
    // 65535 becomes 80 here.
    g_iReportPort = iPort > 0 && iPort < 65536 ? iPort : 80;
}

void ErrorHandler::SetReportPortForTesting(int iPort) {
    std::lock_guard<std::mutex> lock(g_uServerLock);
    g_iReportPort = iPort > 0 && iPort < 65536 ? iPort : 80;
}

void ErrorHandler::SetReportsAllowed(bool bAllowed) {
    std::lock_guard<std::mutex> lock(g_uServerLock);
    g_bReportsAllowed = bAllowed;
}

bool ErrorHandler::AreReportsAllowed() {
    std::lock_guard<std::mutex> lock(g_uServerLock);
    return g_bReportsAllowed;
}

bool ErrorHandler::IsReportServerConfigured() {
    std::lock_guard<std::mutex> lock(g_uServerLock);
    return g_bReportsAllowed && (!g_sReportHost.empty() || !g_sReportFallback.empty());
}

bool ErrorHandler::PostReport(const std::string& sReportText) {
    std::string sHost, sFallback;
    int iPort;
    {
        // The settings are copied so that the lock is free during the lookup and the network
        // calls, which can take seconds.
        std::lock_guard<std::mutex> lock(g_uServerLock);
        if (!g_bReportsAllowed)
            return false;
        sHost = g_sReportHost;
        sFallback = g_sReportFallback;
        iPort = g_iReportPort;
    }
    if (sHost.empty() && sFallback.empty())
        return false;
    std::string sAddress;
    // The fallback serves both when no host is set and when its lookup fails. It must be a dotted
    // IPv4 address, since inet_pton below resolves no names; an empty one ends the attempt there.
    if (sHost.empty() || !HostLookup::GetIPAddressOfHost(sHost, sAddress))
        sAddress = sFallback;
    sockaddr_in uPeer {};
    uPeer.sin_family = AF_INET;
    uPeer.sin_port = htons(static_cast<uint16_t>(iPort));
    if (inet_pton(AF_INET, sAddress.c_str(), &uPeer.sin_addr) != 1)
        return false;
    int iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0)
        return false;
    // The limit of 10 seconds holds for each blocking call, not for the whole exchange. On Linux
    // the send timeout also bounds connect, so both are set before it.
    timeval uTimeout {kReportTimeoutMs / 1000, 0};
    setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &uTimeout, sizeof(uTimeout));
    setsockopt(iSocket, SOL_SOCKET, SO_SNDTIMEO, &uTimeout, sizeof(uTimeout));
    if (connect(iSocket, reinterpret_cast<sockaddr*>(&uPeer), sizeof(uPeer)) != 0) {
        HostLookup::CloseSocket(iSocket);
        return false;
    }
    const std::string sBody = "error=" + Utility::URLEncode(sReportText);
    const std::string sRequest = std::string("POST ") + REPORT_PAGE + " HTTP/1.0\r\nHost: " +
                                 (sHost.empty() ? sAddress : sHost) +
                                 "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: " + std::to_string(sBody.size()) +
                                 "\r\n\r\n" + sBody;
    // True tells only that the request was sent; the server's verdict on it stays unknown.
    const bool bOk = HostLookup::SendAll(iSocket, sRequest);
    HostLookup::CloseSocket(iSocket);
    return bOk;
}
