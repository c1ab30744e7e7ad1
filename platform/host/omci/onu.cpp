/*
 * Runs a virtual ONU over the framework's tables. The extern "C" entry points keep one Onu in a
 * static slot, parse the instance list with parseInstances, and pass each datagram to Onu::input
 * and each poll to Onu::notice. input decodes frames, drops and counts bad ones, and replays
 * cached answers to repeats; any other request goes through handle to a per-message handler, which
 * changes rows only through daemon calls and writes its result into a growing answer frame.
 * Successful create, delete and set advance the MIB data sync counter, and MIB reset rebuilds the
 * instances and zeroes it. MIB upload snapshots every row into answers that upload-next hands out
 * by sequence; while that snapshot is read, create, delete and set are answered busy.
 */
#include "onu.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "describe.h"
#include "gw_export.h"
#include "omci_host.h"
#include "words.h"

namespace omci {

namespace {

// Cap on the total number of instances a list may name, counted across all lines, not per line.
constexpr size_t kMaxListed = 4096;

// Answers grow as their fields are written (an extended answer is as long
// as its last field; a baseline one is padded when encoded).
void grow(Frame &f, size_t size) {
  while (f.contents.size() < size) f.contents.push_back(0);
}

// Offsets are into the contents; writing past the end first zero-fills the gap, so put8(f, 3, v)
// on empty contents leaves {0, 0, 0, v}.
void put8(Frame &f, size_t at, uint8_t v) {
  grow(f, at + 1);
  f.contents[at] = v;
}

// Stores big-endian with the high byte at `at`, so 0x8000 at 1 puts 0x80 at 1 and 0x00 at 2.
void put16(Frame &f, size_t at, uint16_t v) {
  grow(f, at + 2);
  store_be16(f.contents.data() + at, v);
}

// Reads the big-endian 16-bit value at `at` and at + 1 through Frame::at.
uint16_t get16(const Frame &f, size_t at) {
  return static_cast<uint16_t>(f.at(at) << 8 | f.at(at + 1));
}

// The contents bytes a request offers: all 32 of a baseline one.
size_t offered(const Frame &f) { return f.contents.size(); }

// Resolves a class id to its table through the framework on each call; it is used only to describe
// frames in the log.
TableLookup frameworkTables() {
  return [](uint16_t cls) { return Framework::instance().tableOfClass(cls); };
}

// One ME's values in a MIB upload: the class, the instance, the mask and the
// values of the attributes it names.
struct UploadRecord {
  uint16_t cls = 0, instance = 0, mask = 0;
  std::vector<uint8_t> values;
};

}  // namespace

// Each ID after the table name yields its own entry, so "T 1 2" gives {T, 1} and {T, 2}. On any
// error, out keeps the entries parsed so far, why is prefixed with the 1-based line number, and
// false is returned.
bool parseInstances(std::string_view text, std::vector<OnuInstance> &out, std::string &why) {
  out.clear();
  size_t lineNo = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // With no newline left, the rest of the text is the last line and the loop ends after it; a
    // trailing newline ends the loop without an extra empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNo;
    std::vector<Token> words;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (!tokenize(line, words, why)) {
      why = where + why;
      return false;
    }
    // A line with no tokens is skipped.
    if (words.empty()) continue;
    if (words.size() < 2) {
      why = where + "usage: TABLE ID [ID...]";
      return false;
    }
    for (size_t i = 1; i < words.size(); ++i) {
      OnuInstance instance{words[0].text, 0};
      if (!parseId(words[i].text, instance.id)) {
        why = where + "bad entity id '" + words[i].text + "'";
        return false;
      }
      // The check comes before each push, so the list can reach exactly kMaxListed entries.
      if (out.size() == kMaxListed) {
        why = where + "more than " + std::to_string(kMaxListed) + " instances";
        return false;
      }
      out.push_back(std::move(instance));
    }
  }
  return true;
}

// The integrity key is derived once from the session key. Without a session key, integrity_ stays
// empty and frames are decoded and encoded with no key.
Onu::Onu(std::vector<OnuInstance> instances, const Key *sessionKey, FILE *log)
    : instances_(std::move(instances)), log_(log) {
  if (sessionKey != nullptr) integrity_ = integrityKey(*sessionKey);
  // Listening is turned on before the instances are made and turned off again in the destructor.
  daemon::listen(true);
  createInstances();
}

