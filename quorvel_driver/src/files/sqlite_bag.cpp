#include "files/sqlite_bag.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "files/sqlite_database.h"
#include "formats/body_decompressor.h"
#include "formats/event_packet_cdr.h"

namespace quorvel {
namespace {

constexpr std::uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
// Rows listed between two looks at whether the open is to give up.
constexpr int kRowsBetweenLooks = 4096;

class SqliteBagCursor final : public BagCursor {
public:
    SqliteBagCursor(const RandomAccessFile& file, std::unique_ptr<SqliteDatabase> database)
        : file_(file), database_(std::move(database)), zstd_(aedat4::Compression::Zstd) {}
    ~SqliteBagCursor() override { sqlite3_blob_close(blob_); }

    std::optional<ByteSpan> message(const BagMessage& message) override {
        const auto row = static_cast<sqlite3_int64>(message.position);
        // A read that goes on inside the message the previous one ended in
        // asks for it again.
        if (last_ && row == lastRow_) return last_;
        last_ = fetch(row);
        lastRow_ = row;
        return last_;
    }

private:
    // One blob handle moved from row to row: opening one prepares a
    // statement, moving it is a lookup. In a damaged database what a row
    // gives may depend on what the connection read before it (a damaged
    // page kept in its cache, a b-tree walk left half-way), and what a
    // message gives must not depend on the rows read before it: the opening
    // pass reads every row, a read only those it needs. So a row that fails
    // is asked again of a connection that has read nothing else, and a
    // failure leaves such a connection behind for the next row.
    std::optional<ByteSpan> fetch(sqlite3_int64 row) {
        if (blob_ != nullptr) {
            if (sqlite3_blob_reopen(blob_, row) == SQLITE_OK && readBlob()) return decompressed();
            renewConnection();
        }
        if (database_ != nullptr &&
            sqlite3_blob_open(database_->handle(), "main", "messages", "data", row, 0, &blob_) == SQLITE_OK && readBlob()) {
            return decompressed();
        }
        renewConnection();
        return std::nullopt;
    }

    // Drops the handle (an aborted one must be closed) and the connection,
    // for one that has read nothing.
    void renewConnection() {
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        database_.reset();
        std::string error;
        database_ = SqliteDatabase::open(file_, error);
    }

    // The open blob's bytes into data_.
    bool readBlob() {
        const int bytes = sqlite3_blob_bytes(blob_);
        if (bytes < 0) return false;
        data_.resize(static_cast<std::size_t>(bytes));
        return bytes == 0 || sqlite3_blob_read(blob_, data_.data(), bytes, 0) == SQLITE_OK;
    }

    // The message in data_, decompressed when it is a zstd frame.
    std::optional<ByteSpan> decompressed() {
        if (data_.size() >= sizeof kZstdMagic && std::memcmp(data_.data(), kZstdMagic, sizeof kZstdMagic) == 0) {
            if (!zstd_.decompress(data_.data(), data_.size())) return std::nullopt;
            return ByteSpan{zstd_.data(), zstd_.size()};
        }
        return ByteSpan{data_.data(), data_.size()};
    }

