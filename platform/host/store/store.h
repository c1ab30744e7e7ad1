// The configuration store over SQLite in WAL mode: one shared file that every
// process opens.  A set is one committed transaction, so it is seen by every
// other process at once and survives the death of the process that made it;
// update() syncs the log to disk, so everything set before it survives a
// power cut too.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue.h"

namespace mib {

class Store {
 public:
  // The process's store, opened on first use at $MIB_STORE or the default path.
  static Store &instance();

  bool get(int id, void *out);
  bool set(int id, const void *in);
  bool update();
  unsigned chainTotal(int chain);
  bool chainGet(int chain, unsigned index, void *row);
  bool chainAdd(int chain, const void *row);
  bool chainUpdate(int chain, unsigned index, const void *row);
  bool chainDelete(int chain, unsigned index);

  // Why the store could not be opened or the last call failed.
  std::string lastError();
  static std::string path();
  // The store's own tools report failures themselves, in one line.
  void setQuiet(bool quiet) {
    reported_ = quiet;
    quiet_ = quiet;
  }

 private:
  enum Stmt {
    kGetItem,
    kSetItem,
    kChainCount,
    kChainGet,
    kChainPut,
    kChainSet,
    kChainDel,
    kChainShift,
    kCommitMark,
    kStmtCount
  };

  Store();
  bool open();   // with mu_ held
  void close();  // with mu_ held
  bool seed();
  sqlite3_stmt *stmt(Stmt which);
  bool exec(const char *sql);
  bool putRow(int chain, int index, const std::vector<uint8_t> &stored, Stmt which);
  bool fail(const char *what);

  static void beforeFork();
  static void afterFork();

  std::mutex mu_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *stmts_[kStmtCount] = {};
  std::string error_;
  bool reported_ = false;
  bool quiet_ = false;
};

}  // namespace mib
