#pragma once

// Owners for the database engine's handles: a connection and a prepared statement live in a
// std::unique_ptr with one of these deleters, so they are released exactly once on every
// exit path (an exception from a failed statement included) and nothing frees them by hand.
// The types are only declared here. The deleters accept null.

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// Closes with sqlite3_close_v2: a statement someone still holds keeps the connection alive
// until it is finalized, instead of the close failing and the connection leaking. An owner
// that reports the close result closes by hand (sqlite3_close) on the pointer it releases.
struct SqliteConnectionDeleter { void operator()(sqlite3* p) const noexcept; };
struct SqliteStatementDeleter { void operator()(sqlite3_stmt* p) const noexcept; };

using SqliteConnectionPtr = std::unique_ptr<sqlite3, SqliteConnectionDeleter>;
using SqliteStatementPtr = std::unique_ptr<sqlite3_stmt, SqliteStatementDeleter>;
