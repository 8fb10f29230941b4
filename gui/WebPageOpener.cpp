/*
 * Hands an http or https address to the desktop's opener program. The address is checked first,
 * then xdg-open is looked up in PATH and started with the address as its argument. Each failure is
 * logged and gives false; true means only that the opener was started, not that a page appeared.
 */
#include "gui/WebPageOpener.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformProcess.h"
#include "support/MyLog.h"

namespace {
const char* const FN = "WebPageOpener::Open";

bool StartsWithNoCase(const std::string& s, const char* sPrefix) {
    const size_t n = std::strlen(sPrefix);
    return s.size() >= n && strncasecmp(s.c_str(), sPrefix, n) == 0;
}

// Only absolute PATH entries: a relative one would depend on the working folder.
std::string FindProgram(const char* sName) {
    const char* pPath = std::getenv("PATH");
    const std::string sList = pPath ? pPath : "";
    size_t iPos = 0;
    // With "/usr/bin:/bin" (13 characters) the passes end at 8 and 13, and iPos becomes 14, which
    // stops the loop. An unset PATH gives one empty entry, which is skipped. The first match wins.
    while (iPos <= sList.size()) {
        size_t iEnd = sList.find(':', iPos);
        if (iEnd == std::string::npos)
            iEnd = sList.size();
        const std::string sFolder = sList.substr(iPos, iEnd - iPos);
        iPos = iEnd + 1;
        if (sFolder.empty() || sFolder[0] != '/')
            continue;
        const std::string sFile = sFolder + "/" + sName;
        if (::access(sFile.c_str(), X_OK) == 0)
            return sFile;
    }
    return std::string();
}
}  // namespace

bool WebPageOpener::IsWebAddress(const std::string& sAddress) {
    const size_t iScheme =
        StartsWithNoCase(sAddress, "https://") ? 8 : StartsWithNoCase(sAddress, "http://") ? 7 : 0;
    if (iScheme == 0 || sAddress.size() == iScheme)
        return false;
    // The unsigned type matters: as negative chars, UTF-8 bytes would compare below 0x20 and be
    // refused.
    for (unsigned char c : sAddress)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

bool WebPageOpener::Open(const std::string& sAddress) {
    if (!IsWebAddress(sAddress)) {
        // The scheme is enough to say why; the rest may hold a password.
        std::string sScheme = sAddress.substr(0, std::min<size_t>(sAddress.find(':'), 16));
        // Masking other characters keeps line breaks out of the log. Without a colon, up to 16
        // leading bytes are shown.
        for (char& c : sScheme)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                c = '?';
        LOG_WRITE(FN, 3, "refused to open an address of %d bytes: not an http or https address (it begins \"%s\")",
                  static_cast<int>(sAddress.size()), sScheme.c_str());
        return false;
    }
    const std::string sProgram = FindProgram("xdg-open");
    if (sProgram.empty()) {
        LOG_WRITE(FN, 3, "xdg-open not found in PATH: the page cannot be opened");
        return false;
    }
    int iProcessId = 0, iError = 0;
    if (!PlatformProcess::Spawn({sProgram, sAddress}, std::string(), iProcessId, iError)) {
        LOG_WRITE(FN, 3, "cannot start %s: %s", sProgram.c_str(), std::strerror(iError));
        return false;
    }
    // The browser may keep the opener waiting; the caller goes on to exit.
    PlatformProcess::ReapInBackground(iProcessId);
    LOG_WRITE(FN, 0, "%s started for a page of %d bytes", sProgram.c_str(), static_cast<int>(sAddress.size()));
    return true;
}
