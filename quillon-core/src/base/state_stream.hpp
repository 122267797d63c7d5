// The save-state encoding: a flat, positional little-endian byte stream with
// no tags and no lengths of its own. What a byte means follows only from the
// order in which the writer emitted values, so the reader must call the
// matching operations in exactly the same order. Every variable-length item is
// written at a fixed capacity, so the size of a state never depends on the
// machine's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.hpp"

namespace quillon {

// Reasons of CoreError::InvalidState.
inline constexpr const char* kStateTruncated = "the state buffer is truncated";
inline constexpr const char* kStateBadFlag = "a flag is neither true nor false";
inline constexpr const char* kStateUnknownBootSource = "the boot source is unknown";
inline constexpr const char* kStateOversizedCdromRequest =
    "the CD-ROM transfer request is larger than a sector";
inline constexpr const char* kStateDifferentFirmware =
    "the state was written with different firmware";
inline constexpr const char* kStateDifferentContent = "the state was written for different content";
inline constexpr const char* kStateUnsupportedGeometry =
    "the stored frame geometry is not supported";

inline CoreError invalid_state(const char* reason) {
  return CoreError{CoreError::InvalidState{reason}};
}

// Width of the element count in front of a counted byte buffer.
enum class CountWidth : std::uint8_t { kU8 = 1, kU16 = 2 };

inline constexpr std::size_t kQueueCapacity = 8;

// A fixed block goes into a memory of exactly its size. The memories never
// change size, so any other length is a broken invariant of the machine and
// ends the call as an internal fault, not a property of the stream.
void require_block_size(std::size_t destination_size, std::size_t size);

// Appends encoded values, either to a buffer of its own or straight into the
// caller's. Its own buffer is created at the caller's capacity and grows when
// full; when the capacity is the exact final size it is never moved.
class StateWriter {
 public:
  explicit StateWriter(std::size_t capacity);
  // Writes into `destination` from its first byte on. The caller sizes it
  // for everything written: running past its end is a broken invariant and
  // an internal fault.
  explicit StateWriter(std::span<std::uint8_t> destination);
  // A copy would still write into the original's buffer.
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  void put_u8(std::uint8_t value);
  void put_u16(std::uint16_t value);
  void put_u32(std::uint32_t value);
  void put_u64(std::uint64_t value);
  void put_flag(bool value) { put_u8(value ? 1 : 0); }

  // A fixed block of `size` bytes: the first min(source size, size) bytes of
  // `source`, then zero bytes.
  void put_bytes(std::span<const std::uint8_t> source, std::size_t size);
  // A block of `count` words: the source's words, then zero words.
  void put_words(std::span<const std::uint32_t> source, std::size_t count);
  // min(source size, capacity) as a u8 or u16, then a fixed block of
  // `capacity` bytes.
  void put_counted_bytes(std::span<const std::uint8_t> source, std::size_t capacity,
                         CountWidth width);
  // min(queue size, 8) as a u8, then 8 u64: the queue from its front, then 0.
  void put_u64_queue(std::span<const std::uint64_t> queue);

  // A presence flag, then the value. An absent value is written as a
  // value-initialised T, whose encoding is all zero bytes for every shape.
  template <typename T, typename PutValue>
  void put_optional(const std::optional<T>& value, PutValue put_value) {
    put_flag(value.has_value());
    put_value(*this, value ? *value : T{});
  }

  // The bytes written so far.
  std::size_t size() const { return written_; }
  // Hands its own buffer over, cut to the bytes written; the writer is empty
  // afterwards. A writer into the caller's buffer has nothing to hand over.
  std::vector<std::uint8_t> finish();

 private:
  // The next `count` bytes of the buffer, which now count as written.
  std::uint8_t* extend(std::size_t count);
  void make_room(std::size_t count);
  void append(const std::uint8_t* bytes, std::size_t count);
  void put_zeros(std::size_t count);

  std::vector<std::uint8_t> owned_;
  std::span<std::uint8_t> buffer_;  // owned_, or the caller's buffer
  std::size_t written_ = 0;
  bool grows_;
};

// A bounds-checked cursor over a borrowed span. Every failure is a
// CoreError::InvalidState; after one the reader is abandoned.
class StateReader {
 public:
  explicit StateReader(std::span<const std::uint8_t> data) : data_(data) {}

  CoreResult<std::uint8_t> get_u8();
  CoreResult<std::uint16_t> get_u16();
  CoreResult<std::uint32_t> get_u32();
  CoreResult<std::uint64_t> get_u64();
  CoreResult<bool> get_flag();

  // A fixed block of `size` bytes into a destination of exactly that size
  // (see require_block_size).
  CoreStatus get_bytes_into(std::span<std::uint8_t> destination, std::size_t size);
  // A block of `count` words; the first min(destination size, count) of them
  // are copied to the front of the destination, the rest are dropped and the
  // destination's remaining elements keep their values.
  CoreStatus get_words_into(std::span<std::uint32_t> destination, std::size_t count);
  // The destination is emptied and refilled with min(count, capacity) bytes.
  CoreStatus get_counted_bytes_into(std::vector<std::uint8_t>& destination, std::size_t capacity,
                                    CountWidth width);
  // The destination is emptied and refilled with min(count, 8) values; a
  // larger count is clamped without complaint.
  CoreStatus get_u64_queue_into(std::vector<std::uint64_t>& destination);
  // Passes over `count` bytes without decoding them.
  CoreStatus skip(std::size_t count);

  // A presence flag, then the value, which is always decoded; an absent
  // value's decoded bytes are discarded. `get_value` takes the reader and
  // returns a CoreResult<T>.
  template <typename T, typename GetValue>
  CoreResult<std::optional<T>> get_optional(GetValue get_value) {
    QUILLON_TRY_ASSIGN(const bool present, get_flag());
    QUILLON_TRY_ASSIGN(T value, get_value(*this));
    if (!present) return std::optional<T>{};
    return std::optional<T>{std::move(value)};
  }

  std::size_t position() const { return position_; }

 private:
  // The next `count` bytes, or null when fewer remain.
  const std::uint8_t* take(std::size_t count);

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

}  // namespace quillon
