/*
 * Keeps a bounded window of exchanges in a deque, dropping the oldest first when either the count
 * or the byte total exceeds its limit, and counting the drops. Lookups binary-search on seq, so
 * add must be called in increasing seq order.
 */
#include "history.h"

#include <algorithm>

namespace qsim {
namespace {

// Only text sizes count, measured after truncation.
size_t weight(const Exchange &e) { return e.body.size() + e.answer.size() + e.path.size(); }

void cut(std::string &text, bool &wasCut) {
  if (text.size() <= History::kMaxBody) return;
  text.resize(History::kMaxBody);
  // One flag serves both body and answer: it shows that either was truncated.
  wasCut = true;
}

}  // namespace

void History::add(const Exchange &e) {
  kept_.push_back(e);
  Exchange &k = kept_.back();
  cut(k.body, k.cut);
  cut(k.answer, k.cut);
  bytes_ += weight(k);
  // With a limit of 3, adding a fourth exchange drops the one with the lowest seq.
  while (!kept_.empty() && (kept_.size() > maxCount_ || bytes_ > maxBytes_)) {
    bytes_ -= weight(kept_.front());
    kept_.pop_front();
    ++dropped_;
  }
}

const Exchange *History::find(int seq) const {
  auto it = std::lower_bound(kept_.begin(), kept_.end(), seq,
                             [](const Exchange &e, int s) { return e.seq < s; });
  // Null for a seq evicted or never recorded.
  return it != kept_.end() && it->seq == seq ? &*it : nullptr;
}

std::vector<const Exchange *> History::before(const std::string &uuid, int before, size_t limit,
                                              bool &more) const {
  std::vector<const Exchange *> out;
  more = false;
  // A before of 0 or less starts from the newest; otherwise only seqs below it. Walking newest to
  // oldest, a third match with limit 2 sets more.
  auto end = before > 0 ? std::lower_bound(kept_.begin(), kept_.end(), before,
                                           [](const Exchange &e, int s) { return e.seq < s; })
                        : kept_.end();
  for (auto it = std::make_reverse_iterator(end); it != kept_.rend(); ++it) {
    if (!uuid.empty() && it->uuid != uuid) continue;
    if (out.size() == limit) {
      more = true;
      break;
    }
    out.push_back(&*it);
  }
  return out;
}

std::vector<const Exchange *> History::after(int seq, size_t limit) const {
  std::vector<const Exchange *> out;
  // Strictly after seq, oldest first, with no flag for further entries.
  auto it = std::upper_bound(kept_.begin(), kept_.end(), seq,
                             [](int s, const Exchange &e) { return s < e.seq; });
  for (; it != kept_.end() && out.size() < limit; ++it) out.push_back(&*it);
  return out;
}

}  // namespace qsim
