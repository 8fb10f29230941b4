#pragma once

#include <sqlite3.h>

#include <string>

#include "DataObject/SqliteHandleDeleters.h"

// The connection to the local database file ("ClientDatabase"), opened through CodecVfs
// with the page transform switched on. The file is expected to hold its tables already.
class Database {
public:
    Database();
    // Closes a connection still open.
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating when missing) sFileName for reading and writing and switches the page
    // transform on with the built-in key. Throws std::runtime_error with the engine's message
    // on failure, the connection closed.
    void OpenDatabase(const char* sFileName);
    // The engine's result of closing; 0 when there is no connection (never opened, or closed
    // already by a data object after a failed statement) or a close is under way.
    int CloseDatabase();

    sqlite3* GetHandle() const { return m_pDb.get(); }
    const std::string& GetLastError() const { return m_sErrorText; }

private:
    SqliteConnectionPtr m_pDb;
    std::string m_sErrorText;
    bool m_bClosing = false;
};
