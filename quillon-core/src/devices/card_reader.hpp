// The contactless card reader and the card it may hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.hpp"
#include "base/timing.hpp"

namespace quillon {

inline constexpr std::uint32_t kCardBytes = 120;
// The reader keeps at most this many bytes of a command frame; bytes past a
// frame it did not recognise are never looked at again.
inline constexpr std::size_t kCardCommandCapacity = 16;

// CRC-16/X-25 (reflected 0x8408, initial 0xFFFF, complemented), the CRC of
// ISO/IEC 14443-3 type B that ends every card answer.
std::uint16_t card_crc(std::span<const std::uint8_t> bytes);

struct Card {
  std::array<std::uint8_t, kCardBytes> memory{};
  bool modified = false;

  // A card image is the card's memory and nothing else; any other size is
  // refused with InvalidCardSize.
  static CoreResult<Card> from_image(std::span<const std::uint8_t> image);
};

struct CardReader {
  std::optional<Card> card;
  bool line_level = false;
  std::uint64_t edge_timer = 0;
  std::uint8_t bit_count = 0;
  std::uint8_t shift_byte = 0;
  std::vector<std::uint8_t> command;
  std::vector<std::uint8_t> response_bits;  // one bit per element, in sending order
  std::uint32_t response_position = 0;      // in half-bit cells

  // Inserts a card with a cleared transfer state.
  void insert_card(const Card& card);
  // Takes the card out (if any), clearing the transfer state.
  std::optional<Card> take_card();

  // A write to the card control register 0x08200024: bit 1 is the line.
  void write_control(std::uint32_t value);
  // A read of 0x08200068.
  std::uint32_t read_data_bit() const;
  // One CPU step.
  void tick() { advance(1); }
  // `steps` CPU steps: the edge timer only measures, so it never makes an
  // event of its own.
  void advance(std::uint64_t steps) {
    const std::uint64_t ticks =
        steps > UINT64_MAX / kTicksPerStep ? UINT64_MAX : steps * kTicksPerStep;
    edge_timer = edge_timer > UINT64_MAX - ticks ? UINT64_MAX : edge_timer + ticks;
  }
};

}  // namespace quillon
