/*
 * Helpers for the meeting client: web requests with port fallback and log-in, an upload-bandwidth
 * probe, folder listings, zlib packing, monitor lists and localized dates. A web request goes
 * through Respond, which calls itself for an expired session or a pinned address and hands its
 * outcome back in one shared WebServerResult. The probe is a chain driven by echoes: starting it
 * sends the first packet, and an accepted echo updates the averages and sends the next, until the
 * last echo or a timeout ends the run. BuildListingText and ParseListingText are two ends of one
 * text format and must change together, as must Compress and Decompress.
 */
#include "client/web/ClientUtility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "client/MeetingOutbox.h"
#include "client/web/HLib.h"
#include "client/MeetingCommandTable.h"
#include "gui/MeetingPacket.h"
#include "platform/DisplayInfo.h"
#include "support/ClientBase.h"
#include "support/FileDeleter.h"
#include "support/FixedText.h"
#include "support/MeetingCommands.h"
#include "support/ProtectedGlobal.h"
#include "support/TraceBits.h"
#include "support/Translator.h"
#include "support/HostLookup.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

using namespace MeetingCommand;

namespace {

// This setting holds "host:port" of the last request that succeeded. Respond reads it to choose
// the first port to try, writes it on success and blanks it when no port answers.
const char* const kAccessibleOpen = "<__ACCESSIBLE_SERVER__>";
const char* const kAccessibleClose = "</__ACCESSIBLE_SERVER__>";

// Looks for the opening tag alone, so a page cut off after it still counts as an answer from the
// server. Respond uses this to tell an answer, good or bad, from no answer.
bool HasStatus(const std::string& sPage) {
    return sPage.find("<__Status__>") != std::string::npos;
}

// Gives an empty string when there is no configuration object, which callers treat like a setting
// that was never written.
std::string ReadSetting(const char* sOpen, const char* sClose) {
    std::string sValue;
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        pConfigure->ReadConfigure(sOpen, sClose, sValue);
    return sValue;
}

// Without a configuration object the value is dropped silently; callers must not rely on it being
// stored.
void WriteSetting(const char* sOpen, const char* sClose, const std::string& sValue) {
    if (MyConfigure* pConfigure = MyConfigure::GetInstance())
        pConfigure->WriteConfigure(sOpen, sClose, sValue.c_str());
}

// The path up to its query, for log lines (cut like the log's own buffer).
std::string PathForLog(const std::string& sPath) {
    // SetSessionId puts the session id into the query, so cutting the query also keeps the id out
    // of the log line.
    return HostLookup::TrimURLQuery(sPath).substr(0, 4095);
}

}  // namespace

void ClientUtility::SetLoginPath(const std::string& sPath) {
    std::lock_guard<std::mutex> uGuard(m_uLoginPathLock);
    m_sLoginPath = sPath;
}

// Returns a copy made under the lock, so a log-in can use and change its path while another thread
// sets a new one.
std::string ClientUtility::GetLoginPath() {
    std::lock_guard<std::mutex> uGuard(m_uLoginPathLock);
    return m_sLoginPath;
}

// Replaces the value of an existing sid parameter, or appends one, so repeated calls never pile up
// ids. With the id 99, "/a?sid=12&x=1" becomes "/a?sid=99&x=1", "/a?x=1" becomes "/a?x=1&sid=99"
// and "/a" becomes "/a?sid=99". The id is inserted as it is, without URL encoding.
std::string ClientUtility::SetSessionId(const std::string& sPath, const std::string& sSessionId) {
    for (const char* sMark : {"&sid=", "?sid="}) {
        const size_t iAt = sPath.find(sMark);
        if (iAt == std::string::npos)
            continue;
        const std::string sBefore = sPath.substr(0, iAt);
        // Both marks are five characters long, so iAt + 5 is the first character of the old value.
        // The search has to start there, since the mark itself may begin with '&'.
        const size_t iNext = sPath.find('&', iAt + 5);
        std::string sOut = sBefore + sMark + sSessionId;
        if (iNext != std::string::npos)
            sOut += sPath.substr(iNext);
        return sOut;
    }
    return sPath + (sPath.find('?') != std::string::npos ? "&sid=" : "?sid=") + sSessionId;
}

// For a caller that does not need the request object afterwards; it lives for this one call.
bool ClientUtility::GetWebServerPage(const std::string& sHost, int iPort, std::string& sPath, const std::string& sEmail,
                                     const std::string& sPassword, std::string& sSessionId, const std::string& sVersion,
                                     WebServerResult& uResult) {
    HLib oRequest;
    return GetWebServerResponse(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult);
}

// Starts the exchange with one log-in allowed and no pinned address; the calls Respond makes to
// itself pass other values for these two.
bool ClientUtility::GetWebServerResponse(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                                         const std::string& sEmail, const std::string& sPassword,
                                         std::string& sSessionId, const std::string& sVersion,
                                         WebServerResult& uResult) {
    return Respond(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult, true, "");
}

