/*
 * Puts a byte transform between SQLite and its "unix" file layer. Register builds a layer whose
 * files carry the real file record behind a wrapper; Open fills in that wrapper, and from then on
 * the engine's calls arrive through g_uMethods, where Read decodes, Write encodes and the rest
 * pass straight on. Open databases are listed by name under g_uRegistryLock, so that a journal
 * opened later can follow the flags of its database. Those flags are reached through GetCodec, and
 * until they are set a database file is read and written plain.
 */
#include "DataObject/CodecVfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "DataObject/PageCodec.h"

namespace {
enum class FileKind { MainDb, MainJournal, Temporary };

// Allocated by Open and deleted by Close. It lives outside CodecFile because the engine supplies
// that record as raw memory and runs no constructor or destructor on it.
struct CodecState {
    FileKind m_eKind = FileKind::Temporary;
    PageCodec m_oCodec;
    // For a journal: the codec of its database file, which outlives the journal.
    PageCodec* m_pMainCodec = nullptr;
    std::string m_sName;
    // The encoded copy of a page on its way to the file, so the engine's copy stays plain.
    std::vector<unsigned char> m_vBuffer;
};

// The engine allocates szOsFile bytes and sees them as an sqlite3_file; the "unix" file
// lives right after this struct.
struct CodecFile {
    // Has to stay the first member: the engine's sqlite3_file pointer is cast straight to
    // CodecFile.
    sqlite3_file m_uBase;
    CodecState* m_pState;
    sqlite3_file* m_pReal;
};

sqlite3_vfs g_uVfs;
sqlite3_vfs* g_pUnix = nullptr;
sqlite3_io_methods g_uMethods;

std::mutex g_uRegistryLock;
// A multimap, since several connections may have one file open under the same name. The pointers
// are borrowed from the files' m_pState.
std::multimap<std::string, CodecState*> g_mOpenDatabases;

CodecFile* Cast(sqlite3_file* p) {
    return reinterpret_cast<CodecFile*>(p);
}

// Asked on each journal read and write, not once at opening, so a change of flags takes effect at
// once. A journal follows m_bRead, not m_bWrite, because it holds the old pages: while Rekey first
// encodes a plain database (read off, write on), the journal stays plain.
bool XorJournal(const CodecState* p) {
    switch (p->m_eKind) {
    case FileKind::MainDb:
        return false;
    case FileKind::MainJournal:
        return p->m_pMainCodec && p->m_pMainCodec->m_bEncrypted && p->m_pMainCodec->m_bRead;
    case FileKind::Temporary:
        return true;
    }
    return false;
}

// How many of iAmount bytes at iOffset a short read really found (the rest is zero-filled
// by "unix" and must stay zero, not be decoded).
int BytesPresent(sqlite3_file* pReal, int iAmount, sqlite3_int64 iOffset) {
    // With a 100-byte file, 64 bytes asked at offset 80 give 20, and an offset of 100 or more
    // gives 0. A failed size query gives 0 too, so nothing is decoded.
    sqlite3_int64 iSize = 0;
    if (pReal->pMethods->xFileSize(pReal, &iSize) != SQLITE_OK || iSize <= iOffset)
        return 0;
    return iSize - iOffset < iAmount ? static_cast<int>(iSize - iOffset) : iAmount;
}

// The registry entry goes before the state is deleted, or a journal being opened on another thread
// could pick up a dangling codec pointer. It is matched by address because the name alone may fit
// several entries. The state is freed even when the real close fails.
int Close(sqlite3_file* pFile) {
    CodecFile* f = Cast(pFile);
    CodecState* p = f->m_pState;
    if (p->m_eKind == FileKind::MainDb) {
        std::lock_guard<std::mutex> uGuard(g_uRegistryLock);
        auto range = g_mOpenDatabases.equal_range(p->m_sName);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == p) {
                g_mOpenDatabases.erase(it);
                break;
            }
        }
    }
    int iResult = f->m_pReal->pMethods ? f->m_pReal->pMethods->xClose(f->m_pReal) : SQLITE_OK;
    delete p;
    f->m_pState = nullptr;
    return iResult;
}

