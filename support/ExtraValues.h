#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

// The one reader of a number in a packet's "key=value\r" extra text, once the text is split
// into a map: of borrowed texts (const char*, pointing into the packet) on the controller's
// side, of owned std::string values where the map outlives the packet. Whichever map a
// handler keeps, a number in it reads the same way.
class ExtraValues {
public:
    // The senders' own reading (atoi): a number's leading digits, 0 for text that is none.
    // A missing key, or one without a value, gives iDefault; pFound says whether the key was
    // there at all.
    template <class Map>
    static int Int(const Map& m, const char* sKey, int iDefault, bool* pFound = nullptr) {
        auto it = m.find(sKey);
        if (pFound)
            *pFound = it != m.end();
        if (it == m.end())
            return iDefault;
        const char* s = Text(it->second);
        return s ? std::atoi(s) : iDefault;
    }

    // The strict reading, for values that index or size something: the whole value must be
    // one decimal number (spaces around it allowed) within iMin..iMax. False, and iOut
    // untouched, for a missing key, other text, or a number out of range.
    template <class Map>
    static bool WholeInRange(const Map& m, const char* sKey, int iMin, int iMax, int& iOut) {
        auto it = m.find(sKey);
        long l = 0;
        if (it == m.end() || !ParseWhole(Text(it->second), l) || l < iMin || l > iMax)
            return false;
        iOut = int(l);
        return true;
    }

    // One whole decimal number, spaces around it allowed; false for null, empty or other text
    // and for a number a long cannot hold.
    static bool ParseWhole(const char* s, long& lOut) {
        if (!s)
            return false;
        while (*s == ' ')
            ++s;
        if (!*s)
            return false;
        errno = 0;
        char* pEnd = nullptr;
        long l = std::strtol(s, &pEnd, 10);
        if (errno != 0 || pEnd == s)
            return false;
        while (*pEnd == ' ')
            ++pEnd;
        if (*pEnd)
            return false;
        lOut = l;
        return true;
    }

private:
    static const char* Text(const char* s) { return s; }
    static const char* Text(const std::string& s) { return s.c_str(); }
};
