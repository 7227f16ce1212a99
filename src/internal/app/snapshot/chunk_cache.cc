/*
 * Maps chunk digests to where each chunk is stored (pack, offset, stored length and raw length) in
 * a SQLite database. open uses an in-memory database for an empty directory, or a file in the
 * directory, which it deletes and recreates once if opening or creating the tables fails. addIndex
 * writes all entries of a named index and then records that name, inside one transaction.
 * indexNames, clear, addIndex, find, findAll and close each take mutex_. find and findAll share
 * one prepared lookup statement kept across calls, and close finalizes it before closing the
 * database and, if asked, removing the directory.
 */
#include "snapshot/chunk_cache.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "core/make_directories.h"
#include "core/remove_tree.h"

namespace korvalen::snapshot {
namespace {

constexpr const char* kDatabaseFile = "/chunks.sqlite";

// Both tables are created only when absent, so reopening a cache keeps its rows. chunks is keyed
// by the digest blob and has no rowid, so a digest appears at most once and a lookup goes straight
// to its primary key.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS indexes (name TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS chunks (digest BLOB PRIMARY KEY, pack BLOB "
    "NOT NULL, offset INTEGER NOT NULL, length INTEGER NOT NULL, raw INTEGER "
    "NOT NULL) WITHOUT ROWID;";

// Deleter that finalizes a prepared statement when its Statement is destroyed, including on early
// error returns.
struct StatementFree {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFree>;

Error sqliteError(sqlite3* db, std::string_view what) {
  return errorf("chunk cache: {}: {}", what, sqlite3_errmsg(db));
}

Expected<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // A length of -1 makes SQLite read sql up to its terminating NUL.
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    return sqliteError(db, "prepare");
  }
  return Statement(statement);
}

Expected<sqlite3*> openDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  // NOFOLLOW refuses a database path that is a symbolic link, and FULLMUTEX opens the connection
  // in serialized mode.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                    SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a connection even when it fails, and that connection must
    // still be closed. A null handle means SQLite could not allocate one.
    Error err = errorf("chunk cache: open {}: {}", file,
                       db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return err;
  }
  // Another process using the same repository may hold the lock a while.
  sqlite3_busy_timeout(db, 30000);
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    Error err = errorf("chunk cache: {}: {}", file,
                       message ? message : "cannot create its tables");
    sqlite3_free(message);
    sqlite3_close(db);
    return err;
  }
  return db;
}

}  // namespace

Expected<std::unique_ptr<ChunkCache>> ChunkCache::open(
    const std::string& directory, bool deleteOnClose) {
  // An empty directory gives an in-memory database that disappears with its connection, so
  // deleteOnClose is ignored.
  if (directory.empty()) {
    Expected<sqlite3*> db = openDatabase(":memory:");
    if (!db) return db.error();
    return std::unique_ptr<ChunkCache>(new ChunkCache(*db, "", false));
  }
  if (Error err = makeDirectories(directory, 0700)) {
    return wrapError(err, "failed to create the chunk cache directory");
  }
  const std::string file = directory + kDatabaseFile;
  Expected<sqlite3*> db = openDatabase(file);
  if (!db) {
    // A damaged cache is rebuilt from the repository.
    consumeError(db.error());
    // The database goes together with its rollback journal and WAL side files before the single
    // retry. A second failure is returned.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      ::unlink((file + suffix).c_str());
    }
    db = openDatabase(file);
    if (!db) return db.error();
  }
  return std::unique_ptr<ChunkCache>(
      new ChunkCache(*db, directory, deleteOnClose));
}

// sqlite3_finalize accepts null, so this also works after close() has cleared findStatement_.
ChunkCache::~ChunkCache() {
  sqlite3_finalize(findStatement_);
  if (db_ != nullptr) sqlite3_close(db_);
}

// The caller must hold mutex_. sqlite3_exec runs each statement in sql in turn, and SQLite's
// message is freed only after the Error is built from it.
Error ChunkCache::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    Error err = errorf("chunk cache: {}", message ? message : "failed");
    sqlite3_free(message);
    return err;
  }
  return Error();
}

Expected<std::set<std::string>> ChunkCache::indexNames() {
  std::lock_guard lock(mutex_);
  Expected<Statement> select = prepare(db_, "SELECT name FROM indexes");
  if (!select) return select.error();
  std::set<std::string> names;
  int step = 0;
  // A loop that stops on anything other than SQLITE_DONE is a read error, not an empty table. Null
  // names are skipped.
  while ((step = sqlite3_step(select->get())) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(select->get(), 0);
    if (text != nullptr) names.insert(reinterpret_cast<const char*>(text));
  }
  if (step != SQLITE_DONE) return sqliteError(db_, "read index names");
  return names;
}

Error ChunkCache::clear() {
  std::lock_guard lock(mutex_);
  return execute("DELETE FROM chunks; DELETE FROM indexes;");
}

