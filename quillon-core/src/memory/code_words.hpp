// The words of RAM and of the internal memory that the CPU has decoded
// instructions from. The CPU keeps what it decoded to run it again, so
// whatever writes one of these words (a store of the CPU's, a DMA transfer
// through the memory port, a debugger) says so here, and the CPU drops what
// it decoded from the word before its next instruction. What replaces memory
// wholesale (a restored state, a reset) starts a new generation instead,
// after which the CPU checks what it decoded against memory.
//
// Words are named by their key: a RAM byte by its index in RAM, an internal
// memory byte by kRamBytes plus its offset. Never saved; a copy of the
// memory holds no decoded words and belongs to no reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "map/memory_map.hpp"

namespace quillon {

class CodeWords {
 public:
  static constexpr std::uint32_t kKeys = kRamBytes + kSramBytes;

  CodeWords() : bits_(kKeys / 4 / 64, 0) {}
  CodeWords(const CodeWords&) : CodeWords() {}
  CodeWords& operator=(const CodeWords&) {
    std::fill(bits_.begin(), bits_.end(), std::uint64_t{0});
    written_.clear();
    reader_ = 0;
    ++generation_;
    return *this;
  }
  ~CodeWords() = default;

  // The key of a physical address in RAM or the internal memory.
  static std::optional<std::uint32_t> key_of(std::uint32_t physical) {
    if (physical < kRamWindowEnd) return physical & (kRamBytes - 1);
    if (physical - kSramFirst < kSramBytes) return kRamBytes + (physical - kSramFirst);
    return std::nullopt;
  }

  // Whether an instruction was decoded from the word holding `key`.
  bool holds(std::uint32_t key) const { return holds(bits_.data(), key); }
  // The same from the bitmap `bits()` gives, which the CPU's own stores
  // keep at hand.
  static bool holds(const std::uint64_t* bits, std::uint32_t key) {
    return ((bits[key >> 8] >> ((key >> 2) & 63)) & 1) != 0;
  }
  const std::uint64_t* bits() const { return bits_.data(); }

  void decoded(std::uint32_t key) { bits_[key >> 8] |= std::uint64_t{1} << ((key >> 2) & 63); }

  // A write into the word holding `key`: a decoded word is noted for the
  // CPU and stops being one until it is decoded again.
  void write(std::uint32_t key) {
    if (holds(key)) [[unlikely]]
      note(key);
  }
  void write_physical(std::uint32_t physical) {
    if (const std::optional<std::uint32_t> key = key_of(physical)) write(*key);
  }

  // The keys of the decoded words written since the reader last took them.
  std::vector<std::uint32_t>& written() { return written_; }

  // Memory was replaced as a whole: what was decoded must be checked again.
  void replaced() { ++generation_; }
  std::uint64_t generation() const { return generation_; }

  // The one reader whose decoded instructions these are, by its address. A
  // reader that finds another's mark here cannot trust what it decoded.
  std::uintptr_t reader() const { return reader_; }
  void set_reader(std::uintptr_t reader) {
    reader_ = reader;
    written_.clear();
  }

 private:
  [[gnu::noinline, gnu::cold]] void note(std::uint32_t key) {
    bits_[key >> 8] &= ~(std::uint64_t{1} << ((key >> 2) & 63));
    written_.push_back(key & ~3u);
  }

  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> written_;
  std::uint64_t generation_ = 0;
  std::uintptr_t reader_ = 0;
};

}  // namespace quillon
