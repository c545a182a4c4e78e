// The small owners through which the account store speaks SQLite's C API: the connection, one
// prepared statement, one write transaction, and the bounded, backing-off wait for a lock another
// connection holds; every failure is thrown as a StoreError naming the database file.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace karvel::host {

// A store operation that failed; what() names the database file and what went wrong.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The database stayed locked by another connection for the whole busy time-out.
struct StoreBusy : StoreError {
    using StoreError::StoreError;
};

// Makes `db` wait for a lock another connection holds for up to `limit`, in sleeps that start at
// a millisecond and double up to a fifth of a second, each drawn at random between half and the
// whole of its step: many processes waiting for the same lock spread out instead of waking together,
// and none of them polls more than a few times a second after its first tries.
void waitForLocks(sqlite3* db, std::chrono::milliseconds limit);

// Owns a database connection; closed on destruction.
class Database {
  public:
    Database() = default;
    // Opens (and with `readOnly` false, makes) the file; a read-only connection never blocks a
    // writer in WAL mode and waits up to 2 s for one that is checkpointing.
    explicit Database(const std::filesystem::path& file, bool readOnly = false);
    ~Database();
    Database(Database&& other) noexcept : db_(other.db_), file_(std::move(other.file_)) {
        other.db_ = nullptr;
    }
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }
    const std::string& file() const { return file_; }
    // Runs statements without results; throws StoreError.
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& doing) const;

  private:
    sqlite3* db_ = nullptr;
    std::string file_;
};

// One prepared statement, parameters bound by position from 1; finalised on destruction.
class Statement {
  public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, const std::optional<std::string>& value);
    // True while there is a row; false when done. Throws StoreError.
    bool step();
    std::int64_t integer(int column) const;
    double real(int column) const;
    // Ready to be bound and stepped again.
    void reset();
    // For readers of many rows that take columns without copying them.
    sqlite3_stmt* raw() const { return stmt_; }
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;

  private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& db_;
    bool open_ = true;
};

}  // namespace karvel::host