// Runs one request to its end. A status other than FAILED is success; an expired session leads to
// a log-in and one repeat; no status from any port leads to a repeat with a pinned address for
// some hosts, otherwise to failure. The recursion ends because the log-in and the repeat after it
// run with bMayLogIn false, and a pinned call does not pin again.
bool ClientUtility::Respond(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                            const std::string& sEmail, const std::string& sPassword, std::string& sSessionId,
                            const std::string& sVersion, WebServerResult& uResult, bool bMayLogIn,
                            const std::string& sPinnedAddress) {
    const char* kFunction = "ClientController::GetWebServerResponse";
    // sPath belongs to the caller and is changed in place, so the caller sees the path with the
    // id. The repeat after a log-in passes through here again and swaps the old id for the new
    // one.
    if (!sSessionId.empty())
        sPath = SetSessionId(sPath, sSessionId);

    // A request that has gone over TLS once (or was asked for on 443) stays on TLS: a server
    // that does not answer there is never asked again in the clear.
    bool bSecureOnly = iPort == 443;
    int iUsedPort = iPort;
    auto pPage = std::make_unique_for_overwrite<char[]>(MAX_PAGE_SIZE + 1);
    oRequest.SetPinnedAddress(sPinnedAddress);
    // Tries one port, leaves the page in uResult and tells whether it carries a status. A refused
    // port returns early and leaves the page of the previous attempt in place.
    auto Fetch = [&](int iFetchPort) -> bool {
        if (iFetchPort != 443 && bSecureOnly) {
            LOG_WRITE(kFunction, 0, "port %d not tried: the request went over HTTPS", iFetchPort);
            return false;
        }
        // Set before the request, not after it succeeds, so even a failed attempt on 443 rules out
        // the other ports from then on. With iPort 80 and no remembered port, 443 is therefore the
        // one port that is asked.
        if (iFetchPort == 443)
            bSecureOnly = true;
        // The buffer was allocated without being initialised; this makes a fetch that writes
        // nothing read as an empty page.
        pPage[0] = '\0';
        int iPortUsed = iFetchPort;
        uResult.m_bPageFetched = oRequest.GetPage(sHost.c_str(), iFetchPort, sPath.c_str(), MAX_PAGE_SIZE,
                                                  "</__Status__>", pPage.get(), iPortUsed);
        uResult.m_sPage = pPage.get();
        // GetPage receives the port by reference, so the port it reports back, not the one asked
        // for, is what gets remembered on success.
        iUsedPort = iPortUsed;
        return HasStatus(uResult.m_sPage);
    };

    // A caller that names 8889 gets that port alone. Otherwise the port that worked last for this
    // host goes first, and without one the request starts on 443.
    if (iPort == 8889) {
        Fetch(8889);
    } else {
        const std::string sAccessible = ReadSetting(kAccessibleOpen, kAccessibleClose);
        // The remembered value covers one host; for another host the comparison fails and the
        // request starts on 443.
        if (sAccessible == sHost + ":80") {
            if (!Fetch(80))
                Fetch(443);
        } else if (sAccessible == sHost + ":8889") {
            if (!Fetch(8889))
                LOG_WRITE(kFunction, 2, "Failed to access %s,  resturns invalid page\n\n%s", (sHost + ":8889").c_str(),
                          uResult.m_sPage.substr(0, 512).c_str());
        } else {
            if (!Fetch(443) && iPort != 443)
                Fetch(iPort);
        }
    }
    // Skipped once 443 has been tried, because bSecureOnly is set by then, and skipped when the
    // caller asked for 8889, which has been tried above.
    if (!HasStatus(uResult.m_sPage) && iPort != 8889 && !bSecureOnly) {
        LOG_WRITE(kFunction, 0, "give a trial of the TCP port 8889");
        Fetch(8889);
    }

    if (HasStatus(uResult.m_sPage)) {
        std::string sStatus;
        Utility::GetTagValue(uResult.m_sPage.c_str(), "<__Status__>", "</__Status__>", sStatus);
        // Any status text other than exactly FAILED counts as success, an empty one included.
        if (sStatus != "FAILED") {
            uResult.m_iErrorCode = 0;
            uResult.m_bStatusReceived = true;
            // A port other than 8889 and 80 is remembered as 443. The value "host:443" matches
            // neither of the remembered-port branches, so the next request simply starts on 443.
            // The host is cut to 1024 characters, which with the port fits the 1100-byte buffer.
            const char* sFormat = iUsedPort == 8889 ? "%s:8889" : iUsedPort == 80 ? "%s:80" : "%s:443";
            char sAccessible[1100];
            std::snprintf(sAccessible, sizeof(sAccessible), sFormat, sHost.substr(0, 1024).c_str());
            WriteSetting(kAccessibleOpen, kAccessibleClose, sAccessible);
            return true;
        }
        Utility::GetTagValue(uResult.m_sPage.c_str(), "<__Reason__>", "</__Reason__>", uResult.m_sReason);
        uResult.m_sReason = uResult.m_sReason.substr(0, 1023);
        uResult.m_bStatusReceived = false;
        // The error code changes only when the page carries one; without it the value already in
        // uResult stands. That is why the code is set back to -1 before the repeat further down.
        std::string sCode;
        if (Utility::GetTagValue(uResult.m_sPage.c_str(), "<__ErrorCode__>", "</__ErrorCode__>", sCode) &&
            !sCode.empty())
            uResult.m_iErrorCode = std::atoi(sCode.c_str());
        if (uResult.m_iErrorCode != SESSION_EXPIRED || !bMayLogIn) {
            LOG_WRITE(kFunction, 2, "invalid page returned\n\n%s\nm_sReason = %s", uResult.m_sPage.substr(0, 512).c_str(),
                      uResult.m_sReason.c_str());
            return false;
        }
        // The session has expired: one log-in, then the request once more with the new id. A
        // server that says so again gets no further log-in.
        std::string sLoginPath = GetLoginPath();
        // The log-in writes into the same uResult, so the code of the original failure is kept
        // here to be restored when the log-in yields none of its own.
        const int iFailedCode = uResult.m_iErrorCode;
        // The path passed is a local copy, so the stored log-in path does not pick up a session
        // id. With bMayLogIn false, a log-in that is itself answered with an expired session fails
        // here instead of recursing.
        if (sLoginPath.empty() ||
            !Respond(oRequest, sHost, iPort, sLoginPath, sEmail, sPassword, sSessionId, sVersion, uResult, false,
                     sPinnedAddress)) {
            LOG_WRITE(kFunction, 2, "Login page resturns invalid page\n\n%s", uResult.m_sPage.substr(0, 512).c_str());
            if (uResult.m_iErrorCode <= 0)
                uResult.m_iErrorCode = iFailedCode;
            return false;
        }
        std::string sNewId;
        Utility::GetTagValue(uResult.m_sPage.c_str(), "<__SessionId__>", "</__SessionId__>", sNewId);
        // A log-in page can report success and still lack an id. Repeating the request with the
        // old id would only expire again, so this ends as a failure with the original code.
        if (sNewId.empty()) {
            LOG_WRITE(kFunction, 2, "Login failed to return session ID\n\n%s", uResult.m_sPage.substr(0, 512).c_str());
            uResult.m_sReason = "Login failed to resturn session ID";
            uResult.m_iErrorCode = iFailedCode;
            uResult.m_bStatusReceived = false;
            return false;
        }
        // Assigned only after the new id is known to be non-empty, so a failed log-in leaves the
        // caller's id as it was.
        sSessionId = sNewId;
        // The successful log-in has left code 0 and a received status. Both must be cleared, or a
        // repeat that fails without a code of its own would still carry the log-in's 0.
        uResult.m_iErrorCode = -1;
        uResult.m_bStatusReceived = false;
        uResult.m_sReason.clear();
        return Respond(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult, false,
                       sPinnedAddress);
    }

    // The server did not answer at all.
    const bool bChinaHost = sHost.size() > 3 && (sHost.rfind("cn.", 0) == 0 ||
                                                 sHost.compare(sHost.size() - 3, 3, ".cn") == 0);
    std::string sAddress;
    // The test for an empty sPinnedAddress lets this step happen once: the nested call has an
    // address and falls through to the failure below. bMayLogIn is passed on unchanged, because no
    // log-in has been used up at this point.
    if (bChinaHost && sPinnedAddress.empty() && HostLookup::GetIPAddressOfHost(sHost, sAddress) && !sAddress.empty()) {
        WriteSetting("<__GUI_SERVER_ADDRESS__>", "</__GUI_SERVER_ADDRESS__>", sAddress);
        LOG_WRITE(kFunction, 0, "Domain failed: %s, now try IP %s", sHost.c_str(), sAddress.c_str());
        // The name stays the one the certificate is checked against; only the address is pinned.
        const bool bResult = Respond(oRequest, sHost, iPort, sPath, sEmail, sPassword, sSessionId, sVersion, uResult,
                                     bMayLogIn, sAddress);
        // The request object belongs to the caller and outlives this call, so the pin is removed
        // whether the attempt worked or not; otherwise later requests through it would keep going
        // to this address.
        oRequest.SetPinnedAddress("");
        return bResult;
    }
    LOG_WRITE(kFunction, 2, "Alert - not fatal: %s%s does not return correct data: %s", sHost.c_str(),
              PathForLog(sPath).c_str(), uResult.m_sPage.substr(0, 512).c_str());
    uResult.m_bStatusReceived = false;
    // The code 3000 is appended to the page text only; m_iErrorCode is not touched here. A caller
    // has to take it from the page's tag.
    uResult.m_sPage += "<__ErrorCode__>3000</__ErrorCode__>";
    uResult.m_sReason = "Client.ClientController::GetWebServerResponse.FailedToConnect";
    // Forgets the remembered port, so the next request does not begin with one that has just
    // failed.
    WriteSetting(kAccessibleOpen, kAccessibleClose, "");
    return false;
}

