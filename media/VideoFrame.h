#pragma once

#include <cstdint>
#include <vector>

// An I420 picture: the frame the VP8/VP9 codecs and the engine hand around. Luma stride is
// the width, each chroma stride (width + 1) / 2; all three planes live in one owned buffer.
// A renderer frame may carry a rotation (0, 90, 180 or 270 degrees clockwise) that has not
// been applied to the pixels yet.
class VideoFrame {
public:
    // Largest picture any decoder here hands out; larger sizes read from a stream are refused
    // before anything is allocated for them.
    static constexpr int MAX_WIDTH = 8192;
    static constexpr int MAX_HEIGHT = 8192;

    VideoFrame() = default;

    // Sizes the planes for width x height; false (and the frame emptied) for a size of zero,
    // a negative size or one above the maxima.
    bool Allocate(int iWidth, int iHeight);
    // Copies the picture of three planes with their strides; false like Allocate.
    bool CopyFrom(const uint8_t* pY, int iStrideY, const uint8_t* pU, int iStrideU,
                  const uint8_t* pV, int iStrideV, int iWidth, int iHeight);

    bool IsZeroSize() const { return m_iWidth == 0 || m_iHeight == 0; }
    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }
    int StrideY() const { return m_iWidth; }
    int StrideUV() const { return (m_iWidth + 1) / 2; }
    uint8_t* DataY() { return m_oBuffer.data(); }
    uint8_t* DataU() { return m_oBuffer.data() + PlaneSizeY(); }
    uint8_t* DataV() { return m_oBuffer.data() + PlaneSizeY() + PlaneSizeUV(); }
    const uint8_t* DataY() const { return m_oBuffer.data(); }
    const uint8_t* DataU() const { return m_oBuffer.data() + PlaneSizeY(); }
    const uint8_t* DataV() const { return m_oBuffer.data() + PlaneSizeY() + PlaneSizeUV(); }

    int Rotation() const { return m_iRotation; }
    void SetRotation(int iRotation) { m_iRotation = iRotation; }
    int64_t TimeStamp() const { return m_lTimeStamp; }
    void SetTimeStamp(int64_t lTimeStamp) { m_lTimeStamp = lTimeStamp; }

private:
    size_t PlaneSizeY() const { return size_t(m_iWidth) * m_iHeight; }
    size_t PlaneSizeUV() const { return size_t(StrideUV()) * ((m_iHeight + 1) / 2); }

    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iRotation = 0;
    int64_t m_lTimeStamp = 0;
    std::vector<uint8_t> m_oBuffer;
};
