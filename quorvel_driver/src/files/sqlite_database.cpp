#include "files/sqlite_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace quorvel {
namespace {

constexpr const char* kVfsName = "quorvel-read-only-file";
// Bytes read ahead, at most: SQLite reads a value on overflow pages one page
// at a time, and the pages of one value mostly follow each other in the
// file, as do the values of rows written one after the other, with a leaf
// page of the table between them now and then (which SQLite reads when it
// moves to the next row: a little ahead of the value's pages). So a read at
// most kStreamGapBytes past where the stream of earlier reads ended goes on
// with it: the buffer is read from the stream's end on (the skipped page
// and all), doubling from kFirstAheadBytes to kReadAheadBytes. A read
// elsewhere (another b-tree page) reads only itself and leaves the stream
// where it was, unless the next read goes on from it (the first pages of a
// value elsewhere): the stream moves there.
constexpr std::size_t kReadAheadBytes = 256 * 1024;
constexpr std::size_t kFirstAheadBytes = 16 * 1024;
constexpr std::uint64_t kStreamGapBytes = 64 * 1024;
constexpr std::size_t kBufferBytes = kReadAheadBytes + kStreamGapBytes;

// The files that opens in progress name, by the name they give SQLite:
// SQLite hands the VFS a name, not an object.
struct OpeningFiles {
    std::mutex mutex;
    std::map<std::string, const RandomAccessFile*> byName;
    std::uint64_t next = 0;
};

OpeningFiles& openingFiles() {
    static OpeningFiles files;
    return files;
}

// What SQLite allocates per open file (szOsFile bytes, uninitialised):
// its base first, then our state, made by placement new in xOpen and
// destroyed in xClose.
struct ReadAhead {
    const RandomAccessFile* file = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint64_t start = 0;  // of the bytes the buffer holds
    std::size_t size = 0;
    std::uint64_t streamEnd = 0;  // where the reads that followed each other ended
    std::uint64_t lastEnd = 0;    // where the latest read elsewhere ended
    std::size_t ahead = 0;        // what the next read that goes on from the stream reads
};

struct VfsFile {
    sqlite3_file base;
    ReadAhead* state;
    alignas(ReadAhead) unsigned char storage[sizeof(ReadAhead)];
};

ReadAhead& stateOf(sqlite3_file* file) { return *reinterpret_cast<VfsFile*>(file)->state; }

int fileClose(sqlite3_file* file) {
    stateOf(file).~ReadAhead();
    file->pMethods = nullptr;
    return SQLITE_OK;
}

int fileRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    ReadAhead& s = stateOf(file);
    auto* bytes = static_cast<std::uint8_t*>(out);
    const auto length = static_cast<std::size_t>(amount);
    const auto at = static_cast<std::uint64_t>(offset);
    const bool continues = at >= s.streamEnd && at - s.streamEnd <= kStreamGapBytes;
    if (at >= s.start && at - s.start + length <= s.size) {
        std::memcpy(bytes, s.buffer.get() + (at - s.start), length);
        if (continues) s.streamEnd = at + length;
        return SQLITE_OK;
    }
    const bool restarts = !continues && at == s.lastEnd;
    if (restarts) {
        s.streamEnd = at;
        s.ahead = 0;
    }
    std::size_t got = 0;
    const std::uint64_t from = s.streamEnd;
    if ((continues || restarts) && at - from + length <= kBufferBytes) {
        s.ahead = std::min(kReadAheadBytes, std::max(kFirstAheadBytes, 2 * s.ahead));
        if (!s.buffer) s.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
        s.start = from;
        s.size = s.file->readAt(from, s.buffer.get(), std::max<std::size_t>(s.ahead, static_cast<std::size_t>(at - from) + length));
        const std::size_t into = static_cast<std::size_t>(at - from);
        got = s.size > into ? std::min(s.size - into, length) : 0;
        std::memcpy(bytes, s.buffer.get() + into, got);
        s.streamEnd = at + length;
    } else {
        got = s.file->readAt(at, bytes, length);
        s.lastEnd = at + length;
    }
    if (got == length) return SQLITE_OK;
    // SQLite wants the rest zeroed on a short read (past the end of the file).
    std::memset(bytes + got, 0, length - got);
    return SQLITE_IOERR_SHORT_READ;
}

int fileWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int fileTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int fileSync(sqlite3_file*, int) { return SQLITE_OK; }
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    *size = static_cast<sqlite3_int64>(stateOf(file).file->size());
    return SQLITE_OK;
}
// Immutable: nothing is locked, nobody else is taken to write.
int fileLock(sqlite3_file*, int) { return SQLITE_OK; }
int fileUnlock(sqlite3_file*, int) { return SQLITE_OK; }
int fileCheckReservedLock(sqlite3_file*, int* reserved) {
    *reserved = 0;
    return SQLITE_OK;
}
int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int fileSectorSize(sqlite3_file*) { return 4096; }
int fileDeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }

const sqlite3_io_methods kFileMethods = {
    1,  // iVersion: no shared memory, no memory mapping
    fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock, fileCheckReservedLock,
    fileControl, fileSectorSize, fileDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The system's VFS, for what is not about our file (time, randomness, sleep).
sqlite3_vfs* systemVfs() { return sqlite3_vfs_find(nullptr); }

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    // Only the database itself: an immutable database has no journal, and
    // our statements need no temporary file.
    if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0 || (flags & SQLITE_OPEN_READWRITE) != 0) {
        return SQLITE_CANTOPEN;
    }
    const RandomAccessFile* source = nullptr;
    {
        OpeningFiles& files = openingFiles();
        std::lock_guard<std::mutex> lock(files.mutex);
        const auto found = files.byName.find(name);
        if (found != files.byName.end()) source = found->second;
    }
    if (source == nullptr) return SQLITE_CANTOPEN;
    auto* ours = reinterpret_cast<VfsFile*>(file);
    ours->state = new (ours->storage) ReadAhead();
    ours->state->file = source;
    file->pMethods = &kFileMethods;
    if (outFlags != nullptr) *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }
// No journal or log beside the database exists for SQLite to find.
int vfsAccess(sqlite3_vfs*, const char*, int, int* result) {
    *result = 0;
    return SQLITE_OK;
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t length = std::strlen(name);
    if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}
void* vfsDlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void vfsDlError(sqlite3_vfs*, int size, char* out) {
    if (size > 0) out[0] = '\0';
}
void (*vfsDlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfsDlClose(sqlite3_vfs*, void*) {}
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return systemVfs()->xRandomness(systemVfs(), size, out); }
int vfsSleep(sqlite3_vfs*, int microseconds) { return systemVfs()->xSleep(systemVfs(), microseconds); }
int vfsCurrentTime(sqlite3_vfs*, double* now) { return systemVfs()->xCurrentTime(systemVfs(), now); }
int vfsGetLastError(sqlite3_vfs*, int, char*) { return 0; }

// Registers the VFS once; false when SQLite cannot start.
bool registerVfs() {
    static const bool registered = [] {
        if (sqlite3_initialize() != SQLITE_OK || systemVfs() == nullptr) return false;
        static sqlite3_vfs vfs{};
        vfs.iVersion = 1;
        vfs.szOsFile = static_cast<int>(sizeof(VfsFile));
        vfs.mxPathname = 256;
        vfs.zName = kVfsName;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsGetLastError;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered;
}

}  // namespace

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const RandomAccessFile& file, std::string& error) {
    if (!registerVfs()) {
        error = "SQLite cannot start";
        return {};
    }
    OpeningFiles& files = openingFiles();
    std::string name;
    {
        std::lock_guard<std::mutex> lock(files.mutex);
        name = "quorvel-file-" + std::to_string(files.next++);
        files.byName.emplace(name, &file);
    }
    sqlite3* handle = nullptr;
    const std::string uri = "file:" + name + "?immutable=1";
    const int status = sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                       kVfsName);
    {
        std::lock_guard<std::mutex> lock(files.mutex);
        files.byName.erase(name);
    }
    if (status != SQLITE_OK) {
        error = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(status);
        sqlite3_close(handle);
        return {};
    }
    auto database = std::make_unique<SqliteDatabase>(handle);
    // Temporary tables and indexes in memory: the VFS opens no other file.
    sqlite3_exec(handle, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    return database;
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(handle_); }

std::string SqliteDatabase::error() const { return sqlite3_errmsg(handle_); }

SqliteStatement::SqliteStatement(const SqliteDatabase& database, const char* sql) {
    if (sqlite3_prepare_v2(database.handle(), sql, -1, &statement_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

}  // namespace quorvel
