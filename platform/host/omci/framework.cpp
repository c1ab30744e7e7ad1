/*
 * Keeps every registered managed-entity table in one process-wide Framework: a vector of Table
 * records, each holding the descriptor view with its attribute layout, the stored rows and the
 * alarm tables, both keyed by entity id. registerTable checks a descriptor through layOutRow
 * before it takes the lock, then refuses a taken index, name or class and enforces the table cap.
 * Every other member locks mutex_, finds the table by index with a linear scan and works on its
 * maps. The plug-in calls get, set, alarmAdd and alarmDel find the instance from the entity id in
 * the caller's row buffer.
 */
#include "framework.h"

#include <cstdio>
#include <cstring>

namespace omci {

Framework &Framework::instance() {
  // A function-local static, so the one Framework is built on first use, and C++ makes that
  // initialisation thread-safe.
  static Framework framework;
  return framework;
}

// Linear scan over at most kMaxTables entries; it takes no lock itself, and every caller here
// holds mutex_ when it calls it.
Framework::Table *Framework::find(MIB_TABLE_INDEX index) {
  for (Table &t : tables_)
    if (t.view.index == index) return &t;
  return nullptr;
}

const Framework::Table *Framework::find(MIB_TABLE_INDEX index) const {
  for (const Table &t : tables_)
    if (t.view.index == index) return &t;
  return nullptr;
}

// layOutRow forces attribute 1 to be the 16-bit EntityID, so places[0] is offset 0, size 2. memcpy
// avoids an unaligned read and keeps host byte order, so a row whose first two bytes hold 0x0101
// in host order finds instance 0x0101.
uint16_t Framework::entityId(const Table &t, const void *row) {
  uint16_t id = 0;
  std::memcpy(&id, static_cast<const uint8_t *>(row) + t.view.places[0].offset, sizeof id);
  return id;
}

int Framework::registerTable(MIB_TABLE_INDEX index, const MibTableInfo *info,
                             const MibTableOper *oper) {
  if (info == nullptr || oper == nullptr) {
    std::printf("MIB_InfoRegister: table %u: no descriptor or operations\n", index);
    return MIB_ERR_PARAM;
  }
  Table t;
  std::string why;
  // Validation runs before the lock is taken; on failure nothing is kept and why holds layOutRow's
  // reason.
  if (!layOutRow(*info, t.view.places, why)) {
    std::printf("MIB_InfoRegister: refused %s\n", why.c_str());
    return MIB_ERR_PARAM;
  }
  if (oper->drvCfg == nullptr) {
    std::printf("MIB_InfoRegister: refused table %s: no driver configuration\n", info->tableName);
    return MIB_ERR_PARAM;
  }
  t.view.index = index;
  t.view.info = info;
  t.view.oper = oper;
  t.view.name = info->tableName;
  std::lock_guard<std::mutex> lock(mutex_);
  // One match on index, name or class id is enough to refuse, so all three stay unique across
  // tables; this runs before the cap check, so a full framework still answers a duplicate with
  // MIB_ERR_DUPLICATE.
  for (const Table &other : tables_) {
    if (other.view.index == index || other.view.name == t.view.name ||
        other.view.info->classId == info->classId) {
      std::printf(
          "MIB_InfoRegister: refused table %s: index %u, name or class 0x%04x taken by %s\n",
          info->tableName, index, info->classId, other.view.name.c_str());
      return MIB_ERR_DUPLICATE;
    }
  }
  if (tables_.size() >= kMaxTables) {
    std::printf("MIB_InfoRegister: refused table %s: %zu tables already\n", info->tableName,
                kMaxTables);
    return MIB_FAIL;
  }
  // push_back keeps registration order, which tables() hands back.
  tables_.push_back(std::move(t));
  return MIB_OK;
}

int Framework::registerCallback(MIB_TABLE_INDEX index, uint32_t kind, MIB_CALLBACK_FUNC callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  // Only the after-driver kind is accepted; a second call replaces the earlier callback.
  if (kind != MIB_CALLBACK_AFTER_DRIVER) return MIB_ERR_PARAM;
  t->view.callback = callback;
  return MIB_OK;
}

std::optional<TableView> Framework::table(MIB_TABLE_INDEX index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Table *t = find(index);
  if (t == nullptr) return std::nullopt;
  // Returns a copy of the view, which the caller keeps using after the lock is released.
  return t->view;
}

std::optional<TableView> Framework::tableNamed(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Table &t : tables_)
    if (t.view.name == name) return t.view;
  return std::nullopt;
}

std::optional<TableView> Framework::tableOfClass(uint32_t classId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Table &t : tables_)
    if (t.view.info->classId == classId) return t.view;
  return std::nullopt;
}

std::vector<TableView> Framework::tables() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TableView> all;
  for (const Table &t : tables_) all.push_back(t.view);
  return all;
}

std::string Framework::tableName(MIB_TABLE_INDEX index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Table *t = find(index);
  // An unknown index gives an empty string, not an error.
  return t != nullptr ? t->view.name : std::string();
}

std::optional<Row> Framework::row(MIB_TABLE_INDEX index, uint16_t instance) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Table *t = find(index);
  if (t == nullptr) return std::nullopt;
  auto it = t->rows.find(instance);
  if (it == t->rows.end()) return std::nullopt;
  return it->second;
}

std::vector<uint16_t> Framework::instances(MIB_TABLE_INDEX index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint16_t> ids;
  // std::map keeps ids ascending, so the list comes out sorted; an unknown table gives an empty
  // list.
  if (const Table *t = find(index))
    for (const auto &[id, row] : t->rows) ids.push_back(id);
  return ids;
}

