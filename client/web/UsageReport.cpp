/*
 * Reports one client's facts to a configured host as the query of a single page request.
 * OnExitCallVerifier checks the flag left by the join and then calls Send, which settles on a
 * host, collects the facts, builds the query and fetches the page. The flag therefore has to be
 * set before the exit command is handled; calling Send directly bypasses it.
 */
#include "client/web/UsageReport.h"

#include <ctime>
#include <filesystem>
#include <memory>

#include "client/web/HLib.h"
#include "support/ClientBase.h"
#include "support/ClientIdentity.h"
#include "support/HostLookup.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"
#include "support/Utility.h"

std::string UsageReport::BuildQuery(const Facts& u) {
    // Only the text values are URL-encoded; the rest are numbers or fixed letters. fv is sent
    // empty, and random is the time in seconds, so two reports within the same second carry the
    // same value.
    return "/performance.aspx?os=" + Utility::URLEncode("Linux") + "&osv=" + Utility::URLEncode(u.m_sOSVersion) +
           "&fv=&r=" + (u.m_bHost ? "h" : "a") + "&ua=" + std::to_string(u.m_iUserAgent) +
           "&ct=" + std::to_string(u.m_iClientType) + "&mt=" + std::to_string(u.m_iMeetingType) +
           "&j=" + (u.m_bInstalledByJava ? "y" : "n") + "&od=" + Utility::URLEncode(u.m_sClientName) +
           "&random=" + std::to_string(u.m_lNow);
}

UsageReport::Facts UsageReport::CurrentFacts(bool bHost, int iUserAgent) {
    Facts u;
    u.m_bHost = bHost;
    u.m_iUserAgent = iUserAgent;
    u.m_iClientType = ClientBase::m_iClientType.load();
    u.m_iMeetingType = ClientBase::m_iMeetingType.load();
    u.m_sClientName = g_uIdentity.m_sClientName;
    std::string sProduct;
    Utility::GetOSVersion(u.m_sOSVersion, sProduct);
    std::string sTemp;
    Utility::GetTempDirectory(sTemp);
    std::error_code ec;
    // The error_code overload makes a failed file check count as "not installed by Java" instead
    // of throwing. The path is joined without a separator, so sTemp has to end in one.
    u.m_bInstalledByJava = !sTemp.empty() && std::filesystem::exists(sTemp + "Glimmerdock/InstalledByJava.txt", ec);
    u.m_lNow = static_cast<long long>(std::time(nullptr));
    return u;
}

bool UsageReport::Send(bool bHost, int iUserAgent) {
    const char* kFunction = "HelperThread::Run";
    if (Utility::IsSystemUser())
        return false;
    std::string sHost, sFallback;
    if (MyConfigure* pConfigure = MyConfigure::GetInstance()) {
        pConfigure->ReadConfigure("<__USAGE_REPORT_SERVER__>", "</__USAGE_REPORT_SERVER__>", sHost);
        pConfigure->ReadConfigure("<__USAGE_REPORT_SERVER_IP__>", "</__USAGE_REPORT_SERVER_IP__>", sFallback);
    }
    if (sHost.empty()) {
        LOG_WRITE(kFunction, 0, "no usage report host configured");
        return false;
    }
    std::string sAddress;
    // The lookup only tests whether the name resolves: sAddress is not used afterwards, and
    // GetPage gets the name itself. The fallback replaces the name only when the lookup fails.
    if (!HostLookup::GetIPAddressOfHost(sHost, sAddress)) {
        if (sFallback.empty())
            return false;
        sHost = sFallback;
    }
    const std::string sQuery = BuildQuery(CurrentFacts(bHost, iUserAgent));
    HLib oRequest;
    auto pReply = std::make_unique_for_overwrite<char[]>(4096);
    int iPortUsed = 80;
    return oRequest.GetPage(sHost.c_str(), 80, sQuery.c_str(), 4096, "", pReply.get(), iPortUsed);
}

void UsageReport::OnExitCallVerifier(bool bHost, int iUserAgent) {
    if (!m_bCallbackAtEndMeeting.load()) {
        LOG_WRITE("HelperThread::Run", 0, "PARTICIPANT_EXIT_CALL_VERIFIER: break");
        return;
    }
    Send(bHost, iUserAgent);
}
