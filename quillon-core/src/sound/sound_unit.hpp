// The DMA sound unit: plays a ring of unsigned 16-bit samples from memory.
#pragma once

#include <cstdint>
#include <vector>

#include "base/device.hpp"
#include "memory/memory_port.hpp"

namespace quillon {

// Ring control bits: the half/end status and its interrupt enable.
inline constexpr std::uint32_t kSoundInterruptEnable = 1u << 14;
inline constexpr std::uint32_t kSoundRingStatus = 1u << 15;

struct SoundUnit {
  std::uint32_t control = 0;
  std::uint16_t last_left = 0;
  std::uint16_t last_right = 0;
  std::uint32_t rate_divider = 0;
  std::uint32_t base_low = 0;
  std::uint32_t base_high = 0;
  std::uint32_t ring_control = 0;
  std::uint32_t halt = 0;
  std::uint32_t clock_gate = 0;
  std::uint32_t position_register = 0;
  std::uint32_t ring_position = 0;
  std::uint64_t sample_clock = 0;
  // Sample pairs due in the current step, oldest first: the left address in
  // bits 0-31, the right address in bits 32-63.
  std::vector<std::uint64_t> address_queue;
  // This frame's output, left and right interleaved. Not saved in states.
  std::vector<std::int16_t> frame_samples;

  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch);

  // The sample clock runs; every pair that falls due is queued for `fetch`
  // at the end of its step.
  void advance(std::uint64_t steps, InterruptLatch& latch) {
    if (steps == 1) {
      step(latch);
    } else {
      advance_steps(steps, latch);
    }
  }
  void step(InterruptLatch& latch);
  // The steps until a pair falls due, or kNoEvent while the unit is stopped.
  std::uint64_t steps_until_event() const;
  std::uint32_t status_bits() const {
    constexpr std::uint32_t kBoth = kSoundInterruptEnable | kSoundRingStatus;
    return (ring_control & kBoth) == kBoth ? status_bit(kSourceSound) : 0;
  }
  // Whether samples wait to be fetched from memory, and whether they must be
  // fetched at the end of this very step. A ring that lies wholly in RAM or
  // in the ROMs may be read later with the same result, as long as nothing
  // writes it first: the CPU's stores into it (`ring_in_ram`) and the
  // drive's transfers wait for the fetch.
  bool dma_pending() const { return !address_queue.empty(); }
  bool dma_due() const { return dma_pending() && !fetches_from_plain_memory(); }

  // The RAM bytes a playing ring may read, by their index in RAM (the range
  // may run past the end of RAM into its next copy); empty while the unit
  // fetches at once.
  struct RamRange {
    std::uint32_t first = 0;
    std::uint32_t size = 0;
  };
  RamRange ring_in_ram() const;

  // Reads every queued pair through the memory port into `frame_samples`.
  CoreStatus fetch(MemoryPort memory);

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& sound) {
    a.u32(sound.position_register);
    a.u32(sound.clock_gate);
    a.u32(sound.halt);
    a.u32(sound.control);
    a.u32(sound.rate_divider);
    a.u32(sound.base_low);
    a.u32(sound.base_high);
    a.u32(sound.ring_control);
    a.u16(sound.last_left);
    a.u16(sound.last_right);
    a.u32(sound.ring_position);
    a.u64(sound.sample_clock);
    a.u64_queue(sound.address_queue);
  }

 private:
  // Steps taken together: in closed form while the device only counts.
  void advance_steps(std::uint64_t steps, InterruptLatch& latch);
  // Whether the sample clock runs: clock gated on, not halted, playing.
  bool playing() const;
  // Sample clock units from one pair to the next.
  std::uint64_t period() const;
  std::uint32_t ring_base() const;
  // Bytes from one pair to the next.
  std::uint32_t stride() const;
  // Whether every sample of the ring reads from RAM or a ROM, where a read
  // cannot fail and sees nothing but memory.
  bool fetches_from_plain_memory() const;
  std::uint64_t steps_to_pair(std::uint64_t pairs) const;
  // The pair at the ring position falls due; the position moves on.
  void queue_pair(bool& interrupt);
};

}  // namespace quillon
