// What the daemon does with an instance, whoever asks: the text commands of
// omci_host (session.cpp) and the OLT's OMCI messages (onu.cpp) alike.  Each
// runs the plug-in's driver configuration with the old and new rows and the
// attribute set, and stores the row the driver accepted.
//
// After an accepted create or set, the attributes whose value changed and
// whose attrOptionB is 1 are the change report; the table callback (if any)
// may take attributes out.  A change report and an alarm the OLT is to hear
// of are also queued as notices while a channel listens for them.
#pragma once

#include <cstdint>
#include <deque>

#include "framework.h"

namespace omci::daemon {

enum class Step { kDone, kNoInstance, kExists, kRefused, kNotStored };

struct Outcome {
  Step step = Step::kDone;
  int rc = 0;                 // the driver's (kRefused) or the framework's (kNotStored) result
  MIB_ATTRS_SET changed = 0;  // the change report after the callback
  bool callbackFailed = false;
  int callbackRc = 0;
};

// The table's default row with the entity id in place.
Row defaultRow(const TableView &t, uint16_t id);

// Create: the driver's ADD with the default row as old and newRow as new.
Outcome create(const TableView &t, uint16_t id, Row &newRow, MIB_ATTRS_SET set);
// Delete: the driver's DEL with the stored row (as old and new), then the
// row and its alarm table go.
Outcome remove(const TableView &t, uint16_t id);
// Set: newRow is the stored row with the requested values over it.
Outcome set(const TableView &t, uint16_t id, const Row &oldRow, Row &newRow, MIB_ATTRS_SET set);
// Get: the driver's GET; `reported` gets the row the OLT is answered from
// (each asked-for attribute from the row the driver was handed if the driver
// changed it there, else from the stored row), which is stored too.
Outcome get(const TableView &t, uint16_t id, MIB_ATTRS_SET set, Row &reported);

struct AlarmOutcome {
  int rc = 0;
  uint16_t instance = 0;
  uint32_t notify = 0;
  bool haveTable = false;
  MibAlarmTable table{};  // the instance's alarms, when the OLT is to be notified
};
// An alarm event through the table's alarm handler.
AlarmOutcome alarm(const TableView &t, uint16_t id, unsigned number, bool raised);

// Notices for the OLT: attribute value changes and alarms.
struct Notice {
  enum Kind { kAvc, kAlarm } kind = kAvc;
  MIB_TABLE_INDEX index = 0;
  uint16_t id = 0;
  MIB_ATTRS_SET changed = 0;  // kAvc
  Row row;                    // kAvc: the instance's row after the change
  MibAlarmTable alarms{};     // kAlarm
};
inline constexpr size_t kMaxNotices = 256;

// Whether notices are queued (a channel listens), and the queue.  Past the
// cap a notice is dropped and counted.
void listen(bool on);
bool takeNotice(Notice &notice);
uint64_t droppedNotices();

}  // namespace omci::daemon
