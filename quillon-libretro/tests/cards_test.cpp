// Game cards through the built core: the card box and added card files as
// the disk control interface offers them, a BIOS that scans the reader, the
// write-back of what it wrote to each card's own copy, refused cards, cards
// in save states and copies that another program changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "card_program.hpp"
#include "fixtures.hpp"

namespace quillon::testing {
namespace {

using namespace score7;
namespace fs = std::filesystem;

constexpr std::uint32_t kVariables = 0xA0001000;
constexpr std::uint32_t kPresence = kVariables;  // 1 while the last request was answered
constexpr std::uint32_t kScans = kVariables + 4;
constexpr std::uint32_t kAnswer = 0xA0002000;  // the last read-all answer
constexpr std::uint32_t kCountByte = 7;        // the byte that counting BIOSes add one to

// File offsets of the card reader's card in a save state: the presence flag,
// then the 120 bytes.
constexpr std::size_t kCardOffset = 18'371'627;

// Scans the reader over and over: a request, whose answer it notes in
// kPresence, and with a card the whole card into kAnswer, then (when
// `counting`) one more in byte `count_byte` of the card; kScans counts the
// scans.
Program scanning_bios(bool counting, std::uint32_t count_byte = kCountByte) {
  Program p(kBiosBase);
  p.li(r0, 0xA0010000);
  p.li(r2, kVariables);
  p.label("scan");
  p.bl("card_request");
  p.sw(r4, r2, 0);
  p.cmpi_c(r4, 0);
  p.beq("scan");
  p.li(r4, kAnswer);
  p.bl("card_read_all");
  if (counting) {
    p.li(r11, kAnswer);
    p.lbu(r5, r11, 2 + count_byte);
    p.addi(r5, 1);
    p.andi(r5, 0xFF);
    p.ldi(r4, count_byte);
    p.bl("card_write");
  }
  p.lw(r4, r2, 4);
  p.addi(r4, 1);
  p.sw(r4, r2, 4);
  p.j("scan");
  demo::emit_card_routines(p);
  return p;
}

Bytes card_image(std::uint8_t seed) {
  Bytes card(120);
  for (std::size_t i = 0; i < card.size(); ++i)
    card[i] = static_cast<std::uint8_t>(seed + i * 7);
  return card;
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t word_at(const Bytes& state, std::uint32_t address) {
  const std::size_t at = kRamOffset + (address & 0x00FFFFFF);
  return state[at] | state[at + 1] << 8 | state[at + 2] << 16 |
         static_cast<std::uint32_t>(state[at + 3]) << 24;
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `name` is the name of a copy of a card file of stem `stem`: the
// stem, a dash, eight hexadecimal digits and ".card".
bool is_copy_name(const std::string& name, const std::string& stem) {
  const std::string tail = name.substr(std::min(name.size(), stem.size()));
  return name.starts_with(stem) && tail.size() == 14 && tail[0] == '-' && tail.ends_with(".card") &&
         std::all_of(tail.begin() + 1, tail.begin() + 9,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The one copy of the card file of stem `stem` in `directory`; a test
// failure if there is not exactly one.
fs::path copy_of(const fs::path& directory, const std::string& stem) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
    if (entry.is_regular_file() && is_copy_name(entry.path().filename().string(), stem))
      found.push_back(entry.path());
  }
  if (found.size() != 1) {
    ADD_FAILURE() << found.size() << " copies of " << stem << " in " << directory;
    return directory / (stem + "-missing.card");
  }
  return found[0];
}

Bytes card_in_state(const Bytes& state) {
  return Bytes(state.begin() + kCardOffset + 1, state.begin() + kCardOffset + 121);
}

bool logged(const TestFrontend& fe, const std::string& text) {
  return std::any_of(fe.log_lines.begin(), fe.log_lines.end(), [&](const LogLine& line) {
    return line.text.find(text) != std::string::npos;
  });
}

class CardsTest : public ::testing::Test {
 protected:
  explicit CardsTest(bool counting = false, std::uint32_t count_byte = kCountByte)
      : rig_(scanning_bios(counting, count_byte)) {
    box_ = fs::path(rig_.system.path()) / "quillon" / "cards";
    fs::create_directories(box_);
    rig_.fe.save_directory = saves_.path().string();
  }

  // Loads the content; the core hands over its disk control interface.
  void load() {
    ASSERT_TRUE(rig_.load());
    ASSERT_TRUE(rig_.fe.disk_control.has_value());
    disk_ = *rig_.fe.disk_control;
  }

  void put_in_box(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(discimage::write_file(box_ / name, bytes));
  }

  // Runs frames until the BIOS has finished `scans` scans in all.
  Bytes run_until_scans(std::uint32_t scans) {
    for (int round = 0; round < 10; ++round) {
      rig_.run(4);
      Bytes state = rig_.save();
      if (word_at(state, kScans) >= scans) return state;
    }
    ADD_FAILURE() << "the BIOS did not finish scan " << scans;
    return rig_.save();
  }

  // Runs a few frames: enough for the BIOS to send a request and note it.
  Bytes run_briefly() {
    rig_.run(2);
    return rig_.save();
  }

  // Runs until a scan cut short by taking the card away has ended and the
  // BIOS is asking for a card again.
  Bytes run_until_absent() {
    rig_.run(12);
    Bytes state = rig_.save();
    EXPECT_EQ(word_at(state, kPresence), 0u);
    return state;
  }

  Bytes answer_of(const Bytes& state) {
    const std::size_t at = kRamOffset + (kAnswer & 0x00FFFFFF);
    return Bytes(state.begin() + at, state.begin() + at + demo::kCardAnswerBytes);
  }

  std::string label(unsigned index) {
    char text[64] = {};
    return disk_.get_image_label(index, text, sizeof text) ? text : "(none)";
  }

  // Adds the card file at `path` as a new image index, as "Load New Disc"
  // does, and returns the index.
  unsigned add_by_path(const fs::path& path) {
    const unsigned index = disk_.get_num_images();
    EXPECT_TRUE(disk_.add_image_index());
    const std::string text = path.string();
    const retro_game_info info{text.c_str(), nullptr, 0, nullptr};
    EXPECT_TRUE(disk_.replace_image_index(index, &info));
    return index;
  }

  // Puts the card of `index` on the reader, runs until the BIOS has scanned
  // it, and takes it off; returns the state saved after the scan.
  Bytes scan_card(unsigned index) {
    EXPECT_TRUE(disk_.set_image_index(index));
    EXPECT_TRUE(disk_.set_eject_state(false));
    const Bytes state = run_until_scans(word_at(rig_.save(), kScans) + 1);
    EXPECT_TRUE(disk_.set_eject_state(true));
    run_until_absent();
    return state;
  }

  fs::path copies() const { return saves_.path() / "quillon" / "cards"; }

  Rig rig_;
  discimage::TemporaryDirectory saves_;
  fs::path box_;
  retro_disk_control_ext_callback disk_{};
};

Bytes answer_for(const Bytes& card) {
  Bytes answer(2 + card.size(), 0x00);
  answer[0] = 0x11;
  std::copy(card.begin(), card.end(), answer.begin() + 2);
  return answer;
}

TEST_F(CardsTest, TheCardBoxIsOfferedInNameOrder) {
  put_in_box("b.card", card_image(2));
  put_in_box("A.BIN", card_image(1));
  put_in_box("notes.txt", card_image(3));
  fs::create_directories(box_ / "folder.card");
  load();
  ASSERT_EQ(disk_.get_num_images(), 2u);
  EXPECT_EQ(label(0), "A.BIN");
  EXPECT_EQ(label(1), "b.card");
  EXPECT_EQ(label(2), "(none)");
  char path[512] = {};
  ASSERT_TRUE(disk_.get_image_path(1, path, sizeof path));
  EXPECT_EQ(fs::path(path), box_ / "b.card");
  // No card is on the reader until one is put there.
  EXPECT_TRUE(disk_.get_eject_state());
  EXPECT_EQ(disk_.get_image_index(), 0u);
}

TEST_F(CardsTest, AChosenCardIsReadByteForByteAndTakingItAwaySilencesTheReader) {
  put_in_box("a.card", card_image(1));
  put_in_box("b.card", card_image(2));
  load();
  EXPECT_EQ(word_at(run_briefly(), kPresence), 0u);

  ASSERT_TRUE(disk_.set_image_index(1));
  ASSERT_TRUE(disk_.set_eject_state(false));
  EXPECT_FALSE(disk_.get_eject_state());
  EXPECT_EQ(disk_.get_image_index(), 1u);
  Bytes state = run_until_scans(1);
  EXPECT_EQ(word_at(state, kPresence), 1u);
  EXPECT_EQ(answer_of(state), answer_for(card_image(2)));

  // Choosing the other card while one is on the reader swaps them.
  ASSERT_TRUE(disk_.set_image_index(0));
  EXPECT_FALSE(disk_.get_eject_state());
  state = run_until_scans(word_at(state, kScans) + 2);
  EXPECT_EQ(answer_of(state), answer_for(card_image(1)));

  ASSERT_TRUE(disk_.set_eject_state(true));
  EXPECT_TRUE(disk_.get_eject_state());
  state = run_until_absent();
  EXPECT_EQ(state[kCardOffset], 0);
  const std::uint32_t scans = word_at(state, kScans);
  rig_.run(4);
  EXPECT_EQ(word_at(rig_.save(), kScans), scans);
  // Unmodified cards are never written back.
  EXPECT_FALSE(fs::exists(saves_.path() / "quillon"));
}

class CountingCardsTest : public CardsTest {
 protected:
  CountingCardsTest() : CardsTest(true) {}
};

TEST_F(CountingCardsTest, WrittenCardsAreWrittenBackWhenTheyLeaveTheReader) {
  const Bytes original = card_image(1);
  put_in_box("a.card", original);
  load();

  ASSERT_TRUE(disk_.set_eject_state(false));
  run_until_scans(1);
  EXPECT_FALSE(fs::exists(copies()));
  ASSERT_TRUE(disk_.set_eject_state(true));
  const fs::path written = copy_of(copies(), "a");
  const Bytes first = read_bytes(written);
  ASSERT_EQ(first.size(), 120u);
  // The BIOS may have counted again in a scan cut short by the eject.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + kCountByte),
            Bytes(original.begin(), original.begin() + kCountByte));
  EXPECT_GT(first[kCountByte], original[kCountByte]);
  EXPECT_EQ(read_bytes(box_ / "a.card"), original);
  // Written through a temporary file that is renamed over the card: nothing
  // else is left beside it.
  EXPECT_EQ(names_in(written.parent_path()), std::vector<std::string>{written.filename().string()});

  // The written-back copy is the one that goes on the reader next; unloading
  // writes back again.
  run_until_absent();
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes state = run_until_scans(word_at(rig_.save(), kScans) + 1);
  EXPECT_EQ(answer_of(state)[2 + kCountByte], first[kCountByte]);
  rig_.fe.clear_records();
  rig_.fe.core.retro_unload_game();
  const Bytes second = read_bytes(written);
  ASSERT_EQ(second.size(), 120u);
  EXPECT_GT(second[kCountByte], first[kCountByte]);
  EXPECT_EQ(read_bytes(box_ / "a.card"), original);
  EXPECT_NE(std::find(rig_.fe.log_lines.begin(), rig_.fe.log_lines.end(),
                      LogLine{RETRO_LOG_INFO,
                              "Quillon: card a.card written back to " + written.string()}),
            rig_.fe.log_lines.end());
  EXPECT_EQ(names_in(written.parent_path()), std::vector<std::string>{written.filename().string()});
}

// Without a save directory cards are written back in the system directory,
// beside the card box rather than over its originals.
TEST_F(CountingCardsTest, WithoutASaveDirectoryTheOriginalIsKept) {
  rig_.fe.save_directory.reset();
  const Bytes original = card_image(1);
  put_in_box("a.card", original);
  load();
  ASSERT_TRUE(disk_.set_eject_state(false));
  run_until_scans(1);
  ASSERT_TRUE(disk_.set_eject_state(true));
  EXPECT_EQ(read_bytes(box_ / "a.card"), original);
  const Bytes written = read_bytes(copy_of(box_ / "saved", "a"));
  ASSERT_EQ(written.size(), 120u);
  EXPECT_GT(written[kCountByte], original[kCountByte]);
}

// A write-back that fails is shown, and the card stays in memory: it goes
// on the reader again as the game left it and is written once it can be.
TEST_F(CountingCardsTest, AFailedWriteBackKeepsTheCard) {
  const fs::path blocked = saves_.path() / "quillon";
  ASSERT_TRUE(discimage::write_file(blocked, std::string_view("not a folder")));
  put_in_box("a.card", card_image(1));
  load();
  ASSERT_TRUE(disk_.set_eject_state(false));
  run_until_scans(1);
  rig_.fe.clear_records();
  ASSERT_TRUE(disk_.set_eject_state(true));
  ASSERT_EQ(rig_.fe.messages.size(), 1u);
  const std::string message = rig_.fe.messages[0].text;
  EXPECT_EQ(message,
            "HyperScan: cannot write back the card a.card; it stays in memory.\n"
            "media I/O error: " +
                (blocked / "cards").string() + ": Not a directory");
  EXPECT_EQ(rig_.fe.log_lines.back(), (LogLine{RETRO_LOG_ERROR, message}));

  run_until_absent();
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes state = run_until_scans(word_at(rig_.save(), kScans) + 1);
  const std::uint8_t kept = answer_of(state)[2 + kCountByte];
  EXPECT_GT(kept, card_image(1)[kCountByte]);
  ASSERT_TRUE(disk_.set_eject_state(true));

  fs::remove(blocked);
  rig_.fe.core.retro_unload_game();
  const Bytes written = read_bytes(copy_of(blocked / "cards", "a"));
  ASSERT_EQ(written.size(), 120u);
  EXPECT_GE(written[kCountByte], kept);
}

struct RefusedCard {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::string error;  // after the file's path
};

std::vector<RefusedCard> refused_cards() {
  return {
      {"short.card", [](const fs::path& p) { discimage::write_file(p, Bytes(119, 1)); },
       "invalid card size: expected 120 bytes, got 119"},
      {"long.card", [](const fs::path& p) { discimage::write_file(p, Bytes(121, 1)); },
       "invalid card size: expected 120 bytes, got 121"},
      {"folder.card", [](const fs::path& p) { fs::create_directories(p); },
       "media I/O error: {path}: Is a directory"},
      {"missing.card", [](const fs::path&) {},
       "media I/O error: {path}: No such file or directory"},
  };
}

std::string error_text(const RefusedCard& c, const fs::path& path) {
  std::string text = c.error;
  const std::size_t at = text.find("{path}");
  if (at != std::string::npos) text.replace(at, 6, path.string());
  return text;
}

// A card that is refused leaves the reader and the list of cards as they
// were, whether it is added by path or chosen from the card box.
TEST_F(CardsTest, RefusedCardsChangeNothing) {
  put_in_box("a.card", card_image(1));
  const fs::path elsewhere = saves_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const RefusedCard& c : refused_cards())
    c.make(elsewhere / c.name);
  put_in_box("short.card", Bytes(119, 1));
  put_in_box("long.card", Bytes(121, 1));
  load();
  ASSERT_EQ(disk_.get_num_images(), 3u);  // a, long, short
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes before = run_until_scans(1);
  const Bytes card_before(before.begin() + kCardOffset, before.begin() + kCardOffset + 122);

  for (const RefusedCard& c : refused_cards()) {
    SCOPED_TRACE(c.name);
    rig_.fe.clear_records();
    const fs::path path = elsewhere / c.name;
    ASSERT_TRUE(disk_.add_image_index());
    const std::string path_text = path.string();
    const retro_game_info info{path_text.c_str(), nullptr, 0, nullptr};
    EXPECT_FALSE(disk_.replace_image_index(3, &info));
    const std::string message =
        "HyperScan: cannot use the card " + std::string(c.name) + ".\n" + error_text(c, path);
    EXPECT_EQ(rig_.fe.messages, (std::vector<ShownMessage>{{message, 240}}));
    EXPECT_EQ(rig_.fe.log_lines, (std::vector<LogLine>{{RETRO_LOG_ERROR, message}}));
    EXPECT_EQ(disk_.get_num_images(), 3u);
    EXPECT_FALSE(disk_.get_eject_state());
    EXPECT_EQ(disk_.get_image_index(), 0u);
  }
  const Bytes after = rig_.save();
  EXPECT_EQ(Bytes(after.begin() + kCardOffset, after.begin() + kCardOffset + 122), card_before);

  // From the card box the size shows when the card is put on the reader.
  ASSERT_TRUE(disk_.set_eject_state(true));
  for (const auto& [index, got] : {std::pair{1u, 121}, std::pair{2u, 119}}) {
    rig_.fe.clear_records();
    ASSERT_TRUE(disk_.set_image_index(index));
    EXPECT_FALSE(disk_.set_eject_state(false));
    EXPECT_TRUE(disk_.get_eject_state());
    EXPECT_EQ(rig_.fe.messages,
              (std::vector<ShownMessage>{
                  {"HyperScan: cannot put the card " + label(index) +
                       " on the reader.\ninvalid card size: expected 120 bytes, got " +
                       std::to_string(got),
                   240}}));
    EXPECT_EQ(rig_.save()[kCardOffset], 0);
  }
}

TEST_F(CardsTest, AnAddedCardFileGoesOnTheReader) {
  load();
  const fs::path path = saves_.path() / "friend.card";
  ASSERT_TRUE(discimage::write_file(path, card_image(9)));
  ASSERT_TRUE(disk_.add_image_index());
  EXPECT_EQ(disk_.get_num_images(), 1u);
  const std::string path_text = path.string();
  const retro_game_info info{path_text.c_str(), nullptr, 0, nullptr};
  ASSERT_TRUE(disk_.replace_image_index(0, &info));
  EXPECT_EQ(label(0), "friend.card");
  ASSERT_TRUE(disk_.set_image_index(0));
  ASSERT_TRUE(disk_.set_eject_state(false));
  EXPECT_EQ(answer_of(run_until_scans(1)), answer_for(card_image(9)));
  // The card on the reader keeps its index; once off, the index can go.
  EXPECT_FALSE(disk_.replace_image_index(0, nullptr));
  ASSERT_TRUE(disk_.set_eject_state(true));
  ASSERT_TRUE(disk_.replace_image_index(0, nullptr));
  EXPECT_EQ(disk_.get_num_images(), 0u);
}

TEST_F(CardsTest, ARestoredStateSetsTheReaderAndTheEjectAnswer) {
  put_in_box("a.card", card_image(1));
  load();
  const Bytes without_card = rig_.save();
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes with_card = run_until_scans(1);
  ASSERT_EQ(with_card[kCardOffset], 1);

  ASSERT_TRUE(rig_.fe.core.retro_unserialize(without_card.data(), without_card.size()));
  EXPECT_TRUE(disk_.get_eject_state());
  EXPECT_EQ(rig_.save()[kCardOffset], 0);

  ASSERT_TRUE(rig_.fe.core.retro_unserialize(with_card.data(), with_card.size()));
  EXPECT_FALSE(disk_.get_eject_state());
  const Bytes restored = rig_.save();
  EXPECT_EQ(Bytes(restored.begin() + kCardOffset, restored.begin() + kCardOffset + 122),
            Bytes(with_card.begin() + kCardOffset, with_card.begin() + kCardOffset + 122));
  // The restored card is the one the eject takes off.
  ASSERT_TRUE(disk_.set_eject_state(true));
  EXPECT_EQ(rig_.save()[kCardOffset], 0);

  // A reset keeps the card on the reader.
  ASSERT_TRUE(disk_.set_eject_state(false));
  rig_.fe.core.retro_reset();
  EXPECT_FALSE(disk_.get_eject_state());
  EXPECT_EQ(rig_.save()[kCardOffset], 1);
}

// Two card files that would once have shared a copy: each is scanned and
// taken off, and each keeps its own copy with its own scanned bytes; the
// second one chosen goes on the reader as itself.
struct TwoOriginals {
  const char* name;
  std::string first;  // a path below the card box, or below a folder of its own
  std::string second;
  bool in_box;
};

void PrintTo(const TwoOriginals& c, std::ostream* out) {
  *out << c.first << " and " << c.second;
}

class TwoOriginalsTest : public CardsTest, public ::testing::WithParamInterface<TwoOriginals> {
 protected:
  TwoOriginalsTest() : CardsTest(true) {}
};

TEST_P(TwoOriginalsTest, EachKeepsItsOwnCopy) {
  const TwoOriginals& c = GetParam();
  const fs::path elsewhere = saves_.path() / "elsewhere";
  const fs::path folder = c.in_box ? box_ : elsewhere;
  const Bytes originals[2] = {card_image(1), card_image(101)};
  const fs::path paths[2] = {folder / c.first, folder / c.second};
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(paths[i].parent_path());
    ASSERT_TRUE(discimage::write_file(paths[i], originals[i]));
  }
  load();
  unsigned indexes[2];
  for (int i = 0; i < 2; ++i) {
    if (!c.in_box) {
      indexes[i] = add_by_path(paths[i]);
      continue;
    }
    for (unsigned index = 0; index < disk_.get_num_images(); ++index) {
      if (label(index) == paths[i].filename().string()) indexes[i] = index;
    }
  }

