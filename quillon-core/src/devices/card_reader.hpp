// The contactless card reader and the card it may hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/device.hpp"

namespace quillon {

inline constexpr std::uint32_t kCardBytes = 120;
// The reader keeps at most this many bytes of a command frame; bytes past a
// frame it did not recognise are never looked at again.
inline constexpr std::size_t kCardCommandCapacity = 16;
// A state keeps room for this many bits of an answer.
inline constexpr std::size_t kCardResponseCapacity = 2'048;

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
  std::uint32_t control = 0;  // the control word; bit 1 is the output line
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

  // The control word reads back as written; the data word reads the
  // answer's current half-bit.
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch);
  // The edge timer only measures, so the reader never makes an event.
  void advance(std::uint64_t steps, InterruptLatch& /*latch*/) {
    const std::uint64_t ticks =
        steps > UINT64_MAX / kTicksPerStep ? UINT64_MAX : steps * kTicksPerStep;
    edge_timer = edge_timer > UINT64_MAX - ticks ? UINT64_MAX : edge_timer + ticks;
  }
  std::uint64_t steps_until_event() const { return kNoEvent; }
  std::uint32_t status_bits() const { return 0; }

  // The control word is saved apart, with the register file around it.
  template <typename A, typename Self>
  static void transfer_state(A& a, Self& reader) {
    a.optional(reader.card, [](auto& ar, auto& card) {
      ar.bytes(card.memory, kCardBytes);
      ar.flag(card.modified);
    });
    a.flag(reader.line_level);
    a.u64(reader.edge_timer);
    a.u8(reader.bit_count);
    a.u8(reader.shift_byte);
    a.counted_bytes(reader.command, kCardCommandCapacity, CountWidth::kU8);
    a.counted_bytes(reader.response_bits, kCardResponseCapacity, CountWidth::kU16);
    a.u32(reader.response_position);
  }

 private:
  // A new level on the output line.
  void write_line(std::uint32_t value);
  std::uint32_t read_data_bit() const;
};

}  // namespace quillon