Onu::~Onu() { daemon::listen(false); }

// Creates each listed instance from its table's default row with an empty write set. A failure is
// recorded and the rest are still made, so three failures give "a; b; c".
void Onu::createInstances() {
  creationErrors_.clear();
  auto failed = [this](const std::string &why) {
    if (!creationErrors_.empty()) creationErrors_ += "; ";
    creationErrors_ += why;
  };
  for (const OnuInstance &i : instances_) {
    auto t = Framework::instance().tableNamed(i.table);
    if (!t) {
      failed("unknown table '" + i.table + "'");
      continue;
    }
    Row row = daemon::defaultRow(*t, i.id);
    const daemon::Outcome o = daemon::create(*t, i.id, row, 0);
    const std::string which = t->name + " " + idText(i.id);
    // kExists means the same table and id were already stored, such as when they appear twice in
    // the list. A refusal or any other step short of done reports the daemon's rc.
    if (o.step == daemon::Step::kExists)
      failed(which + " listed twice");
    else if (o.step == daemon::Step::kRefused)
      failed(which + ": driver refused (" + std::to_string(o.rc) + ")");
    else if (o.step != daemon::Step::kDone)
      failed(which + ": cannot store (" + std::to_string(o.rc) + ")");
  }
}

// Each line is flushed as soon as it is written.
void Onu::log(const char *direction, const Frame &f) {
  if (log_ == nullptr) return;
  std::fprintf(log_, "omci %s %s\n", direction, describe(f, frameworkTables()).summary.c_str());
  std::fflush(log_);
}

// Busy only while an upload is active and within kUploadTimeoutMs of its last step: with lastMs
// 1000, now 60999 is busy and 61000 is not.
bool Onu::uploading(uint64_t nowMs) const {
  return upload_.active && nowMs - upload_.lastMs < kUploadTimeoutMs;
}

// A create, delete or set went through: the MIB data sync counter moves on,
// skipping 0 (which only a fresh or reset MIB has).
void Onu::changed() { mibDataSync_ = mibDataSync_ == 255 ? 1 : mibDataSync_ + 1; }

// Returns true only when answer holds bytes to send.
bool Onu::input(const uint8_t *data, size_t size, uint64_t nowMs, std::vector<uint8_t> &answer) {
  ++counters_.received;
  answer.clear();
  Frame req;
  const Decoded d =
      decodeFrame(data, size, integrity_ ? &*integrity_ : nullptr, Direction::kToOnu, req);
  // A well-formed frame with the AK bit or the DB bit set is not a request, so it is counted
  // separately and dropped.
  if (d == Decoded::kOk && (req.ak() || (req.type & kTypeDb) != 0)) {
    ++counters_.notRequest;
    if (log_ != nullptr) std::fprintf(log_, "omci dropped %zu bytes: not a request\n", size);
    return false;
  }
  if (d != Decoded::kOk) {
    switch (d) {
      case Decoded::kBadLength:
        ++counters_.badLength;
        break;
      case Decoded::kBadDevice:
        ++counters_.badDevice;
        break;
      case Decoded::kNoKey:
        ++counters_.noKey;
        break;
      // Any other decode failure counts as a bad trailer.
      default:
        ++counters_.badTrailer;
        break;
    }
    if (log_ != nullptr) std::fprintf(log_, "omci dropped %zu bytes: %s\n", size, decodedText(d));
    return false;
  }
  // The cache is kept per priority, chosen by the top TCI bit, so traffic in one priority does not
  // displace the cached answer of the other.
  Answered &last = last_[req.tci >> 15];
  // A repeat must match byte for byte. Its cached answer is sent back without running the request
  // again, and that answer is empty when the first copy asked for none.
  if (last.valid && last.request.size() == size &&
      std::memcmp(last.request.data(), data, size) == 0) {
    ++counters_.repeated;
    log("<- again:", req);
    answer = last.answer;
    if (!answer.empty()) ++counters_.answered;
    return !answer.empty();
  }
  log("<-", req);
  // Later notifications use the format of this latest request.
  noticeExtended_ = req.extended();
  const Frame ans = handle(req, nowMs);
  // The handler runs even when the AR bit is clear; only encoding and sending the answer depend on
  // that bit.
  if (req.ar()) {
    answer = encodeFrame(ans, integrity_ ? &*integrity_ : nullptr, Direction::kToOlt);
    log("->", ans);
    ++counters_.answered;
  }
  // The request is cached after handling, whether or not an answer was made.
  last.request.assign(data, data + size);
  last.answer = answer;
  last.valid = true;
  return !answer.empty();
}