  scan_card(indexes[0]);
  const Bytes second = answer_of(scan_card(indexes[1]));
  EXPECT_EQ(Bytes(second.begin() + 2, second.begin() + 2 + kCountByte),
            Bytes(originals[1].begin(), originals[1].begin() + kCountByte));

  const std::vector<std::string> names = names_in(copies());
  ASSERT_EQ(names.size(), 2u);
  // Names that differ only in letter case would be one file where case is
  // ignored.
  std::string lower[2];
  for (int i = 0; i < 2; ++i) {
    for (char ch : names[i])
      lower[i] += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  EXPECT_NE(lower[0], lower[1]);
  // Each copy starts as its own original, counted on by the scan.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    const auto from_this_original = [&](const std::string& name) {
      const Bytes copy = read_bytes(copies() / name);
      return is_copy_name(name, paths[i].stem().string()) && copy.size() == 120u &&
             std::equal(originals[i].begin(), originals[i].begin() + kCountByte, copy.begin()) &&
             copy[kCountByte] > originals[i][kCountByte];
    };
    EXPECT_EQ(std::count_if(names.begin(), names.end(), from_this_original), 1);
    EXPECT_EQ(read_bytes(paths[i]), originals[i]);
  }

  // Chosen again, the first card is its own copy.
  ASSERT_TRUE(disk_.set_image_index(indexes[0]));
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes again = run_until_scans(word_at(rig_.save(), kScans) + 1);
  EXPECT_EQ(answer_of(again)[2], originals[0][0]);
}

