// The archives a component's state description walks. Every component
// describes its saved fields once, in one function over an archive:
//
//   template <typename A, typename Self>
//   static void transfer_state(A& a, Self& self) { a.u32(self.control); ... }
//
// and four archives walk it. The saving archive writes the fields it is
// handed. The checking archive walks the same fields' places in a stream and
// validates what is stored there without assigning anything; it stops at its
// first failure, so a rejected stream is reported by its first bad field. The
// loading archive then assigns every field from the checked stream. The
// counting archive only adds up how many bytes the fields take. `Self` is
// const for every archive but the loading one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/state_stream.hpp"

namespace quillon {

// The state's identity prefix: what the state was made for. A state of other
// firmware or other content is refused, firmware first.
struct StateIdentity {
  std::uint64_t content = 0;
  std::uint64_t firmware = 0;
};

// The picture size stored with a state.
struct StateGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static constexpr std::uint32_t kLargestWidth = 640;
  static constexpr std::uint32_t kLargestHeight = 480;
  bool supported() const {
    return width % 2 == 0 && width != 0 && width <= kLargestWidth && height != 0 &&
           height <= kLargestHeight;
  }
};

class SaveArchive {
 public:
  static constexpr bool kAssigns = false;

  explicit SaveArchive(StateWriter& writer) : writer_(writer) {}

  void u8(std::uint8_t value) { writer_.put_u8(value); }
  void u16(std::uint16_t value) { writer_.put_u16(value); }
  void u32(std::uint32_t value) { writer_.put_u32(value); }
  void u64(std::uint64_t value) { writer_.put_u64(value); }
  void flag(bool value) { writer_.put_flag(value); }
  void enumeration(std::uint8_t value, std::uint8_t /*largest*/, const char* /*reason*/) {
    writer_.put_u8(value);
  }
  void bounded_u32(std::uint32_t value, std::uint32_t /*largest*/, const char* /*reason*/) {
    writer_.put_u32(value);
  }
  void identity(const StateIdentity& identity) {
    writer_.put_u64(identity.content);
    writer_.put_u64(identity.firmware);
  }
  void geometry(const StateGeometry& geometry) {
    writer_.put_u32(geometry.width);
    writer_.put_u32(geometry.height);
  }
  // Blocks of `size` bytes or `count` words: the source's, then zeros.
  void bytes(std::span<const std::uint8_t> source, std::size_t size) {
    writer_.put_bytes(source, size);
  }
  void words(std::span<const std::uint32_t> source, std::size_t count) {
    writer_.put_words(source, count);
  }
  void counted_bytes(std::span<const std::uint8_t> source, std::size_t capacity, CountWidth width) {
    writer_.put_counted_bytes(source, capacity, width);
  }
  void u64_queue(std::span<const std::uint64_t> queue) { writer_.put_u64_queue(queue); }

  // A value with a separate presence flag; an absent value is written as
  // zero bytes of its shape.
  template <typename T, typename Transfer>
  void optional(bool present, const T& value, Transfer transfer) {
    flag(present);
    if (present) {
      transfer(*this, value);
    } else {
      const T zero{};
      transfer(*this, zero);
    }
  }
  template <typename T, typename Transfer>
  void optional(const std::optional<T>& value, Transfer transfer) {
    optional(value.has_value(), value ? *value : T{}, transfer);
  }

 private:
  StateWriter& writer_;
};

class CheckArchive {
 public:
  static constexpr bool kAssigns = false;

  explicit CheckArchive(StateReader& reader) : reader_(reader) {}

  CoreStatus status() const {
    if (error_) return *error_;
    return {};
  }

