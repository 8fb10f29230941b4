/*
 * Routes fatal signals and std::terminate to one registered handler and gives that handler the
 * means to write a module list, a backtrace and raw bytes to a descriptor. Install comes first,
 * because it sets the handler pointer, the time offset and the alternate stack that the crash path
 * uses later. A crash passes through OnSignal or OnTerminate into the handler, after which the
 * process ends by the signal's default action. The module list runs from /proc/self/maps through a
 * line parser into Text blocks, which WideWriter turns into UTF-16. Its large buffers are static,
 * so two simultaneous calls would overwrite each other's data.
 */
#include "platform/CrashSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

CrashSignals::Handler g_pHandler = nullptr;
// Saved only when nothing is installed yet: a repeated Install gets OnTerminate back from
// set_terminate, and Uninstall would then restore our own function.
std::terminate_handler g_pPreviousTerminate = nullptr;
bool g_bInstalled = false;
// Local time offset taken at installation: localtime_r is not safe inside a signal handler.
long g_iUtcOffsetSeconds = 0;
// Room to run the handler when the fault was a stack overflow (installing thread only).
alignas(16) char g_aAlternateStack[64 * 1024];

// ---- formatting without the C library's allocating functions ----

// A small text builder over a fixed buffer; silently cuts what does not fit.
struct Text {
    // Holds no terminator until the first Add. One byte is kept for it, so at most 4095 characters
    // fit.
    char m_aData[4096];
    size_t m_iLength = 0;
    void Add(const char* s) {
        while (*s && m_iLength + 1 < sizeof(m_aData))
            m_aData[m_iLength++] = *s++;
        m_aData[m_iLength] = 0;
    }
    void AddChar(char c) {
        if (m_iLength + 1 < sizeof(m_aData)) {
            m_aData[m_iLength++] = c;
            m_aData[m_iLength] = 0;
        }
    }
    // Digits are produced lowest first and added in reverse; the do loop gives zero its one digit.
    // iMinDigits pads with zeros on the left, iWidth with spaces on the right: 5 with two digits
    // gives "05", and 1234 in a width of 10 is followed by six spaces.
    void AddUnsigned(unsigned long long v, unsigned iBase, int iMinDigits, int iWidth = 0) {
        char aDigits[32];
        int n = 0;
        do {
            aDigits[n++] = "0123456789abcdef"[v % iBase];
            v /= iBase;
        } while (v && n < 32);
        while (n < iMinDigits && n < 32)
            aDigits[n++] = '0';
        int iWritten = n;
        while (n > 0)
            AddChar(aDigits[--n]);
        // Left-aligned field (printf "%-10d").
        for (; iWritten < iWidth; ++iWritten)
            AddChar(' ');
    }
};

// The error-log buffer of the handler: UTF-16 units, written out when it fills past 7,168
// units and at the end.
struct WideWriter {
    uint16_t m_aUnits[8192];
    size_t m_iIndex = 0;
    int m_iFile = -1;
    void Flush() {
        if (m_iIndex == 0)
            return;
        // Takes 16 KiB of the running stack, which matters in a handler on the 64 KiB alternate
        // stack. The low byte goes first whatever the CPU's byte order, so 0x20AC is written as AC
        // 20.
        uint8_t aBytes[2 * 8192];
        for (size_t i = 0; i < m_iIndex; ++i) {
            aBytes[2 * i] = static_cast<uint8_t>(m_aUnits[i] & 0xFF);
            aBytes[2 * i + 1] = static_cast<uint8_t>(m_aUnits[i] >> 8);
        }
        CrashSignals::WriteAll(m_iFile, aBytes, 2 * m_iIndex);
        // Reset whatever WriteAll returned, since Unit relies on it to stay inside the array.
        m_iIndex = 0;
    }
    void Unit(uint16_t u) {
        m_aUnits[m_iIndex++] = u;
        if (m_iIndex > 7168)
            Flush();
    }
    // UTF-8 in, UTF-16 out; a malformed byte becomes U+FFFD.
    void Add(const char* s, size_t n) {
        const auto* p = reinterpret_cast<const uint8_t*>(s);
        size_t i = 0;
        while (i < n) {
            // The lead byte tells how many continuation bytes follow, and each adds six bits. For
            // E2 82 AC, c starts as 0x02, becomes 0x82 and ends as 0x20AC.
            uint32_t c = p[i];
            int iMore = 0;
            if (c < 0x80) {
                iMore = 0;
            } else if ((c & 0xE0) == 0xC0) {
                c &= 0x1F;
                iMore = 1;
            } else if ((c & 0xF0) == 0xE0) {
                c &= 0x0F;
                iMore = 2;
            } else if ((c & 0xF8) == 0xF0) {
                c &= 0x07;
                iMore = 3;
            } else {
                Unit(0xFFFD);
                ++i;
                continue;
            }
            bool bOk = true;
            for (int k = 1; k <= iMore; ++k) {
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
                    bOk = false;
                    break;
                }
                c = (c << 6) | (p[i + k] & 0x3F);
            }
            if (!bOk) {
                Unit(0xFFFD);
                // Skips only the lead byte, so a good character right behind it survives: C3 41
                // gives U+FFFD and then "A".
                ++i;
                continue;
            }
            i += iMore + 1;
            if (c >= 0x10000) {
                // Characters past 16 bits need a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
                // which splits into D83D and DE00.
                c -= 0x10000;
                Unit(static_cast<uint16_t>(0xD800 + (c >> 10)));
                Unit(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                Unit(static_cast<uint16_t>(c));
            }
        }
    }
    void Add(const Text& t) { Add(t.m_aData, t.m_iLength); }
};