// Journals and temporary files are XORed as XorJournal decides, a database with decoding off is
// passed through, and a decoded database is split at byte 24. Only bytes really read are
// transformed, since the engine relies on the zero fill of a short read.
int Read(sqlite3_file* pFile, void* pOut, int iAmount, sqlite3_int64 iOffset) {
    CodecState* p = Cast(pFile)->m_pState;
    sqlite3_file* pReal = Cast(pFile)->m_pReal;
    auto* pBytes = static_cast<unsigned char*>(pOut);
    if (p->m_eKind != FileKind::MainDb) {
        int iResult = pReal->pMethods->xRead(pReal, pOut, iAmount, iOffset);
        if (XorJournal(p)) {
            int iPresent = iResult == SQLITE_OK ? iAmount
                           : iResult == SQLITE_IOERR_SHORT_READ ? BytesPresent(pReal, iAmount, iOffset) : 0;
            PageCodec::TransformBytes(pBytes, iPresent);
        }
        return iResult;
    }
    const PageCodec& oCodec = p->m_oCodec;
    if (!oCodec.m_bEncrypted || !oCodec.m_bRead)
        return pReal->pMethods->xRead(pReal, pOut, iAmount, iOffset);
    if (iOffset >= 24) {
        // Past page 1's header bytes every byte is simply XORed, whatever the page size.
        int iResult = pReal->pMethods->xRead(pReal, pOut, iAmount, iOffset);
        int iPresent = iResult == SQLITE_OK ? iAmount
                       : iResult == SQLITE_IOERR_SHORT_READ ? BytesPresent(pReal, iAmount, iOffset) : 0;
        PageCodec::TransformBytes(pBytes, iPresent);
        return iResult;
    }
    // Page 1's start (a whole page or the engine's 100-byte header read): bytes 8 to 23 are
    // needed to decode any of it.
    sqlite3_int64 iEnd = iOffset + iAmount;
    // The load starts at offset 0 and covers at least 24 bytes whatever was asked: 10 bytes at
    // offset 4 end at 14, so 24 are loaded.
    int iLength = static_cast<int>(iEnd < 24 ? 24 : iEnd);
    std::vector<unsigned char>& vPage = p->m_vBuffer;
    if (static_cast<int>(vPage.size()) < iLength)
        vPage.resize(iLength);
    int iResult = pReal->pMethods->xRead(pReal, vPage.data(), iLength, 0);
    if (iResult != SQLITE_OK && iResult != SQLITE_IOERR_SHORT_READ)
        return iResult;
    int iPresent = iResult == SQLITE_OK ? iLength : BytesPresent(pReal, iLength, 0);
    if (iPresent >= 24)
        PageCodec::DecodePage(1, vPage.data(), iPresent);
    else
        PageCodec::TransformBytes(vPage.data(), iPresent);
    memcpy(pOut, vPage.data() + iOffset, iAmount);
    // Judged against the end of the request, not the widened load: with a 20-byte file, a request
    // for bytes 0 to 15 loads fewer than 24 bytes and still succeeds.
    if (iPresent < iEnd)
        return SQLITE_IOERR_SHORT_READ;
    return SQLITE_OK;
}

// The database is governed by m_bWrite here and by m_bRead in Read, which lets Rekey read pages in
// one form and write them in the other.
int Write(sqlite3_file* pFile, const void* pIn, int iAmount, sqlite3_int64 iOffset) {
    CodecState* p = Cast(pFile)->m_pState;
    sqlite3_file* pReal = Cast(pFile)->m_pReal;
    bool bEncode = p->m_eKind == FileKind::MainDb
                       ? (p->m_oCodec.m_bEncrypted && p->m_oCodec.m_bWrite)
                       : XorJournal(p);
    if (!bEncode)
        return pReal->pMethods->xWrite(pReal, pIn, iAmount, iOffset);
    if (p->m_eKind == FileKind::MainDb && iOffset < 24 && (iOffset != 0 || iAmount < 24)) {
        // The engine writes the database file a whole page at a time; a piece of page 1's
        // header alone could not be encoded.
        return SQLITE_IOERR_WRITE;
    }
    std::vector<unsigned char>& vPage = p->m_vBuffer;
    if (static_cast<int>(vPage.size()) < iAmount)
        vPage.resize(iAmount);
    memcpy(vPage.data(), pIn, iAmount);
    if (p->m_eKind == FileKind::MainDb && iOffset == 0)
        PageCodec::EncodePage(1, vPage.data(), iAmount);
    else
        PageCodec::TransformBytes(vPage.data(), iAmount);
    return pReal->pMethods->xWrite(pReal, vPage.data(), iAmount, iOffset);
}

// The transform changes no length or position, so these calls go to the real file with their
// arguments unaltered.
int Truncate(sqlite3_file* f, sqlite3_int64 n) { return Cast(f)->m_pReal->pMethods->xTruncate(Cast(f)->m_pReal, n); }
int Sync(sqlite3_file* f, int i) { return Cast(f)->m_pReal->pMethods->xSync(Cast(f)->m_pReal, i); }
int FileSize(sqlite3_file* f, sqlite3_int64* n) { return Cast(f)->m_pReal->pMethods->xFileSize(Cast(f)->m_pReal, n); }
int Lock(sqlite3_file* f, int i) { return Cast(f)->m_pReal->pMethods->xLock(Cast(f)->m_pReal, i); }
int Unlock(sqlite3_file* f, int i) { return Cast(f)->m_pReal->pMethods->xUnlock(Cast(f)->m_pReal, i); }
int CheckReservedLock(sqlite3_file* f, int* i) {
    return Cast(f)->m_pReal->pMethods->xCheckReservedLock(Cast(f)->m_pReal, i);
}
int FileControl(sqlite3_file* f, int iOp, void* pArg) {
    return Cast(f)->m_pReal->pMethods->xFileControl(Cast(f)->m_pReal, iOp, pArg);
}
int SectorSize(sqlite3_file* f) { return Cast(f)->m_pReal->pMethods->xSectorSize(Cast(f)->m_pReal); }
int DeviceCharacteristics(sqlite3_file* f) {
    return Cast(f)->m_pReal->pMethods->xDeviceCharacteristics(Cast(f)->m_pReal);
}

