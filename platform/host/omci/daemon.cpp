/*
 * Runs create, delete, set, get and alarm requests through a table's plug-in driver and the
 * framework's row store, and keeps one process-wide queue of notices for the OLT. Each operation
 * hands the driver an old and a new row and stores a row only if the driver returns 0. After a
 * stored create or set, report builds the change report, lets the table callback trim it, and
 * posts an attribute value change notice. The queue is shared under one mutex: listen turns it on
 * or clears it, post appends, and takeNotice drains it.
 */
#include "daemon.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace omci::daemon {

namespace {

struct Notices {
  std::mutex mutex;
  bool listening = false;
  std::deque<Notice> queue;
  // Counts notices refused because the queue was full; listen never resets it.
  uint64_t dropped = 0;
};

// A function-local static, so the queue is built on first use by any caller.
Notices &notices() {
  static Notices n;
  return n;
}

void post(Notice notice) {
  Notices &n = notices();
  std::lock_guard<std::mutex> lock(n.mutex);
  // While no channel listens, notices are discarded without being counted as dropped.
  if (!n.listening) return;
  if (n.queue.size() >= kMaxNotices) {
    ++n.dropped;
    return;
  }
  n.queue.push_back(std::move(notice));
}

// After an accepted create or set: the change report, and its notice.
void report(const TableView &t, uint16_t id, Row &oldRow, Row &newRow, MIB_OPERA_TYPE op,
            Outcome &o) {
  MIB_ATTRS_SET changed = 0;
  // Starts at attribute 2, so the entity id never enters the report; e.g. if attributes 3 and 5
  // have attrOptionB 1 and differ, changed is 0x04 | 0x10 = 0x14.
  for (uint32_t n = 2; n <= t.info->attrCount; ++n) {
    const AttrPlace &p = t.places[n - 1];
    if (t.info->attrs[n - 1].attrOptionB == 1 &&
        std::memcmp(oldRow.data() + p.offset, newRow.data() + p.offset, p.size) != 0)
      changed |= setBit(n);
  }
  if (t.callback != nullptr) {
    // The callback may clear bits through the pointer; its result is recorded, but the row is
    // already stored by then.
    o.callbackRc = t.callback(t.index, oldRow.data(), newRow.data(), &changed, op);
    o.callbackFailed = o.callbackRc != 0;
  }
  o.changed = changed;
  // Nothing is posted when no bit is left; the notice takes the new row as it is after the
  // callback.
  if (changed != 0) post(Notice{Notice::kAvc, t.index, id, changed, newRow, {}});
}

}  // namespace

Row defaultRow(const TableView &t, uint16_t id) {
  const auto *defaults = static_cast<const uint8_t *>(t.info->defaultRow);
  Row row(defaults, defaults + t.info->rowSize);
  // The id is copied in host byte order over the first attribute's place.
  std::memcpy(row.data() + t.places[0].offset, &id, sizeof id);
  return row;
}

Outcome create(const TableView &t, uint16_t id, Row &newRow, MIB_ATTRS_SET set) {
  Outcome o;
  // An instance already in the store is refused before the driver runs.
  if (Framework::instance().row(t.index, id)) {
    o.step = Step::kExists;
    return o;
  }
  Row oldRow = defaultRow(t, id);
  o.rc = t.oper->drvCfg(oldRow.data(), newRow.data(), MIB_ADD, set);
  if (o.rc != 0) {
    o.step = Step::kRefused;
    return o;
  }
  // Stored only after the driver accepts; a store failure returns kNotStored with the framework's
  // code in rc.
  o.rc = Framework::instance().insertRow(t.index, id, newRow);
  if (o.rc != MIB_OK) {
    o.step = Step::kNotStored;
    return o;
  }
  report(t, id, oldRow, newRow, MIB_ADD, o);
  return o;
}

