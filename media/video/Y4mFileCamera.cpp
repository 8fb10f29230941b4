/*
 * Plays a YUV4MPEG2 clip from disk as if it were a live camera, looping at its end. Open checks
 * the requested format, parses the clip header and remembers where the first frame starts;
 * ReadFrame then sleeps until a picture is due, reads it and scales it to the opened size. Pacing
 * follows the interval given to Open, not the frame rate in the clip's header. The open file
 * handle marks the source as open, so reading before Open or after Close fails. WriteClip is
 * independent of this state and produces clips in the same format.
 */
#include "media/video/Y4mFileCamera.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <libyuv/scale.h>

#include "media/I420VideoFrame.h"
#include "support/MyLog.h"

namespace {

// A steady clock, so changing the system time neither stalls nor rushes playback.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One header or frame line, without its line feed; false past 256 bytes or at the end.
bool ReadLine(FILE* pFile, std::string& sLine)
{
    sLine.clear();
    for (int c = std::fgetc(pFile); c != EOF; c = std::fgetc(pFile)) {
        if (c == '\n')
            return true;
        if (sLine.size() >= 256)
            return false;
        sLine.push_back(static_cast<char>(c));
    }
    return false;
}

} // namespace

Y4mFileCamera::Y4mFileCamera(std::string sPath) : m_sPath(std::move(sPath)) {}

Y4mFileCamera::~Y4mFileCamera() = default;

// Splits the header line at spaces and looks at each token's first letter: "W640" sets width 640,
// "H480" height 480. Tokens such as the frame rate are passed over.
bool Y4mFileCamera::ReadHeader()
{
    std::string sLine;
    if (!ReadLine(m_pFile.get(), sLine) || sLine.rfind("YUV4MPEG2", 0) != 0)
        return false;
    m_iClipWidth = m_iClipHeight = 0;
    // 9 is the length of "YUV4MPEG2", just matched at the start of the line.
    size_t uPos = 9;
    while (uPos < sLine.size()) {
        while (uPos < sLine.size() && sLine[uPos] == ' ')
            ++uPos;
        const size_t uEnd = sLine.find(' ', uPos);
        const std::string sToken = sLine.substr(uPos, uEnd == std::string::npos ? std::string::npos : uEnd - uPos);
        uPos = uEnd == std::string::npos ? sLine.size() : uEnd;
        if (sToken.empty())
            continue;
        if (sToken[0] == 'W')
            m_iClipWidth = std::atoi(sToken.c_str() + 1);
        else if (sToken[0] == 'H')
            m_iClipHeight = std::atoi(sToken.c_str() + 1);
        else if (sToken[0] == 'C' && sToken.rfind("C420", 0) != 0)
            return false; // only 8-bit 4:2:0
    }
    // atoi gives 0 for text that is not a number, and a missing token leaves the 0 set above, so
    // both are refused here. ReadPicture sizes its buffer from these values, so the upper limit
    // must be checked first.
    if (m_iClipWidth <= 0 || m_iClipHeight <= 0 || m_iClipWidth > MAX_SIDE || m_iClipHeight > MAX_SIDE)
        return false;
    // The file now stands just after the header's line feed; ReadPicture seeks back here to loop
    // the clip.
    m_lFirstFrame = std::ftell(m_pFile.get());
    return true;
}

bool Y4mFileCamera::Open(int iWidth, int iHeight, int64_t lIntervalNs)
{
    // Lets an open source be opened again. It also means that a refused format leaves the source
    // closed.
    Close();
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_SIDE || iHeight > MAX_SIDE || lIntervalNs <= 0) {
        LOG_WRITE("Y4mFileCamera::Open", 2, "refused format %d x %d, interval %lld", iWidth, iHeight,
                  static_cast<long long>(lIntervalNs));
        return false;
    }
    m_pFile.reset(std::fopen(m_sPath.c_str(), "rb"));
    if (!m_pFile) {
        LOG_WRITE("Y4mFileCamera::Open", 2, "cannot open the clip: %s", std::strerror(errno));
        return false;
    }
    if (!ReadHeader()) {
        LOG_WRITE("Y4mFileCamera::Open", 2, "not a 4:2:0 YUV4MPEG2 clip");
        Close();
        return false;
    }
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    m_lIntervalNs = lIntervalNs;
    // The first picture is due at once, so the first ReadFrame does not wait for an interval to
    // pass.
    m_lNextDueNs = NowNs();
    m_lTimeStamp = 0;
    return true;
}

