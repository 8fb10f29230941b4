/*
 * Forwards screen encoding to a MySceenVideoEncoder that it creates and owns, which keeps that
 * class's definition out of the header.
 */
#include "media/codecs/SceenVideoEncoder.h"

#include "media/codecs/MySceenVideoEncoder.h"

// The wrapped object exists from here on, so the methods use it without a null check; the callback
// pointer goes straight to it.
SceenVideoEncoder::SceenVideoEncoder(MyScreenVideoCallback* oCallback, int iKeyFrameInterval)
    : m_oMySceenVideoEncoder(std::make_unique<MySceenVideoEncoder>(oCallback, iKeyFrameInterval))
{
}

// Here, where the wrapped class is complete.
SceenVideoEncoder::~SceenVideoEncoder() = default;

bool SceenVideoEncoder::InitEncode(int iWidth, int iHeight, uint8_t uMaxFramerate, uint32_t uBitRate,
                                   uint32_t uMaxPayloadSize)
{
    return m_oMySceenVideoEncoder->InitEncode(iWidth, iHeight, uMaxFramerate, uBitRate, uMaxPayloadSize);
}

bool SceenVideoEncoder::Encode(const uint8_t* sFrame, int iWidth, int iHeight, bool bKeyFrame)
{
    return m_oMySceenVideoEncoder->Encode(sFrame, iWidth, iHeight, bKeyFrame);
}