// Builds the answer header from the request: same TCI, the request's message type with AK set, and
// the same device, class and instance. The handlers fill only the contents.
Frame Onu::handle(const Frame &req, uint64_t nowMs) {
  Frame ans;
  ans.tci = req.tci;
  ans.type = static_cast<uint8_t>(kTypeAk | req.mt());
  ans.device = req.device;
  ans.meClass = req.meClass;
  ans.meInstance = req.meInstance;
  // The ONU data class is served here rather than from a table.
  if (req.meClass == kOnuDataClass) {
    onuData(req, ans, nowMs);
    return ans;
  }
  auto t = Framework::instance().tableOfClass(req.meClass);
  if (!t) {
    put8(ans, 0, kUnknownEntity);
    return ans;
  }
  // The table's actions are a bitmask indexed by message type. A type it leaves out is switched as
  // 0 so that it reaches the not-supported default.
  const bool allowed = (t->info->actions >> req.mt()) & 1u;
  // During an upload, writes are answered busy so the snapshot stays valid, while gets still run.
  const bool busy = uploading(nowMs);
  switch (allowed ? req.mt() : 0) {
    case kCreate:
      // The comma expression writes the result code and returns the answer in one statement.
      if (busy) return put8(ans, 0, kDeviceBusy), ans;
      create(*t, req, ans);
      break;
    case kDelete:
      if (busy) return put8(ans, 0, kDeviceBusy), ans;
      remove(*t, req, ans);
      break;
    case kSet:
      if (busy) return put8(ans, 0, kDeviceBusy), ans;
      set(*t, req, ans);
      break;
    case kGet:
      get(*t, req, ans);
      break;
    default:
      put8(ans, 0, kNotSupported);
      break;
  }
  return ans;
}

void Onu::create(const TableView &t, const Frame &req, Frame &ans) {
  const uint16_t id = req.meInstance;
  // An id already stored is rejected before any daemon call.
  if (Framework::instance().row(t.index, id)) return put8(ans, 0, kInstanceExists);
  Row row = daemon::defaultRow(t, id);
  MIB_ATTRS_SET set = 0;
  // Attributes are numbered from 2, and attrs[n - 1] describes attribute n. Values are packed back
  // to back with no mask, so read-write attributes 1 and 4 bytes wide need 5 bytes. Offering too
  // few bytes is a parameter error, and nothing is created.
  size_t at = 0;
  // The values of the writable attributes, in attribute order.
  for (uint32_t n = 2; n <= t.info->attrCount; ++n) {
    if (t.info->attrs[n - 1].access != MIB_ATTR_READ_WRITE) continue;
    const uint32_t width = wireSize(t, n);
    if (at + width > offered(req)) return put8(ans, 0, kParameterError);
    fromWire(t, n, req.contents.data() + at, row.data());
    set |= setBit(n);
    at += width;
  }
  // The write set names every value taken from the request; all other fields keep their defaults.
  const daemon::Outcome o = daemon::create(t, id, row, set);
  if (o.step == daemon::Step::kExists) return put8(ans, 0, kInstanceExists);
  if (o.step != daemon::Step::kDone) return put8(ans, 0, kProcessingError);
  changed();
  put8(ans, 0, kProcessed);
  // The failed-attribute mask is written as 0 whenever creation succeeds.
  put16(ans, kCreateAnswerFailed, 0);
}

void Onu::remove(const TableView &t, const Frame &req, Frame &ans) {
  // The daemon reports an unknown id as kNoInstance; any other failure becomes a processing error.
  const daemon::Outcome o = daemon::remove(t, req.meInstance);
  if (o.step == daemon::Step::kNoInstance) return put8(ans, 0, kUnknownInstance);
  if (o.step != daemon::Step::kDone) return put8(ans, 0, kProcessingError);
  changed();
  put8(ans, 0, kProcessed);
}