INSTANTIATE_TEST_SUITE_P(
    Originals, TwoOriginalsTest,
    ::testing::Values(TwoOriginals{"SameNameInTwoFolders", "x/same.card", "y/same.card", false},
                      TwoOriginals{"OneStemTwoExtensions", "a.bin", "a.card", true},
                      TwoOriginals{"NamesThatDifferInCase", "A.card", "a.card", true}),
    [](const ::testing::TestParamInfo<TwoOriginals>& info) { return info.param.name; });

// Card P is on the reader when a state is saved; later card Q is chosen and
// on the reader when the state is restored, which puts P's bytes back: they
// go to P's copy when taken off, and Q's copy keeps what Q's scan wrote.
TEST_F(CountingCardsTest, ARestoredCardGoesBackToTheCardItCameFrom) {
  put_in_box("p.card", card_image(1));
  put_in_box("q.card", card_image(101));
  load();
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes with_p = run_until_scans(1);
  ASSERT_TRUE(disk_.set_eject_state(true));
  run_until_absent();
  scan_card(1);
  const Bytes q_scanned = read_bytes(copy_of(copies(), "q"));
  ASSERT_TRUE(disk_.set_eject_state(false));
  EXPECT_EQ(disk_.get_image_index(), 1u);

  ASSERT_TRUE(rig_.fe.core.retro_unserialize(with_p.data(), with_p.size()));
  EXPECT_EQ(read_bytes(copy_of(copies(), "q")), q_scanned);
  ASSERT_TRUE(disk_.set_eject_state(true));
  EXPECT_EQ(read_bytes(copy_of(copies(), "p")), card_in_state(with_p));
  EXPECT_EQ(read_bytes(copy_of(copies(), "q")), q_scanned);
  EXPECT_EQ(names_in(copies()).size(), 2u);
  EXPECT_EQ(read_bytes(box_ / "p.card"), card_image(1));
  EXPECT_EQ(read_bytes(box_ / "q.card"), card_image(101));
}

