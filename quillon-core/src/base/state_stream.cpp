/*
 * Turns machine state into little-endian bytes and back. On the writing side, the public put
 * operations reserve their bytes through extend, directly or by way of append and put_zeros, and
 * then fill them; extend calls make_room when the buffer is full. On the reading side, the get
 * operations obtain their bytes from take, which moves the cursor or reports that too little is
 * left. Blocks are padded on writing and consumed whole on reading, which keeps both sides at the
 * same offset whatever the contents were.
 */
#include "base/state_stream.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace quillon {
namespace {

// On a little-endian host a word array already lies in memory in the stream's byte order, so
// put_words and get_words_into can copy it whole instead of converting each word.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

template <typename T>
void store_le(std::uint8_t* out, T value) {
  // The lowest byte goes first: the 16-bit value 0x1234 becomes 0x34, 0x12.
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

template <typename T>
T load_le(const std::uint8_t* in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // The inner cast widens the byte to T before the shift. Without it a 64-bit load would shift
    // an int by 32 bits or more, which is undefined.
    value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
  }
  return value;
}

}  // namespace

void require_block_size(std::size_t destination_size, std::size_t size) {
  if (destination_size != size) {
    throw std::logic_error("a fixed state block does not match the size of its memory");
  }
}

// The view in buffer_ can be taken here because owned_ is declared, and therefore constructed,
// before it.
StateWriter::StateWriter(std::size_t capacity) : owned_(capacity), buffer_(owned_), grows_(true) {}

StateWriter::StateWriter(std::span<std::uint8_t> destination)
    : buffer_(destination), grows_(false) {}

std::vector<std::uint8_t> StateWriter::finish() {
  if (grows_) owned_.resize(written_);
  // The view is dropped before owned_ is moved out, so the writer keeps no pointer into storage
  // that now belongs to the caller. For a writer into the caller's buffer owned_ was never filled,
  // and the result is an empty vector.
  buffer_ = {};
  written_ = 0;
  return std::move(owned_);
}

std::uint8_t* StateWriter::extend(std::size_t count) {
  // written_ never exceeds the buffer size, so the subtraction cannot wrap, whereas written_ +
  // count could.
  if (count > buffer_.size() - written_) [[unlikely]]
    make_room(count);
  std::uint8_t* bytes = buffer_.data() + written_;
  written_ += count;
  return bytes;
}

void StateWriter::make_room(std::size_t count) {
  if (!grows_) throw std::logic_error("a save state does not fit the buffer it is written into");
  // Doubling keeps repeated small writes cheap, and the second operand covers a write larger than
  // that or a buffer of size zero. With 4 bytes of capacity and 3 written, a put_u32 needs 7 and
  // gets max(8, 7) = 8.
  owned_.resize(std::max(owned_.size() * 2, written_ + count));
  // The resize may have moved the storage, so the view must be taken again. Pointers returned by
  // earlier extend calls are stale from here on.
  buffer_ = owned_;
}

void StateWriter::put_u8(std::uint8_t value) {
  *extend(1) = value;
}

void StateWriter::put_u16(std::uint16_t value) {
  store_le(extend(2), value);
}

void StateWriter::put_u32(std::uint32_t value) {
  store_le(extend(4), value);
}

void StateWriter::put_u64(std::uint64_t value) {
  store_le(extend(8), value);
}

// Empty sources and empty buffers may have no storage at all, so nothing is
// touched for them.
void StateWriter::append(const std::uint8_t* bytes, std::size_t count) {
  if (count != 0) std::memcpy(extend(count), bytes, count);
}

void StateWriter::put_zeros(std::size_t count) {
  if (count != 0) std::memset(extend(count), 0, count);
}

void StateWriter::put_bytes(std::span<const std::uint8_t> source, std::size_t size) {
  const std::size_t used = std::min(source.size(), size);
  append(source.data(), used);
  put_zeros(size - used);
}

void StateWriter::put_words(std::span<const std::uint32_t> source, std::size_t count) {
  // A source of 2 words with a count of 5 yields 8 copied bytes and 12 zero bytes; words beyond
  // count are dropped.
  const std::size_t used = std::min(source.size(), count);
  if constexpr (kLittleEndianHost) {
    append(reinterpret_cast<const std::uint8_t*>(source.data()), used * 4);
  } else {
    for (std::size_t i = 0; i < used; ++i)
      put_u32(source[i]);
  }
  put_zeros((count - used) * 4);
}

// The capacity must fit the chosen width, at most 255 for kU8 and 65535 for kU16, because the
// casts keep only the low bits of the count. The count is clamped the same way as the block in
// put_bytes, so the two agree.
void StateWriter::put_counted_bytes(std::span<const std::uint8_t> source, std::size_t capacity,
                                    CountWidth width) {
  const std::size_t count = std::min(source.size(), capacity);
  if (width == CountWidth::kU8) {
    put_u8(static_cast<std::uint8_t>(count));
  } else {
    put_u16(static_cast<std::uint16_t>(count));
  }
  put_bytes(source, capacity);
}

