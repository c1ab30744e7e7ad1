/*
 * Implements the Store over one SQLite file shared by every process. Each public call checks the
 * catalogue, takes mu_, opens the connection on first use through open(), which creates and seeds
 * the schema, and then runs a cached prepared statement that Reset restores when the call ends.
 * Chain rows go to the file with their number fields swapped by swapRowNumbers and are swapped
 * back on read. A chain's rows keep indices 0 to n-1, which chainAdd appends to and chainDelete
 * closes up. Fork handlers close the connection so that neither side of a fork keeps using it.
 */
#include "store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value_text.h"

namespace mib {
namespace {

// Used when MIB_STORE is unset or empty.
constexpr const char *kDefaultPath = "/var/lib/gateway/mib.db";
// A call waits up to ten seconds for another process's write lock before it fails as busy.
constexpr int kBusyTimeoutMs = 10000;

// Indexed by the Stmt enum, so the order of these strings must match kGetItem through kCommitMark.
const char *const kSql[] = {
    "SELECT val FROM item WHERE id = ?1",
    "INSERT INTO item(id, val) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET val = excluded.val",
    "SELECT count(*) FROM chain_row WHERE chain = ?1",
    "SELECT row FROM chain_row WHERE chain = ?1 AND idx = ?2",
    "INSERT OR REPLACE INTO chain_row(chain, idx, row) VALUES(?1, ?2, ?3)",
    "UPDATE chain_row SET row = ?3 WHERE chain = ?1 AND idx = ?2",
    "DELETE FROM chain_row WHERE chain = ?1 AND idx = ?2",
    // Renumbers the rows behind a deleted one in two steps, so that no two rows
    // share an index at any moment.
    "UPDATE chain_row SET idx = -idx WHERE chain = ?1 AND idx > ?2",
    "UPDATE meta SET v = v + 1 WHERE k = 'commits'",
};

// Every statement is idempotent, so seed() can run it on a store that already has the tables, and
// the commits counter starts once at 0.
const char *kSchema =
    "CREATE TABLE IF NOT EXISTS item(id INTEGER PRIMARY KEY, val NOT NULL);"
    "CREATE TABLE IF NOT EXISTS chain_row(chain INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " row BLOB NOT NULL, PRIMARY KEY(chain, idx)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO meta(k, v) VALUES('commits', 0);";

// Resets a statement when the call that used it ends.
struct Reset {
  sqlite3_stmt *s;
  // s may be null when the statement could not be prepared; clearing bindings keeps a stale
  // pointer from reaching the next use.
  ~Reset() {
    if (s) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
};

bool makeParentDirs(const std::string &file) {
  // The search starts at 1 so that a leading '/' does not yield an empty name:
  // "/var/lib/gateway/mib.db" makes /var, /var/lib and /var/lib/gateway, and EEXIST counts as
  // success.
  for (size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
    std::string dir = file.substr(0, pos);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Binds the value of `item` held at `raw` (memory form) as parameter `index`.
int bindValue(sqlite3_stmt *s, int index, const Item &item, const uint8_t *raw) {
  // Texts are bound without their NUL and never beyond item.size bytes; SQLITE_TRANSIENT makes
  // SQLite copy the bytes before the call returns.
  if (isNumber(item.kind)) return sqlite3_bind_int64(s, index, numberFromBytes(item.kind, raw));
  if (item.kind == Kind::Text)
    return sqlite3_bind_text(
        s, index, reinterpret_cast<const char *>(raw),
        static_cast<int>(strnlen(reinterpret_cast<const char *>(raw), item.size)),
        SQLITE_TRANSIENT);
  return sqlite3_bind_blob(s, index, raw, item.size, SQLITE_TRANSIENT);
}

// Copies column 0 of `s` into `out` in the memory form of `item`.  Texts copy
// their characters and one NUL, never more than the item's size.
bool columnValue(sqlite3_stmt *s, const Item &item, uint8_t *out) {
  if (isNumber(item.kind)) {
    // A number item whose stored value is not an integer reads as a failure rather than as 0.
    if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) return false;
    numberToBytes(item.kind, sqlite3_column_int64(s, 0), out);
    return true;
  }
  if (item.kind == Kind::Text) {
    const unsigned char *text = sqlite3_column_text(s, 0);
    size_t len = text ? strnlen(reinterpret_cast<const char *>(text),
                                static_cast<size_t>(sqlite3_column_bytes(s, 0)))
                      : 0;
    // Leaves room for the NUL: with size 8 and 10 stored characters, 7 are copied and out[7] is 0.
    if (len >= item.size) len = item.size - 1u;
    if (len) std::memcpy(out, text, len);
    out[len] = 0;
    return true;
  }
  // A blob of any other length is refused, so out is written only with exactly item.size bytes.
  if (sqlite3_column_bytes(s, 0) != item.size) return false;
  std::memcpy(out, sqlite3_column_blob(s, 0), item.size);
  return true;
}

// A row as the store's file keeps it: its number fields big-endian.
std::vector<uint8_t> storedRow(const Chain &chain, const void *row) {
  // Works on a copy, so the caller's row keeps its memory form.
  const auto *bytes = static_cast<const uint8_t *>(row);
  std::vector<uint8_t> stored(bytes, bytes + chain.rowSize);
  swapRowNumbers(chain, stored.data());
  return stored;
}

}  // namespace

Store &Store::instance() {
  // Never destroyed: detached threads may still call in while the process exits.
  static Store *store = new Store;
  return *store;
}

// Both the parent and the child run afterFork, so the lock beforeFork took is released on each
// side.
Store::Store() { pthread_atfork(&Store::beforeFork, &Store::afterFork, &Store::afterFork); }

// A connection must not cross a fork: close it before, and let both sides
// reopen on their next call.
void Store::beforeFork() {
  Store &s = instance();
  // Held across the fork, so no other thread is inside a statement when the process is copied.
  s.mu_.lock();
  s.close();
}

void Store::afterFork() { instance().mu_.unlock(); }

std::string Store::path() {
  const char *env = std::getenv("MIB_STORE");
  return env && *env ? env : kDefaultPath;
}

// Returns false so that a caller can end with return fail(...).
bool Store::fail(const char *what) {
  error_ = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no store");
  return false;
}

bool Store::exec(const char *sql) {
  char *msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error_ = msg ? msg : sqlite3_errmsg(db_);
  sqlite3_free(msg);
  return false;
}

sqlite3_stmt *Store::stmt(Stmt which) {
  // A failed prepare leaves the slot null, so the next call tries again; a prepared statement
  // stays until close().
  if (!stmts_[which] && sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT,
                                           &stmts_[which], nullptr) != SQLITE_OK) {
    fail("prepare");
    return nullptr;
  }
  return stmts_[which];
}

void Store::close() {
  for (sqlite3_stmt *&s : stmts_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Store::open() {
  // Reopening is skipped while a connection exists; after close() the next call opens again.
  if (db_) return true;
  const std::string file = path();
  if (!makeParentDirs(file)) {
    error_ = "cannot create the folder of " + file + ": " + std::strerror(errno);
  } else {
    // The store holds secrets: create it readable by its owner only.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error_ = "cannot open " + file + ": " + std::strerror(errno);
    } else {
      ::close(fd);
      // NOMUTEX leaves serialisation to mu_, which every caller of open() holds.
      if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK &&
          sqlite3_busy_timeout(db_, kBusyTimeoutMs) == SQLITE_OK &&
          exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL") && seed()) {
        // After a success, a later failure is reported again unless the store is quiet.
        reported_ = quiet_;
        return true;
      }
      // Keeps a message set by exec or seed and puts the file name in front of it.
      if (error_.empty()) fail("open");
      error_ = file + ": " + error_;
      close();
    }
  }
  // One stderr line per run of failures, however many calls fail.
  if (!reported_) {
    std::fprintf(stderr, "mib: cannot open the configuration store %s\n", error_.c_str());
    reported_ = true;
  }
  return false;
}

// Creates the tables and puts in every item the catalogue knows and the store
// lacks, with its default; a new store also gets the chains' first rows.
bool Store::seed() {
  auto version = [this] {
    sqlite3_stmt *s = nullptr;
    int v = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      v = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return v;
  };
  int v = version();
  if (v < 0) return fail("read");
  // An up-to-date store needs no transaction, so an ordinary open takes no write lock.
  if (v == kCatalogueVersion) return true;
  if (!exec("BEGIN IMMEDIATE")) return false;
  // Read again under the write lock: another process may have seeded the store while this one
  // waited.
  v = version();
  bool ok = v >= 0 && exec(kSchema);
  sqlite3_stmt *ins = nullptr;
  ok = ok && sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO item(id, val) VALUES(?1, ?2)", -1, &ins,
                                nullptr) == SQLITE_OK;
  for (const Item &item : items()) {
    if (!ok) break;
    uint8_t raw[256] = {};
    // A default that does not parse fails the whole seed, and the transaction is rolled back.
    ok = parseValue(item.kind, item.size, item.initial, raw).empty() &&
         sqlite3_bind_int(ins, 1, item.id) == SQLITE_OK &&
         bindValue(ins, 2, item, raw) == SQLITE_OK && sqlite3_step(ins) == SQLITE_DONE;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  // Only a new store, with version 0, gets the chains' first rows; a store from an older catalogue
  // gets its missing items only. Fields no seed names stay zero, and rows take indices 0, 1, 2 in
  // order.
  if (ok && v == 0) {
    for (const Chain &chain : chains()) {
      unsigned index = 0;
      for (std::span<const SeedField> seedRow : chain.seedRows) {
        std::vector<uint8_t> row(chain.rowSize);
        for (const SeedField &sf : seedRow) {
          const Field *f = findField(chain, sf.field);
          ok = ok && f && parseValue(f->kind, f->size, sf.value, row.data() + f->offset).empty();
        }
        swapRowNumbers(chain, row.data());
        ok = ok && putRow(chain.id, static_cast<int>(index++), row, kChainPut);
      }
    }
  }
  // The version is written inside the same transaction, so a failed seed leaves it unchanged and
  // the next open tries again.
  if (ok) {
    char sql[64];
    std::snprintf(sql, sizeof sql, "PRAGMA user_version=%d", kCatalogueVersion);
    ok = exec(sql);
  }
  if (ok && exec("COMMIT")) return true;
  if (error_.empty()) fail("seed");
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool Store::get(int id, void *out) {
  const Item *item = findItem(id);
  if (!item || !out) return false;
  std::lock_guard lock(mu_);
  if (!open()) return false;
  sqlite3_stmt *s = stmt(kGetItem);
  if (!s) return false;
  Reset reset{s};
  sqlite3_bind_int(s, 1, id);
  int rc = sqlite3_step(s);
  // A missing row returns false without touching error_; only a step error records one.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? false : fail("get");
  return columnValue(s, *item, static_cast<uint8_t *>(out));
}

bool Store::set(int id, const void *in) {
  const Item *item = findItem(id);
  if (!item || !in) return false;
  const auto *raw = static_cast<const uint8_t *>(in);
  // A text that does not fit is refused whole rather than cut.
  if (item->kind == Kind::Text &&
      strnlen(reinterpret_cast<const char *>(raw), item->size) >= item->size) {
    error_ = std::string(item->name) + ": text too long";
    return false;
  }
  std::lock_guard lock(mu_);
  if (!open()) return false;
  sqlite3_stmt *s = stmt(kSetItem);
  if (!s) return false;
  Reset reset{s};
  sqlite3_bind_int(s, 1, id);
  if (bindValue(s, 2, *item, raw) != SQLITE_OK || sqlite3_step(s) != SQLITE_DONE)
    return fail("set");
  return true;
}

bool Store::update() {
  std::lock_guard lock(mu_);
  if (!open()) return false;
  // One small transaction with a full sync writes the log, and with it every
  // value any process set before, to disk.
  if (!exec("PRAGMA synchronous=FULL")) return false;
  sqlite3_stmt *s = stmt(kCommitMark);
  bool ok = s && sqlite3_step(s) == SQLITE_DONE;
  if (s) sqlite3_reset(s);
  if (!ok) fail("update");
  return exec("PRAGMA synchronous=NORMAL") && ok;
}

unsigned Store::chainTotal(int chain) {
  if (!findChain(chain)) return 0;
  std::lock_guard lock(mu_);
  if (!open()) return 0;
  sqlite3_stmt *s = stmt(kChainCount);
  if (!s) return 0;
  Reset reset{s};
  sqlite3_bind_int(s, 1, chain);
  // Zero is also what any failure gives, so a caller cannot tell an empty chain from an error.
  return sqlite3_step(s) == SQLITE_ROW ? static_cast<unsigned>(sqlite3_column_int(s, 0)) : 0;
}

bool Store::chainGet(int chain, unsigned index, void *row) {
  const Chain *c = findChain(chain);
  // Indices above INT32_MAX are refused because they are bound as int.
  if (!c || !row || index > INT32_MAX) return false;
  std::lock_guard lock(mu_);
  if (!open()) return false;
  sqlite3_stmt *s = stmt(kChainGet);
  if (!s) return false;
  Reset reset{s};
  sqlite3_bind_int(s, 1, chain);
  sqlite3_bind_int(s, 2, static_cast<int>(index));
  // A row of the wrong size reads as absent.
  if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_bytes(s, 0) != c->rowSize) return false;
  std::memcpy(row, sqlite3_column_blob(s, 0), c->rowSize);
  swapRowNumbers(*c, static_cast<uint8_t *>(row));
  return true;
}

// Takes no lock: its callers, including seed() inside open(), already hold mu_. kChainPut inserts
// or replaces, while kChainSet changes only a row that exists.
bool Store::putRow(int chain, int index, const std::vector<uint8_t> &stored, Stmt which) {
  sqlite3_stmt *put = stmt(which);
  if (!put) return false;
  Reset reset{put};
  return sqlite3_bind_int(put, 1, chain) == SQLITE_OK &&
         sqlite3_bind_int(put, 2, index) == SQLITE_OK &&
         sqlite3_bind_blob(put, 3, stored.data(), static_cast<int>(stored.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(put) == SQLITE_DONE;
}

bool Store::chainAdd(int chain, const void *row) {
  const Chain *c = findChain(chain);
  if (!c || !row) return false;
  const std::vector<uint8_t> stored = storedRow(*c, row);
  std::lock_guard lock(mu_);
  if (!open() || !exec("BEGIN IMMEDIATE")) return false;
  bool ok = false;
  // The new index is the current count: a chain with rows 0 to 2 gets row 3. The immediate
  // transaction keeps another process from adding between the count and the insert.
  if (sqlite3_stmt *count = stmt(kChainCount)) {
    Reset reset{count};
    sqlite3_bind_int(count, 1, chain);
    ok = sqlite3_step(count) == SQLITE_ROW &&
         putRow(chain, sqlite3_column_int(count, 0), stored, kChainPut);
  }
  if (ok && exec("COMMIT")) return true;
  fail("add row");
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool Store::chainUpdate(int chain, unsigned index, const void *row) {
  const Chain *c = findChain(chain);
  if (!c || !row || index > INT32_MAX) return false;
  const std::vector<uint8_t> stored = storedRow(*c, row);
  std::lock_guard lock(mu_);
  if (!open()) return false;
  // One statement, atomic on its own: a row another process deleted meanwhile
  // is not brought back.
  if (!putRow(chain, static_cast<int>(index), stored, kChainSet)) return fail("update row");
  // False when no row had that index, since the UPDATE then changed nothing.
  return sqlite3_changes(db_) == 1;
}

bool Store::chainDelete(int chain, unsigned index) {
  if (!findChain(chain) || index > INT32_MAX) return false;
  std::lock_guard lock(mu_);
  if (!open() || !exec("BEGIN IMMEDIATE")) return false;
  bool ok = false;
  sqlite3_stmt *del = stmt(kChainDel);
  if (del) {
    Reset reset{del};
    sqlite3_bind_int(del, 1, chain);
    sqlite3_bind_int(del, 2, static_cast<int>(index));
    // Deleting an index that does not exist fails, and nothing is renumbered.
    ok = sqlite3_step(del) == SQLITE_DONE && sqlite3_changes(db_) == 1;
  }
  if (ok) {
    sqlite3_stmt *shift = stmt(kChainShift);
    ok = shift != nullptr;
    if (ok) {
      Reset reset{shift};
      sqlite3_bind_int(shift, 1, chain);
      sqlite3_bind_int(shift, 2, static_cast<int>(index));
      ok = sqlite3_step(shift) == SQLITE_DONE;
    }
    char sql[96];
    // Worked example with rows 0 to 4, deleting 2: the shift makes 3 and 4 into -3 and -4, and
    // -idx - 1 turns them into 2 and 3.
    std::snprintf(sql, sizeof sql,
                  "UPDATE chain_row SET idx = -idx - 1 WHERE chain = %d AND idx < 0", chain);
    ok = ok && exec(sql);
  }
  if (ok && exec("COMMIT")) return true;
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

std::string Store::lastError() {
  // Taken under mu_, because error_ is written by calls on other threads.
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace mib
