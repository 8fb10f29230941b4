/*
 * Wraps a MySceenVideoEncoder in a thin shell that creates it, passes calls and results through
 * unchanged, and deletes it.
 */
#include "media/SceenVideoEncoder.h"

#include "media/MySceenVideoEncoder.h"

SceenVideoEncoder::SceenVideoEncoder(MyScreenVideoCallback* oCallback, int iKeyFrameInterval)
    : m_oMySceenVideoEncoder(new MySceenVideoEncoder(oCallback, iKeyFrameInterval))
{
}

SceenVideoEncoder::~SceenVideoEncoder()
{
    // Only the inner encoder is owned here; this destructor leaves the callback given to the
    // constructor alone.
    delete m_oMySceenVideoEncoder;
}

bool SceenVideoEncoder::InitEncode(int iWidth, int iHeight, uint8_t uMaxFramerate, uint32_t uBitRate,
                                   uint32_t uMaxPayloadSize)
{
    return m_oMySceenVideoEncoder->InitEncode(iWidth, iHeight, uMaxFramerate, uBitRate, uMaxPayloadSize);
}

bool SceenVideoEncoder::Encode(const uint8_t* sFrame, int iWidth, int iHeight, bool bKeyFrame)
{
    return m_oMySceenVideoEncoder->Encode(sFrame, iWidth, iHeight, bKeyFrame);
}
