/*
 * Hands owned connections and statements back to SQLite, each through its own release call.
 */
#include "DataObject/SqliteHandleDeleters.h"

#include <sqlite3.h>

void SqliteConnectionDeleter::operator()(sqlite3* p) const noexcept {
    if (p)
        sqlite3_close_v2(p);
}

void SqliteStatementDeleter::operator()(sqlite3_stmt* p) const noexcept {
    if (p)
        sqlite3_finalize(p);
}
