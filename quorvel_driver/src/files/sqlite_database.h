// SqliteDatabase: a SQLite database file read through SQLite (Debian's
// libsqlite3, or the amalgamation of its sources on Windows), without SQLite
// opening the file itself.
//
// The database is read through a file system of our own (a SQLite "VFS")
// that reads the RandomAccessFile the reader already holds: the file is
// the one the driver checked to be a regular file, read with the platform's
// positioned reads whatever its path's characters, never written, locked
// or looked for beside (no journal, no write-ahead log: the file is opened
// as immutable, as a finished recording is). Reads go through a read-ahead
// buffer, since SQLite reads a large value page by page.
//
// Threads: one thread at a time per database; several databases may read
// one file at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/random_access_file.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

class SqliteDatabase {
public:
    // `file` must outlive the database. Empty, with SQLite's reason in
    // `error`, when SQLite cannot open it.
    static std::unique_ptr<SqliteDatabase> open(const RandomAccessFile& file, std::string& error);

    explicit SqliteDatabase(sqlite3* handle) : handle_(handle) {}
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    sqlite3* handle() const { return handle_; }
    // SQLite's message for the latest failure on this database.
    std::string error() const;

private:
    sqlite3* const handle_;
};

// A prepared statement, finalised when it goes.
class SqliteStatement {
public:
    // Check ok() before use: SQL that does not prepare (a table or column
    // the database lacks) leaves the statement empty.
    SqliteStatement(const SqliteDatabase& database, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* handle() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace quorvel