// ---- Upload-bandwidth probe ----------------------------------------------------------------

namespace {

// The clock of the whole measurement, in microseconds. A clock set in m_pProbeClock replaces the
// real one; send and echo times must come from the same clock, so switching it during a run would
// spoil the differences.
int64_t ProbeNow() {
    if (ClientUtility::m_pProbeClock)
        return ClientUtility::m_pProbeClock();
    return int64_t(Utility::GetElapsedMicroseconds());
}

// Sends one probe and records it as the last element, which is where the echo and timeout checks
// look for it. The send time is taken after Send has returned, so time spent inside Send is not
// part of the measured delay.
void SendProbe(int iSequence) {
    int iSize = ClientUtility::ProbeSize(iSequence);
    std::string sExtra = "Sequence=" + std::to_string(iSequence);
    // The content of a probe's data is not looked at by anybody; zeros will do.
    std::vector<char> vData(size_t(iSize), 0);
    MeetingOutbox::Send(PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT, 0, sExtra,
                        std::string_view(vData.data(), vData.size()));
    BandwidthPacket u;
    u.m_iSequence = iSequence;
    u.m_iSize = iSize;
    u.m_lSendTime = ProbeNow();
    u.m_bValid = true;
    ClientUtility::m_vBandwidthPackets.push_back(u);
}

}  // namespace

int ClientUtility::ProbeSize(int iSequence) {
    // Empty probes alternate with filled ones: the empty ones give the round-trip delay that is
    // later taken off the times of the filled ones. Three sizes are sent in two rounds, 223232
    // bytes in total. A number outside the range yields size 0.
    static constexpr int aSizes[PROBE_COUNT] = {0, 16384, 0, 32768, 0, 62464, 0, 16384, 0, 32768, 0, 62464};
    return iSequence >= 0 && iSequence < PROBE_COUNT ? aSizes[iSequence] : 0;
}

// Discards an earlier run completely, so an echo still under way from it is matched against the
// new list. m_iBandwidthPacketSequence is the number of the next probe to send, hence 1 once probe
// 0 is out.
void ClientUtility::StartToGetAverageUploadBandwidth() {
    m_vBandwidthPackets.clear();
    m_iBandwidthPacketSequence = 0;
    m_iAverageUploadBandwidth = 0;
    m_bAverageUploadBandwidthReady = false;
    m_bBandwidthProbeRunning = true;
    SendProbe(0);
    LOG_WRITE("ClientUtility::StartToGetAverageUploadBandwidth", 0,
              "PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT m_iBandwidthPacketSequence = %d", 0);
    m_iBandwidthPacketSequence = 1;
}