Error ChunkCache::addIndex(const std::string& name,
                           const std::vector<IndexedPack>& packs) {
  std::lock_guard lock(mutex_);
  // Every failing step below goes through fail, which rolls back, so an index name is recorded
  // only with all its entries. INSERT OR IGNORE keeps the location already cached for a digest
  // that another index also lists.
  if (Error err = execute("BEGIN")) return err;
  auto fail = [this](Error err) {
    consumeError(execute("ROLLBACK"));
    return err;
  };
  Expected<Statement> insert = prepare(
      db_,
      "INSERT OR IGNORE INTO chunks (digest, pack, offset, length, raw) "
      "VALUES (?, ?, ?, ?, ?)");
  if (!insert) return fail(insert.error());
  for (const IndexedPack& pack : packs) {
    for (const PackEntry& entry : pack.entries) {
      sqlite3_stmt* statement = insert->get();
      // Resetting before rebinding lets one prepared insert serve every entry. SQLITE_STATIC binds
      // without copying, so entry and pack must stay alive until the step, which they do within
      // this iteration.
      sqlite3_reset(statement);
      sqlite3_bind_blob(statement, 1, entry.chunk.data(),
                        static_cast<int>(entry.chunk.size()), SQLITE_STATIC);
      sqlite3_bind_blob(statement, 2, pack.pack.data(),
                        static_cast<int>(pack.pack.size()), SQLITE_STATIC);
      sqlite3_bind_int64(statement, 3,
                         static_cast<sqlite3_int64>(entry.offset));
      sqlite3_bind_int64(statement, 4, entry.length);
      sqlite3_bind_int64(statement, 5, entry.rawLength);
      if (sqlite3_step(statement) != SQLITE_DONE) {
        return fail(sqliteError(db_, "add a chunk"));
      }
    }
  }
  Expected<Statement> record =
      prepare(db_, "INSERT OR IGNORE INTO indexes (name) VALUES (?)");
  if (!record) return fail(record.error());
  sqlite3_bind_text(record->get(), 1, name.c_str(),
                    static_cast<int>(name.size()), SQLITE_STATIC);
  if (sqlite3_step(record->get()) != SQLITE_DONE) {
    return fail(sqliteError(db_, "add an index"));
  }
  if (Error err = execute("COMMIT")) return fail(err);
  return Error();
}

Expected<std::optional<ChunkLocation>> ChunkCache::find(const Digest& chunk) {
  std::lock_guard lock(mutex_);
  return findLocked(chunk);
}

Expected<std::vector<std::optional<ChunkLocation>>> ChunkCache::findAll(
    const std::vector<Digest>& chunks) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return makeError("chunk cache: closed");
  // One transaction around all the lookups makes them read a single state of the database.
  if (Error err = execute("BEGIN")) return err;
  std::vector<std::optional<ChunkLocation>> found;
  found.reserve(chunks.size());
  for (const Digest& chunk : chunks) {
    Expected<std::optional<ChunkLocation>> location = findLocked(chunk);
    if (!location) {
      consumeError(execute("ROLLBACK"));
      return location.error();
    }
    found.push_back(*location);
  }
  // If COMMIT fails, ROLLBACK ends the transaction so the connection is not left inside it.
  if (Error err = execute("COMMIT")) {
    consumeError(execute("ROLLBACK"));
    return err;
  }
  return found;
}

// The caller must hold mutex_. The lookup is prepared on first use and released into
// findStatement_, which from then on belongs to close and the destructor. No matching row gives an
// empty optional rather than an error.
Expected<std::optional<ChunkLocation>> ChunkCache::findLocked(
    const Digest& chunk) {
  if (db_ == nullptr) return makeError("chunk cache: closed");
  if (findStatement_ == nullptr) {
    Expected<Statement> select = prepare(
        db_, "SELECT pack, offset, length, raw FROM chunks WHERE digest = ?");
    if (!select) return select.error();
    findStatement_ = select->release();
  }
  sqlite3_stmt* statement = findStatement_;
  // Reset on the way out, so no read stays open between lookups.
  struct Reset {
    sqlite3_stmt* statement;
    ~Reset() { sqlite3_reset(statement); }
  } reset{statement};
  sqlite3_bind_blob(statement, 1, chunk.data(), static_cast<int>(chunk.size()),
                    SQLITE_STATIC);
  const int step = sqlite3_step(statement);
  if (step == SQLITE_DONE) return std::optional<ChunkLocation>();
  if (step != SQLITE_ROW) return sqliteError(db_, "find a chunk");
  ChunkLocation location;
  // A stored pack blob whose length differs from location.pack's is reported as damage, so memcpy
  // never reads past the blob.
  if (sqlite3_column_bytes(statement, 0) !=
      static_cast<int>(location.pack.size())) {
    return makeError("chunk cache: an entry is damaged");
  }
  std::memcpy(location.pack.data(), sqlite3_column_blob(statement, 0),
              location.pack.size());
  location.entry.chunk = chunk;
  location.entry.offset =
      static_cast<std::uint64_t>(sqlite3_column_int64(statement, 1));
  location.entry.length =
      static_cast<std::uint32_t>(sqlite3_column_int64(statement, 2));
  location.entry.rawLength =
      static_cast<std::uint32_t>(sqlite3_column_int64(statement, 3));
  return std::optional<ChunkLocation>(location);
}

Error ChunkCache::close() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return Error();
  sqlite3_finalize(findStatement_);
  findStatement_ = nullptr;
  Error err;
  if (sqlite3_close(db_) != SQLITE_OK) {
    err = sqliteError(db_, "close");
    // Statements are all finalised, so a failed close is not retried.
  }
  db_ = nullptr;
  // Removal happens only for a file-backed cache opened with deleteOnClose. If both closing and
  // removal fail, the two errors are joined.
  if (deleteOnClose_ && !directory_.empty()) {
    if (Error removed = removeTree(directory_)) {
      return err ? joinErrors({err, removed}) : removed;
    }
  }
  return err;
}

}  // namespace korvalen::snapshot