void Onu::set(const TableView &t, const Frame &req, Frame &ans) {
  const uint16_t id = req.meInstance;
  auto stored = Framework::instance().row(t.index, id);
  if (!stored) return put8(ans, 0, kUnknownInstance);
  // setOfMask maps the mask's bits to attributes and returns bits that name no attribute in
  // unknown.
  const uint16_t mask = get16(req, 0);
  // A set that names nothing is a parameter error.
  if (mask == 0) return put8(ans, 0, kParameterError);
  uint16_t unknown = 0, failed = 0;
  const MIB_ATTRS_SET named = setOfMask(t, mask, unknown);
  MIB_ATTRS_SET writes = 0;
  Row row = *stored;
  // Values start after the mask at kSetValues, one per named attribute, in attribute order.
  size_t at = kSetValues;
  for (uint32_t n = 2; n <= t.info->attrCount; ++n) {
    if ((named & setBit(n)) == 0) continue;
    const uint32_t width = wireSize(t, n);
    if (at + width > offered(req)) return put8(ans, 0, kParameterError);
    // A named attribute that is not read-write still uses up its width in the request but is
    // reported failed instead of written.
    if (t.info->attrs[n - 1].access == MIB_ATTR_READ_WRITE) {
      fromWire(t, n, req.contents.data() + at, row.data());
      writes |= setBit(n);
    } else {
      failed |= maskBit(n);
    }
    at += width;
  }
  // When no writable attribute is named, the daemon is not called and the sync counter does not
  // move.
  if (writes != 0) {
    // The daemon gets both the stored row and the changed copy.
    const daemon::Outcome o = daemon::set(t, id, *stored, row, writes);
    if (o.step == daemon::Step::kRefused) return put8(ans, 0, kProcessingError);
    // Any step other than done or refused is reported as an unknown instance.
    if (o.step != daemon::Step::kDone) return put8(ans, 0, kUnknownInstance);
    changed();
  }
  // Written attributes stay written even when unknown or failed ones turn the result into
  // "attributes failed".
  put8(ans, 0, (unknown | failed) != 0 ? kAttributesFailed : kProcessed);
  put16(ans, kSetAnswerUnsupported, unknown);
  put16(ans, kSetAnswerFailed, failed);
}

void Onu::get(const TableView &t, const Frame &req, Frame &ans) {
  const uint16_t id = req.meInstance;
  auto stored = Framework::instance().row(t.index, id);
  if (!stored) return put8(ans, 0, kUnknownInstance);
  uint16_t unknown = 0, failed = 0, included = 0;
  const MIB_ATTRS_SET named = setOfMask(t, get16(req, 0), unknown);
  Row row = *stored;
  // The daemon may refresh the named attributes in the copy before they are encoded. With nothing
  // named, no daemon call is made and only the result fields go back.
  if (named != 0) {
    const daemon::Outcome o = daemon::get(t, id, named, row);
    if (o.step == daemon::Step::kRefused) return put8(ans, 0, kProcessingError);
    if (o.step != daemon::Step::kDone) return put8(ans, 0, kUnknownInstance);
  }
  // Field offsets and the room for values differ between baseline and extended answers.
  const GetAnswerLayout &l = getAnswerLayout(req.extended());
  std::vector<uint8_t> values;
  for (uint32_t n = 2; n <= t.info->attrCount; ++n) {
    if ((named & setBit(n)) == 0) continue;
    const uint32_t width = wireSize(t, n);
    // Attributes are packed in order; one that would overflow valuesMax is skipped, but later,
    // narrower ones may still fit.
    if (values.size() + width > l.valuesMax) {
      failed |= maskBit(n);  // does not fit this answer: the OLT asks again for it
      continue;
    }
    values.resize(values.size() + width);
    toWire(t, n, row.data(), values.data() + values.size() - width);
    included |= maskBit(n);
  }
  put8(ans, 0, (unknown | failed) != 0 ? kAttributesFailed : kProcessed);
  put16(ans, l.mask, included);
  put16(ans, l.unsupported, unknown);
  put16(ans, l.failed, failed);
  // The values are copied in as one block at l.values, after the masks.
  if (!values.empty()) {
    grow(ans, l.values + values.size());
    std::memcpy(ans.contents.data() + l.values, values.data(), values.size());
  }
}

