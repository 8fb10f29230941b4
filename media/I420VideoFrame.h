#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// A planar 4:2:0 picture with its own pixel storage: the frame a webcam decoder delivers and
// the camera frame a capture hands to the webcam encoder. The rotation says how the picture
// must be turned (clockwise, degrees 0, 90, 180 or 270) to stand upright.
class I420VideoFrame {
public:
    I420VideoFrame() = default;

    // Allocates the three planes for a picture of iWidth x iHeight (both above 0, callers
    // check against their own caps); the planes are left black.
    bool Allocate(int iWidth, int iHeight)
    {
        if (iWidth <= 0 || iHeight <= 0)
            return false;
        m_iWidth = iWidth;
        m_iHeight = iHeight;
        m_iStrideY = iWidth;
        m_iStrideU = m_iStrideV = (iWidth + 1) / 2;
        const size_t uLumaSize = static_cast<size_t>(m_iStrideY) * static_cast<size_t>(iHeight);
        const size_t uChromaSize = static_cast<size_t>(m_iStrideU) * static_cast<size_t>((iHeight + 1) / 2);
        m_vPixels.assign(uLumaSize + 2 * uChromaSize, 0);
        std::memset(m_vPixels.data() + uLumaSize, 128, 2 * uChromaSize);
        m_uChromaOffset = uLumaSize;
        m_uChromaSize = uChromaSize;
        return true;
    }

    int Width() const { return m_iWidth; }
    int Height() const { return m_iHeight; }
    int StrideY() const { return m_iStrideY; }
    int StrideU() const { return m_iStrideU; }
    int StrideV() const { return m_iStrideV; }
    uint8_t* DataY() { return m_vPixels.data(); }
    uint8_t* DataU() { return m_vPixels.data() + m_uChromaOffset; }
    uint8_t* DataV() { return m_vPixels.data() + m_uChromaOffset + m_uChromaSize; }
    const uint8_t* DataY() const { return m_vPixels.data(); }
    const uint8_t* DataU() const { return m_vPixels.data() + m_uChromaOffset; }
    const uint8_t* DataV() const { return m_vPixels.data() + m_uChromaOffset + m_uChromaSize; }
    bool IsEmpty() const { return m_vPixels.empty(); }

    int m_iRotation = 0;
    int64_t m_lTimeStamp = 0;

private:
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iStrideY = 0;
    int m_iStrideU = 0;
    int m_iStrideV = 0;
    size_t m_uChromaOffset = 0;
    size_t m_uChromaSize = 0;
    std::vector<uint8_t> m_vPixels;
};
