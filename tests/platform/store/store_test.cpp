// The configuration store through its C calls: values of every kind, limits,
// chains, and sharing between threads and processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mib.h"

namespace {

// Reads items that no test has written yet. Each text buffer is far larger than the value expected
// in it, so none of these reads can run past its buffer.
TEST(Store, FreshStoreHoldsTheDevelopmentDefaults) {
  char url[256] = {};
  ASSERT_TRUE(mib_get(MIB_QORBE_SERVER_URL, url));
  EXPECT_EQ(std::string(url).rfind("http://127.0.0.1:", 0), 0u) << url;
  char host[256] = {};
  ASSERT_TRUE(mib_get(MIB_QORBE_TRACEROUTE_HOST, host));
  EXPECT_STREQ(host, "127.0.0.1");
  uint8_t mac[6] = {};
  ASSERT_TRUE(mib_get(MIB_DEVICE_MAC_ADDR, mac));
  // ORing all six bytes gives zero only when every byte is zero, so any address with at least one
  // nonzero byte passes.
  EXPECT_NE(0, mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5]);
  // The buffer starts as "x", so the empty string the check expects can only come from mib_get
  // writing a NUL at the start, not from a buffer left untouched.
  char uuid[64] = "x";
  ASSERT_TRUE(mib_get(MIB_QORBE_UUID, uuid));
  EXPECT_STREQ(uuid, "");  // made by the agent on its first run
}

