#include "gui/PrintPage.h"

#include <algorithm>
#include <cstring>
#include <new>

PrintPage::PrintPage(int iPageNumber, int64_t lPageLength) : m_iPageNumber(iPageNumber), m_lPageLength(lPageLength) {
    if (lPageLength <= 0)
        return;
    try {
        m_vData.resize(size_t(lPageLength));
    } catch (const std::bad_alloc&) {
        m_vData.clear();
    }
}

int64_t PrintPage::Append(const uint8_t* pData, int64_t lLength) {
    if (!pData || lLength <= 0 || m_vData.empty())
        return 0;
    int64_t lRoom = int64_t(m_vData.size()) - m_lBytesReceived;
    int64_t lTaken = std::min(lRoom, lLength);
    if (lTaken <= 0)
        return 0;
    std::memcpy(m_vData.data() + m_lBytesReceived, pData, size_t(lTaken));
    m_lBytesReceived += lTaken;
    return lTaken;
}

bool PrintPage::IsComplete() const {
    // An empty page is complete at once; a page whose buffer was refused never is.
    if (m_lPageLength == 0)
        return true;
    return !m_vData.empty() && m_lBytesReceived == m_lPageLength;
}
