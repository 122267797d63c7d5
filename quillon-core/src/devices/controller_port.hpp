// The controller port: the firmware starts a timed transfer, and when it ends
// the port hands over one report byte of a pad, or a checksum of the bytes
// it handed over before.
#pragma once

#include <array>
#include <cstdint>

#include "base/device.hpp"

namespace quillon {

// A pad at rest: no button down, both stick axes centred.
inline constexpr std::uint32_t kIdleControllerWord = 0x7F7F0000;

// Controller words are stored as their button half and their two axis bytes,
// the same byte image as the little-endian word.
template <typename A, typename Word>
void transfer_controller_word(A& a, Word& word) {
  if constexpr (!A::kAssigns) {
    a.u16(static_cast<std::uint16_t>(word));
    a.u8(static_cast<std::uint8_t>(word >> 16));
    a.u8(static_cast<std::uint8_t>(word >> 24));
  } else {
    std::uint16_t buttons = 0;
    std::uint8_t horizontal = 0;
    std::uint8_t vertical = 0;
    a.u16(buttons);
    a.u8(horizontal);
    a.u8(vertical);
    word = buttons | (std::uint32_t{horizontal} << 16) | (std::uint32_t{vertical} << 24);
  }
}

struct ControllerPort {
  bool busy = false;
  std::uint64_t countdown = 0;
  std::array<std::uint32_t, 2> pads{kIdleControllerWord, kIdleControllerWord};
  std::array<std::array<std::uint8_t, 4>, 2> latched{};
  std::uint32_t control = 0;
  std::uint32_t status = 0;  // bit 0 done, bit 1 interrupt enable
  std::uint32_t count = 0;
  std::uint32_t reg_2c = 0;
  std::uint32_t select = 0;
  std::uint32_t reg_34 = 0;
  std::uint32_t data = 0;
  bool repeat = false;

  static constexpr std::uint32_t kStatusDone = 1u << 0;
  static constexpr std::uint32_t kStatusInterruptEnable = 1u << 1;

  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch);

  void advance(std::uint64_t steps, InterruptLatch& latch) {
    if (steps == 1) {
      step(latch);
    } else {
      advance_steps(steps, latch);
    }
  }
  void step(InterruptLatch& latch);
  // The steps until a transfer completes, or kNoEvent while idle or
  // repeating quietly.
  std::uint64_t steps_until_event() const {
    if (!busy || quiet_repeat()) return kNoEvent;
    if (countdown <= kTicksPerStep) return 1;
    return (countdown - kTicksPerStep + kTicksPerStep - 1) / kTicksPerStep + 1;
  }
  std::uint32_t status_bits() const {
    return (status & kStatusDone) != 0 ? status_bit(kSourceControllerPort) : 0;
  }
  // Repeated transfers that raise no interrupt: each completion hands over
  // the byte the last one did, and only a register read, which brings the
  // port up to date first, can tell how many there were.
  bool quiet_repeat() const { return repeat && (status & kStatusInterruptEnable) == 0; }

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& port) {
    a.u32(port.control);
    a.u32(port.status);
    a.u32(port.count);
    a.u32(port.reg_2c);
    a.u32(port.select);
    a.u32(port.reg_34);
    a.u32(port.data);
    a.optional(port.busy, port.countdown, [](auto& ar, auto& countdown) { ar.u64(countdown); });
    a.flag(port.repeat);
    for (auto& pad : port.pads)
      transfer_controller_word(a, pad);
    for (auto& bytes : port.latched)
      transfer_latched(a, bytes);
  }

 private:
  // Steps taken together: in closed form while the device only counts.
  void advance_steps(std::uint64_t steps, InterruptLatch& latch);
  // The end of a transfer, once its countdown has run out.
  void complete_transfer(InterruptLatch& latch);

  // A pad's four latched bytes as one word, byte 0 in bits 0-7.
  template <typename A, typename Bytes>
  static void transfer_latched(A& a, Bytes& bytes) {
    if constexpr (!A::kAssigns) {
      a.u32(static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
            (std::uint32_t{bytes[3]} << 24));
    } else {
      std::uint32_t word = 0;
      a.u32(word);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
      }
    }
  }
};

}  // namespace quillon