// Handles the echo of probe iSequence. One probe is under way at a time, so only the echo of the
// last recorded probe is accepted; it updates the averages over the probes so far and then either
// ends the run or sends the next one.
void ClientUtility::CalculateAverageUploadBandwidth(int iSequence) {
    const char* sFunction = "ClientUtility::CalculateAverageUploadBandwidth";
    if (m_vBandwidthPackets.empty()) {
        LOG_WRITE(sFunction, 1, "PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT : the packet %d does not exist",
                  iSequence);
        return;
    }
    BandwidthPacket& uLast = m_vBandwidthPackets.back();
    // An echo after the measurement ended (finished or timed out) changes nothing.
    if (iSequence != uLast.m_iSequence || !m_bBandwidthProbeRunning) {
        LOG_WRITE(sFunction, 1,
                  "PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT : the received packet %d is out of sequence. "
                  "Previous packet is %d",
                  iSequence, uLast.m_iSequence);
        return;
    }
    uLast.m_lEchoTime = ProbeNow();
    int64_t lElapsed = uLast.m_lEchoTime - uLast.m_lSendTime;
    // Bits per microsecond times 1000 gives kilobits per second: 16384 bytes echoed after 100000
    // microseconds are 131072 / 100000 * 1000, stored as 1310. An elapsed time of 0 is left out to
    // avoid dividing by it.
    if (lElapsed != 0)
        uLast.m_iUploadBandwdith = int(8.0 * uLast.m_iSize / double(lElapsed) * 1000.0);
    // A negative time means the clock went backwards; the probe stays in the list but is left out
    // of both sums below.
    if (lElapsed < 0)
        uLast.m_bValid = false;

    int64_t lDelaySum = 0;
    int iEmpty = 0;
    // By now the probes in the list have their echo times, since a new one is sent only after the
    // previous echo and the last one was stamped above.
    for (const BandwidthPacket& u : m_vBandwidthPackets)
        if (u.m_bValid && u.m_iSize == 0) {
            lDelaySum += u.m_lEchoTime - u.m_lSendTime;
            ++iEmpty;
        }
    if (iEmpty > 0) {
        // The average delay of the empty probes, less 2000 microseconds. Empty probes of 40000 and
        // 44000 average 42000 and give 40000.
        m_iAverageRoundTripDelay = int(lDelaySum / iEmpty) - 2000;
        int64_t lD = 0;
        int64_t lB = 0;
        for (const BandwidthPacket& u : m_vBandwidthPackets)
            if (u.m_bValid && u.m_iSize > 0) {
                // What remains after the delay is counted as transfer time. With a delay of 40000,
                // a 16384-byte probe echoed after 140000 contributes 100000 microseconds, which
                // alone gives 1310 Kbps. Dividing the sum of bytes by the sum of times lets large
                // probes weigh more than averaging the single rates would.
                lD += u.m_lEchoTime - u.m_lSendTime - m_iAverageRoundTripDelay;
                lB += u.m_iSize;
            }
        // The remaining time can be 0 or even negative when filled probes come back faster than
        // the average delay. 0 keeps the previous average, and the absolute value keeps the result
        // from going negative.
        if (lD != 0)
            m_iAverageUploadBandwidth = int(std::fabs(8.0 * double(lB) / double(lD) * 1000.0));
    }
    if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT) {
        LOG_WRITE(sFunction, 0,
                  "PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT: iSequence = %d, Timelaped = %d, m_iSize = %d, "
                  "m_iAverageRoundTripDelay = %d",
                  iSequence, int(lElapsed), uLast.m_iSize, m_iAverageRoundTripDelay);
        LOG_WRITE(sFunction, 0,
                  "PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT: iSequence = %d, uBandwidthPacket->m_iUploadBandwdith "
                  "= %d, m_iAverageUploadBandwidth = %d Kbps",
                  iSequence, uLast.m_iUploadBandwdith, m_iAverageUploadBandwidth);
    }
    // The next number has reached PROBE_COUNT, so this was the echo of the last probe. Only here
    // does the average become ready; earlier values are intermediate.
    if (m_iBandwidthPacketSequence >= PROBE_COUNT) {
        m_bAverageUploadBandwidthReady = true;
        m_bBandwidthProbeRunning = false;
        LOG_WRITE(sFunction, 0,
                  "Final: PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT: iSequence = %d, m_iAverageRoundTripDelay = %d "
                  "ms, m_iAverageUploadBandwidth = %d Kbps",
                  iSequence, m_iAverageRoundTripDelay / 1000, m_iAverageUploadBandwidth);
        return;
    }
    int iNext = m_iBandwidthPacketSequence;
    // SendProbe appends to m_vBandwidthPackets and may move its elements, so uLast must not be
    // used from here on.
    SendProbe(iNext);
    if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
        LOG_WRITE(sFunction, 0,
                  "Send PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT m_iBandwidthPacketSequence = %d, iDataSize = %d",
                  iNext, ProbeSize(iNext));
    ++m_iBandwidthPacketSequence;
}

// To be called repeatedly while a probe runs. It returns true once per timed-out run, because it
// clears the running flag, and that flag also makes CalculateAverageUploadBandwidth ignore an echo
// that arrives later. The average computed so far stays in its field but is not marked ready.
bool ClientUtility::CheckBandwidthProbeTimeout() {
    if (!m_bBandwidthProbeRunning || m_vBandwidthPackets.empty())
        return false;
    const BandwidthPacket& uLast = m_vBandwidthPackets.back();
    if (ProbeNow() - uLast.m_lSendTime < PROBE_TIMEOUT_MICROSECONDS)
        return false;
    m_bBandwidthProbeRunning = false;
    m_bAverageUploadBandwidthReady = false;
    LOG_WRITE("ClientUtility::CheckBandwidthProbeTimeout", 1,
              "PARTICIPANT_MEASURE_BANDWIDTH_SELF_PARTICIPANT: no echo of packet %d; the measurement ends without a result",
              uLast.m_iSequence);
    return true;
}

// ---- Folders -------------------------------------------------------------------------------

