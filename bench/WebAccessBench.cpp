// Figures for web access: HTTPS pages from the fake account API on loopback through the
// remembered (direct) way, once with one request object reused and once the way the
// account-server requests go (a new request object per page, sharing the process's connection
// pool). The first page (discovery, hand-shake) is reported apart. Run by hand from a Release
// build; the aim is a 99th percentile under 5 ms after the first page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/web/ClientUtility.h"
#include "client/web/HLib.h"
#include "common/FakeWebServer.h"
#include "common/TestCertificateAuthority.h"
#include "platform/PlatformPaths.h"
#include "SocketManager/SocketSettings.h"
#include "support/HostLookup.h"

namespace {
using Clock = std::chrono::steady_clock;

// Pass the earlier time first. The double-based duration keeps fractions, so 1500 microseconds
// come out as 1.5.
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The samples are taken by value, so sorting leaves the caller's list in measured order. The list
// must not be empty: the index clamp and v.back() both rely on at least one sample.
void Report(const char* sName, double fFirst, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // The index is the fraction times the count, cut to a whole number. With 2000 samples, p50
    // reads index 1000 and p99 index 1980, leaving 19 slower samples above it. The clamp keeps a
    // fraction of 1.0 on the last element.
    auto At = [&](double p) { return v[std::min(v.size() - 1, size_t(p * double(v.size())))]; };
    std::printf("%-44s first %7.2f ms | next %zu: p50 %.3f  p99 %.3f  max %.3f ms\n", sName, fFirst, v.size(), At(0.5),
                At(0.99), v.back());
}

}  // namespace

int main() {
    // The process id in the name keeps two runs at the same time out of each other's files.
    const std::string sFolder = PlatformPaths::GetTempFolder() + "webbench-" + std::to_string(getpid());
    std::filesystem::create_directories(sFolder);
    TestCertificateAuthority uCA(sFolder, "bench");
    TestCertificateAuthority::Leaf uLeaf;
    if (!uCA.Create() || !uCA.IssueLeaf("api", {"localhost"}, {}, -1, 30, uLeaf)) {
        std::fprintf(stderr, "test certificates could not be made\n");
        return 1;
    }
    SocketSettings uSettings;
    uSettings.m_sTLSCAFile = uCA.RootFile();
    SocketSettings::Set(uSettings);
    const std::string sPage = "<__Status__>SUCCEED</__Status__><__Data__>" + std::string(2000, 'd') + "</__Data__>";
    FakeWebServer uAPI;
    // The handler holds sPage by reference, so the page text has to be declared before the server
    // and outlive it.
    if (!uAPI.Start([&](const FakeWebServer::Request&) { return FakeWebServer::Page(sPage); }, uLeaf.sCertificateFile,
                    uLeaf.sKeyFile)) {
        std::fprintf(stderr, "the fake API did not start\n");
        return 1;
    }
    // Both loops ask for port 443; the map leads them to the port the fake API listens on, which
    // is known only once it has started.
    HostLookup::SetPortMapForTesting(443, uAPI.Port());
    constexpr int kPages = 2000;

    {
        HLib oRequest;
        std::vector<char> vPage(ClientUtility::MAX_PAGE_SIZE);
        std::vector<double> vTimes;
        double fFirst = 0;
        // The bound is inclusive: 2001 pages are fetched, the first goes to fFirst and the other
        // 2000 to vTimes.
        for (int i = 0; i <= kPages; ++i) {
            int iPortUsed = 0;
            const auto t0 = Clock::now();
            const bool bOk = oRequest.GetPage("localhost", 443, "/as/wapi/get_contact_list?a=1", int(vPage.size()),
                                              "</__Status__>", vPage.data(), iPortUsed);
            const auto t1 = Clock::now();
            if (!bOk) {
                std::fprintf(stderr, "page %d failed\n", i);
                return 1;
            }
            if (i == 0)
                fFirst = Ms(t0, t1);
            else
                vTimes.push_back(Ms(t0, t1));
        }
        Report("HTTPS page, one request object", fFirst, vTimes);
    }
    {
        std::vector<double> vTimes;
        double fFirst = 0;
        for (int i = 0; i <= kPages; ++i) {
            // The strings are built anew on each pass, before the clock starts, so their cost
            // stays out of the figure and no change made by the call carries over.
            std::string sPath = "/as/wapi/get_contact_list?a=1";
            std::string sSessionId = "S";
            WebServerResult uResult;
            const auto t0 = Clock::now();
            const bool bOk = ClientUtility::GetWebServerPage("localhost", 443, sPath, "", "", sSessionId, "1", uResult);
            const auto t1 = Clock::now();
            if (!bOk) {
                std::fprintf(stderr, "account page %d failed\n", i);
                return 1;
            }
            if (i == 0)
                fFirst = Ms(t0, t1);
            else
                vTimes.push_back(Ms(t0, t1));
        }
        Report("account-server page, new object per page", fFirst, vTimes);
    }
    // The two loops make 4002 calls together; a connection count far below the request count shows
    // that connections were reused.
    std::printf("fake API: %d connections, %zu requests served\n", uAPI.AcceptedConnections(), uAPI.Requests().size());
    uAPI.Stop();
    // The folder holds the server's certificate and key files, so it goes only after the server
    // has stopped.
    std::filesystem::remove_all(sFolder);
    return 0;
}
