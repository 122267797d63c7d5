#include "devices/card_reader.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "map/mmio_map.hpp"

namespace quillon {
namespace {

// A high phase is measured in master ticks and scaled by this factor before it
// is compared with the pulse-width thresholds below.
constexpr std::uint64_t kPulseScale = 113;
constexpr std::uint64_t kOneBitWidth = 450'000;
constexpr std::uint64_t kSeparatorWidth = 900'000;
constexpr std::uint64_t kIgnoredWidth = 4'500'000;

// A frame is nine bytes: command, address, value and six bytes the card does
// not look at.
constexpr std::size_t kFrameBytes = 9;

constexpr std::uint8_t kRequest = 0x26;
constexpr std::uint8_t kWakeUp = 0x52;
constexpr std::uint8_t kReadIdentification = 0x78;
constexpr std::uint8_t kReadAll = 0x00;
constexpr std::uint8_t kReadByte = 0x01;
constexpr std::uint8_t kWriteErase = 0x53;
constexpr std::uint8_t kWriteNoErase = 0x1A;

constexpr std::uint8_t kHeaderRom0 = 0x11;
constexpr std::uint8_t kHeaderRom1 = 0x00;

// The longest answer: two header bytes and the whole memory.
constexpr std::size_t kMaxAnswerBytes = 2 + kCardBytes;

void append_bits(std::vector<std::uint8_t>& bits, std::uint8_t byte) {
  for (unsigned i = 0; i < 8; ++i)
    bits.push_back((byte >> i) & 1);
}

// Eight data bits and the odd parity bit that follows them.
void append_byte_with_parity(std::vector<std::uint8_t>& bits, std::uint8_t byte) {
  append_bits(bits, byte);
  unsigned ones = 0;
  for (unsigned i = 0; i < 8; ++i)
    ones += (byte >> i) & 1;
  bits.push_back((ones & 1) == 0 ? 1 : 0);
}

// Every answer starts with this preamble, sent without parity.
void start_answer(CardReader& reader) {
  reader.response_bits.clear();
  reader.response_position = 0;
  append_bits(reader.response_bits, 0x00);
  append_bits(reader.response_bits, 0x80);
}

void send_answer(CardReader& reader, std::span<const std::uint8_t> bytes) {
  start_answer(reader);
  for (const std::uint8_t byte : bytes)
    append_byte_with_parity(reader.response_bits, byte);
  const std::uint16_t crc = card_crc(bytes);
  append_byte_with_parity(reader.response_bits, static_cast<std::uint8_t>(crc));
  append_byte_with_parity(reader.response_bits, static_cast<std::uint8_t>(crc >> 8));
}

void run_command(CardReader& reader) {
  Card& card = *reader.card;
  const std::uint8_t address = reader.command[1] % kCardBytes;
  const std::uint8_t value = reader.command[2];
  std::array<std::uint8_t, kMaxAnswerBytes> answer{};
  std::size_t length = 0;
  switch (reader.command[0]) {
    case kReadIdentification:
    case kReadAll: {
      const std::size_t count = reader.command[0] == kReadAll ? kCardBytes : 4;
      answer[0] = kHeaderRom0;
      answer[1] = kHeaderRom1;
      for (std::size_t i = 0; i < count; ++i)
        answer[2 + i] = card.memory[i];
      length = 2 + count;
      break;
    }
    case kReadByte:
      answer[0] = address;
      answer[1] = card.memory[address];
      length = 2;
      break;
    case kWriteErase:
    case kWriteNoErase: {
      const std::uint8_t written =
          reader.command[0] == kWriteErase ? value : card.memory[address] | value;
      if (written != card.memory[address]) {
        card.memory[address] = written;
        card.modified = true;
      }
      answer[0] = address;
      answer[1] = value;
      length = 2;
      break;
    }
    default:
      // An unknown frame stays in the buffer; the reader is stuck until it is
      // rebuilt, as the firmware expects.
      return;
  }
  reader.command.clear();
  send_answer(reader, std::span<const std::uint8_t>(answer.data(), length));
}

void receive_bit(CardReader& reader, bool bit) {
  const std::uint8_t mask = static_cast<std::uint8_t>(1u << (reader.bit_count % 8));
  reader.shift_byte =
      static_cast<std::uint8_t>(bit ? reader.shift_byte | mask : reader.shift_byte & ~mask);
  ++reader.bit_count;
  const bool first = reader.command.empty();
  // The first byte of a frame may be a 7-bit short frame.
  if (reader.bit_count != 8 && !(first && reader.bit_count == 7)) return;
  const std::uint8_t byte = first ? reader.shift_byte & 0x7F : reader.shift_byte;
  if (reader.command.size() < kCardCommandCapacity) reader.command.push_back(byte);
  reader.bit_count = 0;
  reader.shift_byte = 0;
  if (reader.command.size() == kFrameBytes) {
    run_command(reader);
  } else if (reader.command.size() == 1 && (byte == kRequest || byte == kWakeUp)) {
    reader.command.clear();
    // The answer to a request carries two bytes of zeros and no CRC.
    start_answer(reader);
    append_byte_with_parity(reader.response_bits, 0x00);
    append_byte_with_parity(reader.response_bits, 0x00);
  }
}

// Line low, counters 0, no frame and no answer.
void clear_transfer(CardReader& reader) {
  reader.line_level = false;
  reader.edge_timer = 0;
  reader.bit_count = 0;
  reader.shift_byte = 0;
  reader.command.clear();
  reader.response_bits.clear();
  reader.response_position = 0;
}

}  // namespace

std::uint16_t card_crc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (unsigned i = 0; i < 8; ++i) {
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
  }
  return static_cast<std::uint16_t>(~crc);
}

