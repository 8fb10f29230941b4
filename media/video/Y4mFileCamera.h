#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/video/VideoFrameSource.h"
#include "support/FileDeleter.h"

// A camera that plays a YUV4MPEG2 clip (4:2:0, 8 bits) in a loop at the capture's frame
// interval, scaled to the size the capture asked for. Tests and benchmarks put it behind a
// capture in place of a real camera.
class Y4mFileCamera : public VideoFrameSource {
public:
    explicit Y4mFileCamera(std::string sPath);
    ~Y4mFileCamera() override;
    Y4mFileCamera(const Y4mFileCamera&) = delete;
    Y4mFileCamera& operator=(const Y4mFileCamera&) = delete;

    bool Open(int iWidth, int iHeight, int64_t lIntervalNs) override;
    ReadResult ReadFrame(I420VideoFrame& oFrame, int iTimeoutMs) override;
    void Close() override;

    int ClipWidth() const { return m_iClipWidth; }
    int ClipHeight() const { return m_iClipHeight; }

    // Writes a clip of vFrames (each an I420 picture of iWidth x iHeight) in YUV4MPEG2.
    static bool WriteClip(const std::string& sPath, int iWidth, int iHeight, int iFrameRate,
                          const std::vector<std::vector<uint8_t>>& vFrames);

private:
    bool ReadHeader();
    bool ReadPicture();

    std::string m_sPath;
    FilePtr m_pFile;
    long m_lFirstFrame = 0;
    int m_iClipWidth = 0;
    int m_iClipHeight = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int64_t m_lIntervalNs = 0;
    int64_t m_lNextDueNs = 0;
    int64_t m_lTimeStamp = 0;
    std::vector<uint8_t> m_vPicture;
};
