/*
 * Runs one SQL statement on the shared connection and keeps its rows as text for the derived
 * class. Execute drops the previous result, then prepares, binds, steps and copies the rows; the
 * caller reads m_vResult and afterwards calls FreeResult. A failure closes the connection before
 * the exception leaves, and without a connection Execute throws as well.
 */
#include "DataObject/DataObject.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "DataObject/Database.h"
#include "DataObject/SqliteHandleDeleters.h"
#include "support/MyLog.h"

DataObject::DataObject(Database& oDatabase) : m_pDatabase(&oDatabase) {}

DataObject::~DataObject() = default;

void DataObject::FreeResult() {
    m_vResult.clear();
    m_sErrorText.clear();
}

void DataObject::Execute(const char* sFunction, const char* sSource, const char* sSql,
                         const std::vector<std::string>& vParameters) {
    FreeResult();
    sqlite3* pDb = m_pDatabase->GetHandle();
    int iResult = SQLITE_MISUSE;
    if (pDb) {
        sqlite3_stmt* pRaw = nullptr;
        iResult = sqlite3_prepare_v2(pDb, sSql, -1, &pRaw, nullptr);
        // Owned inside this block so that the statement is finalized before CloseDatabase runs
        // below; sqlite3_close refuses while a statement is still open.
        const SqliteStatementPtr pStatement(pRaw);
        for (size_t i = 0; iResult == SQLITE_OK && i < vParameters.size(); ++i)
            iResult = sqlite3_bind_text(pRaw, static_cast<int>(i + 1), vParameters[i].c_str(),
                                        static_cast<int>(vParameters[i].size()), SQLITE_TRANSIENT);
        while (iResult == SQLITE_OK || iResult == SQLITE_ROW) {
            iResult = sqlite3_step(pRaw);
            if (iResult != SQLITE_ROW)
                break;
            Row vRow;
            int iColumns = sqlite3_column_count(pRaw);
            for (int c = 0; c < iColumns; ++c) {
                // The text is fetched before its length, so that sqlite3_column_bytes counts the
                // converted text. SQL NULL becomes nullopt and stays distinct from an empty
                // string.
                const unsigned char* s = sqlite3_column_text(pRaw, c);
                if (s)
                    vRow.emplace_back(std::string(reinterpret_cast<const char*>(s),
                                                  static_cast<size_t>(sqlite3_column_bytes(pRaw, c))));
                else
                    vRow.emplace_back(std::nullopt);
            }
            m_vResult.push_back(std::move(vRow));
        }
        if (iResult == SQLITE_DONE)
            return;
        // Copied before the close, because the message belongs to the connection.
        m_sErrorText = sqlite3_errmsg(pDb);
    } else {
        m_sErrorText = "no database connection";
    }
    m_pDatabase->CloseDatabase();
    if (MyLog* pLog = g_oMyLog)
        pLog->Write(sFunction, 3, sSource, __LINE__, "SQL Error: %s, %s", m_sErrorText.c_str(), sSql);
    std::string sMessage = m_sErrorText;
    throw std::runtime_error(sMessage);
}
