// The virtual ONU's answers: any datagram through omci_host_onu_input over
// the fuzz targets' table (Create and Delete allowed).  The
// trailer of a message of the right length is made right first, so that
// the fuzzer reaches every message handler and not just the checks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame.h"
#include "omci_fuzz_table.h"
#include "omci_host.h"
#include "omci_mib.h"

namespace {

using fuzztable::gAttrs;
using fuzztable::gDefault;
using fuzztable::kIndex;
using fuzztable::kRowSize;

int drvCfg(void *, void *newRow, MIB_OPERA_TYPE op, MIB_ATTRS_SET set) {
  if (op == MIB_GET && (set & 0x40)) static_cast<uint8_t *>(newRow)[24] ^= 1;
  uint16_t id = 0;
  std::memcpy(&id, newRow, 2);
  return id == 0xDEAD ? 1 : 0;
}
MibTableInfo gInfo = {"Fz", "FZ",     "Fuzz",   0xFF00, 0, 4, (1u << 4) | (1u << 6) | 0x300,
                      7,    kRowSize, gDefault, gAttrs};
MibTableOper gOper = {drvCfg,  nullptr, nullptr,          nullptr, nullptr,
                      nullptr, nullptr, fuzztable::alarm, nullptr};
const uint8_t kSessionKey[16] = {0x38, 0xF3};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen("/dev/null", "we");
  static const omci::Key kIntegrity = [] {
    omci::Key k{};
    std::memcpy(k.data(), kSessionKey, k.size());
    return omci::integrityKey(k);
  }();
  // A fresh ONU for each input, so that a finding replays alone.
  omci_host_reset();
  (void)MIB_InfoRegister(kIndex, &gInfo, &gOper);
  (void)MIB_RegisterCallback(kIndex, MIB_CALLBACK_AFTER_DRIVER, fuzztable::callback);
  if (omci_host_onu_start("Fz 1 2 0xDEAD", kSessionKey, sink) == 2) return 0;
  // Several messages in one input, each after a length byte.
  uint8_t answer[OMCI_HOST_FRAME_MAX];
  uint64_t now = 0;
  while (size > 0) {
    const size_t n = std::min<size_t>(data[0] * 8u, size - 1);
    std::vector<uint8_t> msg(data + 1, data + 1 + n);
    data += 1 + n;
    size -= 1 + n;
    if (msg.size() == omci::kBaselineSize && msg[3] == omci::kBaselineDevice) {
      msg[40] = msg[41] = 0;
      omci::store_be16(msg.data() + 42, omci::kBaselineSduLength);
      omci::store_be32(msg.data() + 44, omci::aal5Crc(msg.data(), 44));
    } else if (msg.size() >= omci::kExtendedHeader + omci::kMicSize &&
               msg[3] == omci::kExtendedDevice) {
      omci::store_be16(msg.data() + 8,
                       static_cast<uint16_t>(msg.size() - omci::kExtendedHeader - omci::kMicSize));
      omci::store_be32(
          msg.data() + msg.size() - 4,
          omci::messageMic(kIntegrity, omci::Direction::kToOnu, msg.data(), msg.size() - 4));
    }
    (void)omci_host_onu_input(msg.data(), msg.size(), now, answer);
    now += 7000;
    while (omci_host_onu_notice(answer) != 0) {
    }
  }
  return 0;
}
