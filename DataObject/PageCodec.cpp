/*
 * XORs database pages and keeps the flags that say when to do so. CodecVfs calls the page routines
 * on the way to and from the disk, while Attach and Rekey reach the flags of an open database by
 * going from its name to its file and from there to its codec. Attach only sets flags; Rekey also
 * rewrites the file and moves the flags in steps, so that old pages are read in their old form
 * while new ones are written.
 */
#include "DataObject/PageCodec.h"

#include <cstring>
#include <string>

#include "DataObject/CodecVfs.h"
#include "DataObject/SqliteHandleDeleters.h"

#ifndef QL_DB_TRANSFORM_BYTE
#error "QL_DB_TRANSFORM_BYTE is a build setting (see DataObject/CMakeLists.txt)"
#endif

namespace {
constexpr unsigned char TRANSFORM = static_cast<unsigned char>(QL_DB_TRANSFORM_BYTE);
const unsigned char HEADER_TEXT[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                       'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Whether page 1's bytes 16 to 23 hold a header: a page size that is a power of two from
// 512 to 65,536 (the value 1 at byte 17 stands for 65,536) and the fixed payload fractions.
bool LooksLikeHeader(const unsigned char* p) {
    // Bytes 0x10 0x00 give 16 * 256 = 4096, and 0x00 0x01 give 65536.
    uint32_t iPageSize = uint32_t {p[0]} * 256 + uint32_t {p[1]} * 65536;
    if (iPageSize < PageCodec::MIN_PAGE_SIZE || iPageSize > PageCodec::MAX_PAGE_SIZE ||
        (iPageSize & (iPageSize - 1)) != 0)
        return false;
    return p[5] == 0x40 && p[6] == 0x20 && p[7] == 0x20;
}

// Turns an index into the schema name that sqlite3_file_control asks for; empty when the index is
// absent or the query fails.
std::string DatabaseName(sqlite3* pDb, int iDb) {
    std::string sName;
    sqlite3_stmt* pStatement = nullptr;
    const int iPrepared = sqlite3_prepare_v2(pDb, "PRAGMA database_list", -1, &pStatement, nullptr);
    const SqliteStatementPtr pOwner(pStatement);
    if (iPrepared != SQLITE_OK)
        return sName;
    while (sqlite3_step(pStatement) == SQLITE_ROW) {
        if (sqlite3_column_int(pStatement, 0) == iDb) {
            const unsigned char* s = sqlite3_column_text(pStatement, 1);
            sName = s ? reinterpret_cast<const char*>(s) : "";
            break;
        }
    }
    return sName;
}
}  // namespace

unsigned char PageCodec::GetTransformByte() {
    return TRANSFORM;
}

// XOR is its own inverse, so the same call encodes and decodes. A size of 0 or less changes
// nothing.
void PageCodec::TransformBytes(unsigned char* pData, int iSize) {
    for (int i = 0; i < iSize; ++i)
        pData[i] ^= TRANSFORM;
}

void PageCodec::EncodePage(uint32_t iPage, unsigned char* pData, int iSize) {
    if (iPage != 1 || iSize < 24) {
        TransformBytes(pData, iSize);
        return;
    }
    // Bytes 16 to 23 are saved plain, encoded with the rest, copied over 8 to 15 and then put
    // back. The result has encoded header text at 0 to 7, the encoded fields at 8 to 15 and the
    // plain fields at 16 to 23.
    unsigned char aPlain[8];
    memcpy(aPlain, pData + 16, 8);
    TransformBytes(pData, iSize);
    memcpy(pData + 8, pData + 16, 8);
    memcpy(pData + 16, aPlain, 8);
}

void PageCodec::DecodePage(uint32_t iPage, unsigned char* pData, int iSize) {
    if (iPage != 1 || iSize < 24 || !LooksLikeHeader(pData + 16)) {
        // Not a header of ours (a plain file, say): decoded whole, the engine then refuses it.
        TransformBytes(pData, iSize);
        return;
    }
    // The encoded fields at 8 to 15 move to 16 and are decoded there with the rest of the page.
    // The header text is put back only if they match the plain copy; otherwise bytes 0 to 15 stay
    // as stored.
    unsigned char aStored[8];
    memcpy(aStored, pData + 16, 8);
    memcpy(pData + 16, pData + 8, 8);
    TransformBytes(pData + 16, iSize - 16);
    if (memcmp(pData + 16, aStored, 8) == 0)
        memcpy(pData, HEADER_TEXT, 16);
}

// Index 0 is also that of "main", so the result does not tell a missing name from the main
// database.
int PageCodec::GetDatabaseIndex(sqlite3* pDb, const char* sDbName) {
    if (!pDb || !sDbName)
        return 0;
    int iIndex = 0;
    sqlite3_stmt* pStatement = nullptr;
    const int iPrepared = sqlite3_prepare_v2(pDb, "PRAGMA database_list", -1, &pStatement, nullptr);
    const SqliteStatementPtr pOwner(pStatement);
    if (iPrepared != SQLITE_OK)
        return 0;
    while (sqlite3_step(pStatement) == SQLITE_ROW) {
        const unsigned char* s = sqlite3_column_text(pStatement, 1);
        if (s && strcmp(reinterpret_cast<const char*>(s), sDbName) == 0) {
            iIndex = sqlite3_column_int(pStatement, 0);
            break;
        }
    }
    return iIndex;
}

PageCodec* PageCodec::Find(sqlite3* pDb, const char* sDbName) {
    sqlite3_file* pFile = nullptr;
    // SQLite answers this request itself with the file object it opened, which is the wrapper when
    // CodecVfs opened the file.
    if (sqlite3_file_control(pDb, sDbName, SQLITE_FCNTL_FILE_POINTER, &pFile) != SQLITE_OK)
        return nullptr;
    return CodecVfs::GetCodec(pFile);
}

int PageCodec::Attach(sqlite3* pDb, int iDb, const void* pKey, int iKeyLength) {
    std::string sName = DatabaseName(pDb, iDb);
    PageCodec* pCodec = sName.empty() ? nullptr : Find(pDb, sName.c_str());
    if (!pCodec)
        return SQLITE_ERROR;
    bool bKey = pKey && iKeyLength > 0;
    pCodec->m_bEncrypted = bKey;
    pCodec->m_bRead = bKey;
    pCodec->m_bWrite = bKey;
    return SQLITE_OK;
}

void PageCodec::GetKeyState(sqlite3* pDb, int iDb, void** ppKey, int* piKeyLength) {
    std::string sName = DatabaseName(pDb, iDb);
    PageCodec* pCodec = sName.empty() ? nullptr : Find(pDb, sName.c_str());
    if (ppKey)
        *ppKey = nullptr;
    if (piKeyLength)
        *piKeyLength = (pCodec && pCodec->m_bEncrypted) ? 1 : 0;
}

int PageCodec::Rekey(sqlite3* pDb, const char* sDbName, const void* pKey, int iKeyLength) {
    const char* sName = sDbName ? sDbName : "main";
    PageCodec* pCodec = Find(pDb, sName);
    if (!pCodec)
        return SQLITE_ERROR;
    bool bKey = pKey && iKeyLength > 0;
    if (!bKey && !pCodec->m_bEncrypted)
        return SQLITE_OK;
    // Written as encrypted/read/write, encoding a plain database runs VACUUM with 1/0/1 and ends
    // at 1/1/1, while decoding runs it with 1/1/0 and ends at 0/0/0. m_bRead takes its new value
    // only after VACUUM succeeds, because the pages it reads are still in the old form.
    const bool bWasPlain = !pCodec->m_bEncrypted;
    if (bWasPlain) {
        // Read plain, write encoded, until every page has been rewritten.
        pCodec->m_bEncrypted = true;
        pCodec->m_bRead = false;
        pCodec->m_bWrite = true;
    } else {
        pCodec->m_bWrite = bKey;
    }
    // VACUUM rewrites every page of the database through the pager inside one transaction
    // (the lock-byte page excepted); the journal keeps the old pages until it commits.
    char* sSql = sqlite3_mprintf("VACUUM \"%w\"", sName);
    int iResult = sSql ? sqlite3_exec(pDb, sSql, nullptr, nullptr, nullptr) : SQLITE_NOMEM;
    sqlite3_free(sSql);
    if (iResult == SQLITE_OK) {
        if (pCodec->m_bWrite) {
            pCodec->m_bRead = true;
        } else {
            pCodec->m_bEncrypted = false;
            pCodec->m_bRead = false;
        }
    } else {
        pCodec->m_bWrite = pCodec->m_bRead;
        if (bWasPlain) {
            pCodec->m_bEncrypted = false;
            pCodec->m_bWrite = false;
        }
    }
    return iResult;
}
