// The image helpers of MyVideoEngine (libyuv). Kept apart from the engine object, which
// needs none of this.

#include "media/video/MyVideoEngine.h"

#include <libyuv/convert_argb.h>
#include <libyuv/rotate.h>
#include <libyuv/scale_argb.h>
#include <libyuv/video_common.h>

#include "media/CameraFrame.h"
#include "media/I420VideoFrame.h"
#include "media/RawVideoFrame.h"

// Copies a rectangle out of a 32-bit picture into rows of iDstStride bytes. The upper bounds are
// tested by subtraction, so iCropX + iCropWidth is never formed and cannot overflow. With a source
// 640 wide and a crop 200 wide, iCropX may run to 440, and 441 is refused.
bool MyVideoEngine::CropImage(const uint8_t* sSrc, int iSrcSize, uint8_t* sDst, int iDstStride,
                              int iCropX, int iCropY, int iSrcWidth, int iSrcHeight,
                              int iCropWidth, int iCropHeight)
{
    // libyuv takes the rectangle on trust; a rectangle reaching outside the source would
    // read past it.
    if (!sSrc || !sDst || iSrcWidth <= 0 || iSrcHeight <= 0 || iCropWidth <= 0 ||
        iCropHeight <= 0 || iCropX < 0 || iCropY < 0 || iCropX > iSrcWidth - iCropWidth ||
        iCropY > iSrcHeight - iCropHeight || iDstStride < iCropWidth * 4)
        return false;
    return libyuv::ConvertToARGB(sSrc, size_t(iSrcSize), sDst, iDstStride, iCropX, iCropY,
                                 iSrcWidth, iSrcHeight, iCropWidth, iCropHeight, libyuv::kRotate0,
                                 libyuv::FOURCC_ARGB) == 0;
}

// Resizes the whole picture, up or down, in one call. Strides count bytes, not pixels: a row of
// 640 pixels needs a stride of at least 2560, and a larger one leaves padding at the row ends.
bool MyVideoEngine::ScaleImage(const uint8_t* sSrc, int iSrcStride, int iSrcWidth, int iSrcHeight,
                               uint8_t* sDst, int iDstStride, int iDstWidth, int iDstHeight)
{
    // Negative heights would make libyuv flip the image; no caller asks for that.
    if (!sSrc || !sDst || iSrcWidth <= 0 || iSrcHeight <= 0 || iDstWidth <= 0 || iDstHeight <= 0 ||
        iSrcStride < iSrcWidth * 4 || iDstStride < iDstWidth * 4)
        return false;
    return libyuv::ARGBScale(sSrc, iSrcStride, iSrcWidth, iSrcHeight, sDst, iDstStride, iDstWidth,
                             iDstHeight, libyuv::kFilterBox) == 0;
}

// Shrinks the picture but writes just the rows from iFirstRow up to, not including, iEndRow. sDst
// is still the start of the whole destination picture, since libyuv steps down to the clipped row
// itself. Separate calls can thus fill one picture: rows 0 to 50 and 50 to 100 make up a height of
// 100.
bool MyVideoEngine::ScaleImageRows(const uint8_t* sSrc, int iSrcStride, int iSrcWidth, int iSrcHeight,
                                   uint8_t* sDst, int iDstStride, int iDstWidth, int iDstHeight, int iFirstRow,
                                   int iEndRow)
{
    // Stricter than ScaleImage: both sides must really shrink, so an equal width or height is
    // refused, and so is an empty range of rows.
    if (!sSrc || !sDst || iSrcWidth <= 0 || iSrcHeight <= 0 || iDstWidth <= 0 || iDstHeight <= 0 ||
        iSrcStride < iSrcWidth * 4 || iDstStride < iDstWidth * 4 || iDstWidth >= iSrcWidth ||
        iDstHeight >= iSrcHeight || iFirstRow < 0 || iEndRow > iDstHeight || iFirstRow >= iEndRow)
        return false;
    return libyuv::ARGBScaleClip(sSrc, iSrcStride, iSrcWidth, iSrcHeight, sDst, iDstStride, iDstWidth,
                                 iDstHeight, 0, iFirstRow, iDstWidth, iEndRow - iFirstRow,
                                 libyuv::kFilterBox) == 0;
}