// A restore that replaces a modified card of another owner writes that card
// back first, to its own copy.
TEST_F(CountingCardsTest, ARestoreWritesBackTheModifiedCardItReplaces) {
  put_in_box("p.card", card_image(1));
  put_in_box("q.card", card_image(101));
  load();
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes with_p = run_until_scans(1);
  ASSERT_TRUE(disk_.set_image_index(1));
  const Bytes with_q = run_until_scans(word_at(rig_.save(), kScans) + 2);
  ASSERT_TRUE(rig_.fe.core.retro_unserialize(with_p.data(), with_p.size()));
  EXPECT_FALSE(disk_.get_eject_state());
  EXPECT_EQ(read_bytes(copy_of(copies(), "q")), card_in_state(with_q));
}

// The game may write anywhere on the card, its UID in bytes 0-6 too: the
// card still goes back to its own copy, across a restore as well.
class UidWritingCardsTest : public CardsTest {
 protected:
  UidWritingCardsTest() : CardsTest(true, 3) {}
};

TEST_F(UidWritingCardsTest, ACardWhoseUidChangedGoesBackToItsCopy) {
  put_in_box("a.card", card_image(1));
  load();
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes saved = run_until_scans(1);
  ASSERT_NE(card_in_state(saved)[3], card_image(1)[3]);
  run_until_scans(word_at(saved, kScans) + 2);
  ASSERT_TRUE(rig_.fe.core.retro_unserialize(saved.data(), saved.size()));
  EXPECT_FALSE(fs::exists(copies()));
  ASSERT_TRUE(disk_.set_eject_state(true));
  EXPECT_EQ(names_in(copies()).size(), 1u);
  EXPECT_EQ(read_bytes(copy_of(copies(), "a")), card_in_state(saved));
}

