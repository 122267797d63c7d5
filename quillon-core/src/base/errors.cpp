/*
 * Turns the error values into the text the user reads. Each `render` visits the variant held by
 * its error and appends one message to the caller's string, while `message` does the same into a
 * fresh string. Firmware and media errors that wrap a `CoreError` hand over to its `render` and
 * add no prefix of their own. Paths reach the text through `display_path`, which replaces
 * malformed UTF-8. One scanner, `sequence_length`, decides what is well formed both for that
 * replacement and for `is_valid_utf8`.
 */
#include "base/errors.hpp"

#include <cstdio>

namespace quillon {
namespace {

void append_decimal(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
}

void append_hex32(std::string& out, std::uint32_t value) {
  // Eight hex digits and the terminating NUL, the most a 32-bit value can need.
  char digits[9];
  // Pads with zeros on the left, so 0x1F gives "0000001f". The "0x" comes from the caller's text.
  std::snprintf(digits, sizeof digits, "%08x", value);
  out += digits;
}

// Gathers the call operators of several lambdas into one visitor, so overload resolution picks the
// handler by the alternative's type. `std::visit` needs a handler for every alternative, so a new
// one without a lambda here fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

void CoreError::render(std::string& out) const {
  using E = CoreError;
  std::visit(
      Overloaded{
          [&](const E::InvalidRomSize& e) {
            out += "invalid ";
            out += e.name;
            out += " size: expected ";
            append_decimal(out, e.expected);
            out += " bytes, got ";
            append_decimal(out, e.actual);
          },
          [&](const E::BlankRom& e) {
            out += e.name;
            out += " is a uniform blank dump";
          },
          [&](const E::InvalidAccess& e) {
            out += "invalid ";
            out += e.access;
            out += " of ";
            // `size` is a `std::uint8_t`; appending it directly would add a character with that
            // code, whereas widening it in `append_decimal` prints the number.
            append_decimal(out, e.size);
            out += " byte(s) at 0x";
            append_hex32(out, e.address);
          },
          [&](const E::InvalidDiscImage& e) {
            out += "invalid disc image: ";
            out += e.reason;
          },
          [&](const E::InvalidDiscSector& e) {
            out += "invalid disc sector at LBA ";
            append_decimal(out, e.lba);
            out += ": ";
            out += e.reason;
          },
          [&](const E::InvalidCardSize& e) {
            out += "invalid card size: expected ";
            append_decimal(out, e.expected);
            out += " bytes, got ";
            append_decimal(out, e.actual);
          },
          [&](const E::InvalidCdSectorSize& e) {
            out += "invalid CD sector size ";
            append_decimal(out, e.size);
            out += ": maximum is ";
            append_decimal(out, e.maximum);
          },
          [&](const E::CdAudioUnsupported&) { out += "CD audio transfer is not implemented"; },
          [&](const E::SectorOutOfRange& e) {
            out += "disc sector LBA ";
            append_decimal(out, e.lba);
            out += " is outside the ";
            append_decimal(out, e.count);
            out += "-sector image";
          },
          [&](const E::InvalidRegister& e) {
            out += "invalid CPU register r";
            append_decimal(out, e.index);
          },
          [&](const E::InvalidControlRegister& e) {
            out += "invalid CPU control register cr";
            append_decimal(out, e.index);
          },
          [&](const E::InvalidInterruptSource& e) {
            out += "invalid interrupt source ";
            append_decimal(out, e.source);
          },
          [&](const E::UnsupportedInstruction& e) {
            out += "unsupported ";
            append_decimal(out, e.width);
            out += "-byte instruction 0x";
            // The word takes eight digits whatever the width: a 2-byte instruction 0xABCD reads
            // "0x0000abcd".
            append_hex32(out, e.word);
            out += " at 0x";
            append_hex32(out, e.pc);
          },
          [&](const E::DivisionByZero& e) {
            out += "division by zero at 0x";
            append_hex32(out, e.pc);
          },
          [&](const E::UnknownMmio& e) {
            out += "unknown MMIO ";
            out += e.access;
            out += " at 0x";
            append_hex32(out, e.address);
          },
          [&](const E::UnsupportedTimerMode& e) {
            out += "unsupported timer mode ";
            append_decimal(out, e.mode);
          },
          [&](const E::InvalidState& e) {
            out += "invalid save state: ";
            out += e.reason;
          },
          [&](const E::TargetExecutionUnsupported&) {
            out += "target execution is not implemented";
          },
          [&](const E::InvalidStateHeader& e) { out += e.reason; },
          [&](const E::UnsupportedStateVersion& e) {
            out += "format version ";
            append_decimal(out, e.version);
            out += " is not supported (this core writes version ";
            append_decimal(out, e.supported);
            out += ")";
          },
      },
      value);
}

std::string CoreError::message() const {
  std::string out;
  render(out);
  return out;
}

void FirmwareError::render(std::string& out) const {
  using E = FirmwareError;
  std::visit(Overloaded{
                 [&](const E::DirectoryNotFound& e) {
                   out += "firmware directory not found: ";
                   out += display_path(e.path);
                 },
                 [&](const E::Incomplete& e) {
                   out += "firmware is incomplete in ";
                   out += display_path(e.directory);
                   out += ": missing ";
                   // The separator goes before every name but the first, so two names read "a, b"
                   // and no comma trails.
                   for (std::size_t i = 0; i < e.missing.size(); ++i) {
                     if (i != 0) out += ", ";
                     out += e.missing[i];
                   }
                 },
                 [&](const E::Unreadable& e) {
                   out += "cannot read ";
                   out += display_path(e.path);
                   out += ": ";
                   out += e.error.message();
                 },
                 [&](const E::Core& e) { e.error.render(out); },
             },
             value);
}

std::string FirmwareError::message() const {
  std::string out;
  render(out);
  return out;
}

void MediaError::render(std::string& out) const {
  using E = MediaError;
  std::visit(Overloaded{
                 [&](const E::Io& e) {
                   out += "media I/O error: ";
                   // With no file name the prefix is followed directly by the error; without this
                   // test the text would read "media I/O error: : ...".
                   if (!e.file.empty()) {
                     out += e.file;
                     out += ": ";
                   }
                   out += e.error;
                 },
                 [&](const E::Zip& e) {
                   out += "invalid ZIP archive: ";
                   out += e.error;
                 },
                 [&](const E::Core& e) { e.error.render(out); },
                 [&](const E::Cue& e) {
                   out += "invalid CUE sheet: ";
                   out += e.reason;
                 },
                 [&](const E::UnsupportedExtension&) { out += "unsupported media extension"; },
             },
             value);
}

std::string MediaError::message() const {
  std::string out;
  render(out);
  return out;
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at byte `i` of
// `bytes`, or 0 when none does; `taken` is then the length of the longest
// well-formed prefix there (at least one byte), which one U+FFFD replaces, as
// the Unicode standard recommends.
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t& taken) {
  // Plain `char` may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // The caller must keep `i` below the size; there is no check for it here.
  const unsigned char c = p[i];
  // Set before any return, so even a byte that can't start a sequence counts as one and the
  // replacing loop moves forward.
  taken = 1;
  if (c < 0x80) return 1;
  std::size_t length = 0;
  // These limits apply to the second byte only; some lead bytes narrow them below.
  std::uint32_t lower = 0x80;
  std::uint32_t upper = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which already fit
  // in one byte.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // A smaller second byte would be an overlong form of a value below U+0800.
    if (c == 0xE0) lower = 0xA0;
    // A larger second byte would encode a surrogate, U+D800 to U+DFFF.
    if (c == 0xED) upper = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    // A smaller second byte would be an overlong form of a value below U+10000.
    if (c == 0xF0) lower = 0x90;
    // A larger second byte would go past U+10FFFF, the last code point.
    if (c == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  // `taken` counts the bytes accepted so far. For E2 82 41 it reaches 2, then 41 fails the range
  // test and 0 is returned, leaving 41 to be scanned on its own.
  while (taken < length) {
    if (i + taken >= n) return 0;
    const unsigned char next = p[i + taken];
    const std::uint32_t lo = taken == 1 ? lower : 0x80;
    const std::uint32_t hi = taken == 1 ? upper : 0xBF;
    if (next < lo || next > hi) return 0;
    ++taken;
  }
  return length;
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Enough for well-formed text; a single bad byte grows to three, so the string may still
  // reallocate.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t taken = 0;
    const std::size_t length = sequence_length(bytes, i, taken);
    if (length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips the rejected prefix alone: 41 E2 82 42 becomes "A", one U+FFFD and "B".
      i += taken;
    }
  }
  return out;
}

// Stops at the first malformed sequence; empty text is valid.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t taken = 0;
    const std::size_t length = sequence_length(text, i, taken);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string display_path(const std::filesystem::path& path) {
  // Needs a platform whose native path characters are `char`, since a wide string doesn't convert
  // to `std::string_view`.
  return to_utf8_lossy(path.native());
}

}  // namespace quillon
