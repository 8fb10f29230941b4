#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

// The page transform of the local database file. Every byte of every page is XORed with one
// build-time constant (QL_DB_TRANSFORM_BYTE); page 1 keeps its bytes 16 to 23 (page size,
// format versions, reserved space, payload fractions) in plain form so that the engine can
// learn the page size before anything is decoded, and stores their encoded form at 8 to 15
// instead of the fixed header text, which decoding restores.
//
// Debian's SQLite has no page-codec interface, so the transform is applied underneath the
// engine by CodecVfs, a file-system layer over "unix". A PageCodec holds the flags of one
// database file opened through that layer.
class PageCodec {
public:
    static constexpr int MAX_PAGE_SIZE = 65536;
    static constexpr int MIN_PAGE_SIZE = 512;

    // The database is transformed.
    bool m_bEncrypted = false;
    // Pages read from the file (and the journal) are decoded; the journal is written encoded.
    bool m_bRead = false;
    // Pages written to the database file are encoded.
    bool m_bWrite = false;

    // Attaches the transform to database iDb of the connection: with a key of at least one
    // byte all three flags are set; without one the database stays (or becomes) plain. The
    // key's value is not used. Call before the first statement reads the database.
    // SQLITE_OK, or SQLITE_ERROR when the database was not opened through CodecVfs.
    static int Attach(sqlite3* pDb, int iDb, const void* pKey, int iKeyLength);
    // Reports no key text and a key length of 1 when the database is transformed, else 0.
    static void GetKeyState(sqlite3* pDb, int iDb, void** ppKey, int* piKeyLength);
    // Switches the transform on (non-empty key), keeps it on, or switches it off (empty key)
    // for an open database by rewriting every page. The engine's result.
    static int Rekey(sqlite3* pDb, const char* sDbName, const void* pKey, int iKeyLength);
    // The index of the named database on the connection; 0 when absent or null.
    static int GetDatabaseIndex(sqlite3* pDb, const char* sDbName);

    // The transform proper, in place. iSize may be a prefix of the page (of page 1 at least
    // 24 bytes) when the engine reads only the start of the file.
    static void EncodePage(uint32_t iPage, unsigned char* pData, int iSize);
    static void DecodePage(uint32_t iPage, unsigned char* pData, int iSize);
    // XORs a range that does not touch page 1's first 24 bytes.
    static void TransformBytes(unsigned char* pData, int iSize);

    static unsigned char GetTransformByte();

    // How a database file's codec is found: the file-system layer that keeps the codecs
    // installs its lookup when it registers (null for a file it did not open). Without one no
    // file can carry a codec, so every lookup finds none.
    using FindCodecFunction = PageCodec* (*)(sqlite3_file* pFile);
    static inline std::atomic<FindCodecFunction> m_pFindCodec {nullptr};

private:
    static PageCodec* Find(sqlite3* pDb, const char* sDbName);
};
