/*
 * Reads the text of a CUE sheet into the path of its single track file, and decides which relative
 * paths are acceptable. Each line is trimmed and matched to a keyword; a FILE line is then split
 * into name and type, and its name must pass the path check. The first bad line ends parsing with
 * an error, while missing entries are noticed only after the last line. Words and edges are found
 * by decoding UTF-8, so white space beyond ASCII counts too. Names stay views into the caller's
 * text until the result copies the path.
 */
#include "cue_sheet.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillon {
namespace {

// Lies above U+10FFFF, the highest value a valid sequence can give, so it cannot be mistaken for a
// decoded character.
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `at`, advancing past it. An invalid sequence
// yields kInvalid and advances by one byte.
std::uint32_t decode(std::string_view text, std::size_t& at) {
  // The caller must pass `at` below text.size(), since the lead byte is read unchecked.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // The second byte has a narrower range after some leads: 0xE0 and 0xF0 would otherwise allow
    // overlong forms, 0xED surrogates, and 0xF4 values above U+10FFFF.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    ++at;
    return kInvalid;
  }
  if (at + length > text.size()) {
    ++at;
    return kInvalid;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(at + i);
    if (next < (i == 1 ? lower : 0x80) || next > (i == 1 ? upper : 0xBF)) {
      ++at;
      return kInvalid;
    }
    // Each continuation byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003, which counts
    // as white space.
    value = (value << 6) | (next & 0x3F);
  }
  at += length;
  return value;
}

// Takes code points, not bytes. kInvalid matches nothing here, so a malformed byte is treated as
// ordinary text.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Where the first white-space character at or after `from` starts and ends;
// npos when there is none.
struct Span {
  std::size_t begin;
  std::size_t end;
};
constexpr std::size_t npos = std::string_view::npos;

Span next_white_space(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size();) {
    const std::size_t begin = at;
    if (is_white_space(decode(text, at))) return {begin, at};
  }
  return {npos, npos};
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t at = begin;
    if (!is_white_space(decode(text, at))) break;
    begin = at;
  }
  // The end of the last character that is not white space.
  std::size_t end = begin;
  // Scans forward because single bytes from the end would mislead: "à" is C3 A0, and its last byte
  // alone looks like the no-break space 0xA0.
  for (std::size_t at = begin; at < text.size();) {
    if (!is_white_space(decode(text, at))) end = at;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const Span space = next_white_space(text, at);
    // A run of white space gives no empty words, as each further space begins at `at`. With no
    // space left, begin is npos and substr clamps to the rest of the text.
    if (space.begin != at) out.push_back(text.substr(at, space.begin - at));
    if (space.begin == npos) break;
    at = space.end;
  }
  return out;
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Keywords are passed with their trailing space, so "FILENAME" does not match "FILE ".
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
  return line.size() >= keyword.size() &&
         equals_ignoring_ascii_case(line.substr(0, keyword.size()), keyword);
}

Expected<std::string_view, MediaError> parse_file_entry(std::string_view line) {
  // Skips the five characters of "FILE ", which the caller must already have matched.
  const std::string_view rest = trim(line.substr(5));
  std::string_view name;
  std::string_view type;
  if (!rest.empty() && rest.front() == '"') {
    const std::size_t close = rest.find('"', 1);
    if (close == npos) return cue_error("unterminated FILE name");
    name = rest.substr(1, close - 1);
    type = trim(rest.substr(close + 1));
  } else {
    // The type is the last word; the name is everything before it, spaces
    // included.
    Span last{npos, npos};
    // For `my game.bin BINARY` the loop ends on the second space, giving the name "my game.bin"
    // and the type "BINARY".
    for (Span s = next_white_space(rest, 0); s.begin != npos; s = next_white_space(rest, s.end)) {
      last = s;
    }
    if (last.begin == npos) return cue_error("malformed FILE entry");
    name = trim(rest.substr(0, last.begin));
    type = rest.substr(last.end);
  }
  if (name.empty() || type.empty()) return cue_error("malformed FILE entry");
  if (!equals_ignoring_ascii_case(type, "BINARY")) return cue_error("track file is not BINARY");
  if (!is_safe_relative_path(name)) return cue_error("unsafe track path");
  return name;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

MediaError cue_error(const char* reason) {
  return MediaError{MediaError::Cue{reason}};
}

Expected<CueSheet, MediaError> parse_cue_sheet(std::string_view text) {
  // Stays valid while `text` is shortened below, because both view the caller's buffer.
  std::optional<std::string_view> track_path;
  int tracks = 0;
  int indexes = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view raw = text.substr(0, newline);
    text = newline == npos ? std::string_view() : text.substr(newline + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Trimming also removes the space after a bare keyword, so a line holding only "REM" is
    // refused as unsupported.
    const std::string_view line = trim(raw);
    if (line.empty()) continue;

    // Keywords must be followed by a plain space; anything else is a
    // directive this single-track reader does not know.
    if (starts_with_keyword(line, "FILE ")) {
      if (track_path) return cue_error("multiple FILE entries");
      auto entry = parse_file_entry(line);
      if (!entry) return std::move(entry).error();
      track_path = entry.value();
    } else if (starts_with_keyword(line, "TRACK ")) {
      const auto w = words(line);
      if (w.size() != 3 || w[1] != "01" || !equals_ignoring_ascii_case(w[2], "MODE1/2352")) {
        return cue_error("only TRACK 01 MODE1/2352 is supported");
      }
      ++tracks;
    } else if (starts_with_keyword(line, "INDEX ")) {
      const auto w = words(line);
      // The exact comparison with w[0] makes this keyword case-sensitive, unlike FILE and TRACK.
      if (w.size() != 3 || w[0] != "INDEX" || w[1] != "01" || w[2] != "00:00:00") {
        return cue_error("only INDEX 01 00:00:00 is supported");
      }
      ++indexes;
    } else if (!starts_with_keyword(line, "REM ") && !starts_with_keyword(line, "TITLE ")) {
      return cue_error("unsupported directive");
    }
  }
  // Only the counts are checked, so FILE, TRACK and INDEX may come in any order.
  if (tracks != 1 || indexes != 1) return cue_error("exactly one TRACK and INDEX are required");
  if (!track_path) return cue_error("missing FILE entry");
  return CueSheet{std::string(*track_path)};
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || is_separator(path.front())) return false;
  // The file system would see the name cut at its first NUL, a file the
  // path does not name.
  if (path.find('\0') != std::string_view::npos) return false;
  // A drive designator, with or without a separator after it.
  const char first = path.front();
  if (path.size() >= 2 && path[1] == ':' &&
      ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    return false;
  }
  bool any = false;
  bool leading = true;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    const std::string_view component = path.substr(at, end - at);
    at = end + 1;
    // "." is refused only as the first component: "./a.bin" fails, while "a/./b.bin" passes.
    if (leading && component == ".") return false;
    leading = false;
    if (component.empty() || component == ".") continue;
    // Refused even where it would stay inside, as in "a/../b.bin", so no depth has to be tracked.
    if (component == "..") return false;
    any = true;
  }
  return any;
}

}  // namespace quillon