namespace {

// Takes HOME only when it is an absolute path, then the user database, and gives an empty string
// when neither knows a folder.
std::string HomeFolder() {
    const char* sHome = std::getenv("HOME");
    if (sHome && *sHome == '/')
        return sHome;
    if (passwd* pUser = getpwuid(getuid()); pUser && pUser->pw_dir)
        return pUser->pw_dir;
    return std::string();
}

// The XDG user-dirs entry (as "$HOME/Desktop" or an absolute path) of sKey, else the default.
std::string XdgUserFolder(const char* sKey, const char* sDefault) {
    std::string sHome = HomeFolder();
    if (sHome.empty())
        return std::string();
    std::string sConfig;
    const char* sConfigHome = std::getenv("XDG_CONFIG_HOME");
    sConfig = (sConfigHome && *sConfigHome == '/' ? std::string(sConfigHome) : sHome + "/.config") + "/user-dirs.dirs";
    if (FilePtr pFile{std::fopen(sConfig.c_str(), "r")}) {
        char aLine[1024];
        std::string sFound;
        const std::string sPrefix = std::string(sKey) + "=\"";
        while (std::fgets(aLine, sizeof aLine, pFile.get())) {
            // An entry counts only when it starts at the first column and has a closing quote;
            // other lines, comments among them, are skipped. Of several entries for the same key
            // the last usable one wins.
            std::string sLine = aLine;
            if (sLine.compare(0, sPrefix.size(), sPrefix) != 0)
                continue;
            size_t iEnd = sLine.find('"', sPrefix.size());
            if (iEnd == std::string::npos)
                continue;
            std::string sValue = sLine.substr(sPrefix.size(), iEnd - sPrefix.size());
            // Replaces the five characters of "$HOME": with the home /home/u, "$HOME/Desktop"
            // becomes /home/u/Desktop. A value that is neither of this form nor absolute is
            // ignored, leaving the default.
            if (sValue.compare(0, 5, "$HOME") == 0)
                sFound = sHome + sValue.substr(5);
            else if (!sValue.empty() && sValue[0] == '/')
                sFound = sValue;
        }
        if (!sFound.empty())
            return sFound;
    }
    return sHome + "/" + sDefault;
}

DirectoryEntry MakeEntry(int iType, const std::string& sName) {
    DirectoryEntry u;
    u.m_iType = iType;
    CopyFixedText(u.m_sName, sName.c_str());
    return u;
}

}  // namespace

std::string ClientUtility::GetDesktopFolder() { return XdgUserFolder("XDG_DESKTOP_DIR", "Desktop"); }
std::string ClientUtility::GetDocumentsFolder() { return XdgUserFolder("XDG_DOCUMENTS_DIR", "Documents"); }

// Appends to vEntries without clearing it. The COMPUTER entry has an empty name, and an empty path
// is what GetDirectoryContent answers with this same list, drives included.
void ClientUtility::GetTopLevelFolders(std::vector<DirectoryEntry>& vEntries, bool bWithDrives) {
    vEntries.push_back(MakeEntry(DirectoryEntry::DESKTOP, GetDesktopFolder()));
    vEntries.push_back(MakeEntry(DirectoryEntry::DOCUMENTS, GetDocumentsFolder()));
    vEntries.push_back(MakeEntry(DirectoryEntry::COMPUTER, ""));
    if (bWithDrives)
        vEntries.push_back(MakeEntry(DirectoryEntry::DRIVE, "/"));
}

