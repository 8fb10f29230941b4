/*
 * Adds up a decoder's memory from picture size, sample format and thread count; the overload for
 * stated sizes only converts its values and passes them on, so both follow one formula.
 */
#include "media/codecs/Vp9DecoderMemory.h"

#include <algorithm>
#include <climits>

size_t Vp9DecoderMemory::Reckon(int iWidth, int iHeight, uint32_t uBytesPerFourPixels, unsigned uThreads,
                                size_t iPoolBufferBytes) {
    const size_t w = static_cast<size_t>(std::max(iWidth, 1)), h = static_cast<size_t>(std::max(iHeight, 1));
    // The pool refuses bigger buffers, so no picture counts for more than its bound.
    const size_t iPicture = std::min(PictureBytes(w, h, std::max<uint32_t>(uBytesPerFourPixels, 1)), iPoolBufferBytes);
    const size_t iThreads = std::max(uThreads, 1u);
    return PICTURES * iPicture + w * h * TABLE_BYTES_PER_PIXEL +
           (iThreads > 1 ? w * h * ROW_THREADING_BYTES_PER_PIXEL : 0) + iThreads * BYTES_PER_THREAD;
}

size_t Vp9DecoderMemory::Reckon(const VpxFrameSizeReader::Stated& uStated, unsigned uThreads,
                                size_t iPoolBufferBytes) {
    if (!uStated.Any())
        return 0;
    // Clamped before the cast: a side above INT_MAX could turn negative and then count as 1.
    return Reckon(static_cast<int>(std::min<uint32_t>(uStated.uWidth, INT_MAX)),
                  static_cast<int>(std::min<uint32_t>(uStated.uHeight, INT_MAX)), uStated.uBytesPerFourPixels,
                  uThreads, iPoolBufferBytes);
}
