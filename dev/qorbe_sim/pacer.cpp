/*
 * take reserves each chunk's slot under the mutex but sleeps outside it, so concurrent senders
 * queue one behind another; chunk sizes the writes to match the rate.
 */
#include "pacer.h"

#include <thread>

namespace qsim {

void Pacer::take(size_t bytes) {
  if (rate_ <= 0) return;
  using clock = std::chrono::steady_clock;
  clock::time_point slot;
  {
    std::lock_guard lock(mu_);
    clock::time_point now = clock::now();
    if (next_ < now) next_ = now;
    slot = next_;
    next_ += std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) * 8.0 / rate_));
  }
  std::this_thread::sleep_until(slot);
}

size_t Pacer::chunk() const {
  if (rate_ <= 0) return 256u << 10;
  // 8 Mbit/s gives 5000 bytes, one 5 ms slot.
  double bytes = rate_ / 8.0 / 200.0;
  return bytes < 1024 ? 1024 : bytes > (256u << 10) ? (256u << 10) : static_cast<size_t>(bytes);
}

}  // namespace qsim
