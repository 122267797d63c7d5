/*
 * Checks the byte layout that StateWriter produces and how StateReader takes it back:
 * little-endian integers, strict flags, optionals, and blocks whose size in the stream does not
 * depend on how much data they hold. Most tests build a stream with a callback or by hand, run one
 * operation and compare bytes, values and the reader's position. Bad input comes back as an
 * InvalidState reason, while misuse by the caller, such as a destination of the wrong size or a
 * full buffer, throws std::logic_error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/state_stream.hpp"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The kind is tested before the payload is taken. Another kind of error yields a text that matches
// no expected reason, so the failed comparison prints what really came back.
std::string reason_of(const CoreError& error) {
  if (!error.is<CoreError::InvalidState>()) return "not an invalid-state error: " + error.message();
  return error.as<CoreError::InvalidState>().reason;
}

// Success becomes a text as well, so a test that expects a failure reason reports "success"
// instead of asking a good status for its error.
std::string reason_of(const CoreStatus& status) {
  return status ? "success" : reason_of(status.error());
}

template <typename T>
std::string reason_of(const CoreResult<T>& result) {
  // This tests whether there is a value, not the value itself: a CoreResult<bool> that holds false
  // still counts as success.
  return result ? "success" : reason_of(result.error());
}

Bytes written(const std::function<void(StateWriter&)>& write) {
  // The 0 is only a starting capacity and no limit; the writer grows as the callback adds bytes.
  StateWriter writer(0);
  write(writer);
  return writer.finish();
}

// Gives first, first + 1 and so on: sequence(3, 1) is 1, 2, 3. The short runs used here contain no
// zero, so data can be told from zero padding.
Bytes sequence(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(StateWriterTest, EncodesIntegersLittleEndian) {
  struct Case {
    const char* name;
    std::function<void(StateWriter&)> write;
    Bytes expected;
  };
  // The expected bytes are spelled out and not read back with StateReader, so an error in byte
  // order made alike in both classes would still show.
  const std::vector<Case> cases = {
      {"u8", [](StateWriter& w) { w.put_u8(0xAB); }, {0xAB}},
      {"u16", [](StateWriter& w) { w.put_u16(0x1234); }, {0x34, 0x12}},
      {"u32", [](StateWriter& w) { w.put_u32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
      {"u64",
       [](StateWriter& w) { w.put_u64(0x0102030405060708); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"flags",
       [](StateWriter& w) {
         w.put_flag(true);
         w.put_flag(false);
       },
       {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.write), c.expected);
  }
}

TEST(StateReaderTest, DecodesIntegersLittleEndian) {
  // The fields take 1 + 2 + 4 + 8 = 15 bytes and lie directly one after another, with no alignment
  // padding between them.
  const Bytes bytes = {0xAB, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 8, 7, 6, 5, 4, 3, 2, 1};
  StateReader reader(bytes);
  EXPECT_EQ(*reader.get_u8(), 0xAB);
  EXPECT_EQ(*reader.get_u16(), 0x1234);
  EXPECT_EQ(*reader.get_u32(), 0x12345678u);
  EXPECT_EQ(*reader.get_u64(), 0x0102030405060708u);
  EXPECT_EQ(reader.position(), bytes.size());
  // With the position at the end, even the smallest read must fail and not return a stale byte.
  EXPECT_EQ(reason_of(reader.get_u8()), kStateTruncated);
}

TEST(StateReaderTest, EveryShapeFailsWhenTheStreamEndsInsideIt) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<CoreStatus(StateReader&)> read;
  };
  // Drops the value, so getters with different result types fit the one CoreStatus signature of
  // the table.
  auto status_of = [](auto result) -> CoreStatus {
    if (!result) return result.error();
    return {};
  };
  const std::vector<Case> cases = {
      {"u8 of an empty span", {}, [&](StateReader& r) { return status_of(r.get_u8()); }},
      {"flag of an empty span", {}, [&](StateReader& r) { return status_of(r.get_flag()); }},
      {"u16 of 1 byte", {1}, [&](StateReader& r) { return status_of(r.get_u16()); }},
      {"u32 of 3 bytes", {1, 2, 3}, [&](StateReader& r) { return status_of(r.get_u32()); }},
      {"u64 of 7 bytes", sequence(7, 1), [&](StateReader& r) { return status_of(r.get_u64()); }},
      {"byte block of 4 from 3 bytes", sequence(3, 1),
       [](StateReader& r) {
         Bytes destination(4);
         return r.get_bytes_into(destination, 4);
       }},
      {"word block of 2 from 7 bytes", sequence(7, 1),
       [](StateReader& r) {
         std::vector<std::uint32_t> destination(2);
         return r.get_words_into(destination, 2);
       }},
      {"counted buffer with half its count",
       {3},
       [](StateReader& r) {
         // A kU16 count takes two bytes and the stream has one, so the read fails before the data
         // block is reached.
         Bytes destination;
         return r.get_counted_bytes_into(destination, 4, CountWidth::kU16);
       }},
      {"counted buffer with 3 of 4 bytes",
       {3, 1, 2, 3},
       [](StateReader& r) {
         // The count is 3 and three data bytes follow, but the block is always 4 bytes long. The
         // read must fail because it needs the whole block, not just the counted part.
         Bytes destination;
         return r.get_counted_bytes_into(destination, 4, CountWidth::kU8);
       }},
      {"queue one byte short", sequence(64, 1),
       [](StateReader& r) {
         // A queue takes one count byte and eight 8-byte slots, 65 bytes in all, and the stream
         // has 64. Its first byte is 1, so a reader that took only the counted entries would
         // wrongly succeed.
         std::vector<std::uint64_t> destination;
         return r.get_u64_queue_into(destination);
       }},
      {"optional u32 with 3 value bytes",
       {0, 0, 0, 0},
       [&](StateReader& r) {
         // The leading 0 marks the value as absent, yet its four bytes must still be in the
         // stream; with only three left the read fails.
         return status_of(
             r.get_optional<std::uint32_t>([](StateReader& v) { return v.get_u32(); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateReader reader(c.bytes);
    EXPECT_EQ(reason_of(c.read(reader)), kStateTruncated);
  }
}

TEST(StateReaderTest, FlagsAcceptOnlyZeroAndOne) {
  struct Case {
    std::uint8_t byte;
    std::optional<bool> expected;
  };
  // An empty expected value means that the byte must be refused: 2 and 255 are not taken as true.
  for (const Case& c :
       {Case{0, false}, Case{1, true}, Case{2, std::nullopt}, Case{255, std::nullopt}}) {
    // Cast to int so that the trace prints a number and not a character.
    SCOPED_TRACE(static_cast<int>(c.byte));
    // A valid field follows, which must not make the flag acceptable.
    const Bytes bytes = {c.byte, 1, 0, 0, 0};
    StateReader reader(bytes);
    const CoreResult<bool> flag = reader.get_flag();
    if (c.expected) {
      ASSERT_TRUE(flag);
      EXPECT_EQ(*flag, *c.expected);
    } else {
      EXPECT_EQ(reason_of(flag), kStateBadFlag);
    }
    // The first reader has already passed the flag byte, so a new one starts again at the front.
    // The leading byte of an optional follows the same strict rule as a plain flag.
    StateReader optional_reader(bytes);
    const auto optional =
        optional_reader.get_optional<std::uint32_t>([](StateReader& r) { return r.get_u32(); });
    if (c.expected) {
      ASSERT_TRUE(optional);
      EXPECT_EQ(optional->has_value(), *c.expected);
    } else {
      EXPECT_EQ(reason_of(optional), kStateBadFlag);
    }
  }
}

TEST(StateOptionalTest, AbsentValueIsZeroBytesAndReadBytesAreDiscarded) {
  const auto put = [](StateWriter& w, std::uint32_t value) { w.put_u32(value); };
  // An absent value takes as many bytes as a present one, here 1 + 4, so the fields behind it keep
  // their offsets.
  EXPECT_EQ(written([&](StateWriter& w) { w.put_optional(std::optional<std::uint32_t>{}, put); }),
            (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(written([&](StateWriter& w) {
              w.put_optional(std::optional<std::uint32_t>{0x0A0B0C0D}, put);
            }),
            (Bytes{1, 0x0D, 0x0C, 0x0B, 0x0A}));

  // The bytes after the 0 flag are deliberately not zero: the reader must pass over them without
  // using them or complaining. It stops at position 5, in front of the 0x77 that belongs to the
  // next field.
  const Bytes absent = {0, 0xDE, 0xAD, 0xBE, 0xEF, 0x77};
  StateReader reader(absent);
  const auto value = reader.get_optional<std::uint32_t>([](StateReader& r) { return r.get_u32(); });
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->has_value());
  EXPECT_EQ(reader.position(), 5u);
}

TEST(StateBytesTest, FixedBlockIsCutOrPaddedToItsSize) {
  // From 20 bytes only the first 16 are kept; from 5 bytes the other 11 are filled with zeros. No
  // count is stored, so a reader can't tell padding from data.
  EXPECT_EQ(written([](StateWriter& w) { w.put_bytes(sequence(20, 1), 16); }), sequence(16, 1));
  Bytes padded = sequence(5, 1);
  padded.resize(16, 0);
  EXPECT_EQ(written([](StateWriter& w) { w.put_bytes(sequence(5, 1), 16); }), padded);

  const Bytes stream = sequence(16, 40);
  Bytes destination(16);
  StateReader reader(stream);
  ASSERT_TRUE(reader.get_bytes_into(destination, 16));
  EXPECT_EQ(destination, stream);
}

TEST(StateBytesTest, DestinationOfAnotherSizeIsAnInternalFault) {
  // The stream holds all 16 bytes, so only the 15-byte destination can be the cause. That is a
  // mistake of the caller and not of the stream, hence an exception and not a CoreStatus.
  const Bytes stream(16);
  Bytes destination(15);
  StateReader reader(stream);
  EXPECT_THROW((void)reader.get_bytes_into(destination, 16), std::logic_error);
}

TEST(StateWordsTest, WriterPadsAndCutsTheSource) {
  const std::vector<std::uint32_t> source = {0x11223344, 0x55667788, 0x99AABBCC};
  // Three words written as a block of four get a zero word at the end, and a block of one keeps
  // only the first. The second argument counts words, not bytes.
  EXPECT_EQ(
      written([&](StateWriter& w) { w.put_words(source, 4); }),
      (Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99, 0, 0, 0, 0}));
  EXPECT_EQ(written([&](StateWriter& w) { w.put_words(source, 1); }),
            (Bytes{0x44, 0x33, 0x22, 0x11}));
}

TEST(StateWordsTest, ReaderAppliesAsManyWordsAsTheDestinationHolds) {
  constexpr std::size_t kBlock = 16'384;
  std::vector<std::uint32_t> source(kBlock);
  // Values start at 1 and stay far below 0xFFFFFFFF, the fill of the destination, so an untouched
  // word can't be mistaken for a restored one.
  std::iota(source.begin(), source.end(), 1u);
  const Bytes stream = written([&](StateWriter& w) { w.put_words(source, kBlock); });

  struct Case {
    std::size_t destination_size;
    std::size_t changed;
  };
  // A destination of 1000 words takes the first 1000 and the rest of the block is skipped; one of
  // 16391 words keeps its last 7 as they were. Unlike get_bytes_into, a size that differs from the
  // block is accepted here.
  for (const Case& c : {Case{1'000, 1'000}, Case{kBlock, kBlock}, Case{kBlock + 7, kBlock}}) {
    SCOPED_TRACE(c.destination_size);
    std::vector<std::uint32_t> destination(c.destination_size, 0xFFFFFFFF);
    StateReader reader(stream);
    ASSERT_TRUE(reader.get_words_into(destination, kBlock));
    // The whole block is consumed, 16384 * 4 = 65536 bytes, even when the destination holds fewer
    // words; otherwise the next field would be read from the wrong place.
    EXPECT_EQ(reader.position(), kBlock * 4);
    EXPECT_EQ(destination.size(), c.destination_size);
    for (std::size_t i = 0; i < destination.size(); ++i) {
      // ASSERT stops at the first wrong word and so avoids thousands of failure messages.
      ASSERT_EQ(destination[i], i < c.changed ? source[i] : 0xFFFFFFFF) << i;
    }
  }
}

TEST(StateCountedBytesTest, WriterStoresCountAndFixedBlock) {
  struct Case {
    const char* name;
    Bytes source;
    CountWidth width;
    Bytes expected_head;  // count bytes, then the data bytes; the rest is zero
  };
  const std::vector<Case> cases = {
      {"longer than the capacity", sequence(20, 1), CountWidth::kU8,
       [] {
         // The stored count is the one after the cut: 20 source bytes give the count 16, not 20.
         Bytes b = {16};
         const Bytes data = sequence(16, 1);
         b.insert(b.end(), data.begin(), data.end());
         return b;
       }()},
      {"shorter", {7, 8, 9}, CountWidth::kU8, {3, 7, 8, 9}},
      {"empty", {}, CountWidth::kU8, {0}},
      {"two-byte count", {7, 8, 9}, CountWidth::kU16, {3, 0, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes =
        written([&](StateWriter& w) { w.put_counted_bytes(c.source, 16, c.width); });
    Bytes expected = c.expected_head;
    // The enumerator's value serves as the number of count bytes, so the field is 1 + 16 = 17
    // bytes for kU8 and 2 + 16 = 18 for kU16, even with an empty source.
    expected.resize(static_cast<std::size_t>(c.width) + 16, 0);
    EXPECT_EQ(bytes, expected);
  }
}

TEST(StateCountedBytesTest, ReaderClampsTheCountAndReplacesTheDestination) {
  struct Case {
    Bytes count;
    CountWidth width;
    std::size_t restored;
  };
  const std::vector<Case> cases = {
      {{40}, CountWidth::kU8, 16},
      {{16}, CountWidth::kU8, 16},
      {{3}, CountWidth::kU8, 3},
      {{0}, CountWidth::kU8, 0},
      {{0xB8, 0x0B}, CountWidth::kU16, 16},  // 3000
      {{5, 0}, CountWidth::kU16, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restored);
    Bytes stream = c.count;
    const Bytes data = sequence(16, 100);
    stream.insert(stream.end(), data.begin(), data.end());
    // This byte lies behind the block. The position check below proves that it stays unread, even
    // when the stored count is 40 or 3000.
    stream.push_back(0xEE);
    // Longer than the largest restored size, so old bytes left at the end would show: the
    // destination must shrink to the clamped count.
    Bytes destination = sequence(30, 1);
    StateReader reader(stream);
    ASSERT_TRUE(reader.get_counted_bytes_into(destination, 16, c.width));
    EXPECT_EQ(reader.position(), c.count.size() + 16);
    EXPECT_EQ(destination, Bytes(data.begin(), data.begin() + c.restored));
  }
}

TEST(StateQueueTest, WriterStoresAtMostEightEntriesFromTheFront) {
  struct Case {
    std::size_t entries;
    std::uint8_t count;
  };
  // With 11 entries the count is 8 and entries 0 to 7 are stored; the last three are dropped.
  for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{8, 8}, Case{11, 8}}) {
    SCOPED_TRACE(c.entries);
    std::vector<std::uint64_t> queue(c.entries);
    // Both the highest and the lowest byte are non-zero, so a slot written with fewer than eight
    // bytes would show.
    std::iota(queue.begin(), queue.end(), 0x1000000000000001u);
    const Bytes bytes = written([&](StateWriter& w) { w.put_u64_queue(queue); });
    ASSERT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes[0], c.count);
    StateReader reader{std::span<const std::uint8_t>(bytes).subspan(1)};
    for (std::size_t slot = 0; slot < 8; ++slot) {
      // Slots beyond the count are still present and must be zero.
      EXPECT_EQ(*reader.get_u64(), slot < c.count ? queue[slot] : 0) << slot;
    }
  }
}

TEST(StateQueueTest, ReaderClampsTheCountAndRefillsTheQueue) {
  struct Case {
    std::uint8_t count;
    std::size_t restored;
  };
  for (const Case& c : {Case{200, 8}, Case{8, 8}, Case{3, 3}, Case{0, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.count));
    std::vector<std::uint64_t> slots(8);
    std::iota(slots.begin(), slots.end(), 0xA000000000000001u);
    // The stream is written by hand because put_u64_queue would never store a count such as 200.
    // All eight slots are filled even for smaller counts, so slots that should be ignored would be
    // noticed if they were restored.
    const Bytes bytes = written([&](StateWriter& w) {
      w.put_u8(c.count);
      for (const std::uint64_t slot : slots)
        w.put_u64(slot);
    });
    // Ten old entries, more than a stream can restore, must all be gone afterwards, including when
    // the count is 0.
    std::vector<std::uint64_t> queue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    StateReader reader(bytes);
    ASSERT_TRUE(reader.get_u64_queue_into(queue));
    EXPECT_EQ(reader.position(), 65u);
    EXPECT_EQ(queue, std::vector<std::uint64_t>(slots.begin(), slots.begin() + c.restored));
  }
}

TEST(StateWriterTest, ExactCapacityIsNeverExceeded) {
  // One term for each call below: 1 for the byte, 8 for the u64, 4 * 5 for five words though only
  // two are given, and 1 + 16 for the counted block though it holds two bytes. That makes 46, and
  // an unchanged capacity shows that the buffer didn't have to grow.
  StateWriter writer(1 + 8 + 4 * 5 + 17);
  writer.put_u8(1);
  writer.put_u64(2);
  writer.put_words(std::vector<std::uint32_t>{3, 4}, 5);
  writer.put_counted_bytes(Bytes{5, 6}, 16, CountWidth::kU8);
  const Bytes bytes = writer.finish();
  EXPECT_EQ(bytes.size(), 46u);
  EXPECT_EQ(bytes.capacity(), 46u);
}

TEST(StateWriterTest, WritesIntoTheCallersBufferAndNeverPastIt) {
  Bytes buffer(7, 0xEE);
  // The writer sees six of the seven bytes. The last one keeps 0xEE and shows whether the throwing
  // put_u8 wrote past the end.
  StateWriter writer{std::span(buffer).first(6)};
  writer.put_u16(0x1234);
  writer.put_words(std::vector<std::uint32_t>{}, 1);
  EXPECT_EQ(writer.size(), 6u);
  EXPECT_THROW(writer.put_u8(1), std::logic_error);
  EXPECT_EQ(buffer, (Bytes{0x34, 0x12, 0, 0, 0, 0, 0xEE}));
}

TEST(StateReaderTest, SkipPassesOverBytesUpToTheEnd) {
  const Bytes stream = {1, 2, 3, 4, 5};
  StateReader reader(stream);
  ASSERT_TRUE(reader.skip(4));
  EXPECT_EQ(*reader.get_u8(), 5);
  // Skipping nothing is valid even at the end of the stream, while one byte more is reported as
  // truncated.
  EXPECT_TRUE(reader.skip(0));
  EXPECT_EQ(reason_of(reader.skip(1)), kStateTruncated);
}

}  // namespace
}  // namespace quillon
