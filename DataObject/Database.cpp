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
        iResult = sqlite3_open_v2(sFileName ? sFileName : "", &m_pDb,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, CodecVfs::NAME);
        if (iResult == SQLITE_OK) {
            int iDb = PageCodec::GetDatabaseIndex(m_pDb, "main");
            iResult = PageCodec::Attach(m_pDb, iDb, BUILT_IN_KEY, static_cast<int>(strlen(BUILT_IN_KEY)));
        }
        if (iResult != SQLITE_OK)
            m_sErrorText = m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(iResult);
    }
    if (iResult == SQLITE_OK)
        return;
    if (m_pDb) {
        sqlite3_close(m_pDb);
        m_pDb = nullptr;
    }
    if (MyLog* pLog = g_oMyLog)
        pLog->Write("Database::OpenDatabase", 3, "Database.cpp", __LINE__, "SQL Error: %s, %s",
                    m_sErrorText.c_str(), "");
    throw std::runtime_error(m_sErrorText);
}

int Database::CloseDatabase() {
    if (!m_pDb || m_bClosing)
        return 0;
    m_bClosing = true;
    int iResult = sqlite3_close(m_pDb);
    if (iResult == SQLITE_OK)
        m_pDb = nullptr;
    m_bClosing = false;
    return iResult;
}
