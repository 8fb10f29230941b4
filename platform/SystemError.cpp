#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string SystemError::Text(int iErrorCode) {
    char sBuffer[512];
    // GNU strerror_r: returns a pointer that may or may not be into sBuffer.
    const char* sText = strerror_r(iErrorCode, sBuffer, sizeof(sBuffer));
    if (!sText)
        return std::string();
    // glibc answers numbers it does not know with "Unknown error N": that is no text.
    char sUnknown[64];
    std::snprintf(sUnknown, sizeof(sUnknown), "Unknown error %d", iErrorCode);
    if (std::strcmp(sText, sUnknown) == 0)
        return std::string();
    return sText;
}

int SystemError::Last() {
    return errno;
}
