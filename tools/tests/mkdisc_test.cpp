/*
 * Tests the disc maker at three levels: the rules for names and output paths, make_disc called
 * directly, and the finished program with its exit status and messages. The folder tests build a
 * disc from known bytes, load it again and look each file up twice, through the symbols file and
 * through the disc's own ISO 9660 directory, so that the two must agree with each other and with
 * the input. The failure tests compare whole messages and list the output folder to show that a
 * failed run leaves it as it was. Helpers at the top produce repeatable contents, parse the
 * symbols file strictly and read files back out of the sectors.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content_loader.hpp"
#include "disc_builder.hpp"
#include "mkdisc.hpp"
#include "mkdisc_options.hpp"
#include "program_runner.hpp"

namespace quillon::mkdisc {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Pseudo-random bytes from a linear congruential generator, the same for the same seed, so a test
// can regenerate the expected contents instead of keeping them. The byte is taken from bits 16 to
// 23 because the low bits of such a generator repeat quickly. Seed 1 steps to 0x41C67EA6, so the
// first byte is 0xC6.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// A file that cannot be opened reads as an empty string, which then fails the caller's comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders, so tests can name nested files directly. The ASSERT needs a
// function returning void, and its failure leaves only this function: the calling test goes on,
// marked as failed.
void put(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(discimage::write_file(path, bytes));
}

// Everything under `dir`, files and folders, as relative paths.
std::set<std::string> listing(const fs::path& dir) {
  // A set makes the result independent of the order in which the file system returns entries.
  // Folders count as entries, so even an empty folder left behind changes the listing.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(entry.path(), dir).string());
  return out;
}

// NAME -> VALUE of a symbols file, every line of which must be
// ".equ NAME, VALUE" with a decimal value.
std::map<std::string, std::uint32_t> parse_symbols(const std::string& text,
                                                   std::vector<std::string>* order = nullptr) {
  // Checks use EXPECT because ASSERT cannot be used in a function that returns a value. That is
  // why the malformed cases are tested again with `if` before the positions are used.
  std::map<std::string, std::uint32_t> symbols;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "the last line ends with a line feed";
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    // Moving on before the line is checked lets the `continue` below skip a bad line without
    // looping on it.
    at = end + 1;
    const std::size_t comma = line.find(", ");
    EXPECT_TRUE(line.starts_with(".equ ") && comma != std::string::npos) << line;
    if (!line.starts_with(".equ ") || comma == std::string::npos) continue;
    // The prefix ".equ " is 5 characters long. In ".equ FILE_README_SIZE, 10" the comma is at 21,
    // so the name is the 16 characters from 5 and the value starts at 23.
    const std::string name = line.substr(5, comma - 5);
    const std::string value = line.substr(comma + 2);
    EXPECT_TRUE(!value.empty() && std::all_of(value.begin(), value.end(), ::isdigit)) << line;
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
      return std::isupper(c) || std::isdigit(c) || c == '_';
    })) << line;
    // emplace reports false for a name already present, so a symbol defined twice fails the test
    // instead of one value hiding the other.
    EXPECT_TRUE(symbols.emplace(name, static_cast<std::uint32_t>(std::stoul(value))).second)
        << line;
    // The map sorts by name, so the order of the lines in the file survives only in this list.
    if (order != nullptr) order->push_back(name);
  }
  return symbols;
}

// The bytes of a file of a loaded disc, read sector by sector from `lba`.
Bytes read_back(const DiscImage& image, std::uint32_t lba, std::uint32_t size) {
  // Takes the user data out of each raw sector and leaves out the bytes around it. With 2,048 user
  // bytes in a sector, a 5,000-byte file comes from three sectors as 2,048, 2,048 and 904 bytes. A
  // size of 0 reads no sector at all, so `lba` is not examined then. A sector beyond the disc
  // fails the test and returns what was gathered so far.
  Bytes out;
  for (std::uint32_t sector = lba; out.size() < size; ++sector) {
    const auto raw = image.sector(sector);
    if (!raw) {
      ADD_FAILURE() << "sector " << sector << " is not on the disc";
      break;
    }
    const std::size_t n = std::min<std::size_t>(kUserDataSize, size - out.size());
    out.insert(out.end(), raw->begin() + kUserDataOffset, raw->begin() + kUserDataOffset + n);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Names.

TEST(MkdiscNames, FilesAndFoldersTakeIsoLevelTwoNames) {
  const std::string kFile = "a file on the disc is named NAME or NAME.EXT, of A-Z, 0-9 and _ only";
  const std::string kFileLength =
      "a file's name and extension on the disc take at most 30 characters";
  const std::string kFolder = "a folder on the disc is named of A-Z, 0-9 and _ only";
  const std::string kFolderLength = "a folder's name on the disc takes at most 31 characters";
  struct Case {
    std::string name;
    std::string file;    // the problem as a file's name; empty: none
    std::string folder;  // the problem as a folder's name
  };
  // The dot does not count towards a file's 30 characters: 27 + 3 fits and 28 + 3 does not. A bare
  // name of 31 letters is too long for a file but fits a folder, and 32 is too long for both.
  // Names with a dot are refused as folders for the character, whatever their length.
  const std::vector<Case> cases = {
      {"HELLO.TXT", "", kFolder},
      {"README", "", ""},
      {"A_1.B_2", "", kFolder},
      {std::string(27, 'N') + ".EXT", "", kFolder},
      {std::string(28, 'N') + ".EXT", kFileLength, kFolder},
      {std::string(30, 'N'), "", ""},
      {std::string(31, 'N'), kFileLength, ""},
      {std::string(32, 'N'), kFileLength, kFolderLength},
      {"hello.txt", kFile, kFolder},
      {"HELLO.txt", kFile, kFolder},
      {"A.B.C", kFile, kFolder},
      {".HIDDEN", kFile, kFolder},
      {"TRAILING.", kFile, kFolder},
      {"MY FILE.TXT", kFile, kFolder},
      {"DASH-ED", kFile, kFolder},
      {"CAF\xC3\x89", kFile, kFolder},
      {"", kFile, kFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No problem is an empty optional, which value_or turns into the empty string the table uses.
    EXPECT_EQ(file_name_problem(c.name).value_or(""), c.file);
    EXPECT_EQ(folder_name_problem(c.name).value_or(""), c.folder);
  }
}

TEST(MkdiscNames, SymbolsAndVolumes) {
  EXPECT_EQ(symbol_stem("HELLO.TXT"), "FILE_HELLO_TXT");
  EXPECT_EQ(symbol_stem("DATA/LEVEL_1.DAT"), "FILE_DATA_LEVEL_1_DAT");
  EXPECT_EQ(symbol_stem("README"), "FILE_README");

  EXPECT_EQ(volume_problem("MY_GAME_2"), std::nullopt);
  EXPECT_EQ(volume_problem(std::string(32, 'V')), std::nullopt);
  for (const std::string& bad :
       std::vector<std::string>{"", "my_game", "MY GAME", std::string(33, 'V')}) {
    EXPECT_EQ(volume_problem(bad).value_or(""),
              "--volume takes 1 to 32 of A-Z, 0-9 and _, not '" + bad + "'");
  }

  struct Case {
    std::string output;
    std::string volume;
  };
  // The volume comes from the file name without its folder and extension, put in capitals, with an
  // underscore for each character that is not allowed. The accented letter is two bytes in UTF-8
  // but gives one underscore. Forty letters are cut to the 32 a volume name may have.
  const std::vector<Case> cases = {
      {"game.cue", "GAME"},
      {"out/My Game-2.cue", "MY_GAME_2"},
      {"caf\xC3\xA9.cue", "CAF_"},
      {std::string(40, 'x') + ".cue", std::string(32, 'X')},
  };
  for (const Case& c : cases) {
    const auto paths = output_paths(c.output, false);
    ASSERT_TRUE(paths.has_value()) << paths.error();
    EXPECT_EQ(default_volume(*paths), c.volume);
  }
}

TEST(MkdiscNames, OutputsFollowTheSheetsName) {
  struct Case {
    std::string output;
    bool zip;
    std::string cue, bin, zip_path;
  };
  // The extensions of the other outputs copy the letter case of the given one: .CUE leads to .BIN,
  // and .Cue to .Bin and .Zip. With zip set, the name may end in .zip instead, and the sheet and
  // image names are derived from it. Without it, the zip path stays empty.
  const std::vector<Case> cases = {
      {"game.cue", false, "game.cue", "game.bin", ""},
      {"out/GAME.CUE", false, "out/GAME.CUE", "out/GAME.BIN", ""},
      {"out/game.Cue", true, "out/game.Cue", "out/game.Bin", "out/game.Zip"},
      {"out/my game.zip", true, "out/my game.cue", "out/my game.bin", "out/my game.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const auto paths = output_paths(c.output, c.zip);
    ASSERT_TRUE(paths.has_value()) << paths.error();
    EXPECT_EQ(paths->cue, c.cue);
    EXPECT_EQ(paths->bin, c.bin);
    EXPECT_EQ(paths->zip, c.zip_path);
  }

  struct Bad {
    std::string output;
    bool zip;
    std::string error;
  };
  // The ending .zip is accepted only when a package is asked for. A name that consists of the
  // extension alone is refused as well. The byte 0xFF cannot occur in UTF-8, so the message shows
  // the replacement character EF BF BD in its place and stays valid text.
  const std::vector<Bad> bad = {
      {"game.bin", false, "'game.bin': the disc's name must end in .cue"},
      {"game.zip", false, "'game.zip': the disc's name must end in .cue"},
      {"game.iso", true, "'game.iso': the disc's name must end in .cue or .zip"},
      {"out/", false, "'out/': the disc's name must end in .cue"},
      {"out/.cue", false, "'out/.cue': the disc needs a name before .cue"},
      {"a\"b.cue", false,
       "'a\"b.cue': a CUE sheet cannot name a track with '\"', '\\' or control characters"},
      {"a\\b.cue", false,
       "'a\\b.cue': a CUE sheet cannot name a track with '\"', '\\' or control characters"},
      {"a\tb.cue", true,
       "'a\tb.cue': a CUE sheet cannot name a track with '\"', '\\' or control characters"},
      {"a\xFF.cue", false, "'a\xEF\xBF\xBD.cue': the disc's name must be UTF-8, as its sheet is"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.output);
    const auto paths = output_paths(c.output, c.zip);
    ASSERT_FALSE(paths.has_value());
    EXPECT_EQ(paths.error(), c.error);
  }
}

// ---------------------------------------------------------------------------
// Discs made from a folder.

// A folder with files in its root and in folders one level down: several
// sectors, an exact sector, a part sector, an empty file, a name without an
// extension and an empty folder.
class MkdiscFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes sit around the 2,048-byte sector: 2,048 fills one exactly, 4,097 is two sectors
    // and one byte, and 5,000 leaves 904 bytes in a third. Different seeds keep a file from
    // passing for another one that was placed at its sector.
    files_ = {
        {"BOOT.BIN", pattern(5000, 1)},
        {"README", pattern(10, 2)},
        {"A.B1", pattern(2048, 3)},
        {"A.B", pattern(1, 4)},
        {"EMPTY.DAT", {}},
        {"DATA/LEVEL1.DAT", pattern(4097, 5)},
        {"DATA/LEVEL10.DAT", pattern(7, 6)},
        {"MUSIC/TUNE.PCM", pattern(30000, 7)},
    };
    for (const auto& [path, bytes] : files_)
      put(folder() / path, bytes);
    // A folder without files must neither stop the disc from being made nor add symbols.
    fs::create_directories(folder() / "NOTHING");
    fs::create_directories(out());
  }

  fs::path folder() const { return dir_.path() / "game"; }
  fs::path out() const { return dir_.path() / "out"; }

  discimage::TemporaryDirectory dir_;
  // Serves both as the input written to disk and as the contents expected back. Its keys are paths
  // relative to the game folder, the form symbol_stem and find_file are given.
  std::map<std::string, Bytes> files_;
};

TEST_F(MkdiscFolder, TheDiscLoadsAndItsFilesLieWhereTheSymbolsSay) {
  Request request;
  request.folder = folder();
  request.output = out() / "my-game.cue";
  request.symbols = out() / "files.inc";
  const auto made = make_disc(request);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(listing(out()), (std::set<std::string>{"my-game.cue", "my-game.bin", "files.inc"}));
  // The sheet names the image by its file name alone, without the output folder, so the two can be
  // moved together.
  EXPECT_EQ(read_text(out() / "my-game.cue"), discimage::cue_sheet_text("my-game.bin"));

  auto image = load_media(out() / "my-game.cue");
  ASSERT_TRUE(image.has_value()) << image.error().message();
  // The order is not that of files_, where DATA/LEVEL1.DAT sorts before README: the disc lists the
  // root's files first. A.B and A.B1 test the comparison of extensions, because with the ISO
  // version suffix attached, A.B1;1 would sort before A.B;1 byte by byte.
  std::vector<std::string> order;
  const auto symbols = parse_symbols(read_text(out() / "files.inc"), &order);
  // Each file has a _SECTOR and a _SIZE symbol, so the eight files give 16 and the empty folder
  // none.
  EXPECT_EQ(symbols.size(), 2 * files_.size());
  for (const auto& [path, bytes] : files_) {
    SCOPED_TRACE(path);
    const std::string stem = symbol_stem(path);
    ASSERT_TRUE(symbols.contains(stem + "_SECTOR") && symbols.contains(stem + "_SIZE"));
    const std::uint32_t lba = symbols.at(stem + "_SECTOR");
    const std::uint32_t size = symbols.at(stem + "_SIZE");
    EXPECT_EQ(size, bytes.size());
    // For EMPTY.DAT this compares two empty vectors; its sector number is checked only against the
    // directory entry below.
    EXPECT_EQ(read_back(*image, lba, size), bytes);
    // The disc's own ISO 9660 structures agree with the symbols.
    const auto found = discimage::find_file(image->bytes(), path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->lba, lba);
    EXPECT_EQ(found->size, size);
  }
  // The root's files by name, then by extension, then each folder's.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "FILE_A_B_SECTOR", "FILE_A_B_SIZE", "FILE_A_B1_SECTOR", "FILE_A_B1_SIZE",
                       "FILE_BOOT_BIN_SECTOR", "FILE_BOOT_BIN_SIZE", "FILE_EMPTY_DAT_SECTOR",
                       "FILE_EMPTY_DAT_SIZE", "FILE_README_SECTOR", "FILE_README_SIZE",
                       "FILE_DATA_LEVEL1_DAT_SECTOR", "FILE_DATA_LEVEL1_DAT_SIZE",
                       "FILE_DATA_LEVEL10_DAT_SECTOR", "FILE_DATA_LEVEL10_DAT_SIZE",
                       "FILE_MUSIC_TUNE_PCM_SECTOR", "FILE_MUSIC_TUNE_PCM_SIZE"}));
  // The volume is named after the disc.
  const auto pvd = image->sector(16);
  ASSERT_TRUE(pvd.has_value());
  // Sector 16 holds the primary volume descriptor, with the volume name in 32 bytes from offset
  // 40, padded with spaces: 7 letters and 25 spaces here. The name comes from my-game.cue, with
  // the dash turned into an underscore.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd->data()) + kUserDataOffset + 40, 32),
            "MY_GAME" + std::string(25, ' '));

  // The same disc, packed: the archive loads and holds the very same image.
  request.output = out() / "packed.cue";
  // The output still ends in .cue, but the listing below gains only packed.zip: no loose sheet or
  // image is left beside it.
  request.zip = true;
  request.symbols.clear();
  // Without this the volume would be named after packed.cue, and the two images would differ in
  // their descriptors.
  request.volume = "MY_GAME";
  const auto packed = make_disc(request);
  ASSERT_TRUE(packed.has_value()) << packed.error().message;
  EXPECT_EQ(listing(out()),
            (std::set<std::string>{"my-game.cue", "my-game.bin", "files.inc", "packed.zip"}));
  auto unpacked = load_media(out() / "packed.zip");
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message();
  // std::equal is given no end for the second range, so the sizes must be known to match before it
  // runs.
  ASSERT_EQ(unpacked->bytes().size(), image->bytes().size());
  EXPECT_TRUE(
      std::equal(unpacked->bytes().begin(), unpacked->bytes().end(), image->bytes().begin()));
  // The package must be as accessible to other users as an ordinary output file.
  EXPECT_EQ(fs::status(out() / "packed.zip").permissions(),
            fs::status(out() / "my-game.bin").permissions());
}

TEST_F(MkdiscFolder, OutputsAreReplacedWhole) {
  // The old files hold bytes that are neither an image nor a sheet, so the disc loads only if both
  // were replaced. The listing also shows that no working file stays behind.
  put(out() / "game.bin", pattern(100, 8));
  put(out() / "game.cue", pattern(100, 9));
  Request request;
  request.folder = folder();
  request.output = out() / "game.cue";
  ASSERT_TRUE(make_disc(request).has_value());
  EXPECT_EQ(listing(out()), (std::set<std::string>{"game.cue", "game.bin"}));
  EXPECT_TRUE(load_media(out() / "game.cue").has_value());
}

// What a bad input leaves: the message, and the output folder as it was.
struct BadCase {
  std::string name;
  // Runs once both folders exist and the request points at them, and may change the folders, the
  // request or both.
  std::function<void(const fs::path& folder, const fs::path& out, Request&)> set_up;
  std::string error;  // with {F} for the folder and {O} for the output folder
  // Set for cases that depend on the system refusing access; they are skipped when the tests run
  // as root.
  bool needs_permissions = false;
};

// Replaces a key until none is left, so a path must not contain its own key or the loop would not
// end. The temporary paths are known only while a case runs, which is why the table holds
// placeholders.
std::string expand(std::string text, const fs::path& folder, const fs::path& out) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"{F}", folder.string()}, {"{O}", out.string()}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

TEST(MkdiscBadInput, NothingIsWrittenAndTheMessageNamesTheFault) {
  const auto file = [](const fs::path& path, std::size_t size) { put(path, pattern(size, 1)); };
  // Each case has one fault, and the whole message is compared. Several cases lower
  // max_image_bytes so that limits can be reached with small files.
  const std::vector<BadCase> cases = {
      {"missing folder",
       [](const fs::path&, const fs::path&, Request& r) { r.folder += "-absent"; },
       "{F}-absent: No such file or directory"},
      {"a file for a folder",
       [&](const fs::path& f, const fs::path&, Request& r) {
         file(f / "A.BIN", 10);
         r.folder = f / "A.BIN";
       },
       "{F}/A.BIN: Not a directory"},
      {"empty folder", [](const fs::path&, const fs::path&, Request&) {},
       "{F}: holds no files to put on the disc"},
      {"only empty folders",
       [](const fs::path& f, const fs::path&, Request&) { fs::create_directories(f / "DATA"); },
       "{F}: holds no files to put on the disc"},
      {"lower case",
       [&](const fs::path& f, const fs::path&, Request&) {
         // The valid neighbour shows that the message picks out the offending file.
         file(f / "BOOT.BIN", 10);
         file(f / "hello.txt", 10);
       },
       "{F}/hello.txt: a file on the disc is named NAME or NAME.EXT, of A-Z, 0-9 and _ only"},
      {"long name",
       [&](const fs::path& f, const fs::path&, Request&) {
         // The name and extension together are 28 + 3 = 31 characters, one more than allowed.
         file(f / (std::string(28, 'L') + ".BIN"), 10);
       },
       "{F}/" + std::string(28, 'L') +
           ".BIN: a file's name and extension on the disc take at most 30 characters"},
      {"bad folder name",
       [&](const fs::path& f, const fs::path&, Request&) { file(f / "Data" / "A.BIN", 10); },
       "{F}/Data: a folder on the disc is named of A-Z, 0-9 and _ only"},
      {"bad name in a folder",
       [&](const fs::path& f, const fs::path&, Request&) { file(f / "DATA" / "A B.BIN", 10); },
       "{F}/DATA/A B.BIN: a file on the disc is named NAME or NAME.EXT, of A-Z, 0-9 and _ only"},
      {"folder within a folder",
       [&](const fs::path& f, const fs::path&, Request&) { file(f / "DATA" / "MORE" / "A", 1); },
       "{F}/DATA/MORE: a folder within a folder: the disc holds files in its root and in folders "
       "one level below it"},
      {"named pipe",
       [&](const fs::path& f, const fs::path&, Request&) {
         fs::create_directories(f);
         // Opening a pipe for reading waits for a writer, so the kind of entry has to be checked
         // before it is opened, or the test would hang.
         ASSERT_EQ(::mkfifo((f / "PIPE").c_str(), 0644), 0);
       },
       "{F}/PIPE: not a regular file or folder"},
      {"dangling link",
       [&](const fs::path& f, const fs::path&, Request&) {
         fs::create_directories(f);
         // The link's target is never created. The message names the link, which is what the user
         // finds in the folder.
         fs::create_symlink(f / "GONE.BIN", f / "LINK.BIN");
       },
       "{F}/LINK.BIN: No such file or directory"},
      {"file too large",
       [&](const fs::path& f, const fs::path&, Request& r) {
         // One byte over the limit, so the file alone is refused and named.
         file(f / "BIG.BIN", 100'001);
         r.max_image_bytes = 100'000;
       },
       "{F}/BIG.BIN: 100,001 bytes, more than the 100,000 bytes a disc image may hold"},
      {"files too large",
       [&](const fs::path& f, const fs::path&, Request& r) {
         // Each file fits by itself and only the sum of 120,000 is too much, so the message names
         // the folder instead of a file.
         file(f / "A.BIN", 60'000);
         file(f / "B" / "B.BIN", 60'000);
         r.max_image_bytes = 100'000;
       },
       "{F}: the files hold 120,000 bytes, more than the 100,000 bytes a disc image may hold"},
      {"disc too large",
       [&](const fs::path& f, const fs::path&, Request& r) {
         // The file is below the limit, but the image is not: its data needs 44 sectors, the whole
         // disc 68, and a raw sector takes 2,352 bytes, which gives 159,936.
         file(f / "A.BIN", 90'000);
         r.max_image_bytes = 100'000;
       },
       "the disc would be 159,936 bytes (68 sectors), more than the 100,000 bytes a disc image "
       "may hold"},
      {"symbols that clash",
       [&](const fs::path& f, const fs::path& o, Request& r) {
         // Both names are valid on the disc; they clash only as symbols, and only because a
         // symbols file is asked for.
         file(f / "A_B.TXT", 10);
         file(f / "A" / "B.TXT", 10);
         r.symbols = o / "files.inc";
       },
       "{F}/A/B.TXT and {F}/A_B.TXT would both be FILE_A_B_TXT in the symbols"},
      {"no output folder",
       [&](const fs::path& f, const fs::path& o, Request& r) {
         file(f / "A.BIN", 10);
         // A missing output folder is reported and not created.
         r.output = o / "none" / "game.cue";
       },
       "{O}/none/game.cue: No such file or directory"},
      {"a folder where the image goes",
       [&](const fs::path& f, const fs::path& o, Request&) {
         file(f / "A.BIN", 10);
         // The request names only game.cue, so the obstacle has to be found at the image path
         // derived from it.
         fs::create_directories(o / "game.bin");
       },
       "{O}/game.bin: Is a directory"},
      {"no folder for the symbols",
       [&](const fs::path& f, const fs::path& o, Request& r) {
         file(f / "A.BIN", 10);
         r.symbols = o / "none" / "files.inc";
       },
       "{O}/none/files.inc: No such file or directory"},
      {"a folder where the package goes",
       [&](const fs::path& f, const fs::path& o, Request& r) {
         file(f / "A.BIN", 10);
         fs::create_directories(o / "game.zip");
         r.zip = true;
       },
       "{O}/game.zip: Is a directory"},
      {"unreadable file",
       [&](const fs::path& f, const fs::path&, Request&) {
         file(f / "SECRET.BIN", 10);
         fs::permissions(f / "SECRET.BIN", fs::perms::none);
       },
       "{F}/SECRET.BIN: Permission denied", true},
      {"unreadable folder",
       [&](const fs::path& f, const fs::path&, Request&) {
         fs::create_directories(f);
         // Write permission alone does not allow the folder to be listed.
         fs::permissions(f, fs::perms::owner_write);
       },
       "{F}: Permission denied", true},
      {"output folder without write permission",
       [&](const fs::path& f, const fs::path& o, Request&) {
         file(f / "A.BIN", 10);
         // The folder can still be read and entered but takes no new files, so the failure comes
         // when the first output is created.
         fs::permissions(o, fs::perms::owner_read | fs::perms::owner_exec);
       },
       "{O}/game.cue: Permission denied", true},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Permissions do not hold back the superuser.
    if (c.needs_permissions && ::geteuid() == 0) continue;
    discimage::TemporaryDirectory dir;
    const fs::path folder = dir.path() / "game";
    const fs::path out = dir.path() / "out";
    fs::create_directories(folder);
    fs::create_directories(out);
    Request request;
    request.folder = folder;
    request.output = out / "game.cue";
    c.set_up(folder, out, request);
    // Taken after set_up, so that folders the case itself placed in the way belong to the expected
    // state.
    const std::set<std::string> before = listing(out);
    const auto made = make_disc(request);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, expand(c.error, folder, out));
    fs::permissions(out, fs::perms::owner_all);
    EXPECT_EQ(listing(out), before);
    // Entries can be removed only from a folder that is writable and searchable, so the rights are
    // given back before the temporary directory goes away. Adding them keeps the folder's other
    // permission bits.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  }
}

TEST(MkdiscBadInput, ClashingSymbolsMatterOnlyWhenSymbolsAreWritten) {
  discimage::TemporaryDirectory dir;
  // The same pair of names as in the table above, but request.symbols stays empty, so the shared
  // stem does no harm and the disc is made.
  put(dir.path() / "game" / "A_B.TXT", pattern(10, 1));
  put(dir.path() / "game" / "A" / "B.TXT", pattern(10, 2));
  Request request;
  request.folder = dir.path() / "game";
  request.output = dir.path() / "game.cue";
  EXPECT_TRUE(make_disc(request).has_value());
}

// ---------------------------------------------------------------------------
// The program itself.

using Outcome = testing_tools::ProgramOutcome;

// Gives the exit status and both output streams. The tests pass a folder apart from the disc's, so
// whatever the runner puts there cannot disturb the listings of the output folder.
Outcome run_mkdisc(const std::vector<std::string>& args, const fs::path& dir) {
  return testing_tools::run_program(QUILLON_MKDISC_PATH, args, dir);
}

TEST(MkdiscProgram, ExitStatusAndMessages) {
  discimage::TemporaryDirectory dir;
  const fs::path logs = dir.path() / "logs";
  const fs::path out = dir.path() / "out";
  const std::string game = (dir.path() / "game").string();
  const std::string empty = (dir.path() / "empty").string();
  put(dir.path() / "game" / "BOOT.BIN", pattern(3000, 1));
  fs::create_directories(empty);
  fs::create_directories(logs);
  fs::create_directories(out);
  const std::string cue = (out / "game.cue").string();
  const std::string kTry = "\nTry 'quillon-mkdisc --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // the whole of standard error; "Usage:" for the usage text
  };
  // Status 2 stands for a faulty command line and ends with the hint to try --help, except that no
  // arguments at all print the usage text. Status 1 stands for a sound command whose disc could
  // not be made, without the hint. --version wins over the unknown option after it. The symbols
  // path with "/./" in it is spelled differently from the image's path but names the same file,
  // and must still be recognised.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage:", ""},
      {{"--version", "--bogus"}, 0, "quillon-mkdisc 0.1.0\n", ""},
      {{}, 2, "", "Usage:"},
      {{game}, 2, "", "quillon-mkdisc: the disc's name, OUT.cue, must follow the folder" + kTry},
      {{game, cue, "extra"},
       2,
       "",
       "quillon-mkdisc: one folder and one disc name are all it takes, not 'extra'" + kTry},
      {{"--bogus", game, cue},
       2,
       "",
       "quillon-mkdisc: unknown or ambiguous option '--bogus'" + kTry},
      {{game, cue, "--volume"}, 2, "", "quillon-mkdisc: option '--volume' needs a value" + kTry},
      {{"--volume", "my game", game, cue},
       2,
       "",
       "quillon-mkdisc: --volume takes 1 to 32 of A-Z, 0-9 and _, not 'my game'" + kTry},
      {{game, (out / "game.iso").string()},
       2,
       "",
       "quillon-mkdisc: '" + (out / "game.iso").string() + "': the disc's name must end in .cue" +
           kTry},
      {{game, (out / "game.zip").string()},
       2,
       "",
       "quillon-mkdisc: '" + (out / "game.zip").string() + "': the disc's name must end in .cue" +
           kTry},
      {{"--symbols", (out / "." / "game.bin").string(), game, cue},
       2,
       "",
       "quillon-mkdisc: --symbols " + (out / "." / "game.bin").string() +
           " would overwrite the disc's own " + (out / "game.bin").string() + kTry},
      {{"--symbols", "", game, cue}, 2, "", "quillon-mkdisc: --symbols takes a file name" + kTry},
      {{empty, cue}, 1, "", "quillon-mkdisc: " + empty + ": holds no files to put on the disc\n"},
      {{game, (out / "none" / "game.cue").string()},
       1,
       "",
       "quillon-mkdisc: " + (out / "none" / "game.cue").string() + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    // The case without arguments has no first element to use as a label.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Outcome outcome = run_mkdisc(c.args, logs);
    EXPECT_EQ(outcome.status, c.status);
    // "Usage:" is a marker in the table, not the full text: standard output is checked for its
    // beginning, while standard error must equal usage_text() exactly.
    if (c.out == "Usage:") {
      EXPECT_TRUE(outcome.out.starts_with("Usage: quillon-mkdisc")) << outcome.out;
    } else {
      EXPECT_EQ(outcome.out, c.out);
    }
    if (c.err == "Usage:") {
      EXPECT_EQ(outcome.err, usage_text());
    } else {
      EXPECT_EQ(outcome.err, c.err);
    }
    // The cases share one output folder, so a file left by any of them would also fail those that
    // follow.
    EXPECT_TRUE(listing(out).empty());
  }

  // Every option at once; the program says nothing when all went well.
  const Outcome made = run_mkdisc(
      {"--zip", "--volume", "BOOT_DISC", "--symbols", (out / "boot.inc").string(), game, cue},
      logs);
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");
  // With --zip the sheet and image are delivered inside the package, although the command line
  // named game.cue.
  EXPECT_EQ(listing(out), (std::set<std::string>{"game.zip", "boot.inc"}));
  auto image = load_media(out / "game.zip");
  ASSERT_TRUE(image.has_value()) << image.error().message();
  const auto symbols = parse_symbols(read_text(out / "boot.inc"));
  ASSERT_TRUE(symbols.contains("FILE_BOOT_BIN_SECTOR"));
  EXPECT_EQ(symbols.at("FILE_BOOT_BIN_SIZE"), 3000u);
  // The 3,000 bytes span two sectors, as 2,048 and 952, and are compared with the pattern made
  // again from the same seed.
  EXPECT_EQ(read_back(*image, symbols.at("FILE_BOOT_BIN_SECTOR"), 3000), pattern(3000, 1));
  const auto pvd = image->sector(16);
  ASSERT_TRUE(pvd.has_value());
  // Only the nine letters of the given name are compared here; the padding after them is covered
  // by the folder test.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pvd->data()) + kUserDataOffset + 40, 9),
            "BOOT_DISC");
}

}  // namespace
}  // namespace quillon::mkdisc
