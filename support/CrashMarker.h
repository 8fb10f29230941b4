#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

// What a crash marker ("CRASH.PENDING") says, one "key=value" line each:
//
//   program=quillora                  the crashed program's file name
//   version=1.4.2                     the first line of the "version.txt" beside it (empty: none)
//   path=/usr/local/bin/quillora      the copy that crashed
//   pid=4242                          the process that crashed
//   dump=2049:1234567:5321:1734450000.123456789   its "CRASH.DMP" (device, inode, size and
//                                     modification time), or "none" when it wrote none
//
// A program is named by what its copies share, its name and version: the copy in the build
// folder reports a crash of the installed one and the other way round. The path says where a
// copy was, so that a marker whose program is gone from there can be dropped. The dump line
// tells this crash's "CRASH.DMP" from one a later crash wrote under the same name. A marker of
// an earlier build holds the executable's path alone; it names the program by the path's file
// name, whatever its version.
//
// The handler writes the marker in signal context: the program's lines are prepared at
// installation (ProgramLines) and the crash's own are appended without allocating
// (AppendCrashLines).
class CrashMarker {
public:
    // A program as a marker names it.
    struct Program {
        std::string m_sName;
        std::string m_sVersion;
        std::string m_sPath;
    };
    // The running program: its executable's path (without the " (deleted)" the system adds
    // when the file was replaced while it runs), name and version.
    static Program ThisProgram();
    // The first line of "version.txt" in sFolder without spaces, tabs and line breaks, as the
    // client takes its version; empty when there is none.
    static std::string ReadVersion(const std::string& sFolder);

    // The marker's first lines: program, version and path.
    static std::string ProgramLines(const Program& uProgram);
    // Appends the "pid" and "dump" lines to pBuffer, which holds iUsed bytes of iCapacity;
    // pDump is the dump's status, or nullptr when none was written. Async-signal-safe. Returns
    // the new length (the lines are cut at the capacity).
    static size_t AppendCrashLines(char* pBuffer, size_t iUsed, size_t iCapacity, long iPid,
                                   const struct stat* pDump);

    // Reads a marker's text; false when it names no program (empty, or neither form).
    bool Parse(const std::string& sText);
    // True when the marker names uProgram: the same name and, when the marker gives one, the
    // same version.
    bool NamesProgram(const Program& uProgram) const;
    // True when a copy of the named program (the name and version) is still at the marker's
    // path: an executable file of that name, with the marker's version in the "version.txt"
    // beside it.
    bool ProgramExists() const;
    // Whether uDump (the status of a "CRASH.DMP") is the dump this crash wrote.
    enum class DumpCheck { Same, Other, Unknown };
    DumpCheck CheckDump(const struct stat& uDump) const;
    // True when the crash wrote no dump.
    bool WroteNoDump() const { return m_bNoDump; }
    // "quillora 1.4.2 (process 4242, /usr/local/bin/quillora)", for the log.
    std::string Describe() const;

    // The name of a marker or dump while process iPid holds it: "<sPath>.<pid>.<sSuffix>"
    // ("new" while the handler writes the marker, "taken" while a report is made of it).
    // Async-signal-safe; false when it does not fit in iCapacity bytes with its NUL.
    static bool HeldName(const char* sPath, long iPid, const char* sSuffix, char* pOut, size_t iCapacity);
    // The process and suffix of a held name of sBase ("CRASH.PENDING"); false when sName is
    // not one.
    static bool ParseHeldName(const std::string& sName, const std::string& sBase, long& iPid, std::string& sSuffix);

private:
    Program m_uProgram;
    bool m_bHasVersion = false;
    long m_iPid = 0;
    bool m_bHasDump = false;
    bool m_bNoDump = false;
    uint64_t m_iDumpDevice = 0;
    uint64_t m_iDumpInode = 0;
    uint64_t m_iDumpSize = 0;
    int64_t m_iDumpSeconds = 0;
    int64_t m_iDumpNanoseconds = 0;
};
