#pragma once

#include <cstdint>
#include <string>

// Facts about the machine and the user's session that the start-up sequence and the error
// reports record: memory, language, time zone, host name, operating system description.
class SystemFacts {
public:
    // Available physical memory in bytes ("MemAvailable" of /proc/meminfo); 0 when unknown.
    static int64_t GetAvailableMemory();

    // The user's language as a Windows-style language id, from the locale of the session
    // (LC_ALL, LC_MESSAGES, LANG, in that order): zh_CN 0x804, zh_TW/zh_HK 0x404, en 0x409,
    // ja 0x411, hi 0x439, es 0x80A, de 0x407, it 0x410, fr 0xC0C, tr 0x41F, pt 0x416,
    // nl 0x413; anything else (and the "C"/"POSIX" locale) 0x409.
    static int GetUserDefaultUILanguage();
    // The same locale as a locale id (same table).
    static int GetUserDefaultLocale();
    // The table above for one locale name ("de_DE.UTF-8"); 0x409 when not listed.
    static int LanguageIdFromLocaleName(const std::string& sLocale);

    // The current zone's name: the daylight name while daylight time is in effect, else the
    // standard name. False when the zone has no daylight saving time at all (the name is
    // then left as it was).
    static bool GetTimeZoneName(std::string& sName);

    // The session is a remote one (reached over SSH).
    static bool IsRemoteSession();

    // The machine's host name (gethostname).
    static std::string GetHostName();
    // "PRETTY_NAME" of /etc/os-release (else "NAME", else "Linux"), and the kernel as
    // "Linux <release> <machine>".
    static std::string GetOSDescription();
    static std::string GetKernelDescription();
};