CoreResult<Card> Card::from_image(std::span<const std::uint8_t> image) {
  if (image.size() != kCardBytes) {
    const std::uint32_t actual = image.size() > std::numeric_limits<std::uint32_t>::max()
                                     ? std::numeric_limits<std::uint32_t>::max()
                                     : static_cast<std::uint32_t>(image.size());
    return CoreError{CoreError::InvalidCardSize{kCardBytes, actual}};
  }
  Card card;
  std::copy(image.begin(), image.end(), card.memory.begin());
  return card;
}

void CardReader::insert_card(const Card& inserted) {
  card = inserted;
  clear_transfer(*this);
}

std::optional<Card> CardReader::take_card() {
  std::optional<Card> taken = card;
  card.reset();
  clear_transfer(*this);
  return taken;
}

CoreResult<std::uint32_t> CardReader::read(std::uint32_t address) const {
  if (address == reg::kCardControl) return control;
  if (address == reg::kCardData) return read_data_bit();
  return CoreError{CoreError::UnknownMmio{kRead, address}};
}

CoreStatus CardReader::write(std::uint32_t address, std::uint32_t value,
                             InterruptLatch& /*latch*/) {
  if (address != reg::kCardControl) return CoreError{CoreError::UnknownMmio{kWrite, address}};
  control = value;
  write_line(value);
  return {};
}

void CardReader::write_line(std::uint32_t value) {
  const bool level = (value & 2) != 0;
  if (!card || level == line_level) return;
  line_level = level;
  const std::uint64_t high_phase = edge_timer;
  edge_timer = 0;
  // Only the width of a high phase carries information.
  if (level) return;
  if (high_phase > std::numeric_limits<std::uint64_t>::max() / kPulseScale) return;
  const std::uint64_t width = high_phase * kPulseScale;
  if (width < kSeparatorWidth) {
    receive_bit(*this, width >= kOneBitWidth);
  } else if (width < kIgnoredWidth) {
    bit_count = 0;
    shift_byte = 0;
    // Each separator moves the answer on by one half-bit.
    if (response_position <= 2 * static_cast<std::uint64_t>(response_bits.size())) {
      ++response_position;
    }
  }
}

std::uint32_t CardReader::read_data_bit() const {
  if (!card) return 0;
  const std::size_t index = response_position / 2;
  if (index >= response_bits.size()) return 0;
  return (response_bits[index] ^ (response_position & 1)) & 1;
}

}  // namespace quillon