bool Y4mFileCamera::ReadPicture()
{
    const size_t uLuma = size_t(m_iClipWidth) * size_t(m_iClipHeight);
    // Odd sides round up, since the last column or row still needs a chroma sample: a 5 x 3 clip
    // has 15 luma bytes and two 3 x 2 chroma planes, 27 bytes in all.
    const size_t uChroma = size_t((m_iClipWidth + 1) / 2) * size_t((m_iClipHeight + 1) / 2);
    m_vPicture.resize(uLuma + 2 * uChroma);
    // The second try follows a rewind. If that fails too, the clip has no complete first frame,
    // and the limit keeps this from looping forever. A successful fseek also clears the
    // end-of-file mark.
    for (int iAttempt = 0; iAttempt < 2; ++iAttempt) {
        std::string sLine;
        if (ReadLine(m_pFile.get(), sLine) && sLine.rfind("FRAME", 0) == 0 &&
            std::fread(m_vPicture.data(), 1, m_vPicture.size(), m_pFile.get()) == m_vPicture.size())
            return true;
        // The end (or a cut last frame): play again from the first frame.
        if (std::fseek(m_pFile.get(), m_lFirstFrame, SEEK_SET) != 0)
            return false;
    }
    return false;
}

VideoFrameSource::ReadResult Y4mFileCamera::ReadFrame(I420VideoFrame& oFrame, int iTimeoutMs)
{
    if (!m_pFile)
        return READ_FAILED;
    const int64_t lWaitNs = m_lNextDueNs - NowNs();
    // The due time is left alone on a timeout, so waiting adds up over calls: with a picture due
    // in 30 ms and a timeout of 10 ms, this call sleeps 10 ms and the next finds about 20 ms left.
    if (lWaitNs > int64_t(iTimeoutMs) * 1000000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(iTimeoutMs));
        return READ_TIMEOUT;
    }
    if (lWaitNs > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(lWaitNs));
    // A late reader skips the missed slots rather than bursting to catch up, as a camera does.
    m_lNextDueNs += m_lIntervalNs;
    // With a 40 ms interval, a picture due at 100 ms but read at 200 ms would put the next at 140
    // ms, already past, so it is set to 240 ms instead.
    if (m_lNextDueNs < NowNs())
        m_lNextDueNs = NowNs() + m_lIntervalNs;
    if (!ReadPicture()) {
        LOG_WRITE("Y4mFileCamera::ReadFrame", 2, "the clip cannot be read");
        return READ_FAILED;
    }
    if (oFrame.Width() != m_iWidth || oFrame.Height() != m_iHeight)
        oFrame.Allocate(m_iWidth, m_iHeight);
    // The buffer holds the Y, U and V planes back to back without padding, so each stride equals
    // its plane's width, and the chroma sizes must round up as in ReadPicture.
    const uint8_t* pY = m_vPicture.data();
    const uint8_t* pU = pY + size_t(m_iClipWidth) * size_t(m_iClipHeight);
    const int iChromaStride = (m_iClipWidth + 1) / 2;
    const uint8_t* pV = pU + size_t(iChromaStride) * size_t((m_iClipHeight + 1) / 2);
    // Width and height are scaled independently, so a clip of another shape is stretched to the
    // opened size, not cropped.
    libyuv::I420Scale(pY, m_iClipWidth, pU, iChromaStride, pV, iChromaStride, m_iClipWidth, m_iClipHeight,
                      oFrame.DataY(), oFrame.StrideY(), oFrame.DataU(), oFrame.StrideU(), oFrame.DataV(),
                      oFrame.StrideV(), m_iWidth, m_iHeight, libyuv::kFilterBox);
    oFrame.m_iRotation = 0;
    oFrame.m_lTimeStamp = m_lTimeStamp;
    // Time stamps are in milliseconds and start at 0 on each Open; an interval of 40000000 ns adds
    // 40.
    m_lTimeStamp += m_lIntervalNs / 1000000;
    return READ_FRAME;
}

void Y4mFileCamera::Close()
{
    m_pFile.reset();
}

bool Y4mFileCamera::WriteClip(const std::string& sPath, int iWidth, int iHeight, int iFrameRate,
                              const std::vector<std::vector<uint8_t>>& vFrames)
{
    FilePtr pFile(std::fopen(sPath.c_str(), "wb"));
    if (!pFile)
        return false;
    bool bOk = std::fprintf(pFile.get(), "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", iWidth, iHeight, iFrameRate) > 0;
    const size_t uSize = size_t(iWidth) * size_t(iHeight) + 2 * size_t((iWidth + 1) / 2) * size_t((iHeight + 1) / 2);
    for (const std::vector<uint8_t>& vFrame : vFrames) {
        if (!bOk || vFrame.size() != uSize)
            break;
        bOk = std::fputs("FRAME\n", pFile.get()) >= 0 && std::fwrite(vFrame.data(), 1, uSize, pFile.get()) == uSize;
    }
    // The file is closed by hand because buffered data may only fail to reach the disk at this
    // point. release() stops the smart pointer from closing it a second time, and fclose stands
    // first so that it runs even when bOk is already false.
    return std::fclose(pFile.release()) == 0 && bOk;
}
