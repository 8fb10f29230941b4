#pragma once

#include <string>
#include <vector>

// Describes the machine the client runs on (host name and address, operating system, client
// version) and sends error reports to the product's error-report server. Callers create it
// on the stack; it has no thread, no lock and no global instance.
//
// Reports leave the machine only when a report server is configured (SetReportServer: the
// configuration's, or the account server a join names) and the user has not switched them
// off (SetReportsAllowed); otherwise ReportError only logs. Reports carry the log (which never
// holds a password, key or access code) and never a secret of their own.
class ErrorHandler {
public:
    static constexpr const char* REPORT_PAGE = "/aspx/web_conference/common/QXErrorServer.aspx";

    // Clears the texts, takes the program folder and the first line of "version.txt" there.
    ErrorHandler();

    // Host name (as the name service gives it back) and its first IPv4 address, with a
    // bounded lookup. False when either cannot be had (fields unchanged). The name of many a
    // machine resolves to a loopback address (127.0.1.1 from /etc/hosts), which says nothing
    // of the machine: the address is then one of its own (PickComputerIP).
    bool GetHostNameAndIP();
    // The address a report names: sResolved when it is not a loopback address, else the
    // first of vOwn (the machine's non-loopback IPv4 addresses), else sResolved.
    static std::string PickComputerIP(const std::string& sResolved, const std::vector<std::string>& vOwn);
    // The machine's IPv4 addresses on interfaces that are up, in the system's order,
    // loopback ones left out.
    static std::vector<std::string> OwnIPv4Addresses();
    // No Internet Explorer here: there is nothing to read, the fields stay as they are
    // (empty after construction). Always true.
    bool GetIEVersion();
    // The operating system's description ("Debian GNU/Linux 12 (bookworm) (Linux 6.1.0
    // x86_64)") and its short name (the kernel's major.minor version). Always true here.
    bool GetWindowsVersion();
    // Logs the message under sFunction and sends one report. Never throws.
    void ReportError(const char* sFunction, const char* sMessage);

    // The report text before URL encoding (see ReportError).
    std::string BuildReport(const std::string& sLog, int iLastError,
                            const std::string& sErrorText) const;

    // The report server: host name, fallback IPv4 address and port. An empty host and
    // fallback turn sending off (the default).
    static void SetReportServer(const std::string& sHost, const std::string& sFallbackAddress,
                                int iPort = 80);
    // False when no server is configured or reports are switched off.
    static bool IsReportServerConfigured();
    // The user's switch ("<__SEND_ERROR_REPORTS__>N" in "Cache.xml" turns it off): while off,
    // nothing is posted, whatever server the configuration or a later join names. On by
    // default.
    static void SetReportsAllowed(bool bAllowed);
    // The user's switch as set (a log line says why a report stayed on the machine).
    static bool AreReportsAllowed();
    // Moves the configured server's report page to another port (tests listen on loopback).
    static void SetReportPortForTesting(int iPort);
    // Posts "error=" + URL-encoded text as a form to the report page. The answer is not
    // read. False when no server is configured, reports are off, or it cannot be reached.
    static bool PostReport(const std::string& sReportText);

    std::string m_sComputerName;
    std::string m_sWindowsVersion;
    std::string m_sWindowsShortName;
    std::string m_sIEBuild;
    std::string m_sIEVersion;
    std::string m_sIEMinorVersion;
    std::string m_sComputerIP;
    std::string m_sProgramFolder;
    std::string m_sClientVersion;
};
