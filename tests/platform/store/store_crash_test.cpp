// Writers killed with SIGKILL at random moments, hundreds of times, never
// leave the store unreadable or half-written: afterwards it passes SQLite's
// integrity check and every item holds its last durable value or a later one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "mib.h"
#include "run.h"

namespace {

struct Writer {
  int numberItem;
  int textItem;
  unsigned row;
  std::unique_ptr<gwtest::Child> child;
  int32_t acked = 0;  // the last value the writer reported durable

  void start() {
    child = std::make_unique<gwtest::Child>(
        std::vector<std::string>{gwtest::built("tests/platform/store/store_writer"),
                                 std::to_string(numberItem), std::to_string(textItem),
                                 std::to_string(row)},
        gwtest::Options{.input = false, .err = gwtest::Sink::inherit()});
    ASSERT_TRUE(child->started()) << child->error();
  }

  // The last whole value it reported on its standard output.
  void readAcks() {
    const std::string out = child->out();
    if (out.size() >= sizeof acked)
      std::memcpy(&acked, out.data() + (out.size() / sizeof acked - 1) * sizeof acked,
                  sizeof acked);
  }

  // Waits (bounded) until the writer has made its first value durable.
  void awaitFirstAck() {
    if (child->waitOutput([](const std::string &out, const std::string &) {
          return out.size() >= sizeof(int32_t);
        }))
      readAcks();
  }

  void kill9() {
    child->stop(SIGKILL);
    readAcks();
  }
};

void expectWhole(const Writer &w, int round) {
  int32_t number = 0;
  ASSERT_TRUE(mib_get(w.numberItem, &number)) << "round " << round;
  char text[256] = {};
  ASSERT_TRUE(mib_get(w.textItem, text)) << "round " << round;
  std::vector<uint8_t> wan(MIB_WAN_ROW_SIZE);
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, w.row, wan.data()));
  int32_t mtu;
  std::memcpy(&mtu, &wan[196], 4);

  // Each value is the last durable one or one written after it, never older,
  // and none runs ahead of the number item, which each round sets first.
  EXPECT_GE(number, w.acked) << "round " << round;
  EXPECT_GE(mtu, w.acked) << "round " << round;
  EXPECT_LE(mtu, number) << "round " << round;
  const std::string t = text;
  ASSERT_EQ(t.rfind("value-", 0), 0u) << "round " << round << ": '" << t << "'";
  const int32_t n = std::atoi(t.c_str() + 6);
  EXPECT_GE(n, w.acked) << "round " << round;
  EXPECT_LE(n, number) << "round " << round;
}

TEST(StoreCrash, KilledWritersNeverLeaveTheStoreBroken) {
  // Two writers at once, on their own items and rows.
  std::vector<uint8_t> wan(MIB_WAN_ROW_SIZE);
  ASSERT_TRUE(mib_chain_add(MIB_WAN_CONNECTION_TBL, wan.data()));
  ASSERT_TRUE(mib_chain_add(MIB_WAN_CONNECTION_TBL, wan.data()));
  const unsigned first = mib_chain_total(MIB_WAN_CONNECTION_TBL) - 2;
  // Start from a written state, so every text item reads value-N.
  for (int id : {MIB_QORBE_A_AREA_CODE, MIB_QORBE_B_AREA_CODE}) ASSERT_TRUE(mib_set(id, "value-0"));
  for (int id : {MIB_QORBE_SUCCESS_TASK, MIB_QORBE_FAIL_TASK}) {
    int32_t zero = 0;
    ASSERT_TRUE(mib_set(id, &zero));
  }
  Writer writers[2] = {{MIB_QORBE_SUCCESS_TASK, MIB_QORBE_A_AREA_CODE, first},
                       {MIB_QORBE_FAIL_TASK, MIB_QORBE_B_AREA_CODE, first + 1}};
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> delayUs(0, 8000);
  const char *path = std::getenv("MIB_STORE");
  ASSERT_NE(path, nullptr);

#if defined(__mips__)
  // Under emulation every writer takes a good part of a second to start.
  constexpr int kRounds = 60;
#else
  constexpr int kRounds = 250;
#endif
  for (int round = 0; round < kRounds; ++round) {
    for (Writer &w : writers) w.start();
    // Half the rounds kill the writers in the middle of their loop, the other
    // half at any moment from their start (opening, seeding, first write).
    if (round % 2 == 0)
      for (Writer &w : writers) w.awaitFirstAck();
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    writers[0].kill9();
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng) / 4));
    writers[1].kill9();
    for (const Writer &w : writers) expectWhole(w, round);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(writers[0].acked + writers[1].acked, 0) << "the writers never got to write";

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt *s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace
