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

#include "errors.hpp"

namespace quillon {

// Reasons of CoreError::InvalidState.
inline constexpr const char* kStateTruncated = "the state buffer is truncated";
inline constexpr const char* kStateBadFlag = "a flag is neither true nor false";
inline constexpr const char* kStateUnknownBootSource = "the boot source is unknown";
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

// Appends encoded values to a buffer created at the caller's capacity. When
// the capacity is the exact final size the buffer is never moved.
class StateWriter {
 public:
  explicit StateWriter(std::size_t capacity);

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

  std::size_t size() const { return buffer_.size(); }
  // Hands the buffer over; the writer is empty afterwards.
  std::vector<std::uint8_t> finish() { return std::move(buffer_); }

 private:
  void append(const std::uint8_t* bytes, std::size_t count);
  void put_zeros(std::size_t count);

  std::vector<std::uint8_t> buffer_;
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

  // A fixed block of `size` bytes into a destination of exactly that size.
  // Any other destination size is a broken invariant of the caller's memory
  // and ends the call as an internal fault.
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