// Appends the entries of one folder to pEntries, with bare names and no path. A folder that cannot
// be opened is logged and adds nothing, so the caller cannot tell it from an empty one.
void ClientUtility::GetDirectoryContent(const char* sDirectory, std::vector<DirectoryEntry>* pEntries) {
    if (!sDirectory || !pEntries)
        return;
    LOG_WRITE("ClientUtility::GetDirectoryContent", 0, "sDirectory = %s", sDirectory);
    if (!*sDirectory) {
        GetTopLevelFolders(*pEntries, true);
        return;
    }
    // O_DIRECTORY makes the open fail for anything but a folder, and O_CLOEXEC keeps the
    // descriptor from programs started meanwhile. Once fdopendir succeeds the descriptor belongs
    // to pDir and closedir releases it; when fdopendir fails it must be closed here.
    int iFolder = open(sDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = iFolder >= 0 ? fdopendir(iFolder) : nullptr;
    if (!pDir) {
        // Saved before close, which may overwrite errno.
        int iError = errno;
        if (iFolder >= 0)
            close(iFolder);
        LOG_WRITE("ClientUtility::GetDirectoryContent", 2, "error: %s", std::strerror(iError));
        return;
    }
    while (dirent* pItem = readdir(pDir)) {
        if (std::strcmp(pItem->d_name, ".") == 0 || std::strcmp(pItem->d_name, "..") == 0)
            continue;
        struct stat st {};
        // Looks at a symbolic link itself and not at its target, so a link to a folder is listed
        // as a file. An entry that vanished since readdir is skipped.
        if (fstatat(dirfd(pDir), pItem->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        DirectoryEntry u = MakeEntry(S_ISDIR(st.st_mode) ? DirectoryEntry::FOLDER : DirectoryEntry::FILE, pItem->d_name);
        u.m_bHidden = pItem->d_name[0] == '.';
        // Asks with the effective user's rights; any failure of the check, not just missing
        // permission, marks the entry read-only.
        u.m_bReadOnly = faccessat(dirfd(pDir), pItem->d_name, W_OK, AT_EACCESS) != 0;
        // The low 32 bits of the size, as the listing format carries them: a 5 GiB file shows as
        // 1073741824, and one of 3 GiB as -1073741824.
        u.m_iSize = int32_t(uint32_t(uint64_t(st.st_size) & 0xffffffffu));
        u.m_lTime = int64_t(st.st_mtim.tv_sec);
        pEntries->push_back(u);
    }
    closedir(pDir);
}

// Writes one line per entry with seven fields separated by \r: type, read-only, hidden, system,
// name, size, time. Folders come first, then the rest, each group in the order of the list.
// ParseListingText depends on the number and order of the fields.
std::string ClientUtility::BuildListingText(const std::vector<DirectoryEntry>& vEntries) {
    std::string sText;
    auto Append = [&sText](const DirectoryEntry& u) {
        char aLine[700];
        std::snprintf(aLine, sizeof aLine, "%d\r%s\r%s\r%s\r%.*s\r%d\r%d\n", u.m_iType, u.m_bReadOnly ? "Y" : "N",
                      u.m_bHidden ? "Y" : "N", u.m_bSystem ? "Y" : "N", int(DirectoryEntry::NAME_SIZE - 1), u.m_sName,
                      u.m_iSize, int32_t(uint32_t(uint64_t(u.m_lTime) & 0xffffffffu)));
        sText += aLine;
    };
    size_t iFolders = 0;
    for (const DirectoryEntry& u : vEntries) {
        if (u.m_iType != DirectoryEntry::FOLDER)
            continue;
        if (iFolders >= MAX_LISTED_FOLDERS)
            break;
        Append(u);
        ++iFolders;
    }
    // This limit counts positions in the whole list, folders included, and not the files written.
    // A file standing beyond it is left out even when few files come before it.
    size_t iLimit = std::min(vEntries.size(), MAX_LISTED_ENTRIES);
    for (size_t i = 0; i < iLimit; ++i)
        if (vEntries[i].m_iType != DirectoryEntry::FOLDER)
            Append(vEntries[i]);
    return sText;
}

// The date in the form of the process's current time locale and the time as 24-hour HH:MM, both in
// the local time zone. A time that cannot be converted gives a fixed text of zeros, so the result
// is never empty.
std::string ClientUtility::FormatEntryDate(int64_t lTime) {
    time_t t = time_t(lTime);
    struct tm uLocal {};
    if (!localtime_r(&t, &uLocal))
        return "00/00/0000 00:00";
    char aDate[128];
    char aTime[64];
    if (std::strftime(aDate, sizeof aDate, "%x", &uLocal) == 0 || std::strftime(aTime, sizeof aTime, "%H:%M", &uLocal) == 0)
        return "00/00/0000 00:00";
    return std::string(aDate) + " " + aTime;
}

// Reads what BuildListingText writes and appends to vEntries without clearing it. bDate also fills
// the display date, which uses the reader's locale and time zone.
void ClientUtility::ParseListingText(const std::string& sText, bool bDate, std::vector<DirectoryEntry>& vEntries) {
    std::vector<std::string> vLines;
    Utility::SplitString(sText, "\n", vLines);
    for (const std::string& sLine : vLines) {
        std::vector<std::string> v;
        Utility::SplitString(sLine, "\r", v);
        // A line without exactly seven fields is dropped whole, so no half-filled entry gets into
        // the list.
        if (v.size() != 7)
            continue;
        DirectoryEntry u;
        u.m_iType = int32_t(std::strtol(v[0].c_str(), nullptr, 10));
        u.m_bReadOnly = v[1] == "Y";
        u.m_bHidden = v[2] == "Y";
        u.m_bSystem = v[3] == "Y";
        CopyFixedText(u.m_sName, v[4].c_str());
        u.m_iSize = int32_t(std::strtol(v[5].c_str(), nullptr, 10));
        // Narrowed to 32 bits and widened again so that the sign survives: the field is written as
        // a signed 32-bit number, and 4294967295 would be read as -1.
        u.m_lTime = int64_t(int32_t(std::strtoll(v[6].c_str(), nullptr, 10)));
        if (bDate)
            CopyFixedText(u.m_sDate, FormatEntryDate(u.m_lTime).c_str());
        vEntries.push_back(u);
    }
}

// ---- Packing -------------------------------------------------------------------------------

int ClientUtility::Compress(const char* pData, int iLength, char* pOut, int iCapacity) {
    if (!pData || iLength < 0 || !pOut || iCapacity <= 0)
        return 0;
    z_stream z {};
    if (deflateInit(&z, 6) != Z_OK)
        return 0;
    constexpr int STEP = 4096;
    unsigned char aWindow[STEP];
    int iWritten = 0;
    int iOffset = 0;
    bool bFailed = false;
    while (!bFailed) {
        int iPiece = std::min(STEP, iLength - iOffset);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pData + iOffset));
        z.avail_in = uInt(iPiece);
        iOffset += iPiece;
        // The last piece must go in with Z_FINISH, or the stream never gets its end mark. 10000
        // bytes go in as 4096, 4096 and 1808, the last one finishing; an empty input finishes at
        // once.
        int iFlush = iOffset >= iLength ? Z_FINISH : Z_NO_FLUSH;
        int iResult = Z_OK;
        do {
            z.next_out = aWindow;
            z.avail_out = STEP;
            iResult = deflate(&z, iFlush);
            int iHave = STEP - int(z.avail_out);
            // Output goes through the window first and is checked against the space left before it
            // is copied, so pOut is never written beyond iCapacity.
            if (iResult == Z_STREAM_ERROR || iHave > iCapacity - iWritten) {
                bFailed = true;
                break;
            }
            std::memcpy(pOut + iWritten, aWindow, size_t(iHave));
            // A completely filled window means deflate may hold more output, so it is called again
            // before new input is supplied.
            iWritten += iHave;
        } while (z.avail_out == 0);
        if (iFlush == Z_FINISH) {
            if (!bFailed && iResult != Z_STREAM_END)
                bFailed = true;
            break;
        }
    }
    deflateEnd(&z);
    return bFailed ? 0 : iWritten;
}

// Unpacks exactly one complete zlib stream and returns the number of bytes. 0 stands for failure
// and also for a valid stream of no data, so a caller that needs the difference must know the
// expected size. After a failure pOut may be partly written.
int ClientUtility::Decompress(const char* pData, int iLength, char* pOut, int iCapacity) {
    if (!pData || iLength <= 0 || !pOut || iCapacity <= 0)
        return 0;
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return 0;
    constexpr int STEP = 4096;
    unsigned char aWindow[STEP];
    int iWritten = 0;
    int iOffset = 0;
    int iResult = Z_OK;
    bool bFailed = false;
    while (!bFailed && iResult != Z_STREAM_END && iOffset < iLength) {
        int iPiece = std::min(STEP, iLength - iOffset);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pData + iOffset));
        z.avail_in = uInt(iPiece);
        iOffset += iPiece;
        do {
            z.next_out = aWindow;
            z.avail_out = STEP;
            iResult = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR is deliberately not in this list: it only says that no progress was
            // possible, as when the previous call filled the window exactly and used up the input.
            // The next piece then continues the stream.
            if (iResult == Z_NEED_DICT || iResult == Z_DATA_ERROR || iResult == Z_MEM_ERROR || iResult == Z_STREAM_ERROR) {
                bFailed = true;
                break;
            }
            int iHave = STEP - int(z.avail_out);
            if (iHave > iCapacity - iWritten) {
                bFailed = true;
                break;
            }
            std::memcpy(pOut + iWritten, aWindow, size_t(iHave));
            iWritten += iHave;
        } while (z.avail_out == 0 && iResult != Z_STREAM_END);
        // Bytes after the end of the stream are not part of it.
        if (iResult == Z_STREAM_END && (z.avail_in != 0 || iOffset < iLength))
            bFailed = true;
    }
    inflateEnd(&z);
    // Input that runs out before the end mark leaves iResult at something other than Z_STREAM_END,
    // so a truncated stream is refused even though its bytes unpacked without an error.
    return bFailed || iResult != Z_STREAM_END ? 0 : iWritten;
}

