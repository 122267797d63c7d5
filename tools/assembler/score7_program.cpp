/*
 * Builds a machine-code image in memory by appending data and instructions to one byte buffer,
 * then patches the label references. An item that needs a label's address is stored as a
 * placeholder with a fixup, because the label may not be placed yet. Labels wait in a pending list
 * until the next item is laid out and gives them its address. finish() has resolve() rewrite each
 * placeholder in a copy of the buffer. A mistake does not stop the building: the first one is
 * kept, and finish() returns it instead of an image.
 */
#include "score7_program.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace quillon::score7 {
namespace {

std::string hex32(std::uint32_t value) {
  // Two characters for 0x, eight digits and the terminating zero make 11.
  char digits[11];
  std::snprintf(digits, sizeof digits, "0x%08x", value);
  return digits;
}

std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // The top byte is made unsigned before the shift, since 0x9F << 24 does not fit a signed int.
  // The lower bytes cannot overflow there.
  return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
         (std::uint32_t{bytes[offset + 3]} << 24);
}

std::uint16_t get16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void set32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void set16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// "r12". Appended rather than prepended: GCC 12 at -O3 takes "r" + number for
// an overlapping copy and warns (-Wrestrict).
std::string register_name(Reg r) {
  std::string name = "r";
  name += std::to_string(r.n);
  return name;
}

}  // namespace

Image Program::finish() const {
  if (error_) return *error_;
  // Patching a copy leaves the placeholders in bytes_ intact, so code can be added after a
  // finish() and the next call resolves everything again.
  std::vector<std::uint8_t> out = bytes_;
  for (const Fixup& fixup : fixups_) {
    if (auto error = resolve(fixup, out)) return *std::move(error);
  }
  return out;
}

Image Program::finish(std::size_t size) const {
  Image image = finish();
  if (!image) return image;
  if (image->size() > size) {
    return AsmError{"the program's " + std::to_string(image->size()) + " bytes do not fit in " +
                    std::to_string(size)};
  }
  image->resize(size, 0);
  return image;
}

void Program::fail(std::string message) {
  // Operands are checked before emit32() or emit16() pads, so here() is the address ahead of any
  // padding the item gets.
  if (!error_) error_ = AsmError{std::move(message) + " at " + hex32(here())};
}

void Program::label(std::string_view name) {
  // A name is taken as soon as it is announced, so the waiting labels are searched too. Otherwise
  // emplace() in bind_labels() could meet an existing key and silently keep the older address.
  if (labels_.contains(name) ||
      std::find(pending_labels_.begin(), pending_labels_.end(), name) != pending_labels_.end()) {
    fail("label \"" + std::string(name) + "\" is defined twice");
    return;
  }
  pending_labels_.emplace_back(name);
}

std::optional<std::uint32_t> Program::address_of(std::string_view name) const {
  const auto found = labels_.find(name);
  if (found == labels_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint32_t> Program::resolved_address(std::string_view name) const {
  if (auto address = address_of(name)) return address;
  // Labels at the very end belong to the end of the program.
  if (std::find(pending_labels_.begin(), pending_labels_.end(), name) != pending_labels_.end()) {
    return here();
  }
  return std::nullopt;
}

void Program::bind_labels() {
  for (std::string& name : pending_labels_)
    labels_.emplace(std::move(name), here());
  pending_labels_.clear();
}

void Program::org(std::uint32_t address) {
  if (address < here()) {
    fail("org " + hex32(address) + " lies behind the current address");
    return;
  }
  // Binding comes before the resize, so a label in front of org() marks the start of the gap and
  // not `address`.
  bind_labels();
  bytes_.resize(address - base_, 0);
}

void Program::align(std::uint32_t alignment) {
  // A power of two shares no bits with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
  // would pass that test and then be a divisor in pad_to(), so it is caught separately.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    fail("alignment " + std::to_string(alignment) + " is not a power of two");
    return;
  }
  // At 0x9F000002 with alignment 16, a waiting label takes 0x9F000002 and 14 zero bytes follow.
  // pad_to() then finds no label left to bind.
  bind_labels();
  pad_to(alignment);
}

void Program::space(std::uint32_t count) {
  bind_labels();
  bytes_.resize(bytes_.size() + count, 0);
}

void Program::byte(std::uint8_t value) {
  bind_labels();
  bytes_.push_back(value);
}

void Program::half(std::uint16_t value) {
  pad_to(2);
  bytes_.resize(bytes_.size() + 2);
  put16(bytes_.size() - 2, value);
}

void Program::word(std::uint32_t value) {
  pad_to(4);
  bytes_.resize(bytes_.size() + 4);
  put32(bytes_.size() - 4, value);
}

void Program::word_address(std::string_view label) {
  pad_to(4);
  // The padding has to come before bytes_.size() is recorded, or the fixup would point at the
  // padding instead of the word. word() then finds itself aligned and adds none.
  fixups_.push_back({FixupKind::kAddressWord, bytes_.size(), std::string(label)});
  word(0);
}

void Program::bytes(std::span<const std::uint8_t> data) {
  bind_labels();
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void Program::string(std::string_view text) {
  bind_labels();
  for (const char c : text)
    bytes_.push_back(static_cast<std::uint8_t>(c));
}

void Program::cstring(std::string_view text) {
  string(text);
  bytes_.push_back(0);
}

void Program::emit32(std::uint32_t word_value) {
  word(word_value);
}

void Program::emit16(std::uint16_t h) {
  // Bit 15 is cleared whatever the encoder returned, and the 16-bit cases in resolve() keep it
  // clear.
  half(h & 0x7FFF);
}

void Program::li(Reg d, std::uint32_t value) {
  const auto as_signed = static_cast<std::int32_t>(value);
  // 0xFFFF8000 is -32768 and takes one ldi. 0x00008000 is 32768, one too many, and becomes ldis 0
  // with ori 0x8000. 0x12340000 needs only ldis 0x1234.
  if (as_signed >= -0x8000 && as_signed <= 0x7FFF) {
    emit32(score7::ldi(d, value));
    return;
  }
  emit32(score7::ldis(d, value >> 16));
  if ((value & 0xFFFF) != 0) emit32(score7::ori(d, value & 0xFFFF));
}

void Program::la(Reg d, std::string_view label) {
  pad_to(4);
  // One fixup at the ldis covers both words: resolve() reads d back from it and writes the ori
  // four bytes further on. The length cannot depend on the address, which may still be unknown.
  fixups_.push_back({FixupKind::kLoadAddress, bytes_.size(), std::string(label)});
  emit32(score7::ldis(d, 0));
  emit32(score7::ori(d, 0));
}

void Program::b(Cond c, std::string_view label) {
  fixup32(FixupKind::kBranch32, score7::b(c, 0), label);
}

void Program::bl(Cond c, std::string_view label) {
  fixup32(FixupKind::kBranch32, score7::bl(c, 0), label);
}

void Program::j(std::string_view label) {
  fixup32(FixupKind::kJump32, score7::j(0), label);
}

void Program::jl(std::string_view label) {
  fixup32(FixupKind::kJump32, score7::jl(0), label);
}

void Program::b16(Cond c, std::string_view label) {
  fixup16(FixupKind::kBranch16, score7::b16(c, 0), label);
}

void Program::j16(std::string_view label) {
  fixup16(FixupKind::kJump16, score7::j16(0), label);
}

void Program::jl16(std::string_view label) {
  fixup16(FixupKind::kJump16, score7::jl16(0), label);
}

void Program::pad_to(std::size_t alignment) {
  // The full address is aligned, not the offset in the buffer, so the base need not be a multiple
  // of `alignment`.
  while ((base_ + bytes_.size()) % alignment != 0)
    bytes_.push_back(0);
  bind_labels();
}

void Program::put16(std::size_t offset, std::uint16_t value) {
  set16(bytes_, offset, value);
}

void Program::put32(std::size_t offset, std::uint32_t value) {
  set32(bytes_, offset, value);
}

std::uint32_t Program::signed_field(std::int64_t value, unsigned bits) {
  const std::int64_t limit = std::int64_t{1} << (bits - 1);
  if (value < -limit || value >= limit) {
    fail("value " + std::to_string(value) + " does not fit " + std::to_string(bits) +
         " signed bits");
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Program::unsigned_field(std::int64_t value, unsigned bits) {
  if (value < 0 || value >= (std::int64_t{1} << bits)) {
    fail("value " + std::to_string(value) + " does not fit " + std::to_string(bits) +
         " unsigned bits");
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t Program::scaled(std::int64_t offset, unsigned scale) {
  // With scale 4, offset 6 is reported here, while -4 passes, becomes -1 and is caught by
  // unsigned_field().
  if (offset % scale != 0) {
    fail("offset " + std::to_string(offset) + " is not a multiple of " + std::to_string(scale));
  }
  return unsigned_field(offset / scale, 5);
}

Reg Program::low_reg(Reg r) {
  if (r.n > 15) fail(register_name(r) + " is out of reach of a 16-bit instruction");
  return r;
}

Reg Program::high_reg(Reg r) {
  if (r.n < 16 || r.n > 31) fail(register_name(r) + " is not one of r16-r31");
  return r;
}

Reg Program::stack_reg(Reg r) {
  if (r.n > 7) fail(register_name(r) + " cannot be a stack register");
  return r;
}

void Program::fixup32(FixupKind kind, std::uint32_t word_value, std::string_view label) {
  pad_to(4);
  fixups_.push_back({kind, bytes_.size(), std::string(label)});
  emit32(word_value);
}

void Program::fixup16(FixupKind kind, std::uint16_t h, std::string_view label) {
  pad_to(2);
  fixups_.push_back({kind, bytes_.size(), std::string(label)});
  emit16(h);
}

std::optional<AsmError> Program::resolve(const Fixup& fixup, std::vector<std::uint8_t>& out) const {
  const std::uint32_t origin = base_ + static_cast<std::uint32_t>(fixup.offset);
  const std::optional<std::uint32_t> found = resolved_address(fixup.label);
  if (!found) return AsmError{"undefined label \"" + fixup.label + "\" at " + hex32(origin)};
  const std::uint32_t target = *found;
  const auto out_of_reach = [&] {
    return AsmError{"label \"" + fixup.label + "\" (" + hex32(target) + ") is out of reach at " +
                    hex32(origin)};
  };
  // Taken in 64 signed bits, because a backward distance would wrap around in 32 unsigned bits.
  const auto distance = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(origin);
  switch (fixup.kind) {
    case FixupKind::kBranch32: {
      // These limits amount to 19 signed bits of halfwords. From 0x9F000008 back to 0x9F000000 the
      // distance is -8 and the displacement -4.
      if (distance % 2 != 0 || distance < -0x80000 || distance > 0x7FFFE) return out_of_reach();
      const std::uint32_t v = value32(get32(out, fixup.offset));
      const bool lk = (v & 1) != 0;
      const auto cond = static_cast<Cond>((v >> 10) & 15);
      const auto disp = static_cast<std::int32_t>(distance / 2);
      set32(out, fixup.offset, lk ? score7::bl(cond, disp) : score7::b(cond, disp));
      return std::nullopt;
    }
    case FixupKind::kJump32: {
      // Both addresses must agree in their upper seven bits, which puts them in one 32 MiB region.
      // For an origin of 0x9F000000 that is 0x9E000000 to 0x9FFFFFFF.
      if ((target & 1) != 0 || (target & 0xFE000000u) != (origin & 0xFE000000u)) {
        return out_of_reach();
      }
      const bool lk = (value32(get32(out, fixup.offset)) & 1) != 0;
      set32(out, fixup.offset, lk ? score7::jl(target >> 1) : score7::j(target >> 1));
      return std::nullopt;
    }
    case FixupKind::kBranch16: {
      // A 16-bit branch counts from the address its word was fetched from,
      // which is its own address outside conditional pairs.
      if (distance % 2 != 0 || distance < -256 || distance > 254) return out_of_reach();
      const std::uint16_t h = get16(out, fixup.offset);
      // Only the low byte is replaced; a distance of -6 becomes -3, stored as 0xFD.
      set16(out, fixup.offset,
            static_cast<std::uint16_t>((h & 0x7F00) |
                                       (static_cast<std::uint32_t>(distance / 2) & 0xFF)));
      return std::nullopt;
    }
    case FixupKind::kJump16: {
      if ((target & 1) != 0 || (target & 0xFFFFF000u) != (origin & 0xFFFFF000u)) {
        return out_of_reach();
      }
      const std::uint16_t h = get16(out, fixup.offset);
      // Bits 1 to 11 of the target go in unshifted: 0x9F000124 contributes 0x124. Everything else
      // is kept, so j16 and jl16 can share this case.
      set16(out, fixup.offset, static_cast<std::uint16_t>((h & ~0xFFEu) | (target & 0xFFE)));
      return std::nullopt;
    }
    case FixupKind::kAddressWord:
      set32(out, fixup.offset, target);
      return std::nullopt;
    case FixupKind::kLoadAddress: {
      const auto rd =
          Reg{static_cast<std::uint8_t>((value32(get32(out, fixup.offset)) >> 20) & 31)};
      // ori zero-extends its immediate, so the upper half needs no correction: 0x9F018000 splits
      // into 0x9F01 and 0x8000.
      set32(out, fixup.offset, score7::ldis(rd, target >> 16));
      set32(out, fixup.offset + 4, score7::ori(rd, target & 0xFFFF));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace quillon::score7
