/*
 * Turns a crash into a short text of "key=value" lines and back, and decides whose crash it was. A
 * running program builds its program lines ahead of time, because that step allocates. The crash
 * handler then adds process and dump lines in signal context, using fixed-buffer appends alone. At
 * a later start, Parse fills the object, and NamesProgram, ProgramExists and CheckDump compare it
 * with the running program, the disk and a dump file. HeldName and ParseHeldName are a pair: a
 * change to the name pattern in one needs the same change in the other.
 */
#include "support/CrashMarker.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "support/FileDeleter.h"

namespace {

constexpr const char* kDeletedSuffix = " (deleted)";

// The marker is read line by line: a line break in a path would end its line early.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = '?';
    return s;
}

// "/opt/app" gives "/opt" and "/app" gives "/", so the root keeps its slash. A path without a
// slash gives an empty string.
std::string FolderOf(const std::string& sPath) {
    const size_t i = sPath.rfind('/');
    return i == std::string::npos ? std::string() : sPath.substr(0, i == 0 ? 1 : i);
}

// A path that ends in a slash gives an empty name, which Parse refuses.
std::string NameOf(const std::string& sPath) {
    const size_t i = sPath.rfind('/');
    return i == std::string::npos ? sPath : sPath.substr(i + 1);
}

// Async-signal-safe appends into a fixed buffer, cut at its capacity.
void Put(char* pBuffer, size_t& iUsed, size_t iCapacity, const char* s) {
    // No terminating NUL is written and a cut is not reported. A caller that cares has to compare
    // iUsed with the capacity, as HeldName does.
    for (; *s && iUsed < iCapacity; ++s)
        pBuffer[iUsed++] = *s;
}

void PutNumber(char* pBuffer, size_t& iUsed, size_t iCapacity, uint64_t iValue) {
    // The largest 64-bit value has 20 digits, so 24 places are enough. Digits come out lowest
    // first and are copied backwards: 412 is stored as 2, 1, 4.
    char aDigits[24];
    size_t n = 0;
    do {
        aDigits[n++] = static_cast<char>('0' + iValue % 10);
        iValue /= 10;
    } while (iValue != 0);
    while (n > 0 && iUsed < iCapacity)
        pBuffer[iUsed++] = aDigits[--n];
}

// The digit test comes first because strtoull alone would also accept leading blanks and a sign.
// On failure iValue keeps its old value.
bool ParseNumber(const std::string& s, uint64_t& iValue) {
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    iValue = std::strtoull(s.c_str(), nullptr, 10);
    return true;
}

}  // namespace

// Takes the first line, up to 512 characters, and drops its blanks, so "1.2 b" becomes "1.2b". A
// file that cannot be opened gives an empty version.
std::string CrashMarker::ReadVersion(const std::string& sFolder) {
    std::string sVersion;
    if (FilePtr pFile{std::fopen((sFolder + "/version.txt").c_str(), "r")}) {
        char sLine[513] = {};
        if (std::fgets(sLine, sizeof(sLine), pFile.get()))
            for (const char* p = sLine; *p; ++p)
                if (*p != '\n' && *p != '\r' && *p != '\t' && *p != ' ')
                    sVersion.push_back(*p);
    }
    return sVersion;
}