int Framework::insertRow(MIB_TABLE_INDEX index, uint16_t instance, const Row &row) {
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  // Rows are whole rows, so the size must equal the descriptor's rowSize. The duplicate check
  // comes before the cap, so with 1024 instances a repeated id still reports MIB_ERR_DUPLICATE.
  if (row.size() != t->view.info->rowSize) return MIB_ERR_PARAM;
  if (t->rows.count(instance) != 0) return MIB_ERR_DUPLICATE;
  if (t->rows.size() >= kMaxInstances) return MIB_FAIL;
  t->rows.emplace(instance, row);
  return MIB_OK;
}

int Framework::storeRow(MIB_TABLE_INDEX index, uint16_t instance, const Row &row) {
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  auto it = t->rows.find(instance);
  if (it == t->rows.end()) return MIB_ERR_NOT_FOUND;
  // A replacement must keep the stored row's size, which insertRow fixed at rowSize.
  if (row.size() != it->second.size()) return MIB_ERR_PARAM;
  it->second = row;
  return MIB_OK;
}

int Framework::eraseRow(MIB_TABLE_INDEX index, uint16_t instance) {
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  // Only the row goes; an alarm table of the same instance stays, since alarms live in their own
  // map.
  return t->rows.erase(instance) != 0 ? MIB_OK : MIB_ERR_NOT_FOUND;
}

int Framework::getAttr(MIB_TABLE_INDEX index, uint32_t attr, void *out, const void *row,
                       uint32_t size) const {
  if (out == nullptr || row == nullptr) return MIB_ERR_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  const Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  // attr is 1-based: attribute n lives at places[n - 1], so 0 and anything past attrCount are
  // refused.
  if (attr < 1 || attr > t->view.places.size()) return MIB_ERR_PARAM;
  const AttrPlace &p = t->view.places[attr - 1];
  // size must equal the attribute's width exactly: 2 for a 16-bit attribute, or length + 1 for a
  // text attribute.
  if (size != p.size) return MIB_ERR_PARAM;
  std::memcpy(out, static_cast<const uint8_t *>(row) + p.offset, size);
  return MIB_OK;
}

int Framework::get(MIB_TABLE_INDEX index, void *row, uint32_t size) const {
  if (row == nullptr) return MIB_ERR_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  const Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  if (size != t->view.info->rowSize) return MIB_ERR_PARAM;
  // The caller's buffer supplies only the entity id; the whole stored row then overwrites it, id
  // bytes included, which are equal.
  auto it = t->rows.find(entityId(*t, row));
  if (it == t->rows.end()) return MIB_ERR_NOT_FOUND;
  std::memcpy(row, it->second.data(), size);
  return MIB_OK;
}

int Framework::set(MIB_TABLE_INDEX index, const void *row, uint32_t size) {
  if (row == nullptr) return MIB_ERR_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  if (size != t->view.info->rowSize) return MIB_ERR_PARAM;
  auto it = t->rows.find(entityId(*t, row));
  if (it == t->rows.end()) return MIB_ERR_NOT_FOUND;
  // Every byte of the stored row is replaced, so attributes the caller does not mean to change
  // must already hold their stored values in its buffer.
  std::memcpy(it->second.data(), row, size);
  return MIB_OK;
}

int Framework::alarmAdd(MIB_TABLE_INDEX index, const void *row) {
  if (row == nullptr) return MIB_ERR_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  // Alarm tables are keyed like rows but kept apart: adding one needs no stored row with that id.
  const uint16_t id = entityId(*t, row);
  if (t->alarms.count(id) != 0) return MIB_ERR_DUPLICATE;
  if (t->alarms.size() >= kMaxInstances) return MIB_FAIL;
  // The instance starts with a value-initialised MibAlarmTable.
  t->alarms.emplace(id, MibAlarmTable{});
  return MIB_OK;
}

int Framework::alarmDel(MIB_TABLE_INDEX index, const void *row) {
  if (row == nullptr) return MIB_ERR_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  return t->alarms.erase(entityId(*t, row)) != 0 ? MIB_OK : MIB_ERR_NOT_FOUND;
}

int Framework::alarmGet(MIB_TABLE_INDEX index, uint16_t instance, MibAlarmTable *table) const {
  if (table == nullptr) return MIB_ERR_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  const Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  auto it = t->alarms.find(instance);
  if (it == t->alarms.end()) return MIB_ERR_NOT_FOUND;
  *table = it->second;
  return MIB_OK;
}

int Framework::alarmSet(MIB_TABLE_INDEX index, uint16_t instance, const MibAlarmTable *table) {
  if (table == nullptr) return MIB_ERR_PARAM;
  std::lock_guard<std::mutex> lock(mutex_);
  Table *t = find(index);
  if (t == nullptr) return MIB_ERR_NOT_FOUND;
  auto it = t->alarms.find(instance);
  if (it == t->alarms.end()) return MIB_ERR_NOT_FOUND;
  it->second = *table;
  return MIB_OK;
}

void Framework::suppress(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  suppressed_ = on;
}

bool Framework::suppressed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suppressed_;
}

void Framework::clearInstances() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Table &t : tables_) {
    t.rows.clear();
    // suppressed_ is left as it is here, unlike in reset.
    t.alarms.clear();
  }
}

void Framework::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  tables_.clear();
  suppressed_ = false;
}

}  // namespace omci
