#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "common/PrivateTestFolder.h"
#include "platform/PlatformProcess.h"

// glibc's newlocale copies LOCPATH into a list it never frees (a few bytes per call while
// LOCPATH is set), which the leak checker would blame on the code under test.
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

// A locale built from the system's locale sources into a private folder and made findable
// through LOCPATH, so date texts in other languages can be checked on a machine that has
// only the C locale installed. LOCPATH is left set to the folder while the object lives.
class GeneratedLocale {
public:
    // sName: "de_DE" gives "de_DE.UTF-8".
    explicit GeneratedLocale(const std::string& sName) : m_uFolder("locale") {
        if (m_uFolder.Path().empty())
            return;
        int iProcess = 0, iError = 0, iExit = -1;
        const std::string sTarget = (m_uFolder.Path() / (sName + ".UTF-8")).string();
        if (!PlatformProcess::Spawn({"localedef", "-i", sName, "-f", "UTF-8", sTarget}, "", iProcess, iError) ||
            !PlatformProcess::Wait(iProcess, iExit) || iExit != 0)
            return;
        const char* sOld = std::getenv("LOCPATH");
        m_bHadOld = sOld != nullptr;
        m_sOld = sOld ? sOld : "";
        ::setenv("LOCPATH", m_uFolder.Path().c_str(), 1);
        m_bReady = true;
    }
    ~GeneratedLocale() {
        if (!m_bReady)
            return;
        if (m_bHadOld)
            ::setenv("LOCPATH", m_sOld.c_str(), 1);
        else
            ::unsetenv("LOCPATH");
    }
    GeneratedLocale(const GeneratedLocale&) = delete;
    GeneratedLocale& operator=(const GeneratedLocale&) = delete;

    // False when localedef or the locale's sources are missing (package "locales").
    bool Ready() const { return m_bReady; }

private:
    PrivateTestFolder m_uFolder;
    bool m_bReady = false;
    bool m_bHadOld = false;
    std::string m_sOld;
};
