// The framework's state: the registered tables, one stored row per table
// and instance, the alarm tables, and the circuit pack's notification switch.
//
// Every member takes the framework's lock for its own duration only and
// never calls into a plug-in, so a plug-in called by the daemon may call the
// framework back (MIB_Get, mib_alarm_table_get, ...) on the same thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "attributes.h"
#include "omci_mib.h"

namespace omci {

using Row = std::vector<uint8_t>;

// Caps: tables in one daemon, instances of one table.
inline constexpr size_t kMaxTables = 64;
inline constexpr size_t kMaxInstances = 1024;

class Framework {
 public:
  static Framework &instance();

  int registerTable(MIB_TABLE_INDEX index, const MibTableInfo *info, const MibTableOper *oper);
  int registerCallback(MIB_TABLE_INDEX index, uint32_t kind, MIB_CALLBACK_FUNC callback);

  std::optional<TableView> table(MIB_TABLE_INDEX index) const;
  std::optional<TableView> tableNamed(const std::string &name) const;
  std::optional<TableView> tableOfClass(uint32_t classId) const;
  std::vector<TableView> tables() const;  // in registration order
  std::string tableName(MIB_TABLE_INDEX index) const;

  // Rows, by entity id.
  std::optional<Row> row(MIB_TABLE_INDEX index, uint16_t instance) const;
  std::vector<uint16_t> instances(MIB_TABLE_INDEX index) const;
  int insertRow(MIB_TABLE_INDEX index, uint16_t instance, const Row &row);  // new instance
  int storeRow(MIB_TABLE_INDEX index, uint16_t instance, const Row &row);   // existing one
  int eraseRow(MIB_TABLE_INDEX index, uint16_t instance);

  // Framework calls of the plug-ins.
  int getAttr(MIB_TABLE_INDEX index, uint32_t attr, void *out, const void *row,
              uint32_t size) const;
  int get(MIB_TABLE_INDEX index, void *row, uint32_t size) const;
  int set(MIB_TABLE_INDEX index, const void *row, uint32_t size);

  int alarmAdd(MIB_TABLE_INDEX index, const void *row);
  int alarmDel(MIB_TABLE_INDEX index, const void *row);
  int alarmGet(MIB_TABLE_INDEX index, uint16_t instance, MibAlarmTable *table) const;
  int alarmSet(MIB_TABLE_INDEX index, uint16_t instance, const MibAlarmTable *table);

  void suppress(bool on);
  bool suppressed() const;

  // Forgets every row and alarm table, keeping the tables (MIB reset).
  void clearInstances();
  // Forgets every table, row and alarm table (tests, fuzzing).
  void reset();

 private:
  struct Table {
    TableView view;
    std::map<uint16_t, Row> rows;
    std::map<uint16_t, MibAlarmTable> alarms;
  };
  Table *find(MIB_TABLE_INDEX index);
  const Table *find(MIB_TABLE_INDEX index) const;
  static uint16_t entityId(const Table &t, const void *row);

  mutable std::mutex mutex_;
  std::vector<Table> tables_;
  bool suppressed_ = false;
};

}  // namespace omci