// Civil date from days since 1970 (proleptic Gregorian).
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 1 March of year 0, which puts the leap day at the end of the counted year.
    // Years then fall into eras of 400 years or 146097 days. Day 0 of 1970 becomes 719468: era 4,
    // year 369 of it, day 306, which comes out as 1 January 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the previous March, so they need
    // one more.
    y = static_cast<int>(yy + (m <= 2));
}

// "%d/%d/%d %02d:%02d:%02d" (month, day, year, hour, minute, second) at two-second steps.
void AddFileTime(Text& t, time_t iTime) {
    long long s = static_cast<long long>(iTime) + g_iUtcOffsetSeconds;
    // Rounds down for times before 1970 too: s = -1 gives day -1 and second 86399, where plain
    // division would leave a negative second of the day.
    long long iDays = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    long long iSecondOfDay = s - iDays * 86400;
    int y;
    unsigned m, d;
    CivilFromDays(iDays, y, m, d);
    t.AddUnsigned(m, 10, 1);
    t.AddChar('/');
    t.AddUnsigned(d, 10, 1);
    t.AddChar('/');
    t.AddUnsigned(static_cast<unsigned>(y), 10, 1);
    t.AddChar(' ');
    t.AddUnsigned(static_cast<unsigned>(iSecondOfDay / 3600), 10, 2);
    t.AddChar(':');
    t.AddUnsigned(static_cast<unsigned>((iSecondOfDay / 60) % 60), 10, 2);
    t.AddChar(':');
    t.AddUnsigned(static_cast<unsigned>((iSecondOfDay % 60) & ~1LL), 10, 2);
}

// Leaves p on the first character that is not a hex digit, so the caller can check the separator
// there. Without any digit it returns 0 and p does not move.
unsigned long long ParseHex(const char*& p, const char* pEnd) {
    unsigned long long v = 0;
    while (p < pEnd) {
        char c = *p;
        int iDigit;
        if (c >= '0' && c <= '9')
            iDigit = c - '0';
        else if (c >= 'a' && c <= 'f')
            iDigit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            iDigit = c - 'A' + 10;
        else
            break;
        v = v * 16 + static_cast<unsigned>(iDigit);
        ++p;
    }
    return v;
}

// Neighbouring mappings of one file, merged into one address range. The path and the range mean
// something only while m_bActive is set.
struct Module {
    char m_aPath[1024];
    unsigned long long m_iBase = 0;
    unsigned long long m_iEnd = 0;
    bool m_bActive = false;
};