Outcome remove(const TableView &t, uint16_t id) {
  Outcome o;
  auto oldRow = Framework::instance().row(t.index, id);
  if (!oldRow) {
    o.step = Step::kNoInstance;
    return o;
  }
  Row newRow = *oldRow;  // the driver finds the entity id in either row
  o.rc = t.oper->drvCfg(oldRow->data(), newRow.data(), MIB_DEL, 0);
  if (o.rc != 0) {
    o.step = Step::kRefused;
    return o;
  }
  (void)Framework::instance().eraseRow(t.index, id);
  return o;
}

Outcome set(const TableView &t, uint16_t id, const Row &oldRow, Row &newRow, MIB_ATTRS_SET set) {
  Outcome o;
  // The driver gets a copy of oldRow, and report compares against that same copy.
  Row old = oldRow;
  o.rc = t.oper->drvCfg(old.data(), newRow.data(), MIB_SET, set);
  if (o.rc != 0) {
    o.step = Step::kRefused;
    return o;
  }
  o.rc = Framework::instance().storeRow(t.index, id, newRow);
  if (o.rc != MIB_OK) {
    // A failed store is reported as kNoInstance.
    o.step = Step::kNoInstance;
    return o;
  }
  report(t, id, old, newRow, MIB_SET, o);
  return o;
}

Outcome get(const TableView &t, uint16_t id, MIB_ATTRS_SET set, Row &reported) {
  Outcome o;
  auto stored = Framework::instance().row(t.index, id);
  if (!stored) {
    o.step = Step::kNoInstance;
    return o;
  }
  // oldRow is the driver's reference; newRow receives whatever the driver refreshes in place.
  Row oldRow = *stored, newRow = *stored;
  o.rc = t.oper->drvCfg(oldRow.data(), newRow.data(), MIB_GET, set);
  if (o.rc != 0) {
    o.step = Step::kRefused;
    return o;
  }
  // A driver refreshes an attribute either in the reported row or in the
  // stored one (MIB_Set): take each from where it changed.
  reported = Framework::instance().row(t.index, id).value_or(*stored);
  for (uint32_t n = 1; n <= t.info->attrCount; ++n) {
    const AttrPlace &p = t.places[n - 1];
    // Only asked-for attributes are taken from newRow, and only where they differ from the row
    // read before the driver ran; the rest come from the row re-read after it.
    if ((set & setBit(n)) &&
        std::memcmp(newRow.data() + p.offset, stored->data() + p.offset, p.size) != 0)
      std::memcpy(reported.data() + p.offset, newRow.data() + p.offset, p.size);
  }
  (void)Framework::instance().storeRow(t.index, id, reported);
  return o;
}

AlarmOutcome alarm(const TableView &t, uint16_t id, unsigned number, bool raised) {
  AlarmOutcome a;
  MibAlarmEvent event{};
  // The alarm number and the raised flag share one 16-bit field.
  event.alarm = static_cast<uint16_t>(number | (raised ? MIB_ALARM_RAISED : 0));
  event.instanceId = id;
  a.rc = t.oper->alarmHandler(t.index, event, &a.instance, &a.notify);
  // A notice needs the handler's success, its request to notify, and the alarm table of the
  // instance the handler returned, which may differ from id.
  if (a.rc == 0 && a.notify != 0 &&
      Framework::instance().alarmGet(t.index, a.instance, &a.table) == MIB_OK) {
    a.haveTable = true;
    post(Notice{Notice::kAlarm, t.index, a.instance, 0, {}, a.table});
  }
  return a;
}

void listen(bool on) {
  Notices &n = notices();
  std::lock_guard<std::mutex> lock(n.mutex);
  n.listening = on;
  // Stopping discards the queued notices; the dropped count stays.
  if (!on) n.queue.clear();
}

bool takeNotice(Notice &notice) {
  Notices &n = notices();
  std::lock_guard<std::mutex> lock(n.mutex);
  if (n.queue.empty()) return false;
  // Oldest notice first.
  notice = std::move(n.queue.front());
  n.queue.pop_front();
  return true;
}

uint64_t droppedNotices() {
  Notices &n = notices();
  std::lock_guard<std::mutex> lock(n.mutex);
  return n.dropped;
}

}  // namespace omci::daemon
