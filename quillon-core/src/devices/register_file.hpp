// A plain register file: words the firmware writes and reads back, with no
// other effect.
#pragma once

#include <cstdint>
#include <vector>

#include "base/device.hpp"

namespace quillon {

struct RegisterFile {
  // The word-aligned addresses `first` to `last`.
  RegisterFile(std::uint32_t first, std::uint32_t last)
      : first(first), words((last - first) / 4 + 1) {}

  std::uint32_t first;
  std::vector<std::uint32_t> words;

  std::uint32_t& at(std::uint32_t address) { return words[(address - first) / 4]; }

  CoreResult<std::uint32_t> read(std::uint32_t address) const {
    return words[(address - first) / 4];
  }
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& /*latch*/) {
    at(address) = value;
    return {};
  }
  void advance(std::uint64_t /*steps*/, InterruptLatch& /*latch*/) {}
  std::uint64_t steps_until_event() const { return kNoEvent; }
  std::uint32_t status_bits() const { return 0; }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& file) {
    transfer_words(a, file.words);
  }
};

}  // namespace quillon
