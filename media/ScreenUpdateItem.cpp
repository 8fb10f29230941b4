/*
 * Frees an item's data as m_bDeleteData selects, then clears pointer and length.
 */
#include "media/ScreenUpdateItem.h"

#include <cstdlib>

void ScreenUpdateItem::ReleaseData()
{
    if (m_sData) {
        if (m_bDeleteData) delete[] m_sData;
        else free(m_sData);
    }
    m_sData = nullptr;
    m_lLength = 0;
}
