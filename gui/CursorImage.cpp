/*
 * Holds at most one decoded cursor shape and draws it on request; a failed load leaves the pointer
 * null, which the drawing and size calls treat as an empty shape of size 0.
 */
#include "gui/CursorImage.h"

#include "media/codecs/CxImage.h"

CursorImage::~CursorImage()
{
    delete m_oImage;
}

bool CursorImage::Load(const uint8_t* pData, uint32_t uLength)
{
    delete m_oImage;
    m_oImage = new CxImage();
    // The limit has to be set before Decode to apply to this image.
    m_oImage->SetSizeLimit(MAX_SIDE, MAX_SIDE);
    if (!m_oImage->Decode(pData, uLength, CXIMAGE_FORMAT_UNKNOWN)) {
        // The text is taken before the image object that reported it is deleted.
        m_sLastError = m_oImage->GetLastError();
        delete m_oImage;
        m_oImage = nullptr;
        return false;
    }
    m_sLastError.clear();
    return true;
}

int CursorImage::Draw(ScreenBuffer* pFrame, int x, int y, int iWidth, int iHeight)
{
    if (!m_oImage) return 0;
    return int(m_oImage->Draw(pFrame, x, y, iWidth, iHeight, false));
}

int CursorImage::GetWidth() const
{
    return m_oImage ? int(m_oImage->GetWidth()) : 0;
}

int CursorImage::GetHeight() const
{
    return m_oImage ? int(m_oImage->GetHeight()) : 0;
}

bool CursorImage::IsValid() const
{
    return m_oImage && m_oImage->IsValid();
}