void Onu::onuData(const Frame &req, Frame &ans, uint64_t nowMs) {
  // ONU data has only instance 0 and only MibDataSync, attribute 2; other mask bits come back as
  // unsupported.
  if (req.meInstance != 0) return put8(ans, 0, kUnknownInstance);
  const uint16_t syncBit = maskBit(2);
  switch (req.mt()) {
    case kGet: {
      const uint16_t unknown = get16(req, 0) & static_cast<uint16_t>(~syncBit);
      const bool sync = (get16(req, 0) & syncBit) != 0;
      const GetAnswerLayout &l = getAnswerLayout(req.extended());
      put8(ans, 0, unknown != 0 ? kAttributesFailed : kProcessed);
      put16(ans, l.mask, sync ? syncBit : 0);
      put16(ans, l.unsupported, unknown);
      put16(ans, l.failed, 0);
      // The value byte is written only when the OLT asked for MibDataSync.
      if (sync) put8(ans, l.values, mibDataSync_);
      return;
    }
    case kSet: {
      const uint16_t mask = get16(req, 0);
      if (mask == 0) return put8(ans, 0, kParameterError);
      const uint16_t unknown = mask & static_cast<uint16_t>(~syncBit);
      // MibDataSync needs one value byte at kSetValues, and any value, 0 included, is taken as is.
      if (mask & syncBit) {
        if (offered(req) < kSetValues + 1) return put8(ans, 0, kParameterError);
        mibDataSync_ = req.at(kSetValues);
      }
      put8(ans, 0, unknown != 0 ? kAttributesFailed : kProcessed);
      put16(ans, kSetAnswerUnsupported, unknown);
      put16(ans, kSetAnswerFailed, 0);
      return;
    }
    case kMibReset:
      return mibReset(ans);
    case kMibUpload:
      return mibUpload(req, ans, nowMs);
    case kMibUploadNext:
      return mibUploadNext(req, ans, nowMs);
    default:
      return put8(ans, 0, kNotSupported);
  }
}

void Onu::mibReset(Frame &ans) {
  // Dropping the upload ends any busy period at once.
  upload_ = Upload{};
  for (const TableView &t : Framework::instance().tables())
    for (uint16_t id : Framework::instance().instances(t.index)) (void)daemon::remove(t, id);
  // What a driver would not let go goes all the same: the MIB starts afresh.
  Framework::instance().clearInstances();
  // Recreation reports failures through creationErrors_, which decides the result code.
  createInstances();
  // After a reset, the MIB data sync counter and the alarm sequence restart at 0.
  mibDataSync_ = 0;
  alarmSequence_ = 0;
  put8(ans, 0, creationErrors_.empty() ? kProcessed : kProcessingError);
}

void Onu::mibUpload(const Frame &req, Frame &ans, uint64_t nowMs) {
  std::vector<UploadRecord> records;
  // The ONU data record comes first and carries MibDataSync alone.
  records.push_back({kOnuDataClass, 0, maskBit(2), {mibDataSync_}});
  // Baseline: as many records as an ME's attributes need at 26 bytes each;
  // extended: one record an ME.
  const size_t room =
      req.extended() ? kExtendedContentsMax - kExtendedRecordHeader : kBaselineUploadValuesMax;
  // Each stored row is split into records that each fit room; an attribute wider than room is left
  // out of the upload.
  for (const TableView &t : Framework::instance().tables()) {
    for (uint16_t id : Framework::instance().instances(t.index)) {
      const auto row = Framework::instance().row(t.index, id);
      if (!row) continue;
      UploadRecord r{static_cast<uint16_t>(t.info->classId), id, 0, {}};
      for (uint32_t n = 2; n <= t.info->attrCount; ++n) {
        const uint32_t width = wireSize(t, n);
        if (width > room) continue;  // no answer holds it
        // When the next value would overflow, the record so far is closed and a new one is started
        // for the same class and instance. With room 26 and widths 20, 10 and 4, this gives
        // records of 20 and 14 bytes.
        if (r.values.size() + width > room) {
          records.push_back(r);
          r.mask = 0;
          r.values.clear();
        }
        r.values.resize(r.values.size() + width);
        toWire(t, n, row->data(), r.values.data() + r.values.size() - width);
        r.mask |= maskBit(n);
      }
      // A row whose attributes were all too wide yields no record.
      if (r.mask != 0) records.push_back(std::move(r));
    }
  }
  // A new upload discards any earlier snapshot.
  upload_ = Upload{};
  upload_.extended = req.extended();
  for (const UploadRecord &r : records) {
    // A baseline part starts with a zeroed block of kUploadValues bytes, whose first six hold
    // class, instance and mask. An extended part puts the value length before those six bytes.
    std::vector<uint8_t> part(req.extended() ? kExtendedRecordHeader : kUploadValues);
    uint8_t *p = part.data();
    if (req.extended()) {
      store_be16(p, static_cast<uint16_t>(r.values.size()));
      p += 2;
    }
    store_be16(p, r.cls);
    store_be16(p + 2, r.instance);
    store_be16(p + 4, r.mask);
    part.insert(part.end(), r.values.begin(), r.values.end());
    // Baseline gives one record per answer. Extended appends records to the last answer until the
    // next one would take it past kExtendedContentsMax.
    if (!req.extended() || upload_.answers.empty() ||
        upload_.answers.back().size() + part.size() > kExtendedContentsMax)
      upload_.answers.emplace_back();
    auto &contents = upload_.answers.back();
    contents.insert(contents.end(), part.begin(), part.end());
  }
  upload_.active = true;
  upload_.lastMs = nowMs;
  // The answer gives the number of upload-next answers the OLT has to ask for.
  put16(ans, 0, static_cast<uint16_t>(upload_.answers.size()));
}

