// The exchanges kept in memory for the dashboard and its API, oldest first,
// within a cap on their number and on the bytes of their bodies: past it the
// oldest go (the --record file keeps everything).  Each body is kept up to
// kMaxBody bytes.  Not thread-safe: the caller holds the simulator's lock.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "record.h"

namespace qsim {

class History {
 public:
  static constexpr size_t kMaxBody = 64u << 10;

  History(size_t maxCount, size_t maxBytes) : maxCount_(maxCount), maxBytes_(maxBytes) {}

  void add(const Exchange &e);

  // The exchange numbered `seq`, if still kept.
  const Exchange *find(int seq) const;
  // Newest first: the exchanges of device `uuid` (empty: of all) numbered
  // below `before` (0: no bound), at most `limit`; `more` tells whether
  // older ones remain.
  std::vector<const Exchange *> before(const std::string &uuid, int before, size_t limit,
                                       bool &more) const;
  // Oldest first: those numbered above `seq`, at most `limit`.
  std::vector<const Exchange *> after(int seq, size_t limit) const;

  const std::deque<Exchange> &all() const { return kept_; }
  size_t dropped() const { return dropped_; }
  int lastSeq() const { return kept_.empty() ? 0 : kept_.back().seq; }

 private:
  size_t maxCount_, maxBytes_;
  size_t bytes_ = 0;
  size_t dropped_ = 0;
  std::deque<Exchange> kept_;
};

}  // namespace qsim
