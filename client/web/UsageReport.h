#pragma once

#include <atomic>
#include <string>

// The usage report a participant sends when a meeting it joined ends, if the join reply asked
// for one: "/performance.aspx?" on port 80 of the report host (a setting), without any
// credential. The helper thread calls Send when command 170 arrives.
class UsageReport {
public:
    struct Facts {
        bool m_bHost = false;
        int m_iUserAgent = 0;
        int m_iClientType = 0;
        int m_iMeetingType = 0;
        std::string m_sClientName;
        std::string m_sOSVersion;
        bool m_bInstalledByJava = false;
        long long m_lNow = 0;
    };

    // The query: os, osv, fv, r, ua, ct, mt, j, od, random in this order.
    static std::string BuildQuery(const Facts& uFacts);
    // The facts of this client now (client-wide settings, identity, system version).
    static Facts CurrentFacts(bool bHost, int iUserAgent);
    // Sends the report for this client; nothing for the system account or without a report
    // host ("<__USAGE_REPORT_SERVER__>", fallback address "<__USAGE_REPORT_SERVER_IP__>").
    // The outcome is only logged.
    static bool Send(bool bHost, int iUserAgent);
    // Command 170 on the helper thread: the report when the join reply asked for one
    // ("<__CallbackAtEndMeeting__>" other than "N", kept in m_bCallbackAtEndMeeting by the join),
    // else only the log line.
    static void OnExitCallVerifier(bool bHost, int iUserAgent);
    static inline std::atomic<bool> m_bCallbackAtEndMeeting{false};
};