// A state restored in another session carries a card that no card of this
// session matches: it is nobody's copy, and goes to a file of its own that
// the message names, leaving every copy as it was.
TEST_F(CountingCardsTest, ACardFromAnotherSessionGetsAFileOfItsOwn) {
  put_in_box("a.card", card_image(1));
  load();
  ASSERT_TRUE(disk_.set_eject_state(false));
  const Bytes saved = run_until_scans(1);
  rig_.fe.core.retro_unload_game();
  const fs::path copy = copy_of(copies(), "a");
  const Bytes copy_bytes = read_bytes(copy);

  load();
  ASSERT_TRUE(rig_.fe.core.retro_unserialize(saved.data(), saved.size()));
  EXPECT_FALSE(disk_.get_eject_state());
  rig_.fe.clear_records();
  ASSERT_TRUE(disk_.set_eject_state(true));
  const Bytes card = card_in_state(saved);
  const std::vector<std::string> restored = names_in(copies() / "restored");
  ASSERT_EQ(restored.size(), 1u);
  char uid[15];
  for (int i = 0; i < 7; ++i)
    std::snprintf(uid + 2 * i, 3, "%02x", card[static_cast<std::size_t>(i)]);
  EXPECT_TRUE(is_copy_name(restored[0], uid)) << restored[0];
  const fs::path file = copies() / "restored" / restored[0];
  EXPECT_EQ(read_bytes(file), card);
  EXPECT_EQ(rig_.fe.messages,
            (std::vector<ShownMessage>{{"HyperScan: the card from the save state is written to " +
                                            file.string() + ", in no card list.",
                                        240}}));
  EXPECT_TRUE(logged(rig_.fe, "written back to " + file.string()));
  EXPECT_EQ(read_bytes(copy), copy_bytes);
  EXPECT_EQ(names_in(copies()), (std::vector<std::string>{copy.filename().string(), "restored"}));
  EXPECT_EQ(read_bytes(box_ / "a.card"), card_image(1));
}

