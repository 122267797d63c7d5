/*
 * Drives a memory card reader through its registers and checks the pulse protocol, the card
 * commands and the transfer state. CardTest inserts a card with a known pattern, and its helpers
 * build on one another: send_frame calls send_bits, which calls pulse, and read_answer collects
 * the bits that decode turns into bytes. The width of a high phase carries the meaning, so time
 * must pass between the rising and the falling write. Other tests set the reader's fields directly
 * to reach exact thresholds or a half-finished transfer.
 */
#include "devices/card_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "map/mmio_map.hpp"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// High phases in CPU steps of 6 ticks, well inside each pulse class.
constexpr int kZeroSteps = 500;        // 3,000 ticks
constexpr int kOneSteps = 1000;        // 6,000 ticks
constexpr int kSeparatorSteps = 2000;  // 12,000 ticks

// Gives each of the 120 card addresses a different value, so a read from the wrong address shows.
// Address 5 holds 16 and address 80 holds 241; at address 85 the sum reaches 256 and wraps to 0.
std::uint8_t card_byte(std::size_t i) {
  return static_cast<std::uint8_t>(i * 3 + 1);
}

Card test_card() {
  Card card;
  for (std::size_t i = 0; i < kCardBytes; ++i)
    card.memory[i] = card_byte(i);
  return card;
}

class CardTest : public ::testing::Test {
 protected:
  CardTest() { reader.insert_card(test_card()); }

  // Raises the line, lets `steps` CPU steps pass and drops it again.
  void pulse(int steps) {
    // The rising write restarts edge_timer and the falling write classifies the ticks gathered
    // since, so the steps must lie between the two. No steps pass while the line is low.
    EXPECT_TRUE(reader.write(reg::kCardControl, 0x2, latch));
    for (int i = 0; i < steps; ++i)
      reader.advance(1, latch);
    EXPECT_TRUE(reader.write(reg::kCardControl, 0x0, latch));
  }
  void send_bits(std::uint8_t byte, int count) {
    // Bits go out lowest first: 0x26 with a count of 7 becomes 0, 1, 1, 0, 0, 1, 0.
    for (int i = 0; i < count; ++i)
      pulse(((byte >> i) & 1) != 0 ? kOneSteps : kZeroSteps);
  }
  // The first byte of a frame goes out as a 7-bit short frame.
  void send_frame(const Bytes& frame) {
    // A nine-byte frame is 7 + 8 * 8 = 71 pulses. The short first byte loses its top bit, so
    // command codes must stay below 0x80.
    for (std::size_t i = 0; i < frame.size(); ++i)
      send_bits(frame[i], i == 0 ? 7 : 8);
  }
  // Reads the whole answer the way the firmware does: each bit twice, once
  // as itself and once inverted, one separator pulse per half-bit.
  std::vector<std::uint8_t> read_answer() {
    std::vector<std::uint8_t> bits;
    // response_bits holds whole bits while response_position counts half-bits, so reading n bits
    // takes 2n separators.
    const std::size_t count = reader.response_bits.size();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t first = *reader.read(reg::kCardData);
      pulse(kSeparatorSteps);
      const std::uint32_t second = *reader.read(reg::kCardData);
      pulse(kSeparatorSteps);
      EXPECT_EQ(first ^ second, 1u) << "bit " << i;
      bits.push_back(static_cast<std::uint8_t>(first));
    }
    // Past the last half-bit the data register must read 0.
    EXPECT_EQ(*reader.read(reg::kCardData), 0u);
    return bits;
  }
  // Checks the preamble and every parity bit; returns the bytes, CRC included.
  Bytes decode(const std::vector<std::uint8_t>& bits) {
    const std::vector<std::uint8_t> preamble{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_GE(bits.size(), preamble.size());
    EXPECT_TRUE(std::equal(preamble.begin(), preamble.end(), bits.begin()));
    EXPECT_EQ((bits.size() - 16) % 9, 0u);
    Bytes bytes;
    // Each group is eight data bits, lowest first, then a parity bit that makes the number of ones
    // odd. 0x11 has two ones, so its parity bit is 1.
    for (std::size_t at = 16; at + 9 <= bits.size(); at += 9) {
      std::uint8_t byte = 0;
      unsigned ones = 0;
      for (unsigned i = 0; i < 9; ++i)
        ones += bits[at + i];
      for (unsigned i = 0; i < 8; ++i)
        byte |= static_cast<std::uint8_t>(bits[at + i] << i);
      EXPECT_EQ(ones % 2, 1u) << "parity of byte " << bytes.size();
      bytes.push_back(byte);
    }
    return bytes;
  }

  CardReader reader;
  InterruptLatch latch;
};