CrashMarker::Program CrashMarker::ThisProgram() {
    Program u;
    char sLink[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", sLink, sizeof(sLink) - 1);
    if (n <= 0)
        return u;
    // readlink does not terminate its result, so the length has to come from n.
    std::string sPath(sLink, static_cast<size_t>(n));
    // Linux adds this suffix to the link's target once the running executable has been unlinked,
    // for instance when it was replaced. Left in place, it would become part of the name and
    // NamesProgram would not match.
    const std::string sDeleted = kDeletedSuffix;
    if (sPath.size() > sDeleted.size() && sPath.compare(sPath.size() - sDeleted.size(), sDeleted.size(), sDeleted) == 0)
        sPath.resize(sPath.size() - sDeleted.size());
    // The version is looked up with the path as it is on disk. OneLine may change characters, and
    // the changed path could lead to another folder.
    u.m_sVersion = OneLine(ReadVersion(FolderOf(sPath)));
    u.m_sPath = OneLine(sPath);
    u.m_sName = NameOf(u.m_sPath);
    return u;
}

// "program=" has to stay first, since Parse recognises the format by it. The final line break lets
// the crash lines follow directly.
std::string CrashMarker::ProgramLines(const Program& uProgram) {
    return "program=" + OneLine(uProgram.m_sName) + "\nversion=" + OneLine(uProgram.m_sVersion) +
           "\npath=" + OneLine(uProgram.m_sPath) + "\n";
}

// Returns the new length of the text. Process 412 with a dump gives "pid=412" and a line such as
// "dump=2049:77:3000:1700000000.5". The part after the dot is a plain count of nanoseconds without
// leading zeros, so 5 means 5 ns and not half a second.
size_t CrashMarker::AppendCrashLines(char* pBuffer, size_t iUsed, size_t iCapacity, long iPid,
                                     const struct stat* pDump) {
    Put(pBuffer, iUsed, iCapacity, "pid=");
    PutNumber(pBuffer, iUsed, iCapacity, iPid > 0 ? static_cast<uint64_t>(iPid) : 0);
    Put(pBuffer, iUsed, iCapacity, "\ndump=");
    if (!pDump) {
        Put(pBuffer, iUsed, iCapacity, "none\n");
        return iUsed;
    }
    PutNumber(pBuffer, iUsed, iCapacity, static_cast<uint64_t>(pDump->st_dev));
    Put(pBuffer, iUsed, iCapacity, ":");
    PutNumber(pBuffer, iUsed, iCapacity, static_cast<uint64_t>(pDump->st_ino));
    Put(pBuffer, iUsed, iCapacity, ":");
    PutNumber(pBuffer, iUsed, iCapacity, static_cast<uint64_t>(pDump->st_size));
    Put(pBuffer, iUsed, iCapacity, ":");
    PutNumber(pBuffer, iUsed, iCapacity, static_cast<uint64_t>(pDump->st_mtim.tv_sec));
    Put(pBuffer, iUsed, iCapacity, ".");
    PutNumber(pBuffer, iUsed, iCapacity, static_cast<uint64_t>(pDump->st_mtim.tv_nsec));
    Put(pBuffer, iUsed, iCapacity, "\n");
    return iUsed;
}

bool CrashMarker::Parse(const std::string& sText) {
    *this = CrashMarker();
    if (sText.rfind("program=", 0) != 0) {
        // An earlier build's marker: the executable's path alone.
        if (sText.empty() || sText[0] != '/' || sText.find_first_of("\r\n") != std::string::npos)
            return false;
        // No version is recorded on this path, so NamesProgram goes by the name alone.
        m_uProgram.m_sPath = sText;
        m_uProgram.m_sName = NameOf(sText);
        return !m_uProgram.m_sName.empty();
    }
    size_t iStart = 0;
    while (iStart < sText.size()) {
        size_t iEnd = sText.find('\n', iStart);
        // A last line without a line break is still read.
        if (iEnd == std::string::npos)
            iEnd = sText.size();
        const std::string sLine = sText.substr(iStart, iEnd - iStart);
        iStart = iEnd + 1;
        // The first equals sign splits the line, so a path that contains another one stays whole.
        const size_t iEqual = sLine.find('=');
        if (iEqual == std::string::npos)
            continue;
        const std::string sKey = sLine.substr(0, iEqual), sValue = sLine.substr(iEqual + 1);
        if (sKey == "program") {
            m_uProgram.m_sName = sValue;
        } else if (sKey == "version") {
            m_uProgram.m_sVersion = sValue;
            m_bHasVersion = true;
        } else if (sKey == "path") {
            m_uProgram.m_sPath = sValue;
        } else if (sKey == "pid") {
            uint64_t iPid = 0;
            // A number that is malformed or too large for a process id is ignored, and the rest of
            // the marker still counts.
            if (ParseNumber(sValue, iPid) && iPid <= static_cast<uint64_t>(INT_MAX))
                m_iPid = static_cast<long>(iPid);
        } else if (sKey == "dump") {
            if (sValue == "none") {
                m_bNoDump = true;
                continue;
            }
            // device:inode:size:seconds.nanoseconds
            std::string aParts[5];
            size_t iPart = 0, iFrom = 0;
            // The loop runs one step past the last character to close the final part. A dot
            // separates only after three colons, so "2049:77:3000:1700000000.5" yields five parts.
            for (size_t i = 0; i <= sValue.size() && iPart < 5; ++i) {
                if (i == sValue.size() || sValue[i] == ':' || (iPart == 3 && sValue[i] == '.')) {
                    aParts[iPart++] = sValue.substr(iFrom, i - iFrom);
                    iFrom = i + 1;
                }
            }
            uint64_t aValues[5] = {};
            bool bOk = iPart == 5;
            for (size_t i = 0; bOk && i < 5; ++i)
                bOk = ParseNumber(aParts[i], aValues[i]);
            // The five values are stored together or not at all. After a malformed line CheckDump
            // has nothing to compare and answers Unknown.
            if (bOk) {
                m_bHasDump = true;
                m_iDumpDevice = aValues[0];
                m_iDumpInode = aValues[1];
                m_iDumpSize = aValues[2];
                m_iDumpSeconds = static_cast<int64_t>(aValues[3]);
                m_iDumpNanoseconds = static_cast<int64_t>(aValues[4]);
            }
        }
    }
    return !m_uProgram.m_sName.empty();
}

// The path is not compared, so a copy in another folder matches too. An empty version line still
// counts as a version and matches only a program whose version is empty.
bool CrashMarker::NamesProgram(const Program& uProgram) const {
    return !m_uProgram.m_sName.empty() && m_uProgram.m_sName == uProgram.m_sName &&
           (!m_bHasVersion || m_uProgram.m_sVersion == uProgram.m_sVersion);
}

bool CrashMarker::ProgramExists() const {
    const std::string& sPath = m_uProgram.m_sPath;
    if (sPath.empty() || sPath[0] != '/' || NameOf(sPath) != m_uProgram.m_sName)
        return false;
    struct stat uStatus;
    if (::stat(sPath.c_str(), &uStatus) != 0 || !S_ISREG(uStatus.st_mode) || ::access(sPath.c_str(), X_OK) != 0)
        return false;
    // A program updated in place to another version counts as gone, because what now stands at the
    // path would not accept the marker as its own.
    return !m_bHasVersion || ReadVersion(FolderOf(sPath)) == m_uProgram.m_sVersion;
}

// Renaming a file on the same file system keeps its inode, size and modification time, so the
// check still works on a dump already taken under a held name. The caller rejects only Other;
// Unknown lets the dump go with the report.
CrashMarker::DumpCheck CrashMarker::CheckDump(const struct stat& uDump) const {
    if (m_bNoDump)
        return DumpCheck::Other;
    if (!m_bHasDump)
        return DumpCheck::Unknown;
    const bool bSame = static_cast<uint64_t>(uDump.st_dev) == m_iDumpDevice &&
                       static_cast<uint64_t>(uDump.st_ino) == m_iDumpInode &&
                       static_cast<uint64_t>(uDump.st_size) == m_iDumpSize &&
                       static_cast<int64_t>(uDump.st_mtim.tv_sec) == m_iDumpSeconds &&
                       static_cast<int64_t>(uDump.st_mtim.tv_nsec) == m_iDumpNanoseconds;
    return bSame ? DumpCheck::Same : DumpCheck::Other;
}

bool CrashMarker::HeldName(const char* sPath, long iPid, const char* sSuffix, char* pOut, size_t iCapacity) {
    if (!sPath || !sSuffix || !pOut || iCapacity == 0)
        return false;
    size_t n = 0;
    Put(pOut, n, iCapacity, sPath);
    Put(pOut, n, iCapacity, ".");
    PutNumber(pOut, n, iCapacity, iPid > 0 ? static_cast<uint64_t>(iPid) : 0);
    Put(pOut, n, iCapacity, ".");
    Put(pOut, n, iCapacity, sSuffix);
    // A full buffer has no room for the NUL, so an exact fit fails as well. After false, pOut may
    // hold unterminated text.
    if (n >= iCapacity)
        return false;
    pOut[n] = '\0';
    return true;
}

// For "CRASH.DMP.412.taken" the base ends at 9, the second dot is at 13, and the result is 412 and
// "taken". iPid is set only on success, while sSuffix may already have changed when false is
// returned.
bool CrashMarker::ParseHeldName(const std::string& sName, const std::string& sBase, long& iPid, std::string& sSuffix) {
    if (sName.size() <= sBase.size() + 1 || sName.compare(0, sBase.size(), sBase) != 0 || sName[sBase.size()] != '.')
        return false;
    const size_t iDot = sName.find('.', sBase.size() + 1);
    if (iDot == std::string::npos)
        return false;
    // Zero is refused because the caller passes the number to kill, where 0 means the caller's
    // whole process group.
    uint64_t iValue = 0;
    if (!ParseNumber(sName.substr(sBase.size() + 1, iDot - sBase.size() - 1), iValue) || iValue == 0 ||
        iValue > static_cast<uint64_t>(INT_MAX))
        return false;
    sSuffix = sName.substr(iDot + 1);
    if (sSuffix != "new" && sSuffix != "taken")
        return false;
    iPid = static_cast<long>(iValue);
    return true;
}

// Gives text for the log, such as "app 1.2 (process 412, /opt/app)"; an unknown version or process
// is left out.
std::string CrashMarker::Describe() const {
    std::string s = m_uProgram.m_sName.empty() ? std::string("no program") : m_uProgram.m_sName;
    if (!m_uProgram.m_sVersion.empty())
        s += " " + m_uProgram.m_sVersion;
    s += " (";
    if (m_iPid > 0)
        s += "process " + std::to_string(m_iPid) + ", ";
    s += m_uProgram.m_sPath.empty() ? std::string("no path") : m_uProgram.m_sPath;
    return s + ")";
}