// Clears pMethods first and sets it last, because the engine calls xClose only on a file whose
// pMethods is set. Each failing return must therefore leave nothing that needs closing; the
// unique_ptr frees the state when the real open fails.
int Open(sqlite3_vfs*, sqlite3_filename sName, sqlite3_file* pFile, int iFlags, int* piOutFlags) {
    CodecFile* f = Cast(pFile);
    f->m_uBase.pMethods = nullptr;
    f->m_pState = nullptr;
    f->m_pReal = reinterpret_cast<sqlite3_file*>(f + 1);
    memset(f->m_pReal, 0, g_pUnix->szOsFile);
    if (iFlags & SQLITE_OPEN_WAL)
        return SQLITE_CANTOPEN;
    FileKind eKind = FileKind::Temporary;
    if (iFlags & SQLITE_OPEN_MAIN_DB)
        eKind = FileKind::MainDb;
    else if ((iFlags & SQLITE_OPEN_MAIN_JOURNAL) && sName)
        eKind = FileKind::MainJournal;

    if (eKind == FileKind::MainDb && sName && (iFlags & SQLITE_OPEN_CREATE)) {
        // Made here, private, before "unix" opens it: its journals copy this mode.
        int iFd = open(sName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (iFd >= 0)
            close(iFd);
    }
    std::unique_ptr<CodecState> pState(new (std::nothrow) CodecState);
    if (!pState)
        return SQLITE_NOMEM;
    int iResult = g_pUnix->xOpen(g_pUnix, sName, f->m_pReal, iFlags, piOutFlags);
    if (iResult != SQLITE_OK)
        return iResult;
    // The file record is the engine's C struct: it holds the state raw until Close frees it.
    CodecState* p = pState.release();
    f->m_pState = p;
    p->m_eKind = eKind;
    p->m_sName = sName ? sName : "";
    if (p->m_eKind == FileKind::MainDb) {
        std::lock_guard<std::mutex> uGuard(g_uRegistryLock);
        g_mOpenDatabases.emplace(p->m_sName, p);
    } else if (p->m_eKind == FileKind::MainJournal) {
        // SQLite names a rollback journal after its database, so "a.db-journal" is looked up as
        // "a.db". Without a match m_pMainCodec stays null and the journal is kept plain.
        std::string sDb = p->m_sName;
        const std::string sSuffix = "-journal";
        if (sDb.size() > sSuffix.size() && sDb.compare(sDb.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0) {
            sDb.resize(sDb.size() - sSuffix.size());
            std::lock_guard<std::mutex> uGuard(g_uRegistryLock);
            auto it = g_mOpenDatabases.find(sDb);
            if (it != g_mOpenDatabases.end())
                p->m_pMainCodec = &it->second->m_oCodec;
        }
    }
    pFile->pMethods = &g_uMethods;
    return SQLITE_OK;
}
}  // namespace

bool CodecVfs::Register() {
    // The initializer of a static local runs once even when several threads call, and later calls
    // return its stored result, a failure included.
    static bool s_bRegistered = [] {
        g_pUnix = sqlite3_vfs_find("unix");
        if (!g_pUnix)
            return false;
        g_uVfs = *g_pUnix;
        g_uVfs.pNext = nullptr;
        g_uVfs.zName = NAME;
        // The engine allocates this many bytes per file: the wrapper first and the real record
        // right behind it, where Open expects it.
        g_uVfs.szOsFile = static_cast<int>(sizeof(CodecFile)) + g_pUnix->szOsFile;
        g_uVfs.xOpen = Open;

        // Version 1: no shared memory (so no WAL) and no memory mapping (which would hand
        // the engine encoded pages).
        memset(&g_uMethods, 0, sizeof(g_uMethods));
        g_uMethods.iVersion = 1;
        g_uMethods.xClose = Close;
        g_uMethods.xRead = Read;
        g_uMethods.xWrite = Write;
        g_uMethods.xTruncate = Truncate;
        g_uMethods.xSync = Sync;
        g_uMethods.xFileSize = FileSize;
        g_uMethods.xLock = Lock;
        g_uMethods.xUnlock = Unlock;
        g_uMethods.xCheckReservedLock = CheckReservedLock;
        g_uMethods.xFileControl = FileControl;
        g_uMethods.xSectorSize = SectorSize;
        g_uMethods.xDeviceCharacteristics = DeviceCharacteristics;
        return sqlite3_vfs_register(&g_uVfs, 0) == SQLITE_OK;
    }();
    return s_bRegistered;
}

// The method table is compared before the cast, because the memory of another layer's file is not
// a CodecFile. Journals and temporary files give null as well.
PageCodec* CodecVfs::GetCodec(sqlite3_file* pFile) {
    if (!pFile || pFile->pMethods != &g_uMethods)
        return nullptr;
    CodecState* p = Cast(pFile)->m_pState;
    return p && p->m_eKind == FileKind::MainDb ? &p->m_oCodec : nullptr;
}