void Onu::mibUploadNext(const Frame &req, Frame &ans, uint64_t nowMs) {
  // The sequence number indexes the snapshot directly.
  const uint16_t sequence = get16(req, 0);
  // A sequence past the snapshot, or a format other than the upload's, gets this empty answer and
  // leaves the upload's timing unchanged.
  if (sequence >= upload_.answers.size() || req.extended() != upload_.extended) {
    // Past the snapshot: an answer that names no ME.
    ans.contents.assign(req.extended() ? 0 : kBaselineContents, 0);
    return;
  }
  ans.contents = upload_.answers[sequence];
  upload_.lastMs = nowMs;
  // Fetching the last answer ends the upload: with 3 answers, sequence 2 clears active. Any
  // earlier step restarts the time-out.
  upload_.active = sequence + 1u < upload_.answers.size();
}

// Builds at most one notification per call. Deferred AVC attributes in rest_ go out before new
// daemon notices, and notices whose table is gone or that have nothing to send are skipped in
// favour of the next one.
bool Onu::notice(std::vector<uint8_t> &frame) {
  frame.clear();
  daemon::Notice n;
  const Key *ik = integrity_ ? &*integrity_ : nullptr;
  auto next = [&] {
    if (!rest_) return daemon::takeNotice(n);
    n = std::move(*rest_);
    rest_.reset();
    return true;
  };
  while (frame.empty() && next()) {
    auto t = Framework::instance().table(n.index);
    if (!t) continue;
    Frame f;
    // The extended format is used only when the OLT last spoke it and a key exists for the
    // integrity check.
    f.device = noticeExtended_ && ik != nullptr ? kExtendedDevice : kBaselineDevice;
    f.meClass = static_cast<uint16_t>(t->info->classId);
    f.meInstance = n.id;
    if (n.kind == daemon::Notice::kAlarm) {
      f.type = kAlarm;
      // The alarm sequence runs from 1 to 255 and then back to 1, skipping 0.
      alarmSequence_ = alarmSequence_ == 255 ? 1 : alarmSequence_ + 1;
      f.contents.assign(kAlarmSize, 0);
      std::memcpy(f.contents.data(), n.alarms.alarmBitmap, kAlarmBitmapSize);
      f.contents[kAlarmSequence] = alarmSequence_;
    } else {
      // The changed attributes that fit one message; the rest follow in
      // another.
      f.type = kAttributeValueChange;
      // The room for values is the contents size less the mask field at the start.
      const size_t room = (f.extended() ? kExtendedContentsMax : kBaselineContents) - kAvcValues;
      uint16_t mask = 0;
      std::vector<uint8_t> values;
      MIB_ATTRS_SET rest = 0;
      for (uint32_t k = 2; k <= t->info->attrCount; ++k) {
        if ((n.changed & setBit(k)) == 0) continue;
        const uint32_t width = wireSize(*t, k);
        // An attribute wider than any message is never sent.
        if (width > room) continue;
        if (values.size() + width > room) {
          // Attributes that do not fit this message are kept for the next one.
          rest |= setBit(k);
          continue;
        }
        values.resize(values.size() + width);
        toWire(*t, k, n.row.data(), values.data() + values.size() - width);
        mask |= maskBit(k);
      }
      // With no attribute to send, the loop moves on to the next notice.
      if (mask == 0) continue;
      f.contents.assign(kAvcValues, 0);
      store_be16(f.contents.data(), mask);
      f.contents.insert(f.contents.end(), values.begin(), values.end());
      if (rest != 0) {
        n.changed = rest;
        // The remainder is kept as a copy of this notice with only the deferred attributes marked
        // changed, and the next call sends it.
        rest_ = n;
      }
    }
    frame = encodeFrame(f, ik, Direction::kToOlt);
    log("->", f);
    ++counters_.notices;
  }
  return !frame.empty();
}

}  // namespace omci

