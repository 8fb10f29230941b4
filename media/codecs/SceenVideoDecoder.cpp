/*
 * Passes each call on to a MySceenVideoDecoder that it creates and owns, so users of the header
 * don't need that class's definition.
 */
#include "media/codecs/SceenVideoDecoder.h"

#include <utility>

#include "media/codecs/MySceenVideoDecoder.h"

SceenVideoDecoder::SceenVideoDecoder(MyScreenVideoCallback* oCallback)
    : m_oMySceenVideoDecoder(std::make_unique<MySceenVideoDecoder>(oCallback))
{
}

// Here, where the wrapped class is complete.
SceenVideoDecoder::~SceenVideoDecoder() = default;

bool SceenVideoDecoder::InitDecode(int iWidth, int iHeight)
{
    return m_oMySceenVideoDecoder->InitDecode(iWidth, iHeight);
}

bool SceenVideoDecoder::Decode(const uint8_t* sData, int iLength, bool bKeyFrame)
{
    // Without a decoder, as when none has been set up, the data is refused before the wrapped
    // Decode sees it.
    if (!m_oMySceenVideoDecoder->HasDecoder()) return false;
    // A whole frame, as its users join it: complete by construction.
    return m_oMySceenVideoDecoder->Decode(sData, iLength, bKeyFrame, true) >= 0;
}

void SceenVideoDecoder::SetStopCheck(std::function<bool()> fStopped)
{
    m_oMySceenVideoDecoder->SetStopCheck(std::move(fStopped));
}

bool SceenVideoDecoder::DamagedInLastDecode() const
{
    return m_oMySceenVideoDecoder->DamagedInLastDecode();
}

// Static, so pixels can be converted without a decoder object.
void SceenVideoDecoder::ToPixels(const MyScreenVideoCallback::Planes& u, uint8_t* sPixels)
{
    MySceenVideoDecoder::ToPixels(u, sPixels);
}

size_t SceenVideoDecoder::Memory(const VpxFrameSizeReader::Stated& uStated) const
{
    return m_oMySceenVideoDecoder->Memory(uStated);
}
