/*
 * Turns a decoded OMCI frame into a Description: a summary line that grows as decoding goes and a
 * list of field lines. Describer looks up the frame's ME table once, then run writes the header
 * fields and, by the AK bit, hands off to request or answer, which decode masks and values for
 * each message type. Attribute values are read with fromWire into a zeroed scratch row of the
 * table's size and printed with valueText. When no table is known, masks and values are shown raw.
 * alarmNumbers lists the set bits of an alarm bitmap.
 */
#include "describe.h"

#include <cstdio>

#include "words.h"

namespace omci {

namespace {

std::string hex16(uint16_t v) { return idText(v); }

class Describer {
 public:
  Describer(const Frame &f, const TableLookup &tables) : f_(f), tables_(tables) {
    table_ = lookup(f.meClass);
  }

  Description run();

 private:
  std::optional<TableView> lookup(uint16_t cls) const {
    // The ONU data class resolves even without a lookup function; an empty lookup gives no table.
    if (cls == kOnuDataClass) return onuDataTable();
    if (tables_) return tables_(cls);
    return std::nullopt;
  }
  std::string meText(uint16_t cls, uint16_t instance, const std::optional<TableView> &t) const {
    return (t ? t->name : "class " + hex16(cls)) + " " + hex16(instance);
  }
  void field(std::string text) { d_.fields.push_back(std::move(text)); }
  void note(const std::string &text) {
    d_.summary += ' ';
    d_.summary += text;
  }
  // Big-endian 16 bits; bytes past the end of the contents read as 0 through Frame::at.
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(f_.at(at) << 8 | f_.at(at + 1)); }
  // The result goes to the fields as number and name, and to the summary as its name after a
  // colon.
  void result(size_t at = 0) {
    const uint8_t r = f_.at(at);
    field("result " + std::to_string(r) + " (" + resultName(r) + ")");
    d_.summary += ": " + resultName(r);
  }
  void mask(const char *what, uint16_t m, const std::optional<TableView> &t) {
    std::string text = std::string(what) + " " + hex16(m);
    // Names are decoded only for a nonzero mask with a known table; bits past the table's last
    // attribute are listed apart as unknown.
    if (m != 0 && t) {
      uint16_t unknown = 0;
      const std::string names = setText(*t, setOfMask(*t, m, unknown));
      if (!names.empty()) text += " (" + names + ")";
      if (unknown != 0) text += " unknown " + hex16(unknown);
    }
    field(text);
  }
  // The values of the attributes in mask order from contents byte `at`, at
  // most `size` bytes; each one a field and, if `inSummary`, in the summary.
  void values(uint16_t m, size_t at, size_t size, const std::optional<TableView> &t,
              bool inSummary);
  void contentsHex() {
    // Trailing zero bytes are trimmed, so baseline padding is not shown and all-zero contents add
    // no field.
    size_t end = f_.contents.size();
    while (end > 0 && f_.contents[end - 1] == 0) --end;
    if (end > 0) field("contents " + toHex(f_.contents.data(), end));
  }
  void request();
  void answer();
  void uploadRecord(size_t at, size_t valuesSize);

