/*
 * Checks which router ports and CA file the socket settings take from a configuration file. Each
 * row writes a file, loads it into the MyConfigure singleton and then calls ReadFromConfiguration,
 * which takes no argument and so depends on what was loaded last. The final check runs with the
 * singleton reset.
 */
#include "SocketManager/SocketSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/PlatformPaths.h"
#include "support/ClientIdentity.h"
#include "support/MyConfigure.h"

namespace {

// What the optional connection keys of "Cache.xml" give, key by key.
TEST(SocketSettingsTest, OptionalKeysAndTheirDefaults) {
    // The process id keeps test runs going on at the same time out of each other's files.
    const std::string sFolder = PlatformPaths::GetTempFolder() + "sockcfg-" + std::to_string(getpid());
    ::mkdir(sFolder.c_str(), 0700);
    struct Row {
        const char* sName;
        std::string sKeys;
        int iPort;
        int iTLSPort;
        std::string sCAFile;
    };
    // In the last row 70000 lies above 65535, the highest port, and "44x" is not all digits. Both
    // fall back to 8889 and 443, and loading the file still succeeds.
    const std::vector<Row> vRows = {
        {"no keys: defaults, system store", "", 8889, 443, ""},
        {"all keys",
         "<__ROUTER_PORT__>9001</__ROUTER_PORT__>\r\n<__ROUTER_TLS_PORT__>8443</__ROUTER_TLS_PORT__>\r\n"
         "<__TLS_CA_FILE__>/etc/quillora/roots.pem</__TLS_CA_FILE__>\r\n",
         9001, 8443, "/etc/quillora/roots.pem"},
        {"empty CA file: system store", "<__TLS_CA_FILE__></__TLS_CA_FILE__>\r\n", 8889, 443, ""},
        {"ports out of range or not numbers keep the defaults",
         "<__ROUTER_PORT__>70000</__ROUTER_PORT__>\r\n<__ROUTER_TLS_PORT__>44x</__ROUTER_TLS_PORT__>\r\n", 8889, 443, ""},
    };
    for (const Row& row : vRows) {
        SCOPED_TRACE(row.sName);
        const std::string sPath = sFolder + "/Cache.xml";
        FILE* f = std::fopen(sPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string sText = "<__CACHE__>\r\n" + row.sKeys + "</__CACHE__>";
        std::fwrite(sText.data(), 1, sText.size(), f);
        std::fclose(f);
        // The reset keeps keys of the previous row from carrying over. Folder and file name must
        // be set before DoInitialize reads the file.
        MyConfigure::ResetForTesting();
        ASSERT_TRUE(MyConfigure::Initialize());
        MyConfigure::GetInstance()->SetFolder(sFolder);
        MyConfigure::GetInstance()->SetFileName("Cache.xml");
        ClientIdentity uIdentity;
        ASSERT_TRUE(MyConfigure::GetInstance()->DoInitialize(uIdentity));
        const SocketSettings u = SocketSettings::ReadFromConfiguration();
        EXPECT_EQ(u.m_iRouterPort, row.iPort);
        EXPECT_EQ(u.m_iRouterTLSPort, row.iTLSPort);
        EXPECT_EQ(u.m_sTLSCAFile, row.sCAFile);
        ::unlink(sPath.c_str());
    }
    // Drops the last row's configuration so that the read below finds none.
    MyConfigure::ResetForTesting();
    ::rmdir(sFolder.c_str());
    // Without a configuration the defaults hold.
    const SocketSettings u = SocketSettings::ReadFromConfiguration();
    EXPECT_EQ(u.m_iRouterPort, 8889);
    EXPECT_EQ(u.m_iRouterTLSPort, 443);
}

}  // namespace