// Each item is set and read through a variable of exactly its width. The values sit near the edges
// of their type (negative signed numbers, 0xFFFE, 0xFFFFFFF0), so sign extension or truncation
// would show in the comparison.
TEST(Store, NumbersRoundTripAtTheirWidth) {
  int32_t i32 = -123456789, i32Out = 0;
  ASSERT_TRUE(mib_set(MIB_QORBE_LAST_TASK_TIME, &i32));
  ASSERT_TRUE(mib_get(MIB_QORBE_LAST_TASK_TIME, &i32Out));
  EXPECT_EQ(i32Out, i32);

  int16_t i16 = -5, i16Out = 0;
  ASSERT_TRUE(mib_set(MIB_QORBE_A_ELEVATION, &i16));
  ASSERT_TRUE(mib_get(MIB_QORBE_A_ELEVATION, &i16Out));
  EXPECT_EQ(i16Out, -5);

  // A 16-bit item reads and writes exactly two bytes.
  uint8_t guard[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Reading into a four-byte guard pre-filled with 0xAA catches a get that copies too much: bytes
  // 0 and 1 must hold 0xFFFE, and bytes 2 and 3 must still be 0xAA.
  uint16_t u16 = 0xFFFE;
  ASSERT_TRUE(mib_set(MIB_QORBE_A_HORIZONTAL_ERROR, &u16));
  ASSERT_TRUE(mib_get(MIB_QORBE_A_HORIZONTAL_ERROR, guard));
  uint16_t back;
  std::memcpy(&back, guard, 2);
  EXPECT_EQ(back, 0xFFFE);
  EXPECT_EQ(guard[2], 0xAA);
  EXPECT_EQ(guard[3], 0xAA);

  uint32_t u32 = 0xFFFFFFF0u, u32Out = 0;
  ASSERT_TRUE(mib_set(MIB_QORBE_APP_CLIENT_TIMEOUT, &u32));
  ASSERT_TRUE(mib_get(MIB_QORBE_APP_CLIENT_TIMEOUT, &u32Out));
  EXPECT_EQ(u32Out, 0xFFFFFFF0u);

  uint8_t flag = 1, flagOut = 0;
  ASSERT_TRUE(mib_set(MIB_WLAN_OFF, &flag));
  ASSERT_TRUE(mib_get(MIB_WLAN_OFF, &flagOut));
  EXPECT_EQ(flagOut, 1);
}

TEST(Store, TextsCopyTheirCharactersAndOneNul) {
  ASSERT_TRUE(mib_set(MIB_QORBE_A_AREA_CODE, "010"));
  char buf[16];
  // "010" and its NUL fill buf[0] to buf[3]. The 0x55 fill lets the check on buf[4] see whether
  // the get wrote anything beyond them.
  std::memset(buf, 0x55, sizeof buf);
  ASSERT_TRUE(mib_get(MIB_QORBE_A_AREA_CODE, buf));
  EXPECT_STREQ(buf, "010");
  EXPECT_EQ(buf[4], 0x55) << "nothing is written past the text's NUL";

  // An empty text is an accepted value and reads back as a lone NUL.
  ASSERT_TRUE(mib_set(MIB_QORBE_A_AREA_CODE, ""));
  ASSERT_TRUE(mib_get(MIB_QORBE_A_AREA_CODE, buf));
  EXPECT_STREQ(buf, "");
}

// 63 characters plus the NUL take 64 bytes and are accepted. 64 characters would need 65 bytes, so
// that set must fail, and the earlier 63 r's must still read back unchanged.
TEST(Store, TextLongerThanItsItemIsRefusedAndTheOldValueKept) {
  const std::string fits(63, 'r');
  ASSERT_TRUE(mib_set(MIB_QORBE_REG_ID, fits.c_str()));
  const std::string tooLong(64, 'x');
  EXPECT_FALSE(mib_set(MIB_QORBE_REG_ID, tooLong.c_str()));
  // 64 bytes is enough here, because the stored value is the 63-character text plus its NUL.
  char reg[64];
  ASSERT_TRUE(mib_get(MIB_QORBE_REG_ID, reg));
  EXPECT_EQ(std::string(reg), fits);
}

// 4242 and 999 serve as identifiers that no item or chain has. An unknown chain reports zero rows
// rather than an error.
TEST(Store, UnknownItemsAndNullPointersFail) {
  char buf[256];
  EXPECT_FALSE(mib_get(4242, buf));
  EXPECT_FALSE(mib_set(4242, buf));
  EXPECT_FALSE(mib_get(MIB_QORBE_UUID, nullptr));
  EXPECT_FALSE(mib_set(MIB_QORBE_UUID, nullptr));
  EXPECT_EQ(mib_chain_total(999), 0u);
  EXPECT_FALSE(mib_update(7, 0)) << "only MIB_UPDATE_CURRENT is a kind of update";
  EXPECT_TRUE(mib_update(MIB_UPDATE_CURRENT, 0));
}

// Offsets the gateway's programs read in a WAN connection row.
constexpr size_t kIfIndex = 0, kMode = 20, kMtu = 196;

// Works relative to however many rows are already seeded. Indexes are zero-based, so index
// `seeded` is one past the last seeded row and must fail to read.
TEST(Store, ChainRowsAddUpdateDeleteAndRenumber) {
  const unsigned seeded = mib_chain_total(MIB_WAN_CONNECTION_TBL);
  ASSERT_GE(seeded, 1u);
  std::vector<uint8_t> row(MIB_WAN_ROW_SIZE);
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, 0, row.data()));
  EXPECT_FALSE(mib_chain_get(MIB_WAN_CONNECTION_TBL, seeded, row.data()));

  // The three added rows get ifindex 100 to 102 and MTU 1400 to 1402 by position. Later reads can
  // then tell which row ended up at which index.
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> r(MIB_WAN_ROW_SIZE);
    uint32_t ifindex = 100 + i;
    int32_t mtu = 1400 + static_cast<int32_t>(i);
    std::memcpy(&r[kIfIndex], &ifindex, 4);
    std::memcpy(&r[kMtu], &mtu, 4);
    r[kMode] = 2;
    ASSERT_TRUE(mib_chain_add(MIB_WAN_CONNECTION_TBL, r.data()));
  }
  ASSERT_EQ(mib_chain_total(MIB_WAN_CONNECTION_TBL), seeded + 3);

  // Numbers come back in the processor's order, at their offsets.
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, seeded + 1, row.data()));
  uint32_t ifindex;
  int32_t mtu;
  std::memcpy(&ifindex, &row[kIfIndex], 4);
  std::memcpy(&mtu, &row[kMtu], 4);
  EXPECT_EQ(ifindex, 101u);
  EXPECT_EQ(mtu, 1401);
  EXPECT_EQ(row[kMode], 2);

  // Changes the MTU of the middle added row (ifindex 101) in place. Index seeded+3 is refused
  // because, after three adds, the last valid index is seeded+2.
  mtu = 9000;
  std::memcpy(&row[kMtu], &mtu, 4);
  ASSERT_TRUE(mib_chain_update(MIB_WAN_CONNECTION_TBL, row.data(), seeded + 1));
  EXPECT_FALSE(mib_chain_update(MIB_WAN_CONNECTION_TBL, row.data(), seeded + 3));

  // Deleting the first added row moves the others down by one.
  ASSERT_TRUE(mib_chain_delete(MIB_WAN_CONNECTION_TBL, seeded));
  // After the delete the chain holds seeded+2 rows, so the valid indexes end at seeded+1 and
  // seeded+2 is refused.
  EXPECT_FALSE(mib_chain_delete(MIB_WAN_CONNECTION_TBL, seeded + 2));
  ASSERT_EQ(mib_chain_total(MIB_WAN_CONNECTION_TBL), seeded + 2);
  // The row with ifindex 101 has moved down to index `seeded` and still carries MTU 9000. This
  // shows the earlier update survived the renumbering.
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, seeded, row.data()));
  std::memcpy(&ifindex, &row[kIfIndex], 4);
  std::memcpy(&mtu, &row[kMtu], 4);
  EXPECT_EQ(ifindex, 101u);
  EXPECT_EQ(mtu, 9000);
  ASSERT_TRUE(mib_chain_get(MIB_WAN_CONNECTION_TBL, seeded + 1, row.data()));
  std::memcpy(&ifindex, &row[kIfIndex], 4);
  EXPECT_EQ(ifindex, 102u);
}

