#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gui/DirectoryEntry.h"
#include "support/MonitorInfo.h"

class HLib;
class Translator;

// What an account-server page request reports. The caller sets m_iErrorCode to -1 first.
struct WebServerResult {
    int m_iErrorCode = -1;
    bool m_bStatusReceived = false;
    bool m_bPageFetched = false;
    std::string m_sReason;
    std::string m_sPage;
};

// One probe of the upload-bandwidth measurement; times are microseconds of the probe clock.
struct BandwidthPacket {
    int m_iSequence = 0;
    int m_iSize = 0;
    int64_t m_lSendTime = 0;
    int64_t m_lEchoTime = 0;
    int m_iUploadBandwdith = 0;
    bool m_bValid = false;
};

// The client's stand-alone operations shared by the meeting client, the facade and the GUI
// layer: the account server's web-API pages, the upload-bandwidth probe, folder listings and
// their packing, the monitor list and a few small conversions.
class ClientUtility {
public:
    // ---- Upload-bandwidth probe (controller thread only) --------------------------------
    static constexpr int PROBE_COUNT = 12;
    // A probe whose echo has not come back by then ends the measurement without a result.
    static constexpr int64_t PROBE_TIMEOUT_MICROSECONDS = 10'000'000;
    static int ProbeSize(int iSequence);
    static void StartToGetAverageUploadBandwidth();
    static void CalculateAverageUploadBandwidth(int iSequence);
    // Called on the controller's ticks: ends a measurement whose last probe was not echoed in
    // time. True when it ended one.
    static bool CheckBandwidthProbeTimeout();
    // The probe's clock (microseconds); tests install their own.
    static inline std::function<int64_t()> m_pProbeClock;
    static inline std::vector<BandwidthPacket> m_vBandwidthPackets;
    static inline int m_iBandwidthPacketSequence = 0;
    static inline int m_iAverageRoundTripDelay = 0;
    static inline int m_iAverageUploadBandwidth = 0;
    static inline bool m_bAverageUploadBandwidthReady = false;
    static inline bool m_bBandwidthProbeRunning = false;

    // ---- Folders -----------------------------------------------------------------------
    // Lists a folder: hidden = name starts with "."; read-only = not writable by this user.
    // An empty path lists the top level: Desktop (5), Documents (6), the computer (4) and the
    // root folder as the one drive (2).
    static void GetDirectoryContent(const char* sDirectory, std::vector<DirectoryEntry>* pEntries);
    // The same without the drive entry: what a remote participant may see of the top level.
    static void GetTopLevelFolders(std::vector<DirectoryEntry>& vEntries, bool bWithDrives);
    // The user's Desktop and Documents folders (XDG user dirs, else under $HOME).
    static std::string GetDesktopFolder();
    static std::string GetDocumentsFolder();
    // The listing text: at most 10,239 folders first, then the other entries among the first
    // 10,240.
    static constexpr size_t MAX_LISTED_FOLDERS = 10239;
    static constexpr size_t MAX_LISTED_ENTRIES = 10240;
    static std::string BuildListingText(const std::vector<DirectoryEntry>& vEntries);
    // Seven-field lines become entries; others are skipped. With bDate the date text is filled.
    static void ParseListingText(const std::string& sText, bool bDate, std::vector<DirectoryEntry>& vEntries);
    static std::string FormatEntryDate(int64_t lTime);

    // ---- Packing -----------------------------------------------------------------------
    // zlib level 6 through 4,096-byte steps; the bytes written, 0 on failure or when the output
    // would pass iCapacity. Decompress also fails when the input holds more than one stream.
    static int Compress(const char* pData, int iLength, char* pOut, int iCapacity);
    static int Decompress(const char* pData, int iLength, char* pOut, int iCapacity);

    // ---- Small conversions -------------------------------------------------------------
    static std::string MakeContactUid(int iType, int iId, int iContactId, int iInstallationId);
    // A stored date-time text ("%Y/%m/%d %H:%M[:%S]", or the invitation's "%m/%d/%Y ...") for
    // display: the long date in the user-interface locale, ", " and the time without seconds in
    // the form the user's locale writes it, with the translator's AM/PM words. An empty text or
    // one that cannot be read comes back unchanged. The one-argument form asks g_oTranslator.
    static std::string GetLocalDateTimeString(const std::string& sDateTime);
    static std::string GetLocalDateTimeString(const std::string& sDateTime, const Translator* pTranslator);
    // No window frame here: all three are 0.
    static void GetWindowFrameSize(int& iWidth, int& iHeight, int& iSecondHeight);
    // The monitors of ProtectedGlobal::m_pGetMonitorList when one is installed, else of the
    // display (RandR); none: the list as it came in, else one 800 x 480 dummy.
    static void GetMonitorList(std::vector<MonitorInfo>& vMonitors);
    // The display's monitors (RandR), primary first; the list is left as it came in when the
    // display reports none. The form ProtectedGlobal::m_pGetMonitorList takes, installed by
    // InstallMonitorList.
    static void ReadDisplayMonitors(std::vector<MonitorInfo>& vMonitors);
    // Installs ReadDisplayMonitors as ProtectedGlobal::m_pGetMonitorList unless another
    // source is installed already.
    static void InstallMonitorList();

    static constexpr int MAX_PAGE_SIZE = 131072;
    static constexpr int SESSION_EXPIRED = 1000;
    static constexpr int SERVER_UNREACHABLE = 3000;

    // Adds the session id, finds the port the server answers on (443, 80, 8889), remembers it,
    // tells success by the reply's "<__Status__>", logs in again once when the session has
    // expired. Once a request has gone over HTTPS it never falls back to plain HTTP; plain HTTP
    // carries no password, and a session id only when "<__ALLOW_SID_OVER_HTTP__>" is "Y".
    static bool GetWebServerPage(const std::string& sHost, int iPort, std::string& sPath, const std::string& sEmail,
                                 const std::string& sPassword, std::string& sSessionId, const std::string& sVersion,
                                 WebServerResult& uResult);
    static bool GetWebServerResponse(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                                     const std::string& sEmail, const std::string& sPassword, std::string& sSessionId,
                                     const std::string& sVersion, WebServerResult& uResult);

    // The query key "sid" set to the id: replaced where the path has one (after '?' or '&',
    // other parameters kept), else appended.
    static std::string SetSessionId(const std::string& sPath, const std::string& sSessionId);

    // The client-wide log-in path: the last "/as/wapi/login?" path the log-in built.
    static void SetLoginPath(const std::string& sPath);
    static std::string GetLoginPath();

private:
    static bool Respond(HLib& oRequest, const std::string& sHost, int iPort, std::string& sPath,
                        const std::string& sEmail, const std::string& sPassword, std::string& sSessionId,
                        const std::string& sVersion, WebServerResult& uResult, bool bMayLogIn,
                        const std::string& sPinnedAddress);
    // Guards m_sLoginPath.
    static inline std::mutex m_uLoginPathLock;
    static inline std::string m_sLoginPath;
};
