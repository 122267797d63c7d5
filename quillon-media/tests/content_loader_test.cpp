/*
 * Checks load_media end to end: real files are laid out in a temporary directory, loaded by path,
 * and compared with one known disc image or with an exact error message. Table tests hand a list
 * of LoadCase to run(), whose setup callbacks write a raw image, a CUE sheet with its track, or a
 * ZIP package. The helpers share one valid image and its hash, so a success means that the very
 * same disc came through whichever container was used. Special files and memory growth have tests
 * of their own, since they need a second thread or a measurement around the load.
 */
#include "content_loader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "disc_builder.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
namespace di = discimage;
using namespace std::literals;
using Bytes = std::vector<std::uint8_t>;

// Built on the first call and shared from then on, so the cases compare against identical bytes.
// Callers that want a damaged image copy it first, as the reference is const.
const Bytes& valid_image() {
  static const Bytes image = [] {
    di::DiscOptions options;
    options.files = {{"GAME.BIN", Bytes(3000, 0x42)}};
    return di::build_disc(options);
  }();
  return image;
}

// The hash comes from the bytes parsed directly, not through load_media, which makes it an
// independent reference for what the loader returns.
std::uint64_t valid_hash() {
  static const std::uint64_t hash = DiscImage::from_bytes(valid_image())->content_hash();
  return hash;
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Missing parent folders are created, so a case can name "disc/game.bin" directly. ASSERT_TRUE
// needs a function returning void and leaves just this function: after a failed write the test is
// marked failed, but the caller goes on.
void put(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(di::write_file(path, bytes));
}

// The damage callback edits the finished archive before it is written. It can therefore produce
// states that a well-formed build does not have, such as a wrong CRC or a recorded size that
// disagrees with the data.
void put_zip(const fs::path& path, const std::vector<di::ZipEntry>& entries,
             const std::function<void(Bytes&)>& damage = {}) {
  auto archive = di::build_zip(entries);
  ASSERT_TRUE(archive.has_value());
  // An empty std::function tests false; calling it would throw std::bad_function_call.
  if (damage) damage(*archive);
  put(path, *archive);
}

// The last argument chooses a deflated entry over a stored one. Cases that corrupt an entry's
// bytes leave it false, as corrupt_stored_entry works on stored data.
di::ZipEntry entry(std::string name, Bytes bytes, bool deflate = false) {
  return {std::move(name), std::move(bytes), deflate};
}
// The entry's name and the track are independent: the first is the sheet's own path in the
// archive, the second is what its FILE line says. Cases set them apart to test how the track is
// looked up.
di::ZipEntry sheet_entry(std::string name, std::string_view track, bool deflate = false) {
  return {std::move(name), text_bytes(di::cue_sheet_text(track)), deflate};
}
di::ZipEntry track_entry(std::string name, bool deflate = false) {
  return {std::move(name), valid_image(), deflate};
}

// A sheet of exactly `size` bytes: the three directives padded by a comment.
std::string sheet_of_size(std::size_t size) {
  // The size must be at least the length of this starting text, since the subtraction below is
  // unsigned and would wrap. The padding has no line break, so it stays inside the one REM line.
  std::string text = di::cue_sheet_text("game.bin") + "REM ";
  text.append(size - text.size(), 'x');
  return text;
}

// One row of a table test. The setup runs inside run(), after the directory exists, which is why
// it is a callback and not a ready path.
struct LoadCase {
  const char* name;
  // Lays the content out in the directory and returns the path to load.
  std::function<fs::path(const fs::path& dir)> setup;
  // Empty when the valid image loads.
  std::string message;
  // Last and defaulted, so a row can leave it out. Rows that give it list the image limit first
  // and the CUE sheet limit second.
  MediaLimits limits = {};
};

// Gives every case its own directory, so files left by one cannot satisfy another. A failed ASSERT
// returns from run() and skips the remaining cases; a failed EXPECT lets them continue.
void run(const std::vector<LoadCase>& cases) {
  for (const LoadCase& c : cases) {
    // Adds the case name to failure output, which would otherwise point at the same line for the
    // whole table.
    SCOPED_TRACE(c.name);
    di::TemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path path = c.setup(dir.path());
    auto image = load_media(path, c.limits);
    if (c.message.empty()) {
      ASSERT_TRUE(image.has_value()) << image.error().message();
      EXPECT_EQ(image->content_hash(), valid_hash());
      // Guards the length separately from the hash: the image must have come through with its full
      // number of sectors.
      EXPECT_EQ(image->sector_count(), valid_image().size() / kSectorSize);
    } else {
      ASSERT_FALSE(image.has_value());
      // The whole text is compared, so rewording a loader message means updating these tables too.
      EXPECT_EQ(image.error().message(), c.message);
    }
  }
}

// The name is captured by value because the returned callback runs after this call has ended. The
// file holds a valid image whatever its name, so a refusal can come from the name alone.
std::function<fs::path(const fs::path&)> bin_named(std::string name) {
  return [name](const fs::path& dir) {
    put(dir / name, valid_image());
    return dir / name;
  };
}

const std::string kUnsupported = "unsupported media extension";
// A missing file is named as the user wrote it: the content file by its
// name, a track as its CUE sheet spells it.
std::string no_file(std::string_view name) {
  // The ending is the system's text for ENOENT, so these expectations depend on the platform's
  // wording.
  return "media I/O error: " + std::string(name) + ": No such file or directory";
}
// The two limit messages tell different paths apart. kTooLarge is expected where the size of an
// image or its ZIP record already exceeds the limit; kSizeLimit is expected for an oversized sheet
// and for a track that inflates past the limit while it is read.
const std::string kTooLarge = "invalid disc image: image exceeds the size limit";
const std::string kSizeLimit = "media I/O error: media entry exceeds the size limit";

// Case is ignored and the last extension decides, so "my.game.bin" loads and "game.bin.txt" does
// not. The name ".bin" counts as having no extension, as in std::filesystem. A byte that is not
// UTF-8 must give the ordinary refusal.
TEST(ContentLoaderTest, DispatchesOnTheExtension) {
  run({
      {"bin", bin_named("game.bin"), ""},
      {"upper-case BIN", bin_named("GAME.BIN"), ""},
      {"mixed-case extension", bin_named("game.bIn"), ""},
      {"several dots", bin_named("my.game.bin"), ""},
      {"only a leading dot", bin_named(".bin"), kUnsupported},
      {"no dot", bin_named("game"), kUnsupported},
      {"iso", bin_named("game.iso"), kUnsupported},
      {"trailing dot", bin_named("game."), kUnsupported},
      {"bin before another extension", bin_named("game.bin.txt"), kUnsupported},
      {"extension not UTF-8", bin_named("game.\xFF"), kUnsupported},
  });
}

// Covers failures from opening, reading and parsing a plain image. The last two rows pin the size
// limit as inclusive: an image of exactly the limit loads, and lowering the limit by one byte
// refuses it.
TEST(ContentLoaderTest, LoadsRawImages) {
  run({
      {"missing file", [](const fs::path& d) { return d / "missing.bin"; }, no_file("missing.bin")},
      {"invalid image",
       [](const fs::path& d) {
         // Dropping one byte leaves a remainder of 2351 when the size is divided by 2352.
         put(d / "game.bin", Bytes(valid_image().begin(), valid_image().end() - 1));
         return d / "game.bin";
       },
       "invalid disc image: image size is not a multiple of 2352 bytes"},
      {"bad sector",
       [](const fs::path& d) {
         Bytes image = valid_image();
         // Gives sector 3 the mode byte 2 in a copy of the image; the expected message must name
         // that same LBA.
         di::set_mode_byte(image, 3, 2);
         put(d / "game.bin", image);
         return d / "game.bin";
       },
       "invalid disc sector at LBA 3: track is not MODE1/2352"},
      // Reading the process's own memory from address 0 fails, even for root.
      {"read failure",
       [](const fs::path& d) {
         // The link is followed and procfs presents this entry as a regular file, so the load gets
         // past the file type check and fails at the read itself.
         fs::create_symlink("/proc/self/mem", d / "game.bin");
         return d / "game.bin";
       },
       "media I/O error: game.bin: Input/output error"},
      {"exactly at a lowered limit",
       bin_named("game.bin"),
       "",
       {valid_image().size(), kMaxCueSheetBytes}},
      {"one byte over a lowered limit",
       bin_named("game.bin"),
       kTooLarge,
       {valid_image().size() - 1, kMaxCueSheetBytes}},
  });
}

// A sparse file costs no disk space; it is refused from its size alone, so no
// byte of it is read.
TEST(ContentLoaderTest, RefusesAnOversizedImageWithoutReadingIt) {
  di::TemporaryDirectory dir;
  const fs::path path = dir.path() / "huge.bin";
  // resize_file works on an existing file, so an empty one is created first.
  put(path, {});
  // One byte over is the smallest size that must be refused.
  fs::resize_file(path, kMaxDiscImageBytes + 1);
  auto image = load_media(path);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message(), kTooLarge);
}