    const RandomAccessFile& file_;
    std::unique_ptr<SqliteDatabase> database_;
    sqlite3_blob* blob_ = nullptr;
    std::optional<ByteSpan> last_;  // the latest message, in data_ or zstd_
    sqlite3_int64 lastRow_ = 0;
    std::vector<std::uint8_t> data_;
    aedat4::BodyDecompressor zstd_;
};

class SqliteBag final : public BagContainer {
public:
    std::unique_ptr<BagCursor> cursor(const RandomAccessFile& file, bool) const override {
        std::string error;
        auto database = SqliteDatabase::open(file, error);
        if (!database) return {};
        return std::make_unique<SqliteBagCursor>(file, std::move(database));
    }
};

std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

bool isBag(const SqliteDatabase& database) {
    SqliteStatement tables(database, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('topics', 'messages')");
    return tables.ok() && sqlite3_step(tables.handle()) == SQLITE_ROW && sqlite3_column_int(tables.handle(), 0) == 2;
}

// "schema 3 (humble)", or empty for bags older than the schema table.
std::string schemaOf(const SqliteDatabase& database) {
    SqliteStatement schema(database, "SELECT schema_version, ros_distro FROM schema");
    if (!schema.ok() || sqlite3_step(schema.handle()) != SQLITE_ROW) return {};
    std::string text = "schema " + std::to_string(sqlite3_column_int64(schema.handle(), 0));
    const std::string distro = columnText(schema.handle(), 1);
    if (!distro.empty()) text += " (" + distro + ")";
    return text;
}

std::uint64_t pageBytesOf(const SqliteDatabase& database) {
    SqliteStatement page(database, "PRAGMA page_size");
    return page.ok() && sqlite3_step(page.handle()) == SQLITE_ROW ? static_cast<std::uint64_t>(sqlite3_column_int64(page.handle(), 0)) : 1;
}

}  // namespace

BagOpening openSqliteBag(const RandomAccessFile& file, const BagCancelled& cancelled) {
    BagOpening opening;
    char magic[sizeof kSqliteMagic];
    if (file.readAt(0, reinterpret_cast<std::uint8_t*>(magic), sizeof magic) != sizeof magic ||
        std::memcmp(magic, kSqliteMagic, sizeof magic) != 0) {
        return opening;
    }
    opening.recognised = true;
    std::string error;
    const auto database = SqliteDatabase::open(file, error);
    if (!database) {
        opening.refusal = "SQLite cannot open the database: " + error;
        return opening;
    }
    if (!isBag(*database)) {
        opening.refusal = database->error() != "not an error"
                              ? "SQLite cannot read the database: " + database->error()
                              : "a SQLite database, but not a ROS 2 bag: it has no tables topics and messages";
        return opening;
    }

    auto bag = std::make_shared<SqliteBag>();
    std::int64_t topicId = 0;
    {
        SqliteStatement topics(*database,
                               "SELECT id, name, serialization_format FROM topics WHERE type = ?1 ORDER BY name, id LIMIT 1");
        if (!topics.ok()) {
            opening.refusal = "SQLite cannot read the topics of the bag: " + database->error();
            return opening;
        }
        sqlite3_bind_text(topics.handle(), 1, ros2::kEventPacketType.data(), static_cast<int>(ros2::kEventPacketType.size()),
                          SQLITE_STATIC);
        const int step = sqlite3_step(topics.handle());
        if (step != SQLITE_ROW) {
            opening.refusal = step == SQLITE_DONE
                                  ? "the bag holds no topic of type " + std::string(ros2::kEventPacketType)
                                  : "SQLite cannot read the topics of the bag: " + database->error();
            return opening;
        }
        topicId = sqlite3_column_int64(topics.handle(), 0);
        bag->topic = columnText(topics.handle(), 1);
        const std::string serialization = columnText(topics.handle(), 2);
        if (serialization != "cdr") {
            opening.refusal = "the topic " + bag->topic + " is serialised as \"" + serialization + "\", not as CDR";
            return opening;
        }
    }

    // Listed in the file's order and sorted here: with or without the
    // timestamp index, SQLite then needs no sort of its own.
    SqliteStatement messages(*database, "SELECT id, timestamp, length(data) FROM messages WHERE topic_id = ?1");
    if (!messages.ok()) {
        opening.refusal = "SQLite cannot read the messages of the bag: " + database->error();
        return opening;
    }
    sqlite3_bind_int64(messages.handle(), 1, topicId);
    int step = SQLITE_ROW;
    for (int rows = 0; (step = sqlite3_step(messages.handle())) == SQLITE_ROW; ++rows) {
        if (rows % kRowsBetweenLooks == kRowsBetweenLooks - 1 && bagCancelled(cancelled)) return opening;
        BagMessage m;
        m.position = static_cast<std::uint64_t>(sqlite3_column_int64(messages.handle(), 0));
        m.logTimeNs = static_cast<std::uint64_t>(sqlite3_column_int64(messages.handle(), 1));
        m.listedBytes = static_cast<std::uint32_t>(
            std::clamp<sqlite3_int64>(sqlite3_column_int64(messages.handle(), 2), 0, std::numeric_limits<std::uint32_t>::max()));
        bag->messages.push_back(m);
    }
    if (step != SQLITE_DONE) {
        // A damaged page of the table (a page at least): the rows listed so
        // far are read.
        FileReadNote note;
        note.kind = FileReadNote::Kind::DamagedData;
        note.amount = pageBytesOf(*database);
        bag->notes.push_back(note);
    }
    std::sort(bag->messages.begin(), bag->messages.end(), [](const BagMessage& a, const BagMessage& b) {
        return a.logTimeNs != b.logTimeNs ? a.logTimeNs < b.logTimeNs : a.position < b.position;
    });
    const std::string schema = schemaOf(*database);
    bag->description = schema.empty() ? "SQLite" : "SQLite, " + schema;
    opening.container = std::move(bag);
    return opening;
}

}  // namespace quorvel