// Writes rows without padding, so sDst needs upright width x upright height x 4 bytes. A 640 x 480
// frame at 90 degrees becomes 640 rows of 480 x 4 = 1920 bytes, 1,228,800 in total, the same as
// without the turn.
bool MyVideoEngine::ConvertFromI420(const I420VideoFrame& oFrame, uint8_t* sDst)
{
    const int iWidth = oFrame.Width();
    const int iHeight = oFrame.Height();
    if (!sDst || oFrame.IsEmpty() || iWidth <= 0 || iHeight <= 0) return false;

    const int iRotation = oFrame.m_iRotation;
    if (iRotation == 0)
        return libyuv::I420ToARGB(oFrame.DataY(), oFrame.StrideY(), oFrame.DataU(), oFrame.StrideU(),
                                  oFrame.DataV(), oFrame.StrideV(), sDst, iWidth * 4, iWidth,
                                  iHeight) >= 0;

    // A renderer frame that still carries its rotation: turn a copy upright first.
    libyuv::RotationMode eMode;
    switch (iRotation) {
    case 90: eMode = libyuv::kRotate90; break;
    case 180: eMode = libyuv::kRotate180; break;
    case 270: eMode = libyuv::kRotate270; break;
    default: return false;
    }
    const bool bSwap = iRotation != 180;
    const int iUprightWidth = bSwap ? iHeight : iWidth;
    const int iUprightHeight = bSwap ? iWidth : iHeight;
    I420VideoFrame oUpright;
    if (!oUpright.Allocate(iUprightWidth, iUprightHeight)) return false;
    // I420Rotate wants the size of the source, not of the upright copy; the two differ for 90 and
    // 270.
    if (libyuv::I420Rotate(oFrame.DataY(), oFrame.StrideY(), oFrame.DataU(), oFrame.StrideU(),
                           oFrame.DataV(), oFrame.StrideV(), oUpright.DataY(), oUpright.StrideY(),
                           oUpright.DataU(), oUpright.StrideU(), oUpright.DataV(),
                           oUpright.StrideV(), iWidth, iHeight, eMode) != 0)
        return false;
    return libyuv::I420ToARGB(oUpright.DataY(), oUpright.StrideY(), oUpright.DataU(),
                              oUpright.StrideU(), oUpright.DataV(), oUpright.StrideV(), sDst,
                              iUprightWidth * 4, iUprightWidth, iUprightHeight) >= 0;
}

// The caller owns the returned frame. On null, sWhy points to a fixed text that must not be freed;
// on success it stays null.
std::unique_ptr<CameraFrame> MyVideoEngine::CameraFrameFromDecoded(const RawVideoFrame& uRaw, const char*& sWhy)
{
    sWhy = nullptr;
    if (uRaw.m_sImage == nullptr || uRaw.m_hWidth == 0 || uRaw.m_hHeight == 0) {
        sWhy = "an empty picture";
        return nullptr;
    }
    // m_sImage carries no type, so the cast relies on the record holding an I420VideoFrame, as
    // MyVideoRenderer::RenderFrame fills it.
    const auto* pImage = static_cast<const I420VideoFrame*>(uRaw.m_sImage);
    // The record's size is that of the upright picture; the conversion writes exactly that.
    const bool bSwap = pImage->m_iRotation == 90 || pImage->m_iRotation == 270;
    // A 640 x 480 image at 90 degrees needs a record of 480 x 640. The pixel buffer below is
    // created from the record's size, so a mismatch let through would make the conversion write
    // rows that do not fit it.
    if ((bSwap ? pImage->Height() : pImage->Width()) != uRaw.m_hWidth ||
        (bSwap ? pImage->Width() : pImage->Height()) != uRaw.m_hHeight) {
        sWhy = "the frame size does not match the image";
        return nullptr;
    }
    std::unique_ptr<CameraFrame> pFrame(CameraFrame::Create(uRaw.m_hUserId, uRaw.m_hWidth, uRaw.m_hHeight));
    if (!pFrame || !pFrame->m_pPixels || !ConvertFromI420(*pImage, pFrame->m_pPixels)) {
        sWhy = "the picture cannot be converted for drawing";
        return nullptr;
    }
    return pFrame;
}