TEST(Store, ValueSetByAnotherProcessIsSeenAtOnce) {
  int32_t before = 0;
  // Opening the store before fork is what makes the child exercise an inherited open store rather
  // than a fresh one.
  ASSERT_TRUE(mib_get(MIB_QORBE_FAIL_INFORM, &before));  // this process has the store open
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits an open store across fork and must still work.
    int32_t v = before + 41;
    // _exit skips the atexit handlers and static destructors of the child's copy of the test
    // process. The exit code carries the result of mib_set back to the parent.
    _exit(mib_set(MIB_QORBE_FAIL_INFORM, &v) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int32_t after = 0;
  // No reopen or refresh happens between the child's exit and this read, so the value must already
  // be visible to the parent.
  ASSERT_TRUE(mib_get(MIB_QORBE_FAIL_INFORM, &after));
  EXPECT_EQ(after, before + 41);
}

// Each of the eight threads writes only its own item, reads it back and also reads a shared text
// item. Any failed call or mismatched read is counted, and the test itself takes no mutex.
TEST(Store, ManyThreadsSetAndGetWithoutALockOfTheirOwn) {
  constexpr int kThreads = 8, kRounds = 300;
  const std::array<int, kThreads> ids = {MIB_QORBE_SUCCESS_TASK,   MIB_QORBE_FAIL_TASK,
                                         MIB_QORBE_SUCCESS_RESULT, MIB_QORBE_FAIL_RESULT,
                                         MIB_QORBE_SUCCESS_INFORM, MIB_QORBE_LAST_INFORM_TIME,
                                         MIB_QORBE_A_LOCK_TIME,    MIB_QORBE_B_LOCK_TIME};
  std::vector<std::thread> threads;
  // Each thread increments only its own element, so the counters never race with one another.
  std::array<int, kThreads> mismatches{};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int32_t i = 0; i < kRounds; ++i) {
        int32_t got = -1;
        char text[256];
        if (!mib_set(ids[t], &i) || !mib_get(ids[t], &got) || got != i ||
            !mib_get(MIB_DEVICE_MODEL_NAME, text))
          ++mismatches[t];
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