  void u8(std::uint8_t /*value*/) { read(&StateReader::get_u8); }
  void u16(std::uint16_t /*value*/) { read(&StateReader::get_u16); }
  void u32(std::uint32_t /*value*/) { read(&StateReader::get_u32); }
  void u64(std::uint64_t /*value*/) { read(&StateReader::get_u64); }
  void flag(bool /*value*/) { read(&StateReader::get_flag); }
  void enumeration(std::uint8_t /*value*/, std::uint8_t largest, const char* reason) {
    if (error_) return;
    CoreResult<std::uint8_t> stored = reader_.get_u8();
    if (!stored) {
      error_ = std::move(stored).error();
    } else if (*stored > largest) {
      error_ = invalid_state(reason);
    }
  }
  void bounded_u32(std::uint32_t /*value*/, std::uint32_t largest, const char* reason) {
    if (error_) return;
    CoreResult<std::uint32_t> stored = reader_.get_u32();
    if (!stored) {
      error_ = std::move(stored).error();
    } else if (*stored > largest) {
      error_ = invalid_state(reason);
    }
  }
  // `expected` is what the live machine was made with.
  void identity(const StateIdentity& expected) {
    if (error_) return;
    CoreResult<std::uint64_t> content = reader_.get_u64();
    if (!content) {
      error_ = std::move(content).error();
      return;
    }
    CoreResult<std::uint64_t> firmware = reader_.get_u64();
    if (!firmware) {
      error_ = std::move(firmware).error();
    } else if (*firmware != expected.firmware) {
      error_ = invalid_state(kStateDifferentFirmware);
    } else if (*content != expected.content) {
      error_ = invalid_state(kStateDifferentContent);
    }
  }
  void geometry(const StateGeometry& /*geometry*/) {
    if (error_) return;
    CoreResult<std::uint32_t> width = reader_.get_u32();
    if (!width) {
      error_ = std::move(width).error();
      return;
    }
    CoreResult<std::uint32_t> height = reader_.get_u32();
    if (!height) {
      error_ = std::move(height).error();
    } else if (!StateGeometry{*width, *height}.supported()) {
      error_ = invalid_state(kStateUnsupportedGeometry);
    }
  }
  // The live memory is the block's destination, so its size is checked here,
  // before anything has changed.
  void bytes(std::span<const std::uint8_t> destination, std::size_t size) {
    require_block_size(destination.size(), size);
    skip(size);
  }
  void words(std::span<const std::uint32_t> /*destination*/, std::size_t count) { skip(count * 4); }
  void counted_bytes(std::span<const std::uint8_t> /*destination*/, std::size_t capacity,
                     CountWidth width) {
    if (width == CountWidth::kU8) {
      read(&StateReader::get_u8);
    } else {
      read(&StateReader::get_u16);
    }
    skip(capacity);
  }
  void u64_queue(std::span<const std::uint64_t> /*destination*/) {
    read(&StateReader::get_u8);
    skip(kQueueCapacity * 8);
  }

  template <typename T, typename Transfer>
  void optional(bool present, const T& value, Transfer transfer) {
    flag(present);
    transfer(*this, value);
  }
  template <typename T, typename Transfer>
  void optional(const std::optional<T>& value, Transfer transfer) {
    optional(value.has_value(), value ? *value : T{}, transfer);
  }

 private:
  template <typename T>
  void read(CoreResult<T> (StateReader::*get)()) {
    if (error_) return;
    CoreResult<T> result = (reader_.*get)();
    if (!result) error_ = std::move(result).error();
  }
  void skip(std::size_t count) {
    if (error_) return;
    CoreStatus skipped = reader_.skip(count);
    if (!skipped) error_ = std::move(skipped).error();
  }

  StateReader& reader_;
  std::optional<CoreError> error_;
};

class LoadArchive {
 public:
  static constexpr bool kAssigns = true;

  // `reader` holds a stream that CheckArchive has walked without complaint.
  explicit LoadArchive(StateReader& reader) : reader_(reader) {}