// Takes 65 bytes for any queue. Three entries give the count 3, 24 bytes of values and 40 zero
// bytes.
void StateWriter::put_u64_queue(std::span<const std::uint64_t> queue) {
  const std::size_t count = std::min(queue.size(), kQueueCapacity);
  put_u8(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i)
    put_u64(queue[i]);
  put_zeros((kQueueCapacity - count) * 8);
}

// A failed take leaves the position unchanged. The returned pointer leads into the borrowed span
// and is valid only as long as that memory is.
const std::uint8_t* StateReader::take(std::size_t count) {
  // position_ never exceeds the length, so this comparison cannot overflow.
  if (count > data_.size() - position_) return nullptr;
  const std::uint8_t* bytes = data_.data() + position_;
  position_ += count;
  return bytes;
}

CoreResult<std::uint8_t> StateReader::get_u8() {
  const std::uint8_t* bytes = take(1);
  if (bytes == nullptr) return invalid_state(kStateTruncated);
  return *bytes;
}

CoreResult<std::uint16_t> StateReader::get_u16() {
  const std::uint8_t* bytes = take(2);
  if (bytes == nullptr) return invalid_state(kStateTruncated);
  return load_le<std::uint16_t>(bytes);
}

CoreResult<std::uint32_t> StateReader::get_u32() {
  const std::uint8_t* bytes = take(4);
  if (bytes == nullptr) return invalid_state(kStateTruncated);
  return load_le<std::uint32_t>(bytes);
}

CoreResult<std::uint64_t> StateReader::get_u64() {
  const std::uint8_t* bytes = take(8);
  if (bytes == nullptr) return invalid_state(kStateTruncated);
  return load_le<std::uint64_t>(bytes);
}

CoreResult<bool> StateReader::get_flag() {
  QUILLON_TRY_ASSIGN(const std::uint8_t byte, get_u8());
  // Only 0 and 1 are accepted, so a reader that has lost its place is often noticed here.
  if (byte > 1) return invalid_state(kStateBadFlag);
  return byte == 1;
}

CoreStatus StateReader::get_bytes_into(std::span<std::uint8_t> destination, std::size_t size) {
  require_block_size(destination.size(), size);
  const std::uint8_t* bytes = take(size);
  if (bytes == nullptr) return invalid_state(kStateTruncated);
  if (size != 0) std::memcpy(destination.data(), bytes, size);
  return {};
}

CoreStatus StateReader::get_words_into(std::span<std::uint32_t> destination, std::size_t count) {
  // Dividing the remaining length avoids an overflow in count * 4. Once this check has passed, the
  // take below has enough bytes, so its result is not tested.
  if (count > (data_.size() - position_) / 4) return invalid_state(kStateTruncated);
  const std::uint8_t* bytes = take(count * 4);
  const std::size_t used = std::min(destination.size(), count);
  if constexpr (kLittleEndianHost) {
    if (used != 0) std::memcpy(destination.data(), bytes, used * 4);
  } else {
    for (std::size_t i = 0; i < used; ++i)
      destination[i] = load_le<std::uint32_t>(bytes + i * 4);
  }
  return {};
}

CoreStatus StateReader::get_counted_bytes_into(std::vector<std::uint8_t>& destination,
                                               std::size_t capacity, CountWidth width) {
  std::size_t count = 0;
  if (width == CountWidth::kU8) {
    QUILLON_TRY_ASSIGN(count, get_u8());
  } else {
    QUILLON_TRY_ASSIGN(count, get_u16());
  }
  // The full capacity is consumed whatever the count says, or the next item would be read from the
  // padding. With a capacity of 16 and a u8 count of 5, 17 bytes are passed and 5 are kept.
  const std::uint8_t* bytes = take(capacity);
  if (bytes == nullptr) return invalid_state(kStateTruncated);
  destination.assign(bytes, bytes + std::min(count, capacity));
  return {};
}

CoreStatus StateReader::get_u64_queue_into(std::vector<std::uint64_t>& destination) {
  QUILLON_TRY_ASSIGN(const std::uint8_t count, get_u8());
  const std::uint8_t* bytes = take(kQueueCapacity * 8);
  if (bytes == nullptr) return invalid_state(kStateTruncated);
  // The destination is cleared only after the whole block is known to be present, so a truncated
  // stream leaves the old queue in place.
  destination.clear();
  for (std::size_t i = 0; i < std::min<std::size_t>(count, kQueueCapacity); ++i) {
    destination.push_back(load_le<std::uint64_t>(bytes + i * 8));
  }
  return {};
}

CoreStatus StateReader::skip(std::size_t count) {
  if (take(count) == nullptr) return invalid_state(kStateTruncated);
  return {};
}

}  // namespace quillon