// ---- Small conversions ---------------------------------------------------------------------

std::string ClientUtility::MakeContactUid(int iType, int iId, int iContactId, int iInstallationId) {
    return std::to_string(iType == 3 ? 0 : iId) + "." + std::to_string(iType) + "." + std::to_string(iContactId) + "." +
           std::to_string(iType == 2 ? iInstallationId : 0);
}

void ClientUtility::GetWindowFrameSize(int& iWidth, int& iHeight, int& iSecondHeight) {
    iWidth = 0;
    iHeight = 0;
    iSecondHeight = 0;
}

void ClientUtility::ReadDisplayMonitors(std::vector<MonitorInfo>& vMonitors) {
    std::vector<DisplayInfo::Monitor> vFound;
    // Returns before clearing, so a failed or empty query leaves the caller's list as it was.
    if (!DisplayInfo::GetMonitors(vFound) || vFound.empty())
        return;
    vMonitors.clear();
    for (const DisplayInfo::Monitor& m : vFound) {
        MonitorInfo u;
        u.m_bIsPrimary = m.m_bPrimary;
        u.m_iLeft = m.m_iLeft;
        u.m_iTop = m.m_iTop;
        u.m_iWidth = m.m_iWidth;
        u.m_iHeight = m.m_iHeight;
        u.m_vMonitorHandle = m.m_iHandle;
        // The number is the position in the list, with the primary monitor counted: when the
        // primary comes first, the next one is "Monitor 2".
        u.SetName(m.m_bPrimary ? "Primary Monitor" : ("Monitor " + std::to_string(vMonitors.size() + 1)).c_str());
        vMonitors.push_back(u);
    }
}

void ClientUtility::InstallMonitorList() {
    // A function that is already installed stays, so this may be called more than once.
    if (!ProtectedGlobal::m_pGetMonitorList)
        ProtectedGlobal::m_pGetMonitorList = &ClientUtility::ReadDisplayMonitors;
}

// Never returns an empty list: it asks the installed function, or the display directly when there
// is none, then falls back to the list the caller passed in, and at last to one made-up 800x480
// primary monitor. A caller that keeps its vector between calls therefore gets its last known
// monitors while a query fails.
void ClientUtility::GetMonitorList(std::vector<MonitorInfo>& vMonitors) {
    std::vector<MonitorInfo> vPrevious = vMonitors;
    vMonitors.clear();
    if (auto pGet = ProtectedGlobal::m_pGetMonitorList)
        pGet(vMonitors);
    else
        ReadDisplayMonitors(vMonitors);
    if (!vMonitors.empty())
        return;
    LOG_WRITE("ClientUtility::GetMonitorList", 1, "Monitor list is empty. Now use the cached one");
    vMonitors = vPrevious;
    if (!vMonitors.empty())
        return;
    LOG_WRITE("ClientUtility::GetMonitorList", 1, "Monitor list is empty. Now add a dumy one");
    MonitorInfo u;
    u.m_bIsPrimary = true;
    u.m_iWidth = 800;
    u.m_iHeight = 480;
    u.SetName("Monitor");
    vMonitors.push_back(u);
}