// RetroArch's run-ahead saves and restores a state every frame while the
// game writes to the card: nothing is written until the card leaves.
TEST_F(CountingCardsTest, RunAheadWritesNoCard) {
  put_in_box("a.card", card_image(1));
  load();
  ASSERT_TRUE(disk_.set_eject_state(false));
  run_until_scans(1);
  rig_.fe.clear_records();
  for (int frame = 0; frame < 60; ++frame) {
    const Bytes state = rig_.save();
    rig_.run();
    ASSERT_TRUE(rig_.fe.core.retro_unserialize(state.data(), state.size()));
    rig_.run();
  }
  EXPECT_FALSE(fs::exists(saves_.path() / "quillon"));
  EXPECT_FALSE(logged(rig_.fe, "written back"));
  EXPECT_FALSE(logged(rig_.fe, "off the reader"));
  EXPECT_FALSE(logged(rig_.fe, "on the reader"));
  EXPECT_TRUE(rig_.fe.messages.empty());
  ASSERT_TRUE(disk_.set_eject_state(true));
  EXPECT_EQ(names_in(copies()).size(), 1u);
}

// A copy that another program changed while the card was on the reader is
// left as that program wrote it; the card goes to a conflict file beside it,
// whether the copy was there when the card went on or not.
TEST_F(CountingCardsTest, ACopyChangedByAnotherProgramIsKept) {
  put_in_box("a.card", card_image(1));
  load();
  scan_card(0);
  const fs::path copy = copy_of(copies(), "a");
  const std::string stem = copy.stem().string();
  fs::remove(copy);

  const Bytes theirs[2] = {card_image(50), card_image(60)};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(disk_.set_eject_state(false));
    run_until_scans(word_at(rig_.save(), kScans) + 1);
    ASSERT_TRUE(discimage::write_file(copy, theirs[round]));
    rig_.fe.clear_records();
    ASSERT_TRUE(disk_.set_eject_state(true));
    const fs::path conflict =
        copies() / (stem + "-conflict-" + std::to_string(round + 1) + ".card");
    const Bytes ours = read_bytes(conflict);
    ASSERT_EQ(ours.size(), 120u);
    // The card went on the reader from the copy as the other program had
    // left it, the second time.
    const Bytes read = round == 0 ? card_image(1) : theirs[0];
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + kCountByte),
              Bytes(read.begin(), read.begin() + kCountByte));
    EXPECT_EQ(read_bytes(copy), theirs[round]);
    EXPECT_EQ(rig_.fe.messages,
              (std::vector<ShownMessage>{{"HyperScan: another program changed " + copy.string() +
                                              "; the card a.card is written to " +
                                              conflict.string() + " instead.",
                                          240}}));
    EXPECT_TRUE(logged(rig_.fe, "Quillon: card a.card written back to " + conflict.string()));
    run_until_absent();
  }
  EXPECT_EQ(read_bytes(box_ / "a.card"), card_image(1));
}

}  // namespace
}  // namespace quillon::testing