// iSize and iTime are written only when fstat succeeds, so the caller must preset them. A file
// that cannot be opened or has fewer than four bytes counts as no ELF image.
bool IsElfFile(const char* sPath, unsigned long long& iSize, time_t& iTime, bool& bStat) {
    int fd = open(sPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char aMagic[4] = {};
    bool bElf = read(fd, aMagic, 4) == 4 && aMagic[0] == 0x7F && aMagic[1] == 'E' &&
                aMagic[2] == 'L' && aMagic[3] == 'F';
    struct stat st {};
    bStat = fstat(fd, &st) == 0;
    if (bStat) {
        iSize = static_cast<unsigned long long>(st.st_size);
        iTime = st.st_mtime;
    }
    close(fd);
    return bElf;
}

// Writes the block of one mapped file when it is an ELF image; false (nothing written, no
// number taken) otherwise.
bool WriteModule(WideWriter& w, int iNumber, const Module& m) {
    unsigned long long iSize = 0;
    time_t iTime = 0;
    bool bStat = false;
    if (!IsElfFile(m.m_aPath, iSize, iTime, bStat))
        return false;
    Text t;
    t.Add("Module ");
    t.AddUnsigned(static_cast<unsigned>(iNumber), 10, 1);
    t.Add("\r\n");
    t.Add(m.m_aPath);
    t.Add("\r\nImage Base: 0x");
    // Eight digits are a minimum, not a limit: a base of 0x7f1234560000 prints all twelve.
    t.AddUnsigned(m.m_iBase, 16, 8);
    t.Add("  Image Size: 0x");
    t.AddUnsigned(m.m_iEnd - m.m_iBase, 16, 8);
    // ELF images carry no header checksum; the time stamp is the file's modification time.
    t.Add("\r\nChecksum:   0x");
    t.AddUnsigned(0, 16, 8);
    t.Add("  Time Stamp: 0x");
    t.AddUnsigned(bStat ? static_cast<unsigned long long>(iTime) & 0xFFFFFFFFull : 0, 16, 8);
    t.Add("\r\nFile Size:  ");
    t.AddUnsigned(iSize & 0xFFFFFFFFull, 10, 1, 10);
    t.Add("  File Time:  ");
    if (bStat)
        AddFileTime(t, iTime);
    t.Add("\r\nVersion Information:\r\n");
    w.Add(t);
    return true;
}

void OnSignal(int iSignal, siginfo_t*, void*) {
    // The handler's system calls may change errno, so it is put back afterwards.
    const int iSavedErrno = errno;
    if (CrashSignals::Handler pHandler = g_pHandler)
        pHandler(iSignal);
    errno = iSavedErrno;
    // End with the signal's own default action (core dump, exit status) whatever the
    // handler answered.
    struct sigaction uDefault {};
    uDefault.sa_handler = SIG_DFL;
    sigemptyset(&uDefault.sa_mask);
    sigaction(iSignal, &uDefault, nullptr);
    // A signal is blocked while its own handler runs. Without this unblocking, raise would only
    // leave it pending and the process would end through _exit, with no core dump.
    sigset_t uSet;
    sigemptyset(&uSet);
    sigaddset(&uSet, iSignal);
    sigprocmask(SIG_UNBLOCK, &uSet, nullptr);
    raise(iSignal);
    // Reached only if raise did not end the process; the status follows the shell's convention, so
    // 11 gives 139.
    _exit(128 + iSignal);
}

// The handler gets 0 here, and the SIGABRT from abort() then calls it again with that signal's
// number, so it must cope with two calls in one crash.
[[noreturn]] void OnTerminate() {
    if (CrashSignals::Handler pHandler = g_pHandler)
        pHandler(0);
    // abort() raises SIGABRT, which reaches the signal handler; the handler is one-shot, so
    // the files written above stay as they are.
    std::abort();
}

}  // namespace

bool CrashSignals::WriteAll(int iFile, const void* pData, size_t iLength) {
    const char* p = static_cast<const char*>(pData);
    while (iLength > 0) {
        // write may take only part of the buffer, so the loop goes on with the rest, and a call
        // interrupted by a signal is repeated.
        ssize_t n = write(iFile, p, iLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        iLength -= static_cast<size_t>(n);
    }
    return true;
}

bool CrashSignals::Install(Handler pHandler) {
    // Set before any signal action, so that a signal arriving halfway through already finds its
    // handler.
    g_pHandler = pHandler;
    time_t iNow = time(nullptr);
    struct tm uLocal {};
    if (localtime_r(&iNow, &uLocal))
        g_iUtcOffsetSeconds = uLocal.tm_gmtoff;
    // The first backtrace() loads the unwinder (and allocates): do it now, not in the handler.
    void* aFrames[4];
    backtrace(aFrames, 4);

    stack_t uStack {};
    uStack.ss_sp = g_aAlternateStack;
    uStack.ss_size = sizeof(g_aAlternateStack);
    sigaltstack(&uStack, nullptr);

    bool bOk = true;
    for (int iSignal : kFatalSignals) {
        struct sigaction uAction {};
        uAction.sa_sigaction = OnSignal;
        // SA_ONSTACK makes the kernel switch to the alternate stack; without it a stack overflow
        // would leave the handler no room to run.
        uAction.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&uAction.sa_mask);
        if (sigaction(iSignal, &uAction, nullptr) != 0)
            bOk = false;
    }
    std::terminate_handler pPrevious = std::set_terminate(OnTerminate);
    if (!g_bInstalled)
        g_pPreviousTerminate = pPrevious;
    g_bInstalled = true;
    return bOk;
}

// Sets the default signal actions, not those in force before Install. The terminate handler is
// touched only when installed, so a second call leaves it alone.
void CrashSignals::Uninstall() {
    for (int iSignal : kFatalSignals) {
        struct sigaction uDefault {};
        uDefault.sa_handler = SIG_DFL;
        sigemptyset(&uDefault.sa_mask);
        sigaction(iSignal, &uDefault, nullptr);
    }
    if (g_bInstalled)
        std::set_terminate(g_pPreviousTerminate);
    g_bInstalled = false;
    g_pHandler = nullptr;
}

