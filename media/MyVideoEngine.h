#pragma once

#include <cstdint>

class I420VideoFrame;

// The video engine. Its image helpers are static: the conversion core, the viewer window and
// the streaming client place screen and camera pictures with them, and the video engine
// wrapper turns decoded webcam frames into 32-bit images. (They are defined in
// MyVideoEngineImage.cpp.)
class MyVideoEngine {
public:
    // Copies the iCropWidth x iCropHeight rectangle at (iCropX, iCropY) of a 32-bit source of
    // iSrcWidth x iSrcHeight (rows of iSrcWidth * 4 bytes) to the top-left of the destination.
    // iSrcSize is not needed for 32-bit sources (callers pass 0). A rectangle reaching outside
    // the source is refused (false), as is any negative or zero size.
    static bool CropImage(const uint8_t* sSrc, int iSrcSize, uint8_t* sDst, int iDstStride,
                          int iCropX, int iCropY, int iSrcWidth, int iSrcHeight, int iCropWidth,
                          int iCropHeight);
    // Box-filtered scaling of a 32-bit image.
    static bool ScaleImage(const uint8_t* sSrc, int iSrcStride, int iSrcWidth, int iSrcHeight,
                           uint8_t* sDst, int iDstStride, int iDstWidth, int iDstHeight);
    // Writes the frame, upright, as 32-bit pixels with rows of width * 4 bytes; the
    // destination holds width * height * 4 bytes of the upright picture.
    static bool ConvertFromI420(const I420VideoFrame& oFrame, uint8_t* sDst);
};