// Loads `path` on another thread. Should the load wait for a writer of the
// named pipe `pipe`, the test fails and opens the pipe's other end to let it
// go, so that a fault shows as a failure rather than a test run that hangs.
Expected<DiscImage, MediaError> load_without_waiting(const fs::path& path, const fs::path& pipe) {
  // std::launch::async forces a real thread. A deferred task would not start before get(), and
  // wait_for would report it as deferred instead of measuring it.
  auto load = std::async(std::launch::async, [&path] { return load_media(path); });
  // Thirty seconds is a bound for a stuck load and not an expected duration: a load that finishes
  // ends the wait at once.
  if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the load waits on the named pipe";
    // A reader blocked in open() continues once a writer appears. Closing the descriptor right
    // away then gives it end of file, so the load can finish.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  // Waits for the thread to end, which also keeps the captured reference to the path valid for as
  // long as it is used.
  return load.get();
}

// Only a regular file is content. A named pipe without a writer is refused at
// once, as a folder is, whichever kind of content names it; a device is not
// read as an image.
TEST(ContentLoaderTest, RefusesWhatIsNotARegularFile) {
  // When content and special are equal, the special file is loaded directly. When they differ,
  // content is a CUE sheet written by the test and special is the track it names.
  struct Case {
    const char* name;
    const char* content;  // the path the frontend passes
    const char* special;  // the special file among the content's files
    const char* kind;     // "pipe", "folder" or "device"
    std::string message;
  };
  // A folder is expected to give the system's EISDIR text, while pipes and devices share the
  // loader's own wording.
  const std::string not_regular = ": not a regular file";
  const std::string folder = ": Is a directory";
  const std::vector<Case> cases = {
      {"pipe as BIN", "game.bin", "game.bin", "pipe", "media I/O error: game.bin" + not_regular},
      {"pipe as CUE", "game.cue", "game.cue", "pipe", "media I/O error: game.cue" + not_regular},
      {"pipe as ZIP", "game.zip", "game.zip", "pipe", "media I/O error: game.zip" + not_regular},
      {"pipe as a sheet's track", "game.cue", "game.bin", "pipe",
       "media I/O error: game.bin" + not_regular},
      {"folder as BIN", "game.bin", "game.bin", "folder", "media I/O error: game.bin" + folder},
      {"folder as CUE", "game.cue", "game.cue", "folder", "media I/O error: game.cue" + folder},
      {"folder as ZIP", "game.zip", "game.zip", "folder", "media I/O error: game.zip" + folder},
      {"device as CUE", "game.cue", "game.cue", "device",
       "media I/O error: game.cue" + not_regular},
      {"device as a sheet's track", "game.cue", "game.bin", "device",
       "media I/O error: game.bin" + not_regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    di::TemporaryDirectory dir;
    const fs::path special = dir.path() / c.special;
    // Making one side a string_view compares the characters; two const char pointers would be
    // compared by address.
    if (std::string_view(c.content) != c.special) {
      put(dir.path() / c.content, text_bytes(di::cue_sheet_text(c.special)));
    }
    const std::string_view kind = c.kind;
    if (kind == "pipe") {
      ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0);
    } else if (kind == "folder") {
      fs::create_directory(special);
    } else {
      // A symbolic link reaches a device without the privileges mknod needs. /dev/zero has no end,
      // so a loader that read it would stop at a limit and give another message.
      fs::create_symlink("/dev/zero", special);
    }
    // The special path is passed for folders and devices too; it is opened just when the load
    // fails to return in time.
    auto image = load_without_waiting(dir.path() / c.content, special);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message(), c.message);
  }
}

