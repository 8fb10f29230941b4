#include "converter/InputPreparer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/PEResourceReader.h"
#include "platform/PlatformPaths.h"
#include "platform/RegularFile.h"
#include "support/ByteReader.h"
#include "support/MyLog.h"
#include "support/Utility.h"

namespace {
const char* RUN = "ConverterCore::Run()";

// A file descriptor closed on every way out.
class FileHandle {
public:
    explicit FileHandle(int iFd = -1) : m_iFd(iFd) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return m_iFd; }
    bool IsOpen() const { return m_iFd >= 0; }
    bool Close() {
        if (m_iFd < 0)
            return true;
        int r = ::close(m_iFd);
        m_iFd = -1;
        return r == 0;
    }

private:
    int m_iFd;
};

bool ReadFully(int iFd, void* pOut, size_t iLength, size_t& iRead) {
    iRead = 0;
    auto* p = static_cast<uint8_t*>(pOut);
    while (iRead < iLength) {
        ssize_t n = ::read(iFd, p + iRead, iLength - iRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        iRead += static_cast<size_t>(n);
    }
    return true;
}

// The copy out of a self-playing file goes to the temporary folder: a failure there is
// about that folder, not about the video.
ConversionFailure TemporaryCopyFailure(int iError) {
    return iError == ENOSPC || iError == EDQUOT ? ConversionFailure::TEMPORARY_FOLDER_FULL
                                                : ConversionFailure::TEMPORARY_COPY_FAILED;
}

bool WriteFully(int iFd, const void* pData, size_t iLength) {
    auto* p = static_cast<const uint8_t*>(pData);
    while (iLength > 0) {
        ssize_t n = ::write(iFd, p, iLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;  // a write that takes nothing: the device is full
        if (n <= 0)
            return false;
        p += n;
        iLength -= static_cast<size_t>(n);
    }
    return true;
}

// The trailer's next little-endian 32-bit field; false at the end of the file.
bool ReadTrailerField(int iFd, uint32_t& uValue) {
    uint8_t aField[4];
    size_t iRead = 0;
    ReadFully(iFd, aField, sizeof(aField), iRead);
    ByteReader oField(aField, iRead);
    return oField.ReadU32LE(uValue);
}
}  // namespace

InputPreparer::~InputPreparer() { Close(); }

void InputPreparer::Close() {
    // A temporary recording is removed whatever happened after it was made.
    if (m_bTemporaryCopy && !m_sRecordingPath.empty())
        std::remove(m_sRecordingPath.c_str());
    m_bTemporaryCopy = false;
}

std::string InputPreparer::MakeTemporaryPath() const {
    char sName[64];
    std::snprintf(sName, sizeof(sName), "%ld-%ld.rec", static_cast<long>(std::time(nullptr)),
                  static_cast<long>(getpid()));
    return PlatformPaths::GetTempFolder() + sName;
}

ConversionFailure InputPreparer::Setup(const std::string& sInputPath) {
    Close();
    m_sInputPath = sInputPath;
    m_sRecordingPath.clear();
    const size_t n = m_sInputPath.size();
    // The dialog refuses such a path before it starts a conversion; a caller that passes one
    // anyway hears the same reason rather than an unreadable file.
    if (n >= PATH_MAX) {
        LOG_WRITE(RUN, 3, "the path is %zu bytes long (at most %d)", n, PATH_MAX - 1);
        return ConversionFailure::PATH_TOO_LONG;
    }
    if (n >= 4 && m_sInputPath.compare(n - 4, 4, ".rec") == 0) {
        // Read in place by the reader; a name it could not open (missing, unreadable, not a
        // regular file) is said so here rather than as a damaged recording.
        FileHandle input(RegularFile::OpenForReading(m_sInputPath));
        if (!input.IsOpen()) {
            const int iError = errno;
            LOG_WRITE(RUN, 3, "can't open %s, error code: %d, error: %s", m_sInputPath.c_str(), iError,
                      iError == EINVAL ? "not a regular file" : std::strerror(iError));
            return iError == ENAMETOOLONG ? ConversionFailure::PATH_TOO_LONG : ConversionFailure::UNREADABLE_INPUT;
        }
        m_sRecordingPath = m_sInputPath;
        return ConversionFailure::NONE;
    }
    if (n >= 4 && m_sInputPath.compare(n - 4, 4, ".exe") == 0)
        return PrepareEmbeddedRecording();
    return ConversionFailure::UNKNOWN_EXTENSION;
}

ConversionFailure InputPreparer::PrepareEmbeddedRecording() {
    FileHandle input(RegularFile::OpenForReading(m_sInputPath));
    struct stat st {};
    if (!input.IsOpen() || fstat(input.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int iError = input.IsOpen() ? 0 : errno;
        LOG_WRITE(RUN, 3, "can't open %s", m_sInputPath.c_str());
        return iError == ENAMETOOLONG ? ConversionFailure::PATH_TOO_LONG : ConversionFailure::UNREADABLE_INPUT;
    }
    const uint64_t iFileSize = static_cast<uint64_t>(st.st_size);
    const size_t iSearch = static_cast<size_t>(std::min<uint64_t>(iFileSize, EXE_SEARCH_LIMIT));
    std::vector<uint8_t> sHead(iSearch);
    size_t iRead = 0;
    ReadFully(input.Get(), sHead.data(), iSearch, iRead);
    sHead.resize(iRead);
    const int iBoundaryLength = static_cast<int>(std::strlen(SELF_PLAYING_BOUNDARY));
    int iPos1 = Utility::FindPattern(SELF_PLAYING_BOUNDARY, iBoundaryLength, sHead.data(),
                                     static_cast<int>(sHead.size()));
    LOG_WRITE(RUN, 0, "iPos1 = %d", iPos1);
    if (iPos1 < 0) {
        input.Close();
        return CopyResourceRecording();
    }
    const size_t iAfterFirst = static_cast<size_t>(iPos1) + iBoundaryLength;
    int iPos2 = Utility::FindPattern(SELF_PLAYING_BOUNDARY, iBoundaryLength, sHead.data() + iAfterFirst,
                                     static_cast<int>(sHead.size() - iAfterFirst));
    LOG_WRITE(RUN, 0, "iPos2 = %d", iPos2);
    sHead.clear();
    sHead.shrink_to_fit();
    if (iPos2 < 0) {
        // One copy only: the reader is given no recording and fails.
        return ConversionFailure::NONE;
    }
    // The trailer starts one byte past the second copy: little-endian lengths, six sections
    // skipped, then the recording.
    uint64_t iPos = static_cast<uint64_t>(iPos1) + iPos2 + 2 * iBoundaryLength + 1;
    if (lseek(input.Get(), static_cast<off_t>(iPos), SEEK_SET) != static_cast<off_t>(iPos))
        return ConversionFailure::NONE;
    uint32_t dwContentLength = 0;
    bool bEof = !ReadTrailerField(input.Get(), dwContentLength);
    iPos += 4;
    LOG_WRITE(RUN, 0, "dwContentLength = %d", static_cast<int>(dwContentLength));
    static const char* kSections[] = {"dwMeetingInfo = %d", "dwTranslator = %d",   "dwIdentity = %d",
                                      "dwServerAddress = %d", "dwPlayerCore = %d", "dwDebughelp = %d"};
    for (const char* sSection : kSections) {
        uint32_t dwLength = 0;
        if (!bEof) {
            bEof = !ReadTrailerField(input.Get(), dwLength);
            iPos += 4;
        }
        LOG_WRITE(RUN, 0, sSection, static_cast<int>(dwLength));
        if (!bEof && dwLength > 0) {
            // A section running past the end ends the trailer (iPos <= size after a whole read).
            if (iPos > iFileSize || dwLength > iFileSize - iPos) {
                bEof = true;
            } else {
                iPos += dwLength;
                if (lseek(input.Get(), static_cast<off_t>(iPos), SEEK_SET) != static_cast<off_t>(iPos))
                    bEof = true;
            }
        }
    }
    uint32_t dwRecordContent = 0;
    if (!bEof)
        bEof = !ReadTrailerField(input.Get(), dwRecordContent);
    LOG_WRITE(RUN, 0, "dwRecordContent = %d", static_cast<int>(dwRecordContent));
    if (bEof || dwRecordContent == 0)
        return ConversionFailure::NONE;

    return CopyToTemporaryRecording(input.Get(), dwRecordContent);
}

ConversionFailure InputPreparer::CopyResourceRecording() {
    PEResourceReader::Location uLocation;
    std::string sError;
    if (!PEResourceReader::FindResource(m_sInputPath, "MOVIE", 10000, uLocation, sError)) {
        if (sError == "resource type not found" || sError == "resource id not found" ||
            sError == "resource language entry not found")
            LOG_WRITE(RUN, 3, "hResource == NULL");
        else if (sError == "resource data outside the file" || sError == "truncated resource data entry")
            LOG_WRITE(RUN, 3, "hGlobal == NULL");
        else
            LOG_WRITE(RUN, 3, "hRecordFileModule == NULL");
        return ConversionFailure::NO_RECORDING_INSIDE;
    }
    FileHandle input(RegularFile::OpenForReading(m_sInputPath));
    if (!input.IsOpen() || lseek(input.Get(), static_cast<off_t>(uLocation.iFileOffset), SEEK_SET) < 0) {
        LOG_WRITE(RUN, 3, "pvResource == NULL");
        return ConversionFailure::UNREADABLE_INPUT;
    }
    return CopyToTemporaryRecording(input.Get(), uLocation.iSize);
}

ConversionFailure InputPreparer::CopyToTemporaryRecording(int iInput, uint64_t iLength) {
    const std::string sTemporary = MakeTemporaryPath();
    FileHandle output(PlatformPaths::GetTempFolder().empty()
                          ? -1
                          : ::open(sTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!output.IsOpen()) {
        const int iError = errno;
        LOG_WRITE(RUN, 3, "m_oRecordingFile == NULL");
        return TemporaryCopyFailure(iError);
    }
    m_sRecordingPath = sTemporary;
    m_bTemporaryCopy = true;
    std::vector<uint8_t> sPiece(COPY_PIECE);
    uint64_t iLeft = iLength;
    while (iLeft > 0) {
        const size_t iWant = static_cast<size_t>(std::min<uint64_t>(iLeft, COPY_PIECE));
        size_t iGot = 0;
        const bool bFull = ReadFully(iInput, sPiece.data(), iWant, iGot);
        if (iGot > 0 && !WriteFully(output.Get(), sPiece.data(), iGot)) {
            const int iError = errno;
            LOG_WRITE(RUN, 3, "cannot write the temporary recording %s, error code: %d, error: %s",
                      sTemporary.c_str(), iError, std::strerror(iError));
            return TemporaryCopyFailure(iError);
        }
        iLeft -= iGot;
        if (!bFull)
            break;  // the input ended early: the reader judges what was copied
    }
    if (!output.Close()) {
        const int iError = errno;
        LOG_WRITE(RUN, 3, "cannot close the temporary recording %s, error code: %d, error: %s",
                  sTemporary.c_str(), iError, std::strerror(iError));
        return TemporaryCopyFailure(iError);
    }
    return ConversionFailure::NONE;
}
