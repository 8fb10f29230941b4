#include "DataObject/Database.h"

#include <cstring>
#include <stdexcept>

#include "DataObject/CodecVfs.h"
#include "DataObject/PageCodec.h"
#include "support/MyLog.h"

#ifndef QL_DB_KEY
#error "QL_DB_KEY is a build setting (see DataObject/CMakeLists.txt)"
#endif

namespace {
// Only its being non-empty matters: any key switches the transform on.
constexpr const char* BUILT_IN_KEY = QL_DB_KEY;
static_assert(BUILT_IN_KEY[0] != '\0', "the database key must not be empty");
}  // namespace

Database::Database() = default;

Database::~Database() {
    CloseDatabase();
}

void Database::OpenDatabase(const char* sFileName) {
    CloseDatabase();
    int iResult = SQLITE_ERROR;
    if (!CodecVfs::Register()) {
        m_sErrorText = "the database file layer could not be registered";
    } else {
        // The engine may hand back a connection even when opening failed: it is owned at once.
        sqlite3* pDb = nullptr;
        iResult = sqlite3_open_v2(sFileName ? sFileName : "", &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  CodecVfs::NAME);
        m_pDb.reset(pDb);
        if (iResult == SQLITE_OK) {
            int iDb = PageCodec::GetDatabaseIndex(pDb, "main");
            iResult = PageCodec::Attach(pDb, iDb, BUILT_IN_KEY, static_cast<int>(strlen(BUILT_IN_KEY)));
        }
        if (iResult != SQLITE_OK)
            m_sErrorText = pDb ? sqlite3_errmsg(pDb) : sqlite3_errstr(iResult);
    }
    if (iResult == SQLITE_OK)
        return;
    m_pDb.reset();
    if (MyLog* pLog = g_oMyLog)
        pLog->Write("Database::OpenDatabase", 3, "Database.cpp", __LINE__, "SQL Error: %s, %s",
                    m_sErrorText.c_str(), "");
    throw std::runtime_error(m_sErrorText);
}

int Database::CloseDatabase() {
    if (!m_pDb || m_bClosing)
        return 0;
    m_bClosing = true;
    // Closed by hand for the result: a busy connection stays open and owned.
    int iResult = sqlite3_close(m_pDb.get());
    if (iResult == SQLITE_OK)
        (void)m_pDb.release();
    m_bClosing = false;
    return iResult;
}
