/*
 * Sizes one zeroed buffer for the three I420 planes and copies a foreign picture into it with
 * libyuv.
 */
#include "media/VideoFrame.h"

#include <libyuv/planar_functions.h>

bool VideoFrame::Allocate(int iWidth, int iHeight)
{
    if (iWidth <= 0 || iHeight <= 0 || iWidth > MAX_WIDTH || iHeight > MAX_HEIGHT) {
        m_iWidth = m_iHeight = 0;
        m_oBuffer.clear();
        return false;
    }
    m_iWidth = iWidth;
    m_iHeight = iHeight;
    // Odd sizes round chroma up: 5x3 needs 15 luma bytes and 3x2 for each chroma plane, 27 in all.
    m_oBuffer.assign(PlaneSizeY() + 2 * PlaneSizeUV(), 0);
    return true;
}

bool VideoFrame::CopyFrom(const uint8_t* pY, int iStrideY, const uint8_t* pU, int iStrideU,
                          const uint8_t* pV, int iStrideV, int iWidth, int iHeight)
{
    if (!pY || !pU || !pV || !Allocate(iWidth, iHeight)) return false;
    return libyuv::I420Copy(pY, iStrideY, pU, iStrideU, pV, iStrideV, DataY(), StrideY(), DataU(),
                            StrideUV(), DataV(), StrideUV(), iWidth, iHeight) == 0;
}
