// The DMA sound unit: plays a ring of unsigned 16-bit samples from memory.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors.hpp"

namespace quillon {

struct Bus;

struct SoundUnit {
  std::uint32_t control = 0;            // 0x08051034
  std::uint16_t last_left = 0;          // 0x08051040
  std::uint16_t last_right = 0;         // 0x08051044
  std::uint32_t rate_divider = 0;       // 0x08051064
  std::uint32_t base_low = 0;           // 0x08051080
  std::uint32_t base_high = 0;          // 0x08051084
  std::uint32_t ring_control = 0;       // 0x08051088
  std::uint32_t halt = 0;               // 0x08051474
  std::uint32_t clock_gate = 0;         // 0x0821003C
  std::uint32_t position_register = 0;  // 0x08070054
  std::uint32_t ring_position = 0;
  std::uint64_t sample_clock = 0;
  // Sample pairs due in the current step, oldest first: the left address in
  // bits 0-31, the right address in bits 32-63.
  std::vector<std::uint64_t> address_queue;
  // This frame's output, left and right interleaved. Not saved in states.
  std::vector<std::int16_t> frame_samples;

  // True for the addresses this unit owns.
  static bool owns(std::uint32_t address);
  // Register access for the addresses `owns` accepts.
  std::uint32_t read(std::uint32_t address) const;
  void write(std::uint32_t address, std::uint32_t value, std::uint64_t& interrupt_requests);

  // The sample clock of one CPU step; queues the sample pairs that fall due.
  void clock_step(std::uint64_t& interrupt_requests);
  // The steps until `clock_step` queues a pair (1: the next step may), or
  // kNoEvent while the unit is stopped.
  std::uint64_t steps_until_event() const;
  // `steps` steps of the sample clock in which no pair falls due.
  void advance(std::uint64_t steps);
  // Reads every queued pair through the bus into `frame_samples`.
  CoreStatus fetch_step(Bus& bus);

 private:
  // Whether the sample clock runs: clock gated on, not halted, playing.
  bool playing() const;
  // Sample clock units from one pair to the next.
  std::uint64_t period() const;
};

}  // namespace quillon