namespace {
// The POSIX locale whose month and day names a Windows locale id stands for, and how that
// language writes a long date. A locale not installed here falls back to English.
struct LongDateRow {
    int iLocaleId;
    const char* sLocale;
    const char* sFormat;
};
// Ids are unique here; LongDate searches the whole table and falls back to English for an id that
// is missing. For 0x0407, 5 March 2021 is written as "Freitag, 05. März 2021".
const LongDateRow kLongDates[] = {
    {0x0409, "en_US.UTF-8", "%A, %B %d, %Y"},  {0x0809, "en_GB.UTF-8", "%A, %d %B %Y"},
    {0x0C09, "en_AU.UTF-8", "%A, %d %B %Y"},   {0x1009, "en_CA.UTF-8", "%A, %B %d, %Y"},
    {0x0407, "de_DE.UTF-8", "%A, %d. %B %Y"},  {0x0807, "de_CH.UTF-8", "%A, %d. %B %Y"},
    {0x0C07, "de_AT.UTF-8", "%A, %d. %B %Y"},  {0x040C, "fr_FR.UTF-8", "%A %d %B %Y"},
    {0x080C, "fr_BE.UTF-8", "%A %d %B %Y"},    {0x0C0C, "fr_CA.UTF-8", "%A %d %B %Y"},
    {0x100C, "fr_CH.UTF-8", "%A, %d %B %Y"},   {0x040A, "es_ES.UTF-8", "%A, %d de %B de %Y"},
    {0x0C0A, "es_ES.UTF-8", "%A, %d de %B de %Y"}, {0x080A, "es_MX.UTF-8", "%A, %d de %B de %Y"},
    {0x0410, "it_IT.UTF-8", "%A %d %B %Y"},    {0x0810, "it_CH.UTF-8", "%A, %d %B %Y"},
    {0x0413, "nl_NL.UTF-8", "%A %d %B %Y"},    {0x0813, "nl_BE.UTF-8", "%A %d %B %Y"},
    {0x0416, "pt_BR.UTF-8", "%A, %d de %B de %Y"}, {0x0816, "pt_PT.UTF-8", "%A, %d de %B de %Y"},
    {0x041F, "tr_TR.UTF-8", "%d %B %Y %A"},    {0x0439, "hi_IN.UTF-8", "%d %B %Y"},
    {0x0411, "ja_JP.UTF-8", "%Y\u5e74%m\u6708%d\u65e5"}, {0x0804, "zh_CN.UTF-8", "%Y\u5e74%m\u6708%d\u65e5"},
    {0x0404, "zh_TW.UTF-8", "%Y\u5e74%m\u6708%d\u65e5"}, {0x0C04, "zh_HK.UTF-8", "%Y\u5e74%m\u6708%d\u65e5"},
};
// Uses the "C" locale, which does not depend on installed language packs, so it also serves when a
// table locale cannot be loaded.
const LongDateRow kEnglishLongDate = {0x0409, "C", "%A, %B %d, %Y"};

struct LocaleFree {
    void operator()(locale_t p) const { freelocale(p); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

std::string LongDate(const struct tm& t, int iLocaleId) {
    const LongDateRow* pRow = &kEnglishLongDate;
    for (const LongDateRow& r : kLongDates)
        if (r.iLocaleId == iLocaleId)
            pRow = &r;
    // Builds a separate locale object for the time category, so the locale of the process and of
    // other threads is left alone.
    LocalePtr pLocale(newlocale(LC_TIME_MASK, pRow->sLocale, static_cast<locale_t>(0)));
    if (!pLocale) {
        LOG_WRITE("ClientUtility::GetLocalDateTimeString", 1, "the locale %s is not installed: the date in English",
                  pRow->sLocale);
        pRow = &kEnglishLongDate;
        pLocale.reset(newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0)));
        if (!pLocale)
            return std::string();
    }
    char aText[256];
    const size_t n = strftime_l(aText, sizeof(aText), pRow->sFormat, &t, pLocale.get());
    // strftime_l returns 0 and leaves the buffer undefined when the text does not fit; building
    // the string from n gives an empty one then.
    return std::string(aText, n);
}

// "%m/%d/%Y ..." (a four-digit last date field) turned into the stored "%Y/%m/%d ...".
std::string StoredOrder(const std::string& sDateTime) {
    const size_t iBlank = sDateTime.find(' ');
    const std::string sDate = sDateTime.substr(0, iBlank);
    const size_t iFirst = sDate.find('/'), iLast = sDate.rfind('/');
    if (iFirst == std::string::npos || iFirst == iLast || sDate.size() - iLast - 1 != 4)
        return sDateTime;
    return sDate.substr(iLast + 1) + "/" + sDate.substr(0, iLast) +
           (iBlank == std::string::npos ? std::string() : sDateTime.substr(iBlank));
}
}  // namespace

std::string ClientUtility::GetLocalDateTimeString(const std::string& sDateTime) {
    return GetLocalDateTimeString(sDateTime, g_oTranslator);
}

// Turns a date and time into a long date plus a time of day: with English settings and the marker
// PM, "3/5/2021 14:30" gives "Friday, March 05, 2021, 2:30 PM". Input that cannot be read or names
// no real day comes back unchanged. Without a translator the request keeps its default values.
std::string ClientUtility::GetLocalDateTimeString(const std::string& sDateTime, const Translator* pTranslator) {
    if (sDateTime.empty())
        return sDateTime;
    DateTimeFormatRequest uRequest;
    uRequest.m_sInput = StoredOrder(sDateTime);
    if (pTranslator) {
        uRequest.m_iLocaleId = pTranslator->m_lLocaleId;
        uRequest.m_sAM = pTranslator->m_sAMText;
        uRequest.m_sPM = pTranslator->m_sPMText;
        uRequest.m_bDesignatorFirst = pTranslator->m_bAmPmBeforeTime;
    }
    if (!Utility::ConvertDateTimeFormat(uRequest) || uRequest.m_hMonth < 1 || uRequest.m_hMonth > 12 ||
        uRequest.m_hDay < 1 || uRequest.m_hDay > 31 || uRequest.m_hHour24 > 23 || uRequest.m_hMinute24 > 59) {
        LOG_WRITE("ClientUtility::GetLocalDateTimeString", 2, "not a date and time: %s", sDateTime.c_str());
        return sDateTime;
    }
    struct tm t {};
    t.tm_year = uRequest.m_hYear - 1900;
    t.tm_mon = uRequest.m_hMonth - 1;
    t.tm_mday = uRequest.m_hDay;
    t.tm_hour = 12;  // noon: the week day of the date, whatever the daylight-saving rules
    // timegm rolls an impossible day into the next month, so 31 April turns into 1 May and the
    // comparison below notices the changed day. gmtime_r then fills in the weekday that the long
    // date format prints.
    const time_t iTime = timegm(&t);
    gmtime_r(&iTime, &t);
    if (t.tm_mday != uRequest.m_hDay) {  // 31 April and the like
        LOG_WRITE("ClientUtility::GetLocalDateTimeString", 2, "no such day: %s", sDateTime.c_str());
        return sDateTime;
    }
    char aTime[64];
    if (uRequest.m_b24Hour) {
        std::snprintf(aTime, sizeof(aTime), "%02d:%02d", uRequest.m_hHour24, uRequest.m_hMinute24);
    } else {
        // Twelve-hour clock: 0 and 12 both show as 12, and 13 shows as 1.
        const int iHour = uRequest.m_hHour24 % 12 == 0 ? 12 : uRequest.m_hHour24 % 12;
        if (uRequest.m_bDesignatorFirst)
            std::snprintf(aTime, sizeof(aTime), "%s %d:%02d", uRequest.m_sMarker.c_str(), iHour, uRequest.m_hMinute24);
        else
            std::snprintf(aTime, sizeof(aTime), "%d:%02d %s", iHour, uRequest.m_hMinute24, uRequest.m_sMarker.c_str());
    }
    return LongDate(t, uRequest.m_iLocaleId) + ", " + aTime;
}