  const Frame &f_;
  const TableLookup &tables_;
  std::optional<TableView> table_;
  Description d_;
  int records_ = 0;  // MIB upload records described
};

void Describer::values(uint16_t m, size_t at, size_t size, const std::optional<TableView> &t,
                       bool inSummary) {
  if (m == 0) return;
  // With no table the widths are unknown, so the raw bytes from `at` are shown, clamped to the
  // contents.
  if (!t) {
    field("values " + toHex(f_.contents.data() + std::min(at, f_.contents.size()),
                            std::min(size, f_.contents.size() - std::min(at, f_.contents.size()))));
    return;
  }
  std::vector<uint8_t> row(t->info->rowSize, 0);
  const size_t end = at + size;
  // Walks mask bits from 0x8000 (attribute 2) down, the order values lie in on the wire.
  for (uint32_t n = 2; n <= MIB_ATTR_MAX; ++n) {
    if ((m & maskBit(n)) == 0) continue;
    // A set bit past the last attribute stops the walk, since no later value's width can be known.
    if (n > t->info->attrCount) break;  // sizes unknown from here on
    const uint32_t width = wireSize(*t, n);
    // Stops at the first value that would pass the caller's limit or the contents; e.g. at 30 a
    // 4-byte value would end at 34, past 32 bytes, and is cut short.
    if (at + width > end || at + width > f_.contents.size()) {
      field(std::string(t->info->attrs[n - 1].attrName) + " (cut short)");
      break;
    }
    fromWire(*t, n, f_.contents.data() + at, row.data());
    at += width;
    const std::string text =
        std::string(t->info->attrs[n - 1].attrName) + "=" + valueText(*t, n, row.data());
    field(text);
    if (inSummary) note(text);
  }
}

void Describer::uploadRecord(size_t at, size_t valuesSize) {
  // A record is class, instance and mask, with its values from byte 6.
  const uint16_t cls = u16(at), instance = u16(at + 2), m = u16(at + 4);
  const std::optional<TableView> t = lookup(cls);
  // The first record joins the summary with a colon, later ones with semicolons.
  d_.summary += records_++ == 0 ? ":" : ";";
  note(meText(cls, instance, t));
  field("ME " + meText(cls, instance, t));
  mask("attribute mask", m, t);
  values(m, at + 6, valuesSize, t, true);
}

void Describer::request() {
  switch (f_.mt()) {
    case kGet:
      mask("attribute mask", u16(0), table_);
      if (table_) {
        uint16_t unknown = 0;
        // The summary lists the names asked for; unknown bits appear only in the field.
        note(setText(*table_, setOfMask(*table_, u16(0), unknown)));
      }
      return;
    case kSet:
      mask("attribute mask", u16(0), table_);
      values(u16(0), kSetValues, f_.contents.size(), table_, true);
      return;
    case kCreate:
      if (table_) {
        uint16_t writable = 0;
        // A Create carries no mask: the values of the read-write attributes follow from byte 0 in
        // attribute order, so the mask is built from the table.
        for (uint32_t n = 2; n <= table_->info->attrCount; ++n)
          if (table_->info->attrs[n - 1].access == MIB_ATTR_READ_WRITE) writable |= maskBit(n);
        values(writable, 0, f_.contents.size(), table_, true);
      }
      return;
    case kDelete:
    case kMibReset:
    case kMibUpload:
      return;
    case kMibUploadNext:
      field("sequence number " + std::to_string(u16(0)));
      note("#" + std::to_string(u16(0)));
      return;
    case kAttributeValueChange:
      mask("attribute mask", u16(0), table_);
      values(u16(0), kAvcValues, f_.contents.size(), table_, true);
      return;
    case kAlarm: {
      uint8_t bitmap[kAlarmBitmapSize];
      // Read through at, so short extended contents give zero bytes.
      for (size_t i = 0; i < kAlarmBitmapSize; ++i) bitmap[i] = f_.at(i);
      const std::string raised = alarmNumbers(bitmap);
      field("alarms" + (raised.empty() ? std::string(" none") : raised));
      field("alarm sequence number " + std::to_string(f_.at(kAlarmSequence)));
      note("alarms" + (raised.empty() ? std::string(" none") : raised) + " seq " +
           std::to_string(f_.at(kAlarmSequence)));
      return;
    }
    default:
      contentsHex();
      return;
  }
}

void Describer::answer() {
  switch (f_.mt()) {
    case kGet: {
      // Baseline and extended Get answers place the mask, values and failure masks at different
      // offsets.
      const GetAnswerLayout &l = getAnswerLayout(f_.extended());
      result();
      mask("attribute mask", u16(l.mask), table_);
      values(u16(l.mask), l.values, l.valuesMax, table_, true);
      if (u16(l.unsupported) != 0) mask("unsupported attributes", u16(l.unsupported), table_);
      if (u16(l.failed) != 0) mask("failed attributes", u16(l.failed), table_);
      return;
    }
    case kSet:
      result();
      if (u16(kSetAnswerUnsupported) != 0)
        mask("unsupported attributes", u16(kSetAnswerUnsupported), table_);
      if (u16(kSetAnswerFailed) != 0) mask("failed attributes", u16(kSetAnswerFailed), table_);
      return;
    case kCreate:
      result();
      if (u16(kCreateAnswerFailed) != 0)
        mask("attributes with a bad value", u16(kCreateAnswerFailed), table_);
      return;
    case kMibUpload:
      field("subsequent commands " + std::to_string(u16(0)));
      note(std::to_string(u16(0)) + " uploads next");
      return;
    case kMibUploadNext:
      // A baseline answer holds one record, with 32 - 6 = 26 bytes for its values.
      if (!f_.extended()) {
        uploadRecord(0, kBaselineUploadValuesMax);
        return;
      }
      // Extended records are a 2-byte values size, then class, instance and mask; e.g. sizes 4 and
      // 2 take bytes 0 to 11 and 12 to 21, and a tail shorter than 8 bytes is ignored.
      for (size_t at = 0; at + kExtendedRecordHeader <= f_.contents.size();) {
        const size_t size = u16(at);
        uploadRecord(at + 2, size);
        at += kExtendedRecordHeader + size;
      }
      return;
    default:
      result();
      return;
  }
}

Description Describer::run() {
  d_.summary = messageTypeName(f_.mt());
  if (f_.ak()) d_.summary += " response";
  d_.summary += " tci " + hex16(f_.tci);
  if (f_.extended()) d_.summary += " extended";
  d_.summary += " " + meText(f_.meClass, f_.meInstance, table_);
  // snprintf bounds the text to the buffer.
  char type[96];
  std::snprintf(type, sizeof type, "message type 0x%02x:%s%s%s %s", f_.type,
                (f_.type & kTypeDb) ? " DB" : "", f_.ar() ? " AR" : "", f_.ak() ? " AK" : "",
                messageTypeName(f_.mt()).c_str());
  // The top TCI bit marks a high-priority transaction.
  field("transaction " + hex16(f_.tci) + ((f_.tci & 0x8000) ? " (high priority)" : ""));
  field(type);
  field(f_.extended() ? "device 0x0b (extended, " + std::to_string(f_.contents.size()) + " bytes)"
                      : std::string("device 0x0a (baseline)"));
  field("ME class " + hex16(f_.meClass) + (table_ ? " (" + table_->name + ")" : "") +
        ", instance " + hex16(f_.meInstance));
  if (f_.ak())
    answer();
  else
    request();
  return d_;
}

}  // namespace

std::string alarmNumbers(const uint8_t *bitmap) {
  std::string raised;
  // Alarm n is bit 0x80 >> (n % 8) of byte n / 8; e.g. bit 0x40 of byte 1 is alarm 9.
  for (unsigned n = 0; n <= MIB_ALARM_NUMBER_MAX; ++n) {
    if ((bitmap[n / 8] & (0x80u >> (n % 8))) == 0) continue;
    raised += ' ';
    raised += std::to_string(n);
  }
  return raised;
}

Description describe(const Frame &f, const TableLookup &tables) {
  return Describer(f, tables).run();
}

}  // namespace omci
