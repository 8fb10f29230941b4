#pragma once

#include <cstdint>
#include <memory>

// One decoded webcam frame handed to the front end (GUI::Execute 63). The frame and its
// pixels are one allocation family: the frame is made with new (Create), its pixels with
// new[], and deleting the frame frees both. Whoever holds the frame owns it.
struct CameraFrame {
    uint16_t m_hUserId = 0;
    uint16_t m_hWidth = 0;
    uint16_t m_hHeight = 0;
    // m_hWidth x m_hHeight pixels of 32 bits (B, G, R, A), top row first.
    uint8_t* m_pPixels = nullptr;

    CameraFrame() = default;
    CameraFrame(const CameraFrame&) = delete;
    CameraFrame& operator=(const CameraFrame&) = delete;
    ~CameraFrame() { delete[] m_pPixels; }

    // A frame with zeroed pixels; null when the size is empty.
    static CameraFrame* Create(uint16_t hUserId, uint16_t hWidth, uint16_t hHeight) {
        if (hWidth == 0 || hHeight == 0)
            return nullptr;
        auto pFrame = std::make_unique<CameraFrame>();
        pFrame->m_hUserId = hUserId;
        pFrame->m_hWidth = hWidth;
        pFrame->m_hHeight = hHeight;
        pFrame->m_pPixels = new uint8_t[static_cast<size_t>(hWidth) * hHeight * 4]();
        return pFrame.release();
    }
    // A deep copy (pixels too).
    CameraFrame* Clone() const {
        CameraFrame* pCopy = Create(m_hUserId, m_hWidth, m_hHeight);
        if (pCopy && m_pPixels) {
            for (size_t i = 0, n = static_cast<size_t>(m_hWidth) * m_hHeight * 4; i < n; ++i)
                pCopy->m_pPixels[i] = m_pPixels[i];
        }
        return pCopy;
    }
};
