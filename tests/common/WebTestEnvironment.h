#pragma once

// What the web-access suites share: a fresh log and "Cache.xml" in a private folder, a test
// certificate authority with leaves for "localhost" (good, expired, another name), the
// connection settings trusting its root, no proxy variables, the identity port map, short
// time-outs. Header-only so suites of any folder can use it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/TestCertificateAuthority.h"
#include "SocketManager/SocketSettings.h"
#include "support/ClientIdentity.h"
#include "support/HostLookup.h"
#include "support/LogFixture.h"
#include "support/MyConfigure.h"
#include "common/PrivateTestFolder.h"

class WebTestEnvironment {
public:
    explicit WebTestEnvironment(const std::string& sTag) : m_uLog(sTag), m_uFolder("web-" + sTag) {
        m_uLog.Start();
        for (const char* s : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"})
            ::unsetenv(s);
        MyConfigure::ResetForTesting();
        MyConfigure::Initialize();
        MyConfigure::GetInstance()->SetFolder(m_uFolder.Path().string());
        MyConfigure::GetInstance()->SetFileName("Cache.xml");
        MyConfigure::GetInstance()->DoInitialize(g_uIdentity);
        m_pCA = std::make_unique<TestCertificateAuthority>(m_uFolder.Path().string(), "web");
        m_bCertificates = m_pCA->Create() && m_pCA->IssueLeaf("good", {"localhost"}, {}, -1, 30, m_uGood) &&
                          m_pCA->IssueLeaf("expired", {"localhost"}, {}, -30, -1, m_uExpired) &&
                          m_pCA->IssueLeaf("other", {"other.example"}, {}, -1, 30, m_uOtherName);
        SocketSettings uSettings;
        uSettings.m_sTLSCAFile = m_pCA->RootFile();
        SocketSettings::Set(uSettings);
        HostLookup::ClearPortMapForTesting();
    }
    ~WebTestEnvironment() {
        HostLookup::ClearPortMapForTesting();
        SocketSettings::Set(SocketSettings());
        for (const char* s : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            ::unsetenv(s);
        MyConfigure::ResetForTesting();
    }

    std::string CacheText() const { return LogFixture::ReadFile(m_uFolder.Path().string() + "/Cache.xml"); }
    std::string LogText() const { return m_uLog.LogText(); }
    std::string Setting(const std::string& sKey) const {
        std::string s;
        MyConfigure::GetInstance()->ReadConfigure(("<__" + sKey + "__>").c_str(), ("</__" + sKey + "__>").c_str(), s);
        return s;
    }
    // Writes a key, adding it to the file when it is not there yet.
    void SetSetting(const std::string& sKey, const std::string& sValue) {
        const std::string sOpen = "<__" + sKey + "__>", sClose = "</__" + sKey + "__>";
        if (MyConfigure::GetInstance()->WriteConfigure(sOpen.c_str(), sClose.c_str(), sValue.c_str()))
            return;
        const std::string sPath = m_uFolder.Path().string() + "/Cache.xml";
        std::string sText = CacheText();
        const size_t iEnd = sText.find("</__CACHE__>");
        ASSERT_NE(std::string::npos, iEnd);
        sText.insert(iEnd, sOpen + sValue + sClose + "\r\n");
        std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
    }

    LogFixture m_uLog;
    PrivateTestFolder m_uFolder;
    std::unique_ptr<TestCertificateAuthority> m_pCA;
    TestCertificateAuthority::Leaf m_uGood, m_uExpired, m_uOtherName;
    bool m_bCertificates = false;
};
