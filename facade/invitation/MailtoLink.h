#pragma once

#include <string>

// A "mailto:" link with a subject and a body, and its hand-off to the desktop's mail program.
class MailtoLink {
public:
    // Every byte but letters, digits and "-._~" as "%XX" (upper-case hex), so no text can add
    // a header field or end the link.
    static std::string Encode(const std::string& sText);
    // "mailto:?subject=" + the encoded subject + "&" ("?" for Lotus Notes) + "body=" + the
    // encoded body.
    static std::string Build(const std::string& sSubject, const std::string& sBody, bool bLotus);
    // Opens the link with "xdg-email" (or "xdg-open" when that is missing) found in PATH, the
    // link as one argument, no shell. False, logged, when neither exists, the program cannot
    // be started or ends with an error. Waits at most iWaitMilliseconds for the opener; one
    // still running after that counts as handed over. The link itself is never logged.
    static bool Open(const std::string& sLink, int iWaitMilliseconds = 10000);
    // The program's path in PATH; empty when not found or not executable.
    static std::string FindProgram(const std::string& sName);
};
