#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// printf-style text into a std::string: the log and the early log format their records with it.
// A null or bad format gives an empty text.
inline std::string FormatTextV(const char* sFormat, va_list args) {
    if (!sFormat)
        return std::string();
    char sSmall[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(sSmall, sizeof(sSmall), sFormat, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof(sSmall))
        return std::string(sSmall, static_cast<size_t>(n));
    std::string sOut(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(sOut.data(), sOut.size(), sFormat, copy);
    va_end(copy);
    sOut.resize(static_cast<size_t>(n));
    return sOut;
}