// The track argument is the spelling inside the sheet, while track_file is where the image really
// goes below dir. An empty track_file writes no image, which gives the missing-track cases.
fs::path sheet_with(const fs::path& dir, const std::string& sheet_name, std::string_view track,
                    const std::string& track_file) {
  put(dir / sheet_name, text_bytes(di::cue_sheet_text(track)));
  if (!track_file.empty()) put(dir / track_file, valid_image());
  return dir / sheet_name;
}

// A track is looked up beside its sheet, with a backslash taken as a folder separator and any
// extension allowed. The case-mismatch row relies on a file system that tells case apart:
// "GAME.BIN" must not find "game.bin".
TEST(ContentLoaderTest, LoadsTheTrackNamedByACueSheet) {
  run({
      {"track beside the sheet",
       [](const fs::path& d) {
         // The sheet says just "game.bin" although both files are in "disc", so looking in the
         // outer directory would fail.
         return sheet_with(d, "disc/game.cue", "game.bin", "disc/game.bin");
       },
       ""},
      {"upper-case extension",
       [](const fs::path& d) { return sheet_with(d, "GAME.Cue", "game.bin", "game.bin"); }, ""},
      {"track in a subfolder written with a backslash",
       [](const fs::path& d) {
         return sheet_with(d, "game.cue", "disc\\game.bin", "disc/game.bin");
       },
       ""},
      {"track with another extension",
       [](const fs::path& d) { return sheet_with(d, "game.cue", "track01.img", "track01.img"); },
       ""},
      {"track missing", [](const fs::path& d) { return sheet_with(d, "game.cue", "game.bin", ""); },
       no_file("game.bin")},
      {"track in a subfolder missing",
       [](const fs::path& d) { return sheet_with(d, "game.cue", "disc\\game.bin", ""); },
       no_file("disc\\game.bin")},
      {"track name differs in case",
       [](const fs::path& d) { return sheet_with(d, "game.cue", "GAME.BIN", "game.bin"); },
       no_file("GAME.BIN")},
      {"sheet missing", [](const fs::path& d) { return d / "game.cue"; }, no_file("game.cue")},
      {"sheet at the size limit",
       [](const fs::path& d) {
         // 65,536 bytes is the largest sheet accepted; the next case adds one byte and is refused,
         // although its directives are the same.
         put(d / "game.cue", text_bytes(sheet_of_size(65'536)));
         put(d / "game.bin", valid_image());
         return d / "game.cue";
       },
       ""},
      {"sheet one byte over the size limit",
       [](const fs::path& d) {
         put(d / "game.cue", text_bytes(sheet_of_size(65'537)));
         put(d / "game.bin", valid_image());
         return d / "game.cue";
       },
       kSizeLimit},
      {"sheet not UTF-8",
       [](const fs::path& d) {
         // 0xC3 starts a two-byte UTF-8 sequence and 0x28 cannot continue it. The bad bytes are in
         // a REM line, so the encoding check must cover text the parser skips. No track is
         // written, as the load should stop before looking for one.
         put(d / "game.cue", text_bytes("REM \xC3\x28\n" + di::cue_sheet_text("game.bin")));
         return d / "game.cue";
       },
       "invalid CUE sheet: sheet is not UTF-8"},
      {"sheet rejected by the parser",
       [](const fs::path& d) {
         put(d / "game.cue", text_bytes("TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"));
         return d / "game.cue";
       },
       "invalid CUE sheet: missing FILE entry"},
      // The name reaches no file system: cut at the NUL it would be game.bin,
      // which the sheet does not name.
      {"track name holding a NUL",
       [](const fs::path& d) {
         // The sv literal carries its length, so the bytes after the NUL reach the sheet; a plain
         // literal would end at "game.bin".
         put(d / "game.cue", text_bytes(di::cue_sheet_text("game.bin\0junk"sv)));
         put(d / "game.bin", valid_image());
         return d / "game.cue";
       },
       "invalid CUE sheet: unsafe track path"},
      {"track above a lowered limit",
       [](const fs::path& d) { return sheet_with(d, "game.cue", "game.bin", "game.bin"); },
       kTooLarge,
       {valid_image().size() - 1, kMaxCueSheetBytes}},
  });
}

// Entries and damage are copied into the callback, and the archive is built when the case runs.
std::function<fs::path(const fs::path&)> zip_of(std::vector<di::ZipEntry> entries,
                                                std::function<void(Bytes&)> damage = {}) {
  return [entries, damage](const fs::path& dir) {
    put_zip(dir / "game.zip", entries, damage);
    return dir / "game.zip";
  };
}

// Inside an archive the track is matched ignoring case and separator style, unlike on disk, but
// still in the sheet's own folder: "games/x.cue" does not find a track at the root. Because
// matching ignores case, "x.bin" and "X.BIN" are duplicates. A sheet at "a/../x.cue" is refused
// for its track path, not for its own.
TEST(ContentLoaderTest, LoadsTheTrackOfAZipPackage) {
  const std::string one_sheet = "invalid CUE sheet: ZIP must contain exactly one CUE sheet";
  Bytes bomb = valid_image();
  // The extra 200,000 zero bytes compress to very little. With a limit of the valid size plus
  // 1,000, the inflated data ends 199,000 bytes beyond it.
  bomb.resize(bomb.size() + 200'000, 0);
  run({
      {"stored", zip_of({sheet_entry("x.cue", "x.bin"), track_entry("x.bin")}), ""},
      {"deflated", zip_of({track_entry("x.bin", true), sheet_entry("x.cue", "x.bin", true)}), ""},
      {"upper-case archive extension",
       [](const fs::path& d) {
         put_zip(d / "GAME.ZIP", {sheet_entry("x.cue", "x.bin"), track_entry("x.bin")});
         return d / "GAME.ZIP";
       },
       ""},
      {"track beside a sheet in a folder, matched ignoring case and separators",
       zip_of({sheet_entry("games/x.cue", "x.bin"), track_entry("GAMES\\X.BIN")}), ""},
      {"sheet in a folder named with a backslash",
       zip_of({sheet_entry("games\\x.cue", "x.bin"), track_entry("games/x.bin")}), ""},
      {"other entries are ignored",
       zip_of({entry("readme.txt", text_bytes("hello")), sheet_entry("x.CUE", "x.bin"),
               track_entry("x.bin"), entry("games/", {})}),
       ""},
      {"no sheet", zip_of({track_entry("x.bin")}), one_sheet},
      {"empty archive", zip_of({}), one_sheet},
      {"two sheets",
       zip_of({sheet_entry("a.cue", "x.bin"), sheet_entry("b.cue", "x.bin"), track_entry("x.bin")}),
       one_sheet},
      {"sheet climbing out of the archive",
       zip_of({sheet_entry("../x.cue", "x.bin"), track_entry("x.bin")}),
       "invalid CUE sheet: unsafe CUE path"},
      {"absolute sheet path", zip_of({sheet_entry("/x.cue", "x.bin"), track_entry("x.bin")}),
       "invalid CUE sheet: unsafe CUE path"},
      {"sheet path through a parent component",
       zip_of({sheet_entry("a/../x.cue", "x.bin"), track_entry("x.bin")}),
       "invalid CUE sheet: unsafe track path"},
      {"sheet rejected by the parser", zip_of({entry("x.cue", text_bytes("FILE x.bin\n"))}),
       "invalid CUE sheet: malformed FILE entry"},
      {"sheet not UTF-8", zip_of({entry("x.cue", text_bytes("\xFF"))}),
       "invalid CUE sheet: sheet is not UTF-8"},
      {"sheet at the size limit",
       zip_of({entry("x.cue", text_bytes(sheet_of_size(65'536)), true), track_entry("game.bin")}),
       ""},
      {"sheet over the size limit",
       zip_of({entry("x.cue", text_bytes(sheet_of_size(65'537)), true), track_entry("game.bin")}),
       kSizeLimit},
      {"track missing", zip_of({sheet_entry("games/x.cue", "x.bin"), track_entry("x.bin")}),
       "invalid CUE sheet: referenced track is missing"},
      {"track twice, differing in case",
       zip_of({sheet_entry("x.cue", "x.bin"), track_entry("x.bin"), track_entry("X.BIN")}),
       "invalid CUE sheet: duplicate track entry"},
      {"invalid track image",
       zip_of({sheet_entry("x.cue", "x.bin"), entry("x.bin", Bytes(2352 * 21, 0))}),
       "invalid disc image: image is too small to contain volume descriptors"},
      {"sheet with a CRC mismatch",
       zip_of({sheet_entry("x.cue", "x.bin"), track_entry("x.bin")},
              [](Bytes& a) { ASSERT_TRUE(di::corrupt_stored_entry(a, "x.cue")); }),
       "media I/O error: CRC error"},
      {"track with a CRC mismatch",
       zip_of({sheet_entry("x.cue", "x.bin"), track_entry("x.bin")},
              [](Bytes& a) { ASSERT_TRUE(di::corrupt_stored_entry(a, "x.bin")); }),
       "media I/O error: CRC error"},
      {"no central directory",
       zip_of({sheet_entry("x.cue", "x.bin"), track_entry("x.bin")},
              [](Bytes& a) { di::drop_central_directory(a); }),
       "invalid ZIP archive: Not a zip archive"},
      {"not an archive at all",
       [](const fs::path& d) {
         // Valid disc bytes under a .zip name show that the extension chooses the reader and the
         // content is not probed for another format.
         put(d / "game.zip", valid_image());
         return d / "game.zip";
       },
       "invalid ZIP archive: Not a zip archive"},
      {"archive missing", [](const fs::path& d) { return d / "game.zip"; }, no_file("game.zip")},
      {"track recorded above a lowered limit",
       zip_of({sheet_entry("x.cue", "x.bin"), track_entry("x.bin", true)},
              [](Bytes& a) {
                // The real data fits the limit exactly; just the recorded size is one byte above
                // it, so the refusal must come from the record.
                ASSERT_TRUE(di::set_recorded_size(
                    a, "x.bin", static_cast<std::uint32_t>(valid_image().size() + 1)));
              }),
       kTooLarge,
       {valid_image().size(), kMaxCueSheetBytes}},
      // The entry claims the size of a valid image but inflates far past the
      // limit: reading stops one byte after it.
      {"track inflating past a lowered limit",
       zip_of({sheet_entry("x.cue", "x.bin"), entry("x.bin", bomb, true)},
              [](Bytes& a) {
                // The recorded size passes the check made before reading, which leaves the limit
                // during inflation as the one that has to act.
                ASSERT_TRUE(di::set_recorded_size(
                    a, "x.bin", static_cast<std::uint32_t>(valid_image().size())));
              }),
       kSizeLimit,
       {valid_image().size() + 1000, kMaxCueSheetBytes}},
  });
}

// An archive may announce any size up to the limit for an entry that holds a
// few sectors. The loader's memory follows the bytes that arrive, so the
// announcement costs nothing, and the entry's real bytes are the image.
TEST(ContentLoaderTest, AnAnnouncedSizeAllocatesNothing) {
  di::TemporaryDirectory dir;
  put_zip(dir.path() / "game.zip", {sheet_entry("x.cue", "x.bin"), track_entry("x.bin", true)},
          [](Bytes& a) {
            // Announces the largest size still permitted; one byte more would be refused for its
            // size and test nothing about memory.
            ASSERT_TRUE(
                di::set_recorded_size(a, "x.bin", static_cast<std::uint32_t>(kMaxDiscImageBytes)));
          });
  // Taken after the archive has been built, so the memory used to prepare it is already in the
  // baseline. A peak does not fall, so the unsigned difference below cannot wrap.
  const std::uint64_t peak_before = di::peak_resident_bytes();
  auto image = load_media(dir.path() / "game.zip");
  const std::uint64_t growth = di::peak_resident_bytes() - peak_before;
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->content_hash(), valid_hash());
  // The bound is 64 MiB, or 67,108,864 bytes, which leaves room for buffers that grow with the few
  // sectors really read.
  EXPECT_LT(growth, std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace quillon
