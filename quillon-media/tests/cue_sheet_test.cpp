/*
 * Checks the CUE sheet parser and the path rule on strings alone, with no files involved. One
 * table pairs sheet texts with the track path or the exact error, and its rows also fix which
 * error wins when a sheet has several faults. A second table gives a yes or no for each relative
 * path, covering both separator styles, drive letters and embedded NUL characters.
 */
#include "cue_sheet.hpp"

#include <gtest/gtest.h>

namespace quillon {
namespace {

using namespace std::literals;

// Both directives end in a line break, so cases can join them in any order or append further
// lines.
constexpr const char* kTrack = "TRACK 01 MODE1/2352\n";
constexpr const char* kIndex = "INDEX 01 00:00:00\n";

// Wraps one FILE line in an otherwise valid sheet, so the outcome depends on that line.
std::string sheet(std::string file_line) {
  return file_line + "\n" + kTrack + kIndex;
}

// The flag is needed because expected holds either a path or a message, and the text alone does
// not say which.
struct CueCase {
  const char* name;
  // A std::string and not a C string, so a case can hold a NUL in the middle of the text.
  std::string text;
  // The track path when the sheet is accepted, otherwise the error message.
  std::string expected;
  bool accepted;
};

// The path is expected exactly as the sheet spells it: case, backslashes and quoted spaces are
// kept.
CueCase ok(const char* name, std::string text, std::string path) {
  return {name, std::move(text), std::move(path), true};
}
// Adds the prefix common to the parser's messages, so rows give just the reason.
CueCase bad(const char* name, std::string text, std::string reason) {
  return {name, std::move(text), "invalid CUE sheet: " + reason, false};
}

// The rows pin the order of checks. A bad line is reported before the totals: a lone "FLAGS DCP"
// is an unsupported directive although TRACK and INDEX are missing too. The totals come before the
// missing FILE entry, so an empty sheet complains about TRACK and INDEX. Within a FILE line the
// type comes before the path, and a second FILE is refused before its content is parsed. A
// directive word must be followed by a plain space: a tab or an em space makes it unsupported,
// while Unicode white space is accepted around lines and between later words.
TEST(CueSheetTest, ParsesOrRejectsWithTheFirstReason) {
  const std::vector<CueCase> cases = {
      ok("plain", sheet("FILE \"game.bin\" BINARY"), "game.bin"),
      ok("indented with CRLF",
         "  FILE \"game.bin\" BINARY\r\n\tTRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n",
         "game.bin"),
      ok("blank lines and no final newline",
         "\n\nFILE \"game.bin\" BINARY\n\n TRACK 01 MODE1/2352\n \t \nINDEX 01 00:00:00",
         "game.bin"),
      ok("lower-case keywords and type",
         "file \"Game.Bin\" binary\ntrack 01 mode1/2352\nINDEX 01 00:00:00\n", "Game.Bin"),
      ok("unquoted name with a space", sheet("FILE game disc.bin BINARY"), "game disc.bin"),
      ok("unquoted name with tabs around the type", sheet("FILE game.bin\t\tBINARY"), "game.bin"),
      ok("type right after the closing quote", sheet("FILE \"game.bin\"BINARY"), "game.bin"),
      ok("quoted name keeping its spaces", sheet("FILE \" my game.bin \" BINARY"), " my game.bin "),
      ok("name in a folder", sheet("FILE \"disc\\game.bin\" BINARY"), "disc\\game.bin"),
      ok("REM and TITLE skipped",
         "REM GENRE Game\nTITLE \"x\"\n" + sheet("FILE \"a.bin\" BINARY") + "rem comment\n",
         "a.bin"),
      ok("any order", std::string(kIndex) + kTrack + "FILE \"a.bin\" BINARY\n", "a.bin"),
      ok("Unicode white space trimmed",
         "\u3000FILE \"a.bin\" BINARY\u00A0\n\u2028TRACK 01 MODE1/2352\u0085\n"
         "\u205FINDEX 01\u1680\u2003 00:00:00\u202F\n",
         "a.bin"),
      ok("no-break space ending an unquoted name", sheet("FILE a.bin\u00A0BINARY"), "a.bin"),
      bad("bare REM", "REM\n" + sheet("FILE \"a.bin\" BINARY"), "unsupported directive"),
      bad("TITLE followed by a tab", "TITLE\tx\n" + sheet("FILE \"a.bin\" BINARY"),
          "unsupported directive"),
      bad("INDEX followed by an em space",
          "FILE a.bin BINARY\n" + std::string(kTrack) + "INDEX\u2003 01 00:00:00\n",
          "unsupported directive"),
      bad("FILE followed by a tab", sheet("FILE\t\"a.bin\" BINARY"), "unsupported directive"),
      bad("PREGAP", sheet("FILE \"a.bin\" BINARY") + "PREGAP 00:02:00\n", "unsupported directive"),
      bad("FLAGS", "FLAGS DCP\n", "unsupported directive"),
      bad("PERFORMER", "PERFORMER \"x\"\n", "unsupported directive"),
      bad("CATALOG", "CATALOG 0000000000000\n", "unsupported directive"),
      bad("unknown word first", "BOGUS\nFILE \"a.bin\" WAVE\n", "unsupported directive"),
      bad("second FILE whatever its content",
          sheet("FILE \"a.bin\" BINARY") + "FILE \"unterminated\n", "multiple FILE entries"),
      bad("unterminated name", sheet("FILE \"game.bin BINARY"), "unterminated FILE name"),
      bad("empty quoted name", sheet("FILE \"\" BINARY"), "malformed FILE entry"),
      bad("quoted name without type", sheet("FILE \"game.bin\""), "malformed FILE entry"),
      bad("name without type", sheet("FILE game.bin"), "malformed FILE entry"),
      bad("nothing after FILE", sheet("FILE  "), "unsupported directive"),
      bad("WAVE", sheet("FILE \"a.wav\" WAVE"), "track file is not BINARY"),
      bad("MOTOROLA", sheet("FILE a.bin MOTOROLA"), "track file is not BINARY"),
      bad("BINARY with more after it", sheet("FILE \"a.bin\" BINARY x"),
          "track file is not BINARY"),
      bad("type checked before the path", sheet("FILE \"../a.bin\" WAVE"),
          "track file is not BINARY"),
      bad("parent folder", sheet("FILE \"../game.bin\" BINARY"), "unsafe track path"),
      bad("absolute", sheet("FILE /game.bin BINARY"), "unsafe track path"),
      bad("drive", sheet("FILE \"C:game.bin\" BINARY"), "unsafe track path"),
      // The file system would see only the name before the NUL.
      bad("NUL inside a quoted name", sheet(std::string("FILE \"game.bin\0junk\" BINARY"sv)),
          "unsafe track path"),
      bad("NUL inside an unquoted name", sheet(std::string("FILE game.bin\0 BINARY"sv)),
          "unsafe track path"),
      bad("TRACK 1", "FILE a.bin BINARY\nTRACK 1 MODE1/2352\n" + std::string(kIndex),
          "only TRACK 01 MODE1/2352 is supported"),
      bad("MODE2", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\n" + std::string(kIndex),
          "only TRACK 01 MODE1/2352 is supported"),
      bad("TRACK with four words", "TRACK 01 MODE1/2352 X\n",
          "only TRACK 01 MODE1/2352 is supported"),
      bad("lower-case index", "FILE a.bin BINARY\n" + std::string(kTrack) + "index 01 00:00:00\n",
          "only INDEX 01 00:00:00 is supported"),
      bad("INDEX 00", "FILE a.bin BINARY\n" + std::string(kTrack) + "INDEX 00 00:00:00\n",
          "only INDEX 01 00:00:00 is supported"),
      bad("INDEX at two seconds",
          "FILE a.bin BINARY\n" + std::string(kTrack) + "INDEX 01 00:02:00\n",
          "only INDEX 01 00:00:00 is supported"),
      bad("two TRACK lines", sheet("FILE a.bin BINARY") + kTrack,
          "exactly one TRACK and INDEX are required"),
      bad("no INDEX", "FILE a.bin BINARY\n" + std::string(kTrack),
          "exactly one TRACK and INDEX are required"),
      bad("counts before the FILE entry", "", "exactly one TRACK and INDEX are required"),
      bad("no FILE", std::string(kTrack) + kIndex, "missing FILE entry"),
  };
  for (const CueCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_cue_sheet(c.text);
    if (c.accepted) {
      // A failed ASSERT ends the whole table here; the streamed message shows why the sheet was
      // refused.
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      EXPECT_EQ(parsed->track_path, c.expected);
    } else {
      // Printing the path is valid, since the text is evaluated just when the assertion fails and
      // a value is therefore present.
      ASSERT_FALSE(parsed.has_value()) << parsed->track_path;
      EXPECT_EQ(parsed.error().message(), c.expected);
    }
  }
}

// Both separators count on every platform. A ".." is refused as a whole component, even where the
// path would stay inside, as in "a/../b.bin"; dots within a name such as "c..d" are fine. A "." is
// accepted in the middle but not at the start. A colon counts as a drive after a letter, so
// "C:game.bin" fails and "1:game.bin" passes.
TEST(SafeRelativePathTest, KeepsPathsInsideTheirDirectory) {
  // string_view rows with the sv suffix keep the characters after a NUL, which a conversion from a
  // plain literal would drop.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"game.bin", true},
      {"disc/game.bin", true},
      {"disc\\game.bin", true},
      {"disc/./game.bin", true},
      {"disc//game.bin", true},
      {"a.b/c..d/..e", true},
      {"1:game.bin", true},
      {"../game.bin", false},
      {"..\\game.bin", false},
      {"/game.bin", false},
      {"\\game.bin", false},
      {"//server/share/game.bin", false},
      {"\\\\?\\C:\\game.bin", false},
      {"C:game.bin", false},
      {"c:\\game.bin", false},
      {"./game.bin", false},
      {".\\game.bin", false},
      {"a/../b.bin", false},
      {"a/..", false},
      {"", false},
      {".", false},
      {"game.bin\0junk"sv, false},
      {"disc/\0/game.bin"sv, false},
  };
  for (const auto& [path, safe] : cases) {
    // EXPECT lets the remaining paths run after a mismatch.
    EXPECT_EQ(is_safe_relative_path(path), safe) << path;
  }
}

}  // namespace
}  // namespace quillon
