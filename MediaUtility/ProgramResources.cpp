/*
 * Looks up byte blobs by id and type, first in a list filled at run time and then in the constant
 * table linked into the program. Add and Remove change the list under its lock, and Find searches
 * it under the same lock; the constant table is read without one.
 */
#include "MediaUtility/ProgramResources.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct AddedEntry {
    int m_iId;
    std::string m_sType;
    const uint8_t* m_pData;
    size_t m_iSize;
};

// Guards g_vAdded.
std::mutex g_uAddedLock;
std::vector<AddedEntry> g_vAdded;

bool SameType(const char* sA, const char* sB)
{
    return sA != nullptr && sB != nullptr && std::strcmp(sA, sB) == 0;
}

}  // namespace

// The outputs are written only on a match; on false they keep what the caller put there.
bool ProgramResources::Find(int iId, const char* sType, const uint8_t*& pData, size_t& iSize)
{
    if (sType == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> oGuard(g_uAddedLock);
        for (const AddedEntry& uEntry : g_vAdded) {
            if (uEntry.m_iId == iId && uEntry.m_sType == sType) {
                pData = uEntry.m_pData;
                iSize = uEntry.m_iSize;
                return true;
            }
        }
    }
    for (size_t i = 0; i < g_iBuiltInResourceCount; ++i) {
        const Entry& uEntry = g_aBuiltInResources[i];
        if (uEntry.m_iId == iId && SameType(uEntry.m_sType, sType)) {
            pData = uEntry.m_pData;
            iSize = uEntry.m_iSize;
            return true;
        }
    }
    return false;
}

void ProgramResources::Add(int iId, const char* sType, const uint8_t* pData, size_t iSize)
{
    if (sType == nullptr)
        return;
    // Removing first keeps one entry per id and type, so the latest blob wins. It must happen
    // before the lock below, since Remove takes the same non-recursive mutex.
    Remove(iId, sType);
    std::lock_guard<std::mutex> oGuard(g_uAddedLock);
    g_vAdded.push_back(AddedEntry {iId, sType, pData, iSize});
}

void ProgramResources::Remove(int iId, const char* sType)
{
    if (sType == nullptr)
        return;
    std::lock_guard<std::mutex> oGuard(g_uAddedLock);
    for (auto it = g_vAdded.begin(); it != g_vAdded.end();) {
        if (it->m_iId == iId && it->m_sType == sType)
            it = g_vAdded.erase(it);
        else
            ++it;
    }
}
