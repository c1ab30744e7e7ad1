// OMCI messages as they come off the wire: the decoder (both directions,
// with and without an integrity key) and the field-by-field description
// omci_olt and omci_host print, with the ONU data table and no other.
#include <cstdint>
#include <optional>

#include "describe.h"
#include "frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const omci::Key kIntegrity = omci::integrityKey(omci::Key{1, 2, 3});
  const omci::TableLookup none = [](uint16_t) { return std::optional<omci::TableView>(); };
  for (const omci::Key *key : {static_cast<const omci::Key *>(nullptr), &kIntegrity})
    for (const auto dir : {omci::Direction::kToOnu, omci::Direction::kToOlt}) {
      omci::Frame f;
      if (omci::decodeFrame(data, size, key, dir, f) == omci::Decoded::kOk)
        (void)omci::describe(f, none);
    }
  // Whatever the checks say, the description of any contents must hold.
  if (size >= omci::kHeaderSize) {
    omci::Frame f;
    f.tci = omci::load_be16(data);
    f.type = data[2];
    f.device = data[3];
    f.meClass = omci::load_be16(data + 4) % 2 == 0 ? omci::kOnuDataClass : 0xFFF0;
    f.meInstance = omci::load_be16(data + 6);
    f.contents.assign(data + omci::kHeaderSize, data + size);
    (void)omci::describe(f, none);
  }
  return 0;
}
