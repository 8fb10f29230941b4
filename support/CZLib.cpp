/*
 * Packs files into one archive and unpacks such archives below a target folder, entry by entry in
 * a forward pass. Packing compresses each file into a scratch file, then copies it behind its
 * header once the compressed length is known; the open m_fOutput links the calls from creation to
 * finalising. The public unpacking calls run Unpack with different modes: it reads a name, opens
 * its folder, reads the length, then checks or extracts. Each successful entry step leaves
 * m_fInput at the next entry; a false one ends the run. A target file that can't be created goes
 * to the failure list instead.
 */
#include "support/CZLib.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "support/FileDeleter.h"
#include "support/MyLog.h"

namespace {
// Owns one file descriptor and closes it when it goes out of scope, so the early returns while
// unpacking need no close of their own. -1 means that nothing is held.
class Fd {
public:
    explicit Fd(int iFd = -1) : m_iFd(iFd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The source gives up its number. If both objects kept it, the second close could hit an
    // unrelated file that had been given the same number in between.
    Fd(Fd&& o) noexcept : m_iFd(o.m_iFd) { o.m_iFd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            m_iFd = o.m_iFd;
            o.m_iFd = -1;
        }
        return *this;
    }
    int Get() const { return m_iFd; }
    void Reset() {
        if (m_iFd >= 0)
            close(m_iFd);
        m_iFd = -1;
    }

private:
    int m_iFd;
};

// This relies on the GNU strerror_r, which returns the text and may point to a fixed string
// instead of filling sBuffer. The returned pointer is therefore what gets copied, not the buffer.
std::string ErrorText(int iError) {
    char sBuffer[256];
    return strerror_r(iError, sBuffer, sizeof(sBuffer));
}

void LogSystemError(const char* sFunction, int iError) {
    LOG_WRITE(sFunction, 0, "Error code: %d, error: %s", iError, ErrorText(iError).c_str());
}

// Writes the lowest byte first whatever the byte order of the machine: 300 is 0x12C and becomes 2C
// 01 00 00.
void PutLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLE32(const unsigned char* p) {
    // Each byte is widened to 32 bits before the shift. Left as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t {p[0]} | uint32_t {p[1]} << 8 | uint32_t {p[2]} << 16 | uint32_t {p[3]} << 24;
}

// write may take fewer bytes than offered, so the loop moves on by what was taken until nothing is
// left. A call interrupted by a signal is repeated; on another error errno is left for the caller
// to log.
bool WriteAll(int iFd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(iFd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Splits an entry name into its folder parts and file name. Backslashes (the stored
// separator) and slashes both separate. A name that could reach outside the target folder
// is refused: absolute ("\x" or "/x"), a drive prefix ("C:"), a ".." part, or an empty part.
bool SplitEntryName(const std::string& sName, std::vector<std::string>& vParts) {
    vParts.clear();
    if (sName.empty() || sName[0] == '\\' || sName[0] == '/')
        return false;
    if (sName.size() >= 2 && sName[1] == ':' &&
        ((sName[0] >= 'A' && sName[0] <= 'Z') || (sName[0] >= 'a' && sName[0] <= 'z')))
        return false;
    std::string sPart;
    // The loop runs one step past the last character so that the final part is stored like the
    // others: "docs\a.txt" gives "docs" and "a.txt". A trailing separator leaves an empty part at
    // that step and the name is refused. After a refusal vParts may hold the parts found so far
    // and must not be used.
    for (size_t i = 0; i <= sName.size(); ++i) {
        if (i == sName.size() || sName[i] == '\\' || sName[i] == '/') {
            if (sPart.empty() || sPart == "..")
                return false;
            vParts.push_back(sPart);
            sPart.clear();
        } else {
            sPart += sName[i];
        }
    }
    return true;
}
// The target folder is the caller's choice and is made when missing; everything below it is
// made relative to the handle returned (-1 when it cannot be opened).
int OpenTargetFolder(const char* kFunction, const std::string& sTarget) {
    // Each slash after the first character makes the folder in front of it, so sTarget must end
    // with a slash: "/a/b/" makes "/a" and then "/a/b". The results of mkdir are not looked at
    // because a folder that exists is the usual case; the open below reports a real failure.
    for (size_t i = 1; i < sTarget.size(); ++i)
        if (sTarget[i] == '/')
            mkdir(sTarget.substr(0, i).c_str(), 0755);
    int iTarget = open(sTarget.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iTarget < 0) {
        // errno is saved first because the calls made for logging may change it.
        int iError = errno;
        LOG_WRITE(kFunction, 0, "SHCreateDirectoryEx error: %s, error code = %d", sTarget.c_str(), iError);
    }
    return iTarget;
}

// Makes the entry's folders below iTarget, never following a link: a link planted in the
// target (or one an earlier entry's folder turned out to be) cannot carry the write away.
// uFolder holds the innermost folder (stays empty for an entry at the top).
bool MakeEntryFolders(const char* kFunction, int iTarget, const std::vector<std::string>& vParts,
                      const std::string& sTargetPath, Fd& uFolder) {
    int iFolder = iTarget;
    // The last part is the file name, so the loop stops before it: "a\b\c.txt" makes a and b and
    // ends with uFolder holding b.
    for (size_t i = 0; i + 1 < vParts.size(); ++i) {
        // EEXIST is accepted for whatever has that name, be it a folder, a file or a link. The
        // openat that follows sorts these out, as it takes a real folder only.
        if (mkdirat(iFolder, vParts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            int iError = errno;
            LogSystemError(kFunction, iError);
            LOG_WRITE(kFunction, 0, "SHCreateDirectoryEx error: %s, error code = %d",
                      sTargetPath.c_str(), iError);
            return false;
        }
        Fd uNext(openat(iFolder, vParts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (uNext.Get() < 0) {
            int iError = errno;
            LogSystemError(kFunction, iError);
            LOG_WRITE(kFunction, 0, "SHCreateDirectoryEx error: %s, error code = %d",
                      sTargetPath.c_str(), iError);
            return false;
        }
        // The child is opened before the move closes its parent. iFolder has to be fetched again
        // afterwards because its old number is closed, except for iTarget, which belongs to the
        // caller and stays open.
        uFolder = std::move(uNext);
        iFolder = uFolder.Get();
    }
    return true;
}
}  // namespace

// One archive entry while it is being unpacked. m_sName keeps the stored backslashes,
// m_lDataOffset is the archive position of the first compressed byte, and m_lFileLength counts
// compressed bytes, not the size of the unpacked file.
struct CZLib::Entry {
    std::string m_sName;
    uint64_t m_lDataOffset = 0;
    uint32_t m_lFileLength = 0;
};

CZLib::CZLib() = default;

// An archive still open here is closed without a look at the result, so a caller that needs to
// know whether it is complete must call FinalizeZip before.
CZLib::~CZLib() {
    CloseOutput();
    CloseInput();
}

void CZLib::CloseOutput() {
    m_fOutput.reset();
}

void CZLib::CloseInput() {
    m_fInput.reset();
}

// Starts a new archive and drops one that is still open. The object keeps the stream in m_fOutput
// for the adding calls, while the caller gets only the path.
std::string CZLib::CreateNewZip() {
    static const char* kFunction = "CZLib::CreateNewZip";
    CloseOutput();
    std::string sFolder = PlatformPaths::GetTempFolder();
    if (sFolder.empty()) {
        LOG_WRITE(kFunction, 0, "no private temporary folder: %s", PlatformPaths::GetLastError().c_str());
        return {};
    }
    // The file is made and kept open in one step, so nobody can slip another file in its
    // place between naming and opening it.
    std::string sPath = sFolder + "ZIPXXXXXX.tmp";
    // The 4 is the length of ".tmp", which mkostemps leaves alone while it replaces the six X in
    // place. From here on sPath holds the real name.
    int iFd = mkostemps(sPath.data(), 4, O_CLOEXEC);
    if (iFd < 0) {
        LogSystemError(kFunction, errno);
        LOG_WRITE(kFunction, 0, "can't create the archive file");
        return {};
    }
    m_fOutput.reset(fdopen(iFd, "wb"));
    if (!m_fOutput) {
        LogSystemError(kFunction, errno);
        // A failed fdopen does not take over the descriptor, so it is closed here and the empty
        // file is removed.
        close(iFd);
        unlink(sPath.c_str());
        return {};
    }
    m_lTotalSize = 0;
    return sPath;
}

// Appends header, name, lengths and compressed data to m_fOutput. Nothing is written to the
// archive until the source has been read and compressed in full, so a failure up to that point
// leaves the earlier entries as they were.
bool CZLib::AddFileToArchive(const char* sPath, int iPrefixLength) {
    static const char* kFunction = "CZLib::AddFileToArchive";
    if (!m_fOutput) {
        LOG_WRITE(kFunction, 0, "leave, m_fOutput == NULL");
        return false;
    }
    size_t iPathLength = sPath ? strlen(sPath) : 0;
    // At least one character must remain for the name. A null path counts as length 0 and is
    // refused here too, since even a prefix of -1 gives 0 >= 0; this keeps the pointer arithmetic
    // below away from null.
    if (iPrefixLength < -1 || static_cast<size_t>(iPrefixLength + 1) >= iPathLength) {
        LOG_WRITE(kFunction, 0, "invalid prefix length %d for %s", iPrefixLength, sPath ? sPath : "");
        return false;
    }
    // With "/home/u/docs/a.txt" and a prefix length of 7, the name starts at character 8 and is
    // stored as "docs\a.txt". A prefix length of -1 takes the whole path.
    std::string sName(sPath + iPrefixLength + 1);
    for (char& c : sName)
        if (c == '/')
            c = '\\';
    // The NUL counts towards the limit, so the longest name is 779 bytes. ReadEntryName applies
    // the same limit, and a longer name would make the archive unreadable from that entry on.
    if (sName.size() + 1 > MAX_NAME_LENGTH) {
        LOG_WRITE(kFunction, 0, "name too long for the archive: %s", sName.c_str());
        return false;
    }

    FilePtr pSource(fopen(sPath, "rbe"));
    if (!pSource) {
        LogSystemError(kFunction, errno);
        LOG_WRITE(kFunction, 0, "can't open: %s", sPath);
        return false;
    }
    struct stat uStat {};
    if (fstat(fileno(pSource.get()), &uStat) == 0)
        m_lTotalSize += static_cast<uint64_t>(uStat.st_size);

    // lFileLength precedes the data, so the compressed stream goes to a scratch file first.
    std::string sFolder = PlatformPaths::GetTempFolder();
    std::string sCache = sFolder + "GDSXXXXXX";
    int iCacheFd = sFolder.empty() ? -1 : mkostemp(sCache.data(), O_CLOEXEC);
    if (iCacheFd < 0) {
        LogSystemError(kFunction, errno);
        LOG_WRITE(kFunction, 0, "can't create: GDSendFileCache");
        return false;
    }
    // Unlinked at once: the open handle is all that is needed, and nothing is left behind.
    unlink(sCache.c_str());
    FilePtr pCache(fdopen(iCacheFd, "w+b"));
    if (!pCache) {
        close(iCacheFd);
        LOG_WRITE(kFunction, 0, "can't create: GDSendFileCache");
        return false;
    }

    z_stream uStream {};
    if (deflateInit(&uStream, 6) != Z_OK) {
        LOG_WRITE(kFunction, 0, "deflateInit failed");
        return false;
    }
    unsigned char aIn[BLOCK_SIZE];
    unsigned char aOut[BLOCK_SIZE];
    int iErr = Z_OK;
    bool bWriteFailed = false;
    bool bReadFailed = false;
    for (;;) {
        size_t n = fread(aIn, 1, sizeof(aIn), pSource.get());
        if (n < sizeof(aIn) && ferror(pSource.get()))
            bReadFailed = true;
        // A short read marks the end of the source and asks deflate to finish. A file of exactly
        // 4096 bytes takes two rounds: a full block, then an empty one with Z_FINISH. An empty
        // file goes straight to Z_FINISH and still gives a small, complete stream.
        int iFlush = (n < sizeof(aIn)) ? Z_FINISH : Z_NO_FLUSH;
        uStream.next_in = aIn;
        uStream.avail_in = static_cast<uInt>(n);
        // A full output block means that deflate may hold more, so it is called again with the
        // same input until it leaves room in aOut.
        do {
            uStream.next_out = aOut;
            uStream.avail_out = sizeof(aOut);
            iErr = deflate(&uStream, iFlush);
            size_t iHave = sizeof(aOut) - uStream.avail_out;
            if (iHave > 0 && fwrite(aOut, 1, iHave, pCache.get()) != iHave)
                bWriteFailed = true;
        } while (uStream.avail_out == 0 && !bWriteFailed);
        if (iFlush == Z_FINISH || bWriteFailed || bReadFailed)
            break;
    }
    deflateEnd(&uStream);
    if (bReadFailed) {
        LogSystemError(kFunction, errno);
        LOG_WRITE(kFunction, 0, "can't read: %s", sPath);
        return false;
    }
    if (bWriteFailed || fflush(pCache.get()) != 0) {
        LOG_WRITE(kFunction, 0, "failed to write to fFileCache");
        return false;
    }
    // Only the result of the last deflate call counts. A call in between may report Z_BUF_ERROR
    // when a full block happened to take everything, and that does not harm the stream.
    if (iErr != Z_OK && iErr != Z_STREAM_END) {
        LOG_WRITE(kFunction, 0, "iErr != Z_OK && iErr != Z_STREAM_END");
        return false;
    }

    // The scratch file was written from its start without a seek, so the position is the
    // compressed size.
    off_t iCompressed = ftello(pCache.get());
    if (iCompressed < 0 || static_cast<uint64_t>(iCompressed) > UINT32_MAX) {
        // The format's length field is 32 bits.
        LOG_WRITE(kFunction, 0, "compressed size of %s does not fit the archive", sPath);
        return false;
    }
    unsigned char aHeader[4];
    // The stored name length includes the NUL: "docs\a.txt" has 10 characters and is stored as 11.
    PutLE32(aHeader, static_cast<uint32_t>(sName.size() + 1));
    unsigned char aTail[6];
    PutLE32(aTail, static_cast<uint32_t>(iCompressed));
    // The mask is written low byte first like the lengths: 420 is 0x01A4 and becomes A4 01.
    aTail[4] = static_cast<unsigned char>(FILE_MASK & 0xFF);
    aTail[5] = static_cast<unsigned char>(FILE_MASK >> 8);
    bool bOk = fwrite(aHeader, 1, 4, m_fOutput.get()) == 4 &&
               fwrite(sName.c_str(), 1, sName.size() + 1, m_fOutput.get()) == sName.size() + 1 &&
               fwrite(aTail, 1, 6, m_fOutput.get()) == 6;
    // Besides going back to the start, the seek is what allows a stream opened for update to
    // change from writing to reading.
    if (bOk && fseeko(pCache.get(), 0, SEEK_SET) != 0)
        bOk = false;
    while (bOk) {
        size_t n = fread(aOut, 1, sizeof(aOut), pCache.get());
        if (n == 0) {
            bOk = !ferror(pCache.get());
            break;
        }
        if (fwrite(aOut, 1, n, m_fOutput.get()) != n)
            bOk = false;
    }
    if (!bOk) {
        LogSystemError(kFunction, errno);
        LOG_WRITE(kFunction, 0, "failed to write to m_fOutput");
        return false;
    }
    return true;
}

// Walks the tree depth first. iPrefixLength is handed down unchanged, because every path below
// starts with the same text and the names therefore keep their folders. A folder without regular
// files leaves no trace in the archive.
bool CZLib::AddFolderToArchive(const char* sPath, int iPrefixLength) {
    static const char* kFunction = "CZLib::AddFolderToArchive";
    std::string sFolder = sPath ? sPath : "";
    // Trailing slashes go so that joined paths have one separator: "/x/docs//" becomes "/x/docs".
    // A lone "/" is kept.
    while (sFolder.size() > 1 && sFolder.back() == '/')
        sFolder.pop_back();
    // A failure at any depth closes m_fOutput. Later adding calls and FinalizeZip then return
    // false, so a partly filled archive can't be finished as if it were whole.
    auto fail = [&](int iError) {
        LogSystemError(kFunction, iError);
        CloseOutput();
        return false;
    };
    std::unique_ptr<DIR, int (*)(DIR*)> pDir(opendir(sFolder.c_str()), closedir);
    if (!pDir)
        return fail(errno);
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, and
        // readdir leaves it alone at the end, so it must be cleared before each call.
        errno = 0;
        dirent* pItem = readdir(pDir.get());
        if (!pItem) {
            if (errno != 0)
                return fail(errno);
            break;
        }
        if (strcmp(pItem->d_name, ".") == 0 || strcmp(pItem->d_name, "..") == 0)
            continue;
        std::string sItem = sFolder + "/" + pItem->d_name;
        struct stat uStat {};
        // lstat looks at the item itself. With stat a link to a folder would pass as a folder and
        // be walked into.
        if (lstat(sItem.c_str(), &uStat) != 0) {
            LOG_WRITE(kFunction, 0, "invalid file name now");
            return fail(errno);
        }
        if (S_ISREG(uStat.st_mode)) {
            if (!AddFileToArchive(sItem.c_str(), iPrefixLength))
                return fail(errno);
        } else if (S_ISDIR(uStat.st_mode)) {
            if (!AddFolderToArchive(sItem.c_str(), iPrefixLength))
                return fail(errno);
        } else {
            // A link could lead anywhere (outside what the user chose, or round in a loop);
            // devices and pipes have no content to send.
            LOG_WRITE(kFunction, 0, "skipped (link or special file): %s", sItem.c_str());
        }
    }
    return true;
}

bool CZLib::FinalizeZip() {
    if (!m_fOutput) {
        LOG_WRITE("CZLib::FinalizeZip", 0, "m_fOutput is NULL");
        return false;
    }
    // Closed by hand: the last buffered bytes are written here, and their failure counts.
    int iResult = fclose(m_fOutput.release());
    if (iResult != 0) {
        LogSystemError("CZLib::FinalizeZip", errno);
        return false;
    }
    return true;
}

// Existing files are overwritten without asking. To let the user choose, PreUnZip_CheckOverwriting
// is run first and its list, cut down to the accepted files, goes to DoUnZip_WithOverwriting.
bool CZLib::UnZip(const char* sArchive, const char* sTargetFolder) {
    return Unpack(Mode::Extract, sArchive, sTargetFolder, nullptr, nullptr);
}

bool CZLib::PreUnZip_CheckOverwriting(const char* sArchive, const char* sTargetFolder,
                                      std::list<OverwriteFileInfo>& lOverwrite) {
    return Unpack(Mode::Check, sArchive, sTargetFolder, &lOverwrite, nullptr);
}

bool CZLib::DoUnZip_WithOverwriting(const char* sArchive, const char* sTargetFolder,
                                    const std::list<OverwriteFileInfo>& lOverwrite) {
    return Unpack(Mode::ExtractListed, sArchive, sTargetFolder, nullptr, &lOverwrite);
}

// The list file is made when the first path is added, so a run without such failures leaves
// m_sFailureListPath empty. If it can't be made, the path is not recorded and unpacking goes on.
void CZLib::AddToFailureList(const std::string& sPath) {
    if (!m_fFailureList) {
        // The list is named after the run's start time; the random part keeps two runs of the
        // same second (two transfers, two processes) from writing into one list.
        const std::string sFolder = PlatformPaths::GetTempFolder();
        if (sFolder.empty()) {
            LOG_WRITE("CZLib::AddToFailureList", 0, "no temporary folder: %s",
                      PlatformPaths::GetLastError().c_str());
            return;
        }
        std::string sTemplate = sFolder + "GD" + std::to_string(m_iFailureListTime) + "-XXXXXX.txt";
        int iFd = mkostemps(sTemplate.data(), 4, O_CLOEXEC);
        if (iFd >= 0)
            m_sFailureListPath = sTemplate;
        if (iFd >= 0)
            m_fFailureList.reset(fdopen(iFd, "w"));
        if (!m_fFailureList) {
            // Here the descriptor was made but fdopen failed, so nothing else owns it.
            if (iFd >= 0)
                close(iFd);
            LogSystemError("CZLib::AddToFailureList", errno);
            return;
        }
        fputs("The following files failed to copy to the destination:\n\n", m_fFailureList.get());
    }
    fprintf(m_fFailureList.get(), "%s\n", sPath.c_str());
}

void CZLib::ShowFailureList() {
    if (!m_fFailureList)
        return;
    // The list is closed before the viewer starts, so that its buffered lines are on disk. The
    // path stays for GetFailureListPath.
    m_fFailureList.reset();
    // A desktop opens the list for the user; without one the log is all there is.
    bool bDisplay = getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
    if (bDisplay) {
        int iPid = 0;
        int iError = 0;
        if (PlatformProcess::Spawn({"xdg-open", m_sFailureListPath}, "", iPid, iError)) {
            PlatformProcess::ReapInBackground(iPid);
            return;
        }
        LogSystemError("CZLib::ShowFailureList", iError);
    }
    LOG_WRITE("CZLib::ShowFailureList", 0, "files not written are listed in %s",
              m_sFailureListPath.c_str());
}

// Moves to the first byte after the entry's data, counted from the start of the archive: offset 20
// and length 100 lead to 120. The result does not depend on how much of the data was read before.
bool CZLib::SkipEntryData(const Entry& uEntry) {
    uint64_t lEnd = uEntry.m_lDataOffset + uEntry.m_lFileLength;
    if (fseeko(m_fInput.get(), static_cast<off_t>(lEnd), SEEK_SET) != 0) {
        LogSystemError("CZLib::SkipEntryData", errno);
        return false;
    }
    return true;
}

// Inflates the entry's data into iOutput (or only counts it when iOutput < 0). A stream
// that ends before its lFileLength bytes are used leaves the rest unread: the caller moves
// on to the entry's end.
bool CZLib::InflateEntry(const Entry& uEntry, int iOutput, uint64_t& lInflated, uint64_t& lRunTotal) {
    static const char* kFunction = "CZLib::UnZip";
    z_stream uStream {};
    if (inflateInit(&uStream) != Z_OK) {
        LOG_WRITE(kFunction, 0, "inflateInit failed");
        return false;
    }
    // The guard frees zlib's state on each of the returns below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> pGuard(&uStream, inflateEnd);
    unsigned char aIn[BLOCK_SIZE];
    unsigned char aOut[BLOCK_SIZE];
    uint64_t lLeft = uEntry.m_lFileLength;
    int iErr = Z_OK;
    lInflated = 0;
    while (iErr != Z_STREAM_END) {
        if (uStream.avail_in == 0) {
            // Running out of input here means the stream is cut. Its checksum comes after all the
            // data, so a complete stream still has bytes to read while output is pending.
            if (lLeft == 0)
                break;
            size_t n = static_cast<size_t>(lLeft < sizeof(aIn) ? lLeft : sizeof(aIn));
            if (fread(aIn, 1, n, m_fInput.get()) != n) {
                LOG_WRITE(kFunction, 0, "fread error");
                return false;
            }
            lLeft -= n;
            uStream.next_in = aIn;
            uStream.avail_in = static_cast<uInt>(n);
        }
        uStream.next_out = aOut;
        uStream.avail_out = sizeof(aOut);
        iErr = inflate(&uStream, Z_NO_FLUSH);
        if (iErr != Z_OK && iErr != Z_STREAM_END) {
            LOG_WRITE(kFunction, 0, "iErr != Z_OK && iErr != Z_STREAM_END");
            return false;
        }
        size_t iHave = sizeof(aOut) - uStream.avail_out;
        lInflated += iHave;
        lRunTotal += iHave;
        // The caps are tested after each block and before it is written, so the block that passes
        // a cap is not stored. A size exactly at the cap is accepted.
        if (lInflated > m_lMaxEntrySize || lRunTotal > m_lMaxTotalSize) {
            LOG_WRITE(kFunction, 0, "%s inflates past the size limit (entry %llu, run %llu bytes)",
                      uEntry.m_sName.c_str(), static_cast<unsigned long long>(m_lMaxEntrySize),
                      static_cast<unsigned long long>(m_lMaxTotalSize));
            return false;
        }
        if (iOutput >= 0 && iHave > 0 && !WriteAll(iOutput, aOut, iHave)) {
            LogSystemError(kFunction, errno);
            LOG_WRITE(kFunction, 0, "fwrite error");
            return false;
        }
    }
    if (iErr != Z_STREAM_END) {
        // The input ran out before the stream's end: a cut or damaged entry.
        LOG_WRITE(kFunction, 0, "iErr != Z_OK && iErr != Z_STREAM_END");
        return false;
    }
    return SkipEntryData(uEntry);
}

// Clears what the last run left behind and opens the archive. The type and size come from the
// opened handle, not the path, so they describe the file that is read.
bool CZLib::OpenArchive(const char* kFunction, const char* sArchive) {
    m_fFailureList.reset();
    m_sFailureListPath.clear();
    m_iFailureListTime = static_cast<uint32_t>(time(nullptr));

    CloseInput();
    m_fInput.reset(fopen(sArchive, "rbe"));
    if (!m_fInput) {
        LogSystemError(kFunction, errno);
        LOG_WRITE(kFunction, 0, "can't open %s", sArchive);
        return false;
    }
    struct stat uArchiveStat {};
    if (fstat(fileno(m_fInput.get()), &uArchiveStat) != 0 || !S_ISREG(uArchiveStat.st_mode)) {
        LOG_WRITE(kFunction, 0, "can't open %s", sArchive);
        CloseInput();
        return false;
    }
    m_lArchiveSize = static_cast<uint64_t>(uArchiveStat.st_size);
    return true;
}

CZLib::EntryRead CZLib::ReadEntryName(const char* kFunction, Entry& uEntry) {
    unsigned char aLength[4];
    size_t iGot = fread(aLength, 1, 4, m_fInput.get());
    if (iGot < 4)
        return EntryRead::END;  // no further entry: the archive has ended
    uint32_t iNameLength = GetLE32(aLength);
    // This must come before the read into aName, which has room for MAX_NAME_LENGTH bytes. Zero is
    // refused because the NUL alone makes the length 1; that empty name passes here and is refused
    // by SplitEntryName.
    if (iNameLength == 0 || iNameLength > MAX_NAME_LENGTH) {
        LOG_WRITE(kFunction, 0, "fread error");
        LOG_WRITE(kFunction, 0, "name length %u at offset %llu is not allowed", iNameLength,
                  static_cast<unsigned long long>(ftello(m_fInput.get()) - 4));
        return EntryRead::DAMAGED;
    }
    char aName[MAX_NAME_LENGTH];
    // Without a NUL among the bytes read, the assignment to m_sName would run on past them. Bytes
    // after the first NUL are dropped.
    if (fread(aName, 1, iNameLength, m_fInput.get()) != iNameLength ||
        memchr(aName, '\0', iNameLength) == nullptr) {
        LOG_WRITE(kFunction, 0, "fread error");
        return EntryRead::DAMAGED;
    }
    uEntry.m_sName = aName;
    return EntryRead::READ;
}

bool CZLib::ReadEntryLength(const char* kFunction, Entry& uEntry) {
    unsigned char aTail[6];
    if (fread(aTail, 1, 4, m_fInput.get()) != 4) {
        LOG_WRITE(kFunction, 0, "fread lFileLength error");
        return false;
    }
    // The mask is read to step over it and is not used further; extracted files are created with
    // 0644, less the umask.
    if (fread(aTail + 4, 1, 2, m_fInput.get()) != 2) {
        LOG_WRITE(kFunction, 0, "fread iFileMask error");
        return false;
    }
    uEntry.m_lFileLength = GetLE32(aTail);
    uEntry.m_lDataOffset = static_cast<uint64_t>(ftello(m_fInput.get()));
    // With an archive of 1000 bytes and data from offset 400, a length of 600 is accepted and 601
    // is refused. Without this test a seek past the end would succeed and the next read would look
    // like a normal end of the archive.
    if (uEntry.m_lFileLength > m_lArchiveSize - uEntry.m_lDataOffset) {
        LOG_WRITE(kFunction, 0, "lFileLength %u of %s passes the end of the archive",
                  uEntry.m_lFileLength, uEntry.m_sName.c_str());
        return false;
    }
    return true;
}

// Records an entry whose target exists. The format does not store the unpacked size, so the data
// is inflated without output just to count it, and that counts towards the run's cap. pCheck must
// not be null; items are added to what it already holds.
bool CZLib::CheckEntry(const char* kFunction, const Entry& uEntry, const std::string& sTargetPath, bool bExists,
                       const struct stat& uExisting, uint64_t& lRunTotal, std::list<OverwriteFileInfo>* pCheck) {
    if (!bExists)
        return SkipEntryData(uEntry);
    uint64_t lLength = 0;
    if (!InflateEntry(uEntry, -1, lLength, lRunTotal))
        return false;
    OverwriteFileInfo uInfo;
    uInfo.m_sName = uEntry.m_sName;
    uInfo.m_sTargetPath = sTargetPath;
    uInfo.m_uStat = uExisting;
    uInfo.m_lNewLength = lLength;
    pCheck->push_back(uInfo);
    LOG_WRITE(kFunction, 0, "file name %s: old length = %lld, new length = %llu",
              uEntry.m_sName.c_str(), static_cast<long long>(uExisting.st_size),
              static_cast<unsigned long long>(lLength));
    return true;
}

bool CZLib::ExtractEntry(const char* kFunction, Mode eMode, const Entry& uEntry, int iFolder, const std::string& sLeaf,
                         const std::string& sTargetPath, bool bExists, uint64_t& lRunTotal,
                         const std::list<OverwriteFileInfo>* pListed) {
    // A file that exists is replaced only if its path is listed, while a new file needs no
    // listing. The paths are compared as text, so both runs must name the same target folder;
    // "/a/b" and "/a/b/" match because Unpack adds the slash.
    if (eMode == Mode::ExtractListed && bExists) {
        bool bListed = false;
        for (const OverwriteFileInfo& uInfo : *pListed)
            if (uInfo.m_sTargetPath == sTargetPath)
                bListed = true;
        if (!bListed)
            return SkipEntryData(uEntry);
    }
    struct stat uExisting {};
    // O_NOFOLLOW guards the last part only; MakeEntryFolders has dealt with the folders before it.
    // An existing file is emptied as soon as it opens, before its new data has been tested.
    Fd uOutput(openat(iFolder, sLeaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    // O_NONBLOCK: a pipe planted under the entry's name must not hang the unpacking.
    if (uOutput.Get() < 0 || (fstat(uOutput.Get(), &uExisting) == 0 && !S_ISREG(uExisting.st_mode))) {
        LogSystemError(kFunction, errno);
        LOG_WRITE(kFunction, 0, "can't create file %s, skip to the next one.", sTargetPath.c_str());
        AddToFailureList(sTargetPath);
        return SkipEntryData(uEntry);
    }
    uint64_t lLength = 0;
    return InflateEntry(uEntry, uOutput.Get(), lLength, lRunTotal);
}

bool CZLib::Unpack(Mode eMode, const char* sArchive, const char* sTargetFolder,
                   std::list<OverwriteFileInfo>* pCheck, const std::list<OverwriteFileInfo>* pListed) {
    const char* kFunction = eMode == Mode::Extract ? "CZLib::UnZip"
                            : eMode == Mode::Check ? "CZLib::PreUnZip_CheckOverwriting"
                                                   : "CZLib::DoUnZip_WithOverwriting";
    if (!sArchive || !sTargetFolder || !*sTargetFolder) {
        LOG_WRITE(kFunction, 0, "no archive or target folder");
        return false;
    }
    LOG_WRITE(kFunction, 0, "enter %s to %s", sArchive, sTargetFolder);
    if (!OpenArchive(kFunction, sArchive))
        return false;

    std::string sTarget = sTargetFolder;
    if (sTarget.back() != '/')
        sTarget += '/';
    Fd uTarget(OpenTargetFolder(kFunction, sTarget));
    if (uTarget.Get() < 0) {
        CloseInput();
        return false;
    }

    // Ends a run early. The failure list is closed but not shown, and the archive is not deleted.
    auto fail = [&]() {
        CloseInput();
        m_fFailureList.reset();
        return false;
    };

    uint64_t lRunTotal = 0;
    std::vector<std::string> vParts;
    for (;;) {
        Entry uEntry;
        const EntryRead eRead = ReadEntryName(kFunction, uEntry);
        if (eRead == EntryRead::END)
            break;
        if (eRead == EntryRead::DAMAGED)
            return fail();
        // This full path serves for messages, the failure list and the comparison with listed
        // files; files are opened through iFolder instead. Only the entry's part is converted, so
        // "docs\a.txt" below "/d/" gives "/d/docs/a.txt" and a backslash in the caller's folder
        // stays.
        std::string sTargetPath = sTarget + uEntry.m_sName;
        for (size_t i = sTarget.size(); i < sTargetPath.size(); ++i)
            if (sTargetPath[i] == '\\')
                sTargetPath[i] = '/';
        bool bNameOk = SplitEntryName(uEntry.m_sName, vParts);
        Fd uFolder;
        // The folders are made in the check mode as well, since the test for an existing file
        // needs a handle to the innermost one.
        if (bNameOk && !MakeEntryFolders(kFunction, uTarget.Get(), vParts, sTargetPath, uFolder))
            return fail();
        const int iFolder = uFolder.Get() >= 0 ? uFolder.Get() : uTarget.Get();
        // The length is read even for a refused name, because only with it can the entry be
        // skipped and the next one found.
        if (!ReadEntryLength(kFunction, uEntry))
            return fail();

        if (!bNameOk) {
            // A name that would leave the target folder is treated like a target that cannot
            // be made.
            LOG_WRITE(kFunction, 0, "can't create file %s, skip to the next one.", uEntry.m_sName.c_str());
            if (eMode != Mode::Check)
                AddToFailureList(uEntry.m_sName);
            if (!SkipEntryData(uEntry))
                return fail();
            continue;
        }
        const std::string& sLeaf = vParts.back();
        struct stat uExisting {};
        // A link under the entry's name counts as existing, even if it leads nowhere. Extraction
        // then fails to open it and puts it on the failure list.
        bool bExists = fstatat(iFolder, sLeaf.c_str(), &uExisting, AT_SYMLINK_NOFOLLOW) == 0;
        const bool bDone = eMode == Mode::Check
                               ? CheckEntry(kFunction, uEntry, sTargetPath, bExists, uExisting, lRunTotal, pCheck)
                               : ExtractEntry(kFunction, eMode, uEntry, iFolder, sLeaf, sTargetPath, bExists,
                                              lRunTotal, pListed);
        if (!bDone)
            return fail();
    }

    CloseInput();
    if (eMode != Mode::Check) {
        // The archive goes even if some files ended up on the failure list. If it can't be
        // deleted, that is only logged and the run still counts as complete.
        if (unlink(sArchive) != 0)
            LogSystemError(kFunction, errno);
        ShowFailureList();
    }
    return true;
}
