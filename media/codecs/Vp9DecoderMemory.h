#pragma once

#include <cstddef>
#include <cstdint>

#include "media/codecs/VpxFrameSizeReader.h"

// What a libvpx VP9 decoder holds, reckoned from the pictures its stream states: the one model
// of the conversion's decoders (the screen video's and the cameras'), and of the bound their
// buffer pools (VpxFrameBufferPool) set on each picture buffer. Above what was measured: one
// decoder on one thread held 43 MB after a 4096 x 4096 key frame, more than 230 MB for a
// stream keeping eight references at that size.
class Vp9DecoderMemory {
public:
    // libvpx's borders around a picture (160 pixels a side at most) and its alignment.
    static constexpr size_t PICTURE_MARGIN = 2 * 160 + 64;
    // The reference slots a VP9 stream may fill with pictures of their own, and beside them the
    // picture being decoded and the one handed out.
    static constexpr size_t PICTURES = 8 + 2;
    // libvpx keeps per 8 x 8 block its mode information and motion vectors (this frame's and
    // the last one's), the segmentation maps and loop-filter masks: about 2-3 bytes a pixel.
    static constexpr size_t TABLE_BYTES_PER_PIXEL = 3;
    // With row threading (a decoder on more than one thread) libvpx keeps the coefficients of
    // the whole picture, parsed ahead of its reconstruction: 4096 of 4 bytes per 64 x 64 block
    // for each of the three planes, 12 bytes a pixel (200 MB at 4096 x 4096, 800 MB at
    // 8192 x 8192).
    static constexpr size_t ROW_THREADING_BYTES_PER_PIXEL = 12;
    // Each decoding thread's own block buffers.
    static constexpr size_t BYTES_PER_THREAD = size_t(1) << 20;

    // One picture buffer of iWidth x iHeight whose four pixels take uBytesPerFourPixels bytes
    // (6: 8-bit 4:2:0, 24: 12-bit 4:4:4; VpxFrameSizeReader::Frame::BytesPerFourPixels).
    static constexpr size_t PictureBytes(size_t iWidth, size_t iHeight, size_t uBytesPerFourPixels) {
        return (iWidth + PICTURE_MARGIN) * (iHeight + PICTURE_MARGIN) * uBytesPerFourPixels / 4;
    }
    // The most a decoder's buffer pool lends for one picture: a picture of the largest size it
    // accepts, in 8-bit 4:2:0. A deeper or fuller picture (12-bit 4:4:4 takes four times as
    // much) fits only when smaller; the frame of a larger one fails.
    static constexpr size_t PoolBufferBytes(int iMaxWidth, int iMaxHeight) {
        return PictureBytes(size_t(iMaxWidth), size_t(iMaxHeight), 6);
    }

    // A decoder on uThreads threads whose pool lends iPoolBufferBytes at most for a picture,
    // once its stream stated pictures of iWidth x iHeight in uBytesPerFourPixels: every
    // reference slot with a picture of its own, the picture being decoded and the one handed
    // out, each with libvpx's borders; its tables; with more than one thread the coefficients
    // of the whole picture; each thread's buffers.
    static size_t Reckon(int iWidth, int iHeight, uint32_t uBytesPerFourPixels, unsigned uThreads,
                         size_t iPoolBufferBytes);
    // The same for what a stream stated: nothing before a frame stated a size.
    static size_t Reckon(const VpxFrameSizeReader::Stated& uStated, unsigned uThreads, size_t iPoolBufferBytes);
};