  void u8(std::uint8_t& field) { field = decoded(reader_.get_u8()); }
  void u16(std::uint16_t& field) { field = decoded(reader_.get_u16()); }
  void u32(std::uint32_t& field) { field = decoded(reader_.get_u32()); }
  void u64(std::uint64_t& field) { field = decoded(reader_.get_u64()); }
  void flag(bool& field) { field = decoded(reader_.get_flag()); }
  void enumeration(std::uint8_t& field, std::uint8_t /*largest*/, const char* /*reason*/) {
    field = decoded(reader_.get_u8());
  }
  void bounded_u32(std::uint32_t& field, std::uint32_t /*largest*/, const char* /*reason*/) {
    field = decoded(reader_.get_u32());
  }
  // The identity was checked; it names what the machine already is.
  void identity(const StateIdentity& /*identity*/) { decoded(reader_.skip(16)); }
  void geometry(StateGeometry& geometry) {
    geometry.width = decoded(reader_.get_u32());
    geometry.height = decoded(reader_.get_u32());
  }
  void bytes(std::span<std::uint8_t> destination, std::size_t size) {
    decoded(reader_.get_bytes_into(destination, size));
  }
  void words(std::span<std::uint32_t> destination, std::size_t count) {
    decoded(reader_.get_words_into(destination, count));
  }
  void counted_bytes(std::vector<std::uint8_t>& destination, std::size_t capacity,
                     CountWidth width) {
    decoded(reader_.get_counted_bytes_into(destination, capacity, width));
  }
  void u64_queue(std::vector<std::uint64_t>& destination) {
    decoded(reader_.get_u64_queue_into(destination));
  }

  // The value is always decoded; without its presence flag it is discarded
  // and the field takes the value of "nothing there".
  template <typename T, typename Transfer>
  void optional(bool& present, T& value, Transfer transfer) {
    flag(present);
    transfer(*this, value);
    if (!present) value = T{};
  }
  template <typename T, typename Transfer>
  void optional(std::optional<T>& value, Transfer transfer) {
    bool present = false;
    T stored{};
    optional(present, stored, transfer);
    if (present) {
      value = stored;
    } else {
      value.reset();
    }
  }

 private:
  // A failure here means the two walks disagree: a broken invariant of the
  // state descriptions, not a property of the stream.
  [[noreturn]] static void walks_disagree() {
    throw std::logic_error("a checked save state failed to decode");
  }
  template <typename T>
  static T decoded(CoreResult<T> result) {
    if (!result) walks_disagree();
    return std::move(result).value();
  }
  static void decoded(const CoreStatus& status) {
    if (!status) walks_disagree();
  }

  StateReader& reader_;
};

// Adds up the bytes the fields take in a state, which depends only on their
// shapes.
class CountArchive {
 public:
  static constexpr bool kAssigns = false;

  std::size_t bytes_counted() const { return count_; }

  void u8(std::uint8_t /*value*/) { count_ += 1; }
  void u16(std::uint16_t /*value*/) { count_ += 2; }
  void u32(std::uint32_t /*value*/) { count_ += 4; }
  void u64(std::uint64_t /*value*/) { count_ += 8; }
  void flag(bool /*value*/) { count_ += 1; }
  void enumeration(std::uint8_t /*value*/, std::uint8_t /*largest*/, const char* /*reason*/) {
    count_ += 1;
  }
  void bounded_u32(std::uint32_t /*value*/, std::uint32_t /*largest*/, const char* /*reason*/) {
    count_ += 4;
  }
  void identity(const StateIdentity& /*identity*/) { count_ += 16; }
  void geometry(const StateGeometry& /*geometry*/) { count_ += 8; }
  void bytes(std::span<const std::uint8_t> /*source*/, std::size_t size) { count_ += size; }
  void words(std::span<const std::uint32_t> /*source*/, std::size_t count) { count_ += 4 * count; }
  void counted_bytes(std::span<const std::uint8_t> /*source*/, std::size_t capacity,
                     CountWidth width) {
    count_ += static_cast<std::size_t>(width) + capacity;
  }
  void u64_queue(std::span<const std::uint64_t> /*queue*/) { count_ += 1 + kQueueCapacity * 8; }

  template <typename T, typename Transfer>
  void optional(bool /*present*/, const T& value, Transfer transfer) {
    count_ += 1;
    transfer(*this, value);
  }
  template <typename T, typename Transfer>
  void optional(const std::optional<T>& value, Transfer transfer) {
    optional(value.has_value(), value ? *value : T{}, transfer);
  }

 private:
  std::size_t count_ = 0;
};

// A block whose count is the destination's own size: a register file kept in
// an array or a vector of fixed length.
template <typename A, typename Block>
void transfer_words(A& a, Block& block) {
  a.words(block, block.size());
}

}  // namespace quillon