int CrashSignals::CreateReportFile(const char* sPath) {
    // O_SYNC makes each write wait for the storage, and O_NOFOLLOW makes open fail when the last
    // part of the path is a symbolic link.
    return open(sPath, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int CrashSignals::WriteModuleList(int iFile, const char* sFileName) {
    static WideWriter s_uWriter;  // too large for a small signal stack
    static Module s_uModule;
    WideWriter& w = s_uWriter;
    // The writer is static and keeps its state between calls, so both fields are set anew.
    w.m_iIndex = 0;
    w.m_iFile = iFile;
    int iCount = 0;

    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        static char s_aBuffer[8192];
        static char s_aLine[2048];
        size_t iLineLength = 0;
        Module& m = s_uModule;
        m.m_bActive = false;
        // Closes the module being gathered. The count rises only when a block was written, so
        // files that are not ELF leave no gap in the numbers.
        auto Finish = [&]() {
            if (m.m_bActive && WriteModule(w, iCount + 1, m))
                ++iCount;
            m.m_bActive = false;
        };
        auto HandleLine = [&](const char* p, size_t n) {
            const char* pEnd = p + n;
            const char* q = p;
            unsigned long long iStart = ParseHex(q, pEnd);
            if (q >= pEnd || *q != '-')
                return;
            ++q;
            unsigned long long iEnd = ParseHex(q, pEnd);
            // Then permissions, offset, device and inode; the rest of the line is the path.
            for (int iField = 0; iField < 4; ++iField) {
                while (q < pEnd && *q == ' ')
                    ++q;
                while (q < pEnd && *q != ' ')
                    ++q;
            }
            while (q < pEnd && *q == ' ')
                ++q;
            // Anonymous mappings and names such as [heap] have no leading slash; they end the
            // current module.
            if (q >= pEnd || *q != '/') {
                Finish();
                return;
            }
            size_t iPath = static_cast<size_t>(pEnd - q);
            if (iPath >= sizeof(m.m_aPath))
                iPath = sizeof(m.m_aPath) - 1;
            // The zero check rejects a stored path that is merely longer, such as "/lib/ab"
            // against "/lib/a". On a match the range grows: 1000-2000 followed by 2000-5000
            // becomes 1000-5000.
            if (m.m_bActive && std::strncmp(m.m_aPath, q, iPath) == 0 && m.m_aPath[iPath] == 0) {
                if (iEnd > m.m_iEnd)
                    m.m_iEnd = iEnd;
                return;
            }
            Finish();
            std::memcpy(m.m_aPath, q, iPath);
            m.m_aPath[iPath] = 0;
            m.m_iBase = iStart;
            m.m_iEnd = iEnd;
            m.m_bActive = true;
        };
        for (;;) {
            ssize_t n = read(fd, s_aBuffer, sizeof(s_aBuffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // A line may be split between two reads; s_aLine and its length live outside the read
            // loop to carry the first part over.
            for (ssize_t i = 0; i < n; ++i) {
                char c = s_aBuffer[i];
                if (c == '\n') {
                    HandleLine(s_aLine, iLineLength);
                    iLineLength = 0;
                } else if (iLineLength < sizeof(s_aLine)) {
                    s_aLine[iLineLength++] = c;
                }
            }
        }
        if (iLineLength > 0)
            HandleLine(s_aLine, iLineLength);
        // A module is written only when the next one starts, so the last is still waiting here.
        Finish();
        close(fd);
    }
    // Written even when the maps could not be opened, so the list still gets its end line.
    Text t;
    t.Add("\r\n===== [end of ");
    t.Add(sFileName);
    t.Add("] =====\r\n");
    w.Add(t);
    w.Flush();
    return iCount;
}

void CrashSignals::WriteBacktrace(int iFile, int iSignal) {
    Text t;
    t.Add("Signal: ");
    t.AddUnsigned(static_cast<unsigned>(iSignal), 10, 1);
    t.Add(iSignal == 0 ? " (terminate)\n" : "\n");
    WriteAll(iFile, t.m_aData, t.m_iLength);
    static void* s_aFrames[128];
    int n = backtrace(s_aFrames, 128);
    // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result with
    // malloc.
    backtrace_symbols_fd(s_aFrames, n, iFile);
}

bool CrashSignals::IsDebuggerAttached() {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static char s_aBuffer[4096];
    ssize_t n = read(fd, s_aBuffer, sizeof(s_aBuffer) - 1);
    close(fd);
    if (n <= 0)
        return false;
    s_aBuffer[n] = 0;
    const char* p = std::strstr(s_aBuffer, "TracerPid:");
    if (!p)
        return false;
    p += 10;
    while (*p == ' ' || *p == '\t')
        ++p;
    // The kernel gives 0 when nobody traces the process, so the first digit decides. Each failure
    // above also counts as no debugger.
    return *p >= '1' && *p <= '9';
}
