/*
 * Runs the agent's scheduler. start() copies the counters, timers, location flags, UUID and app
 * timeout from the store into globals and State. After that, main calls pass() once a second.
 * pass() does nothing until the clock is set. Then it makes the device identity once, watches the
 * two location flags, treats a non-empty stored reg id as registration, and starts the inform
 * posts on their own threads through StartCurlPostJsonThread. While unregistered it sends the
 * system-up Inform0 and the app-timeout inform; once registered it sends periodic informs and
 * starts the speed and traceroute tasks each diagnostic cycle.
 */
#include "main_loop.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent.h"
#include "clock.h"
#include "diag.h"
#include "inform.h"
#include "log.h"
#include "mib.h"
#include "post.h"
#include "settings.h"
#include "store_access.h"

namespace qorbe::loop {
namespace {

// a - b as the agent's 32-bit arithmetic has it, without overflow.
int32_t diff(int32_t a, int32_t b) {
  // Unsigned subtraction wraps rather than overflowing: INT32_MIN minus 1 gives INT32_MAX.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

void deviceNode(uint8_t (&node)[6]) {
  static const uint8_t zero[6] = {};
  // A MAC of all zeros counts as no MAC.
  if (store::getMac(MIB_DEVICE_MAC_ADDR, node) && std::memcmp(node, zero, 6) != 0) return;
  // No MAC: a random node with the multicast bit set, so it can never be
  // mistaken for a real interface's address.
  size_t got = 0;
  while (got < sizeof node) {
    // getrandom may return fewer bytes or fail with -1, so the loop repeats until all six bytes
    // are filled.
    ssize_t n = getrandom(node + got, sizeof node - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Bit 0 of the first octet is the IEEE multicast bit.
  node[0] |= 0x01;
}

// Checks a location flag; on its change to set, sends that location's inform.
void checkLocation(int32_t &flag, int item, const char *name, int report, State &s) {
  // Once a flag is non-zero it is never read again, so only the change from zero to set sends the
  // location inform.
  if (flag != 0) return;
  (void)store::getI32(item, flag);
  if (flag != 0) {
    log("%s\n", name);
    // The location inform takes the place of the first system-up Inform0.
    s.systemUpPending = false;
    StartCurlPostJsonThread(report);
  }
  // The 5-second pause comes on every pass where the flag was still unset, whether or not it has
  // just become set.
  clock::sleep(5);
}

// Sends an inform of the kind once the inform interval has passed since the
// last inform attempt, unless the last one of the kind is still retrying:
// that one carries this interval's inform (said once, not at every pass).
void informWhenDue(State &s, const char *what, int report) {
  int32_t sinceInform = diff(clock::now(), last_inform_time.load(std::memory_order_relaxed));
  // With an interval of 300, a last attempt at 1000 and now at 1299, the difference is 299 and
  // nothing is sent.
  if (sinceInform < s.informInterval) return;
  if (post::inFlight(report)) {
    if (!s.informHeld) log("inform of report flag %d still in flight: none started\n", report);
    s.informHeld = true;
    return;
  }
  s.informHeld = false;
  // last_inform_time is renewed by the post thread before each attempt, so the interval counts
  // from the last attempt, not the last success.
  log("%s", what);
  log("(time(0) - last_inform_time) = %d \n", sinceInform);
  StartCurlPostJsonThread(report);
  clock::sleep(5);
}

}  // namespace

void start(State &s) {
  (void)store::getI32(MIB_QORBE_DIAG_CYCLE, qorbe_diag_cycle);
  (void)store::getI32(MIB_QORBE_SUCCESS_TASK, success_task);
  (void)store::getI32(MIB_QORBE_FAIL_TASK, fail_task);
  (void)store::getI32(MIB_QORBE_SUCCESS_RESULT, success_result);
  (void)store::getI32(MIB_QORBE_FAIL_RESULT, fail_result);
  int32_t last = 0;
  (void)store::getI32(MIB_QORBE_LAST_INFORM_TIME, last);
  // The value is atomic because inform threads store to it while this loop reads it.
  last_inform_time.store(last, std::memory_order_relaxed);
  (void)store::getI32(MIB_QORBE_LAST_TASK_TIME, s.lastTaskTime);
  (void)store::getI32(MIB_QORBE_INFORM_INTERVAL, s.informInterval);
  (void)store::getI32(MIB_QORBE_A_LOCATION_OK, s.locationA);
  (void)store::getI32(MIB_QORBE_B_LOCATION_OK, s.locationB);
  (void)store::getText(MIB_QORBE_UUID, s.uuid, sizeof s.uuid);
  (void)store::getU32(MIB_QORBE_APP_CLIENT_TIMEOUT, s.appClientTimeout);
}

void makeIdentity(State &s) {
  uuid_t id;
  uuid_generate_time(id);
  uint8_t node[6];
  deviceNode(node);
  // Bytes 10 to 15 of a time-based UUID are its node field; the device MAC, or the random node,
  // replaces it.
  std::memcpy(id + 10, node, sizeof node);
  uuid_unparse_lower(id, s.uuid);
  log("uuid = %s\n", s.uuid);
  store::setText(MIB_QORBE_UUID, s.uuid);

  log("generating speedurl\n");
  Md5 digest = md5(s.uuid);
  log("md5str=%s\n", "");
  for (int i = 0; i < 16; ++i) log("final[%d]=0x%x\n", i, digest.bytes[i]);
  log("md5str=%s\n", digest.hex);

  std::string primary = "http://" + settings::speedHost() + "/speedtest/" + digest.hex;
  std::string backup = "http://" + settings::speedBackupHost() + "/speedtest/" + digest.hex;
  log("generating speedurl:%s and backup url %s\n", primary.c_str(), backup.c_str());
  store::setText(MIB_QORBE_SPEED_URL, primary.c_str());
  store::setText(MIB_QORBE_SPEED_BACKUP_URL, backup.c_str());
  store::flush();
}

void pass(State &s) {
  // Seconds below kClockSet mean the clock is not yet set, so the pass only sleeps.
  if (clock::now() >= kClockSet) {
    if (!s.uuid[0]) makeIdentity(s);
    checkLocation(s.locationA, MIB_QORBE_A_LOCATION_OK, "MIB_QORBE_A_LOCATION_OK",
                  REPORT_FLAG_LOCATION_A, s);
    checkLocation(s.locationB, MIB_QORBE_B_LOCATION_OK, "MIB_QORBE_B_LOCATION_OK",
                  REPORT_FLAG_LOCATION_B, s);

    if (s.unregistered) {
      (void)store::getText(MIB_QORBE_REG_ID, s.regId, sizeof s.regId);
      // The reg id is stored when a server reply carries one, so a non-empty value means the
      // device is registered.
      if (s.regId[0]) s.unregistered = false;
    }

    // Sent at most once: only when uptime has reached the app timeout, the device is still
    // unregistered, and location A is still unset.
    if (clock::uptime() >= s.appClientTimeout && s.appTimeoutPending && s.unregistered &&
        s.locationA == 0) {
      log("APP_CLIENT_TIMEOUT\n");
      StartCurlPostJsonThread(REPORT_FLAG_APP_TIMEOUT);
      s.appTimeoutPending = false;
    }

    if (!s.unregistered) {
      informWhenDue(s, "perodic inform \n", REPORT_FLAG_PERIODIC);
      int32_t now = clock::now();
      if (diff(now, s.lastTaskTime) > qorbe_diag_cycle) {
        int32_t lateBy = diff(diff(now, s.lastTaskTime), qorbe_diag_cycle);
        // With lastTaskTime 1000, a cycle of 3600 and now 4700, the overrun is 100, more than 60,
        // so the cycle counts as late. A lastTaskTime of 0 (no cycle yet) never counts as late.
        bool late = s.lastTaskTime != 0 && lateBy > 60;
        if (late)
          log("time(0)-last_task_time-qorbe_diag_cycle=%d,this task is late\n", lateBy);
        else
          log("time(0)-last_task_time-qorbe_diag_cycle=%d,ontime task\n", lateBy);
        diag::beginCycle(late ? 1 : 0);
        StartQORBESpeedTaskThread();
        StartQORBETracerouteTaskThread();
        // The next cycle counts from this pass's time, so a late start also delays the cycles
        // after it.
        s.lastTaskTime = now;
        log("renew task timer last_task_time=%d\n", s.lastTaskTime);
        store::setI32(MIB_QORBE_LAST_TASK_TIME, s.lastTaskTime);
      }
    } else if (s.locationA || s.locationB) {
      // The first system-up Inform0 goes out at once; later ones go out each interval under the
      // same report flag, and so share its in-flight mark.
      if (s.systemUpPending) {
        log("systemUp inform0 \n");
        StartCurlPostJsonThread(REPORT_FLAG_SYSTEM_UP);
        s.systemUpPending = false;
        clock::sleep(5);
      } else {
        informWhenDue(s, "perodic inform0 \n", REPORT_FLAG_SYSTEM_UP);
      }
    }
  }
  // Every pass ends with this 1-second sleep, including passes made before the clock is set.
  clock::sleep(1);
}

}  // namespace qorbe::loop