namespace {

// Holds the one Onu behind the C entry points; it is null before start and after stop.
std::unique_ptr<omci::Onu> &theOnu() {
  static std::unique_ptr<omci::Onu> onu;
  return onu;
}

}  // namespace

extern "C" {

// Returns 0 when the ONU runs with every instance made, and 1 when it runs but some instances
// failed. Returns 2 when the list does not parse or an exception is thrown, leaving no ONU. A null
// list is treated as empty.
GW_EXPORT int omci_host_onu_start(const char *instances, const uint8_t *sessionKey, FILE *log) {
  try {
    std::vector<omci::OnuInstance> list;
    std::string why;
    if (!omci::parseInstances(instances != nullptr ? instances : "", list, why)) {
      if (log != nullptr) std::fprintf(log, "error: instance list: %s\n", why.c_str());
      return 2;
    }
    omci::Key key{};
    // The session key is read as key.size() bytes.
    if (sessionKey != nullptr) std::memcpy(key.data(), sessionKey, key.size());
    // The old ONU is destroyed before the new one is made, so its listen(false) runs before the
    // new one's listen(true).
    theOnu().reset();
    theOnu() = std::make_unique<omci::Onu>(std::move(list), sessionKey ? &key : nullptr, log);
    if (theOnu()->creationErrors().empty()) return 0;
    if (log != nullptr)
      std::fprintf(log, "error: instances: %s\n", theOnu()->creationErrors().c_str());
    return 1;
  } catch (const std::exception &e) {
    if (log != nullptr) std::fprintf(log, "error: %s\n", e.what());
    theOnu().reset();
    return 2;
  }
}

GW_EXPORT void omci_host_onu_stop(void) { theOnu().reset(); }

GW_EXPORT size_t omci_host_onu_input(const uint8_t *message, size_t size, uint64_t nowMs,
                                     uint8_t *answer) {
  // answer needs room for OMCI_HOST_FRAME_MAX bytes. A result of 0 means nothing to send: no ONU,
  // bad arguments, no answer, an oversized answer or an exception.
  if (!theOnu() || answer == nullptr || (message == nullptr && size != 0)) return 0;
  try {
    std::vector<uint8_t> bytes;
    if (!theOnu()->input(message, size, nowMs, bytes) || bytes.size() > OMCI_HOST_FRAME_MAX)
      return 0;
    std::memcpy(answer, bytes.data(), bytes.size());
    return bytes.size();
  } catch (const std::exception &) {
    return 0;
  }
}

// frame needs room for OMCI_HOST_FRAME_MAX bytes. Each call yields at most one notification, so
// pending ones are drained by calling until 0 is returned.
GW_EXPORT size_t omci_host_onu_notice(uint8_t *frame) {
  if (!theOnu() || frame == nullptr) return 0;
  try {
    std::vector<uint8_t> bytes;
    if (!theOnu()->notice(bytes) || bytes.size() > OMCI_HOST_FRAME_MAX) return 0;
    std::memcpy(frame, bytes.data(), bytes.size());
    return bytes.size();
  } catch (const std::exception &) {
    return 0;
  }
}

// Returns 1 and leaves out untouched when no ONU runs. The dropped-notice count comes from the
// daemon, not from the ONU's counters.
GW_EXPORT int omci_host_onu_counters(struct omci_host_onu_counts *out) {
  if (!theOnu() || out == nullptr) return 1;
  const omci::OnuCounters &c = theOnu()->counters();
  *out = {c.received,   c.answered, c.repeated,   c.badLength, c.badDevice,
          c.badTrailer, c.noKey,    c.notRequest, c.notices,   omci::daemon::droppedNotices()};
  return 0;
}

}  // extern "C"
