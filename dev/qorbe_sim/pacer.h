// One pace for everything the speed-test server sends, whatever the number
// of connections: it stands for the line between the gateway and the server.
// Each chunk leaves at its slot; idle time earns no credit, so nothing ever
// goes out in a burst above the rate.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

namespace qsim {

class Pacer {
 public:
  explicit Pacer(double bitsPerSecond) : rate_(bitsPerSecond) {}

  // Waits for the slot of a chunk of `bytes`.
  void take(size_t bytes);
  // About 5 ms of the rate a chunk, between 1 KiB and 256 KiB.
  size_t chunk() const;
  double rate() const { return rate_; }

 private:
  double rate_;  // bits per second, 0: unpaced
  std::mutex mu_;
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace qsim