TEST(CardCrcTest, MatchesTheX25CheckValues) {
  const std::string_view check = "123456789";
  EXPECT_EQ(card_crc({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x906E);
  const std::uint8_t one = 0x11;
  EXPECT_EQ(card_crc({&one, 1}), 0xF170);
  // With no bytes, the X.25 start value 0xFFFF meets just the final inversion, which gives 0.
  EXPECT_EQ(card_crc({}), 0x0000);
}

TEST_F(CardTest, PulseWidthsClassifyAtTheThresholds) {
  enum class Outcome { kZero, kOne, kSeparator, kIgnored };
  struct Case {
    std::uint64_t ticks;
    Outcome outcome;
  };
  // Each limit is tested on both sides. The last three rows lie around the largest tick count
  // whose product with 113 still fits in 64 bits. A wrapped product could land in a shorter class,
  // so all three must be ignored.
  const Case cases[] = {
      {0, Outcome::kZero},
      {3982, Outcome::kZero},
      {3983, Outcome::kOne},
      {7964, Outcome::kOne},
      {7965, Outcome::kSeparator},
      {39'823, Outcome::kSeparator},
      {39'824, Outcome::kIgnored},
      {std::numeric_limits<std::uint64_t>::max() / 113, Outcome::kIgnored},
      {std::numeric_limits<std::uint64_t>::max() / 113 + 1, Outcome::kIgnored},
      {std::numeric_limits<std::uint64_t>::max(), Outcome::kIgnored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    // The reader starts with three bits received and a shift byte that already has bit 3 set. A
    // one pulse leaves 0x0D, while a zero pulse must clear that bit and give 0x05.
    reader.command = {0x12};
    reader.bit_count = 3;
    reader.shift_byte = 0x0D;
    reader.response_bits = {1, 0};
    reader.response_position = 0;
    EXPECT_TRUE(reader.write(reg::kCardControl, 0x2, latch));
    EXPECT_EQ(reader.edge_timer, 0u);
    reader.edge_timer = c.ticks;
    EXPECT_TRUE(reader.write(reg::kCardControl, 0x0, latch));
    EXPECT_EQ(reader.edge_timer, 0u);
    switch (c.outcome) {
      case Outcome::kZero:
      case Outcome::kOne:
        EXPECT_EQ(reader.bit_count, 4);
        EXPECT_EQ(reader.shift_byte, c.outcome == Outcome::kOne ? 0x0D : 0x05);
        EXPECT_EQ(reader.response_position, 0u);
        break;
      case Outcome::kSeparator:
        // A separator drops the partly received byte and moves the answer on by one half-bit.
        // Command bytes gathered so far stay, as the check after the switch confirms.
        EXPECT_EQ(reader.bit_count, 0);
        EXPECT_EQ(reader.shift_byte, 0);
        EXPECT_EQ(reader.response_position, 1u);
        break;
      case Outcome::kIgnored:
        EXPECT_EQ(reader.bit_count, 3);
        EXPECT_EQ(reader.shift_byte, 0x0D);
        EXPECT_EQ(reader.response_position, 0u);
        break;
    }
    EXPECT_EQ(reader.command, Bytes{0x12});
  }
}

TEST_F(CardTest, OnlyLevelChangesCount) {
  reader.edge_timer = 5000;
  EXPECT_TRUE(reader.write(reg::kCardControl, 0x0, latch));
  EXPECT_EQ(reader.edge_timer, 5000u);
  // 0xFFFFFFFD sets every bit except bit 1, so the line stays low and the timer is untouched.
  // Further down, 0x3 after 0x2 keeps bit 1 high, so it is no edge either and adds no bit.
  EXPECT_TRUE(reader.write(reg::kCardControl, 0xFFFFFFFD, latch));
  EXPECT_EQ(reader.edge_timer, 5000u);
  EXPECT_TRUE(reader.write(reg::kCardControl, 0x2, latch));
  EXPECT_TRUE(reader.line_level);
  EXPECT_TRUE(reader.write(reg::kCardControl, 0x3, latch));
  EXPECT_EQ(reader.edge_timer, 0u);
  EXPECT_EQ(reader.bit_count, 0);
}

TEST_F(CardTest, RequestAndWakeUpGetTheShortAnswer) {
  for (const std::uint8_t request : {0x26, 0x52}) {
    SCOPED_TRACE(static_cast<int>(request));
    reader.take_card();
    reader.insert_card(test_card());
    send_bits(request, 7);
    EXPECT_TRUE(reader.command.empty());
    // 16 preamble bits and two groups of 9 make 34 bits; this answer carries no CRC. Reading it
    // takes 68 separators.
    ASSERT_EQ(reader.response_bits.size(), 34u);
    EXPECT_EQ(decode(read_answer()), (Bytes{0x00, 0x00}));
    EXPECT_EQ(reader.response_position, 68u);
  }
}

TEST_F(CardTest, AnswerPositionStopsOneCellPastTheEnd) {
  send_bits(0x26, 7);
  for (int i = 0; i < 100; ++i)
    pulse(kSeparatorSteps);
  // The 34 bits are 68 half-bits, so the first 69 separators move the position and the other 31
  // leave it where it is.
  EXPECT_EQ(reader.response_position, 69u);
  EXPECT_EQ(*reader.read(reg::kCardData), 0u);
}

TEST_F(CardTest, CommandsAnswerAndChangeTheCard) {
  Bytes all{0x11, 0x00};
  for (std::size_t i = 0; i < kCardBytes; ++i)
    all.push_back(card_byte(i));
  struct Case {
    Bytes frame;
    Bytes answer;
    std::size_t address;
    std::uint8_t memory_after;
    bool modified;
  };
  // Addresses wrap at 120: 200 becomes 80, 125 becomes 5 and 126 becomes 6, and the answer carries
  // the wrapped address. 0x53 replaces the byte, while 0x1A ORs into it, so 0x13 with 0x80 becomes
  // 0x93. 0x1A answers with the value sent, not the stored one, as the row with 0x00 shows.
  // Writing a value that changes nothing must leave modified false.
  const Case cases[] = {
      {{0x78, 0, 0, 1, 2, 3, 4, 5, 6},
       {0x11, 0x00, card_byte(0), card_byte(1), card_byte(2), card_byte(3)},
       0,
       card_byte(0),
       false},
      {{0x00, 0, 0, 0, 0, 0, 0, 0, 0}, all, 0, card_byte(0), false},
      {{0x01, 200, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
       {80, card_byte(80)},
       80,
       card_byte(80),
       false},
      {{0x53, 5, 0x99, 0, 0, 0, 0, 0, 0}, {5, 0x99}, 5, 0x99, true},
      {{0x53, 125, card_byte(5), 0, 0, 0, 0, 0, 0}, {5, card_byte(5)}, 5, card_byte(5), false},
      {{0x1A, 6, 0x80, 0, 0, 0, 0, 0, 0},
       {6, 0x80},
       6,
       static_cast<std::uint8_t>(card_byte(6) | 0x80),
       true},
      {{0x1A, 6, card_byte(6), 0, 0, 0, 0, 0, 0}, {6, card_byte(6)}, 6, card_byte(6), false},
      {{0x1A, 126, 0x00, 0, 0, 0, 0, 0, 0}, {6, 0x00}, 6, card_byte(6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.frame[0]) << " " << static_cast<int>(c.frame[1]));
    reader.take_card();
    reader.insert_card(test_card());
    send_frame(c.frame);
    EXPECT_TRUE(reader.command.empty());
    const Bytes received = decode(read_answer());
    ASSERT_EQ(received.size(), c.answer.size() + 2);
    EXPECT_TRUE(std::equal(c.answer.begin(), c.answer.end(), received.begin()));
    // The CRC follows the answer, low byte first. The expected value comes from card_crc itself;
    // CrcCoversTheAnswerBytesOnly compares with literal bytes instead.
    const std::uint16_t crc = card_crc(c.answer);
    EXPECT_EQ(received[c.answer.size()], crc & 0xFF);
    EXPECT_EQ(received[c.answer.size() + 1], crc >> 8);
    EXPECT_EQ(reader.card->memory[c.address], c.memory_after);
    EXPECT_EQ(reader.card->modified, c.modified);
  }
}

TEST_F(CardTest, CrcCoversTheAnswerBytesOnly) {
  send_frame({0x01, 200, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(decode(read_answer()), (Bytes{80, card_byte(80), 0xB6, 0x3A}));
  // The card stays in, so this also shows that the reader takes a new short first byte once an
  // answer has been read to its end.
  send_frame({0x78, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(decode(read_answer()), (Bytes{0x11, 0x00, 1, 4, 7, 10, 0x9C, 0x2C}));
}

TEST_F(CardTest, UnknownCommandBlocksTheReader) {
  send_frame({0x42, 1, 2, 3, 4, 5, 6, 7, 8});
  // The nine bytes stay in the buffer, so the reader is no longer at the start of a frame and the
  // next byte needs 8 bits instead of 7.
  EXPECT_EQ(reader.command.size(), 9u);
  EXPECT_TRUE(reader.response_bits.empty());
  // Later bytes are whole 8-bit bytes appended behind the stuck frame.
  for (const std::uint8_t byte : {0x01, 3, 0, 0, 0, 0, 0, 0, 0})
    send_bits(byte, 8);
  EXPECT_TRUE(reader.response_bits.empty());
  EXPECT_EQ(reader.command.size(), kCardCommandCapacity);
  EXPECT_EQ(reader.command[9], 0x01);

  // Taking the card out rebuilds the transfer state.
  const std::optional<Card> card = reader.take_card();
  ASSERT_TRUE(card.has_value());
  reader.insert_card(*card);
  EXPECT_TRUE(reader.command.empty());
  send_frame({0x01, 3, 0, 0, 0, 0, 0, 0, 0});
  // Address, value and two CRC bytes make 16 + 36 = 52 bits.
  EXPECT_EQ(reader.response_bits.size(), 16u + 4 * 9);
}

TEST(CardReaderTest, WithoutACardTheLineIsDead) {
  CardReader reader;
  InterruptLatch latch;
  reader.edge_timer = 5000;
  EXPECT_TRUE(reader.write(reg::kCardControl, 0x2, latch));
  // Both writes succeed, but a recognized edge would have set edge_timer back to 0.
  EXPECT_TRUE(reader.write(reg::kCardControl, 0x0, latch));
  EXPECT_FALSE(reader.line_level);
  EXPECT_EQ(reader.edge_timer, 5000u);
  EXPECT_EQ(*reader.read(reg::kCardData), 0u);
  EXPECT_FALSE(reader.take_card().has_value());
}

TEST(CardReaderTest, InsertAndTakeClearTheTransfer) {
  CardReader reader;
  // Each transfer field gets a value other than its cleared one, so a field that insert_card
  // leaves alone shows up.
  reader.line_level = true;
  reader.edge_timer = 77;
  reader.bit_count = 5;
  reader.shift_byte = 9;
  reader.command = {1, 2};
  reader.response_bits = {1, 1, 0};
  reader.response_position = 3;
  Card card;
  card.memory[7] = 0x77;
  card.modified = true;
  reader.insert_card(card);
  EXPECT_FALSE(reader.line_level);
  EXPECT_EQ(reader.edge_timer, 0u);
  EXPECT_EQ(reader.bit_count, 0);
  EXPECT_EQ(reader.shift_byte, 0);
  EXPECT_TRUE(reader.command.empty());
  EXPECT_TRUE(reader.response_bits.empty());
  EXPECT_EQ(reader.response_position, 0u);
  // Puts some answer state back so that the clearing done by take_card is tested too. The card's
  // bytes and its modified flag must come out as they went in.
  reader.response_bits = {1};
  const std::optional<Card> taken = reader.take_card();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->memory[7], 0x77);
  EXPECT_TRUE(taken->modified);
  EXPECT_TRUE(reader.response_bits.empty());
  EXPECT_FALSE(reader.card.has_value());
}

TEST(CardImageTest, OnlyTheCardsOwnSizeIsACard) {
  Bytes image(kCardBytes);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = card_byte(i);
  const auto card = Card::from_image(image);
  ASSERT_TRUE(card);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), card->memory.begin()));
  EXPECT_FALSE(card->modified);
  // Empty, one byte short and one byte long: an image is neither padded nor cut to fit.
  for (const std::size_t size : {std::size_t{0}, std::size_t{119}, std::size_t{121}}) {
    const auto refused = Card::from_image(Bytes(size, 0xAA));
    ASSERT_FALSE(refused) << size;
    EXPECT_EQ(refused.error().message(),
              "invalid card size: expected 120 bytes, got " + std::to_string(size));
  }
}

TEST(CardReaderTest, TickSaturates) {
  CardReader reader;
  InterruptLatch latch;
  reader.advance(1, latch);
  EXPECT_EQ(reader.edge_timer, 6u);
  // Adding 6 ticks here would wrap to 2, and an endless pulse would then pass for a zero bit.
  reader.edge_timer = std::numeric_limits<std::uint64_t>::max() - 3;
  reader.advance(1, latch);
  EXPECT_EQ(reader.edge_timer, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace quillon
