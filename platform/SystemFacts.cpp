/*
 * Answers questions about the host from environment variables, /proc, /etc/os-release and libc
 * calls. Each call reads its source anew and keeps nothing, and a source that gives no answer
 * yields a fallback such as 0, an empty string or Linux instead of an error.
 */
#include "platform/SystemFacts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

std::string LocaleName() {
    // Tried in the order of precedence libc uses for messages; a variable set to nothing counts as
    // unset.
    for (const char* sVariable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* s = std::getenv(sVariable);
        if (s && *s)
            return s;
    }
    return std::string();
}

std::string Unquote(std::string s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

int64_t SystemFacts::GetAvailableMemory() {
    std::ifstream uFile("/proc/meminfo");
    std::string sLine;
    while (std::getline(uFile, sLine)) {
        // 13 is the length of the label; strtoll skips the blanks after it. The value is in kB, so
        // 2048 becomes 2097152 bytes.
        if (sLine.rfind("MemAvailable:", 0) == 0)
            return std::strtoll(sLine.c_str() + 13, nullptr, 10) * 1024;
    }
    return 0;
}

int SystemFacts::LanguageIdFromLocaleName(const std::string& sLocale) {
    std::string s;
    for (char c : sLocale) {
        if (c == '.' || c == '@')
            break;
        s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    // Codeset and modifier are gone by now: pt_BR.UTF-8 became pt_br, giving pt and 0x416. Without
    // an underscore the whole string is the language, so C becomes c and gets the 0x409 default.
    const std::string sLanguage = s.substr(0, s.find('_'));
    if (sLanguage == "zh")
        return (s == "zh_tw" || s == "zh_hk" || s == "zh_mo") ? 0x404 : 0x804;
    struct Row {
        const char* sCode;
        int iId;
    } static const aTable[] = {{"en", 0x409}, {"ja", 0x411}, {"hi", 0x439}, {"es", 0x80A},
                               {"de", 0x407}, {"it", 0x410}, {"fr", 0xC0C}, {"tr", 0x41F},
                               {"pt", 0x416}, {"nl", 0x413}};
    for (const Row& r : aTable)
        if (sLanguage == r.sCode)
            return r.iId;
    return 0x409;
}

int SystemFacts::GetUserDefaultUILanguage() {
    return LanguageIdFromLocaleName(LocaleName());
}

int SystemFacts::GetUserDefaultLocale() {
    return LanguageIdFromLocaleName(LocaleName());
}

bool SystemFacts::GetTimeZoneName(std::string& sName) {
    // Fills daylight and tzname, which localtime_r need not do.
    tzset();
    time_t iNow = time(nullptr);
    struct tm uLocal {};
    if (!localtime_r(&iNow, &uLocal))
        return false;
    // A zone without daylight saving time: the undefined state of the caller.
    if (!daylight)
        return false;
    const char* s = uLocal.tm_isdst > 0 ? tzname[1] : tzname[0];
    sName = s ? s : "";
    return true;
}

bool SystemFacts::IsRemoteSession() {
    const char* s = std::getenv("SSH_CONNECTION");
    return s && *s;
}

std::string SystemFacts::GetHostName() {
    char sName[256] = {};
    // The size less one keeps the last zero byte, so a cut name still ends.
    if (gethostname(sName, sizeof(sName) - 1) != 0)
        return std::string();
    return sName;
}

std::string SystemFacts::GetOSDescription() {
    std::ifstream uFile("/etc/os-release");
    std::string sLine, sPretty, sName;
    while (std::getline(uFile, sLine)) {
        // Both labels match only at position 0, so NAME= is not found inside PRETTY_NAME=.
        if (sLine.rfind("PRETTY_NAME=", 0) == 0)
            sPretty = Unquote(sLine.substr(12));
        else if (sLine.rfind("NAME=", 0) == 0)
            sName = Unquote(sLine.substr(5));
    }
    if (!sPretty.empty())
        return sPretty;
    return sName.empty() ? std::string("Linux") : sName;
}

std::string SystemFacts::GetKernelDescription() {
    struct utsname uName {};
    if (uname(&uName) != 0)
        return "Linux";
    return std::string(uName.sysname) + " " + uName.release + " " + uName.machine;
}
