// Loading, running, resetting and unloading content through the built core,
// as a frontend drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "fixtures.hpp"
#include "map/mmio_map.hpp"
#include "video/video_controller.hpp"

namespace quillon::testing {
namespace {

using namespace score7;
namespace fs = std::filesystem;

// Expected both when the whole info struct is null and when only its path is, so the two causes
// share one text.
const std::string kNoPath =
    "The frontend passed no content path; this core loads content from a file path only.";
const std::string kNotUtf8 = "HyperScan: the content path is not valid UTF-8.";
const std::string kNoXrgb = "HyperScan: this frontend does not support XRGB8888 video.";

// Waits for the end of the first frame, then switches the video output to
// 640 x 480 (mode 4) and spins.
Program mode_switch_bios() {
  // The loop reads the video status into r5 and tests the frame-end bit. andi_c sets the flags, so
  // beq goes back to "wait" while the bit is still clear. The mode store therefore cannot happen
  // before the first frame has ended, which leaves that frame at 320 x 240.
  Program p(kBiosBase);
  p.li(r4, reg::kVideoIrqStatus);
  p.label("wait");
  p.lw(r5, r4, 0);
  p.andi_c(r5, kVideoFrameEnd);
  p.beq("wait");
  p.li(r4, reg::kVideoMode);
  p.ldi(r5, 4);
  p.sw(r5, r4, 0);
  p.label("spin");
  // The jump to itself keeps the processor from running on into whatever follows the program in
  // the image.
  p.j("spin");
  return p;
}

// Compares the whole 32-bit word, so a pixel of 0x00000000 does not count as black; the top byte
// must be 0xFF. A frame without pixels passes, which is why the caller also checks the frame's
// size.
bool all_black(const VideoFrame& frame) {
  return std::all_of(frame.pixels.begin(), frame.pixels.end(),
                     [](std::uint32_t pixel) { return pixel == 0xFF000000; });
}

TEST(ContentLifecycleTest, LoadsEveryContentForm) {
  for (const ContentForm form : {ContentForm::kBin, ContentForm::kCue, ContentForm::kZip}) {
    // Each form gets its own rig, whose constructor clears the records after retro_init. The exact
    // lists below therefore hold what this one load produced and nothing from start-up.
    Rig rig(spinning_bios());
    const std::string path = write_content(rig.content_dir.path(), small_disc(), form);
    SCOPED_TRACE(path);
    ASSERT_TRUE(rig.load(path));
    EXPECT_EQ(rig.fe.log_lines,
              (std::vector<LogLine>{{RETRO_LOG_INFO, "Quillon: loaded " + path}}));
    // Vector equality also fixes the order. The failure cases further down expect a shorter run of
    // these commands, depending on how far the load gets before it fails.
    EXPECT_EQ(rig.fe.environment_commands,
              (std::vector<unsigned>{RETRO_ENVIRONMENT_SET_PIXEL_FORMAT,
                                     RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY,
                                     RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY,
                                     RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE}));
    EXPECT_EQ(rig.fe.pixel_formats, std::vector<unsigned>{RETRO_PIXEL_FORMAT_XRGB8888});
    EXPECT_TRUE(rig.fe.messages.empty());
    // A nonzero size means that a machine exists; the same call gives 0 after retro_deinit.
    EXPECT_EQ(rig.fe.core.retro_serialize_size(), kStateBytes);
  }
}

TEST(ContentLifecycleTest, PresentsEachFrameInTheCurrentGeometryUntilReset) {
  Rig rig(mode_switch_bios());
  ASSERT_TRUE(rig.load());
  // Drops what the load itself logged and asked, so that the empty-list checks after the loop
  // speak of running and resetting alone.
  rig.fe.clear_records();

  struct Expected {
    unsigned width;
    unsigned height;
  };
  // The BIOS switches during the second frame; the reset brings the machine
  // back to its first.
  const Expected expected[] = {{320, 240}, {640, 480}, {320, 240}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    // The reset comes before the third run. The BIOS then starts again at its wait loop, and the
    // frame must fall back from 640 x 480 to 320 x 240.
    if (i == 2) rig.fe.core.retro_reset();
    // Frames and audio batches are checked one run at a time. Input polls, environment commands
    // and log lines are left to add up over the loop and are checked once behind it.
    rig.fe.frames.clear();
    rig.fe.audio_batches.clear();
    rig.run();
    ASSERT_EQ(rig.fe.frames.size(), 1u);
    const VideoFrame& frame = rig.fe.frames[0];
    EXPECT_FALSE(frame.duplicate);
    EXPECT_EQ(frame.width, expected[i].width);
    EXPECT_EQ(frame.height, expected[i].height);
    // The pitch is in bytes at four bytes per XRGB8888 pixel: 320 gives 1280 and 640 gives 2560,
    // with no padding at the end of a row.
    EXPECT_EQ(frame.pitch, expected[i].width * 4);
    EXPECT_TRUE(all_black(frame));
    // The BIOS plays nothing: one batch call with no frames.
    EXPECT_EQ(rig.fe.audio_batches, std::vector<std::vector<std::int16_t>>{{}});
    EXPECT_TRUE(rig.fe.audio_samples.empty());
  }
  // One poll for each of the three runs; the reset adds none.
  EXPECT_EQ(rig.fe.input_polls, 3);
  // Even the change to 640 x 480 is told through the size passed with the frame, not through an
  // environment command.
  EXPECT_TRUE(rig.fe.environment_commands.empty());
  EXPECT_TRUE(rig.fe.log_lines.empty());
}

// One way for a load to fail. The test runs setup, loads the path it returns, and compares the log
// line, the shown message and the environment commands with the fields here. An empty setup leaves
// the path empty.
struct FailureCase {
  const char* name;
  // Breaks the frontend or the files and returns the content path to load.
  std::function<std::string(Rig&, const fs::path& scratch)> setup;
  // Passes a null pointer to retro_load_game in place of an info struct, whatever path setup
  // returned.
  bool null_info;
  // The shown message; when `message_is_prefix`, only its start and the
  // content message's fixed ending are compared.
  std::function<std::string(const fs::path& scratch)> message;
  // The exact commands in order. An empty list also tells the test that no message can be shown,
  // since there is no callback to carry it.
  std::vector<unsigned> environment_commands;
  bool message_is_prefix = false;
};

constexpr unsigned kSetPixelFormat = RETRO_ENVIRONMENT_SET_PIXEL_FORMAT;
constexpr unsigned kGetSystemDirectory = RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY;
constexpr unsigned kSetMessage = RETRO_ENVIRONMENT_SET_MESSAGE;

// Each case also breaks what later steps would check, to show that the
// earliest failure is the one reported.
std::vector<FailureCase> failure_cases() {
  // Nothing creates this file, so opening it would end in a media I/O error. A case that uses it
  // and still gets its own message shows that its fault was found before the content was read.
  const auto missing = [](const fs::path& scratch) { return (scratch / "missing.bin").string(); };
  // The inner lambda copies the text, because the string passed in is gone by the time the test
  // asks for the message.
  const auto fixed = [](std::string text) { return [text](const fs::path&) { return text; }; };
  // Without a directory to name, the last line of the message carries this bracketed text in the
  // place of a path.
  const std::string no_directory =
      firmware_message("the frontend did not report a system directory",
                       "(frontend did not report a system directory)");
  return {
      {"no info", {}, true, fixed(kNoPath), {kSetMessage}},
      {"null path",
       [](Rig& rig, const fs::path&) {
         // The pixel format would be refused too, yet the expected list has no pixel format
         // command: the path is checked first. The empty string returned here makes the test leave
         // info.path null.
         rig.fe.accept_pixel_format = false;
         return std::string();
       },
       false,
       fixed(kNoPath),
       {kSetMessage}},
      {"path not UTF-8",
       [](Rig& rig, const fs::path& scratch) {
         rig.fe.accept_pixel_format = false;
         // The byte 0xFF cannot occur in UTF-8. The hex escape ends at the dot, since a dot is not
         // a hex digit.
         return (scratch / "g\xFF.bin").string();
       },
       false,
       fixed(kNotUtf8),
       {kSetMessage}},
      {"XRGB8888 refused",
       [=](Rig& rig, const fs::path& scratch) {
         // Both the format and the system directory are refused. The command list stops at the
         // pixel format, so the directory must not even be asked for.
         rig.fe.accept_pixel_format = false;
         rig.fe.accept_system_directory = false;
         return missing(scratch);
       },
       false,
       fixed(kNoXrgb),
       {kSetPixelFormat, kSetMessage}},
      {"no environment callback",
       [=](Rig& rig, const fs::path& scratch) {
         // With no callback the format cannot be agreed, and nothing can be asked or shown. The
         // error still has to reach the log through the log callback that the rig's retro_init
         // fetched earlier.
         rig.fe.core.retro_set_environment(nullptr);
         return missing(scratch);
       },
       false,
       fixed(kNoXrgb),
       {}},
      {"system directory refused",
       [=](Rig& rig, const fs::path& scratch) {
         // The firmware failures from here on expect the system directory query twice before the
         // message, while the content failures at the end of the table expect it once.
         rig.fe.accept_system_directory = false;
         return missing(scratch);
       },
       false,
       fixed(no_directory),
       {kSetPixelFormat, kGetSystemDirectory, kGetSystemDirectory, kSetMessage}},
      {"system directory accepted but null",
       [=](Rig& rig, const fs::path& scratch) {
         // The frontend still accepts the command but has no path to give. The core must treat
         // this as a refusal, with the same message and the same commands.
         rig.fe.system_directory.reset();
         return missing(scratch);
       },
       false,
       fixed(no_directory),
       {kSetPixelFormat, kGetSystemDirectory, kGetSystemDirectory, kSetMessage}},
      {"no firmware directory",
       [=](Rig& rig, const fs::path& scratch) {
         // The scratch directory exists but has no "quillon" folder in it, so the message must
         // name the folder and not the system directory above it.
         rig.fe.system_directory = scratch.string();
         return missing(scratch);
       },
       false,
       [](const fs::path& scratch) {
         const std::string directory = (scratch / "quillon").string();
         return firmware_message("firmware directory not found: " + directory, directory);
       },
       {kSetPixelFormat, kGetSystemDirectory, kGetSystemDirectory, kSetMessage}},
      {"BIOS missing",
       [=](Rig& rig, const fs::path& scratch) {
         // One of the two images is written, so the message must list hyperscan.bin alone as
         // missing.
         fs::create_directories(scratch / "quillon");
         const Bytes rom = internal_rom_image();
         EXPECT_TRUE(discimage::write_file(scratch / "quillon" / "spg290.bin", rom));
         rig.fe.system_directory = scratch.string();
         return missing(scratch);
       },
       false,
       [](const fs::path& scratch) {
         const std::string directory = (scratch / "quillon").string();
         return firmware_message(
             "firmware is incomplete in " + directory + ": missing hyperscan.bin", directory);
       },
       {kSetPixelFormat, kGetSystemDirectory, kGetSystemDirectory, kSetMessage}},
      {"blank internal ROM, content never opened",
       [=](Rig& rig, const fs::path& scratch) {
         // Both files are present and the ROM has the right size of 32768 bytes, so neither the
         // search nor a size check can explain the failure. What is left is that its bytes are all
         // equal.
         fs::create_directories(scratch / "quillon");
         EXPECT_TRUE(
             discimage::write_file(scratch / "quillon" / "spg290.bin", Bytes(32'768, 0x00)));
         EXPECT_TRUE(discimage::write_file(scratch / "quillon" / "hyperscan.bin",
                                           bios_bytes(spinning_bios())));
         rig.fe.system_directory = scratch.string();
         return missing(scratch);
       },
       false,
       [](const fs::path& scratch) {
         return firmware_message("internal ROM is a uniform blank dump",
                                 (scratch / "quillon").string());
       },
       {kSetPixelFormat, kGetSystemDirectory, kGetSystemDirectory, kSetMessage}},
      {"unsupported extension",
       [](Rig&, const fs::path& scratch) {
         // The file holds a valid disc, which leaves the extension as the one thing to reject.
         EXPECT_TRUE(discimage::write_file(scratch / "game.iso", small_disc()));
         return (scratch / "game.iso").string();
       },
       false,
       fixed(content_message("unsupported media extension")),
       {kSetPixelFormat, kGetSystemDirectory, kSetMessage}},
      {"invalid content",
       [](Rig&, const fs::path& scratch) {
         // The extension is accepted, but 100 bytes do not make up even one 2352-byte sector.
         EXPECT_TRUE(discimage::write_file(scratch / "bad.bin", Bytes(100, 0x42)));
         return (scratch / "bad.bin").string();
       },
       false,
       fixed(content_message("invalid disc image: image size is not a multiple of 2352 bytes")),
       {kSetPixelFormat, kGetSystemDirectory, kSetMessage}},
      {"missing content",
       [=](Rig&, const fs::path& scratch) { return missing(scratch); },
       false,
       fixed("HyperScan: failed to load this content.\nmedia I/O error: "),
       {kSetPixelFormat, kGetSystemDirectory, kSetMessage},
       true},
  };
}

// One machine lives through every case: a second successful load replaces
// it, and no failed load touches it.
TEST(ContentLifecycleTest, FailedLoadsReportTheFirstFaultAndKeepTheLoadedMachine) {
  Rig rig(counting_bios());
  ASSERT_TRUE(rig.load());
  rig.run(2);
  ASSERT_EQ(rig.fe.frames.size(), 2u);
  const std::vector<std::uint32_t> first = rig.fe.frames[0].pixels;
  const std::vector<std::uint32_t> second = rig.fe.frames[1].pixels;
  // The rest of the test tells machines apart by their pictures. If these two were equal, a
  // machine that was replaced or had stood still would go unnoticed.
  ASSERT_NE(first, second);

  ASSERT_TRUE(rig.load());
  rig.fe.frames.clear();
  rig.run();
  ASSERT_EQ(rig.fe.frames.size(), 1u);
  // From here the new machine is one frame old. If the failed loads leave it alone, its next frame
  // must equal the second picture.
  EXPECT_EQ(rig.fe.frames[0].pixels, first) << "the second load did not start a new machine";

  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so files written by one setup cannot satisfy or disturb the
    // next.
    discimage::TemporaryDirectory scratch;
    const std::string path = c.setup ? c.setup(rig, scratch.path()) : std::string();
    // Follows setup, so the lists hold only what the load attempt does.
    rig.fe.clear_records();
    retro_game_info info{nullptr, nullptr, 0, nullptr};
    // The struct borrows the characters of the local path string, which outlives the call.
    if (!path.empty()) info.path = path.c_str();
    EXPECT_FALSE(rig.fe.core.retro_load_game(c.null_info ? nullptr : &info));

    const std::string message = c.message(scratch.path());
    ASSERT_EQ(rig.fe.log_lines.size(), 1u);
    EXPECT_EQ(rig.fe.log_lines[0].level, RETRO_LOG_ERROR);
    const std::string& logged = rig.fe.log_lines[0].text;
    if (c.message_is_prefix) {
      EXPECT_TRUE(logged.starts_with(message)) << logged;
      EXPECT_TRUE(logged.ends_with(kSupportedContent)) << logged;
    } else {
      EXPECT_EQ(logged, message);
    }
    if (c.environment_commands.empty()) {
      EXPECT_TRUE(rig.fe.messages.empty());
    } else {
      // The text on screen must be the same as the logged one, so the prefix case needs no
      // comparison of its own here.
      EXPECT_EQ(rig.fe.messages, (std::vector<ShownMessage>{{logged, 240}}));
    }
    EXPECT_EQ(rig.fe.environment_commands, c.environment_commands);
    // A failed load must leave the earlier machine in place; without one the size would be 0.
    EXPECT_EQ(rig.fe.core.retro_serialize_size(), kStateBytes);

    rig.fe.accept_pixel_format = true;
    rig.fe.accept_system_directory = true;
    rig.fe.system_directory = rig.system.path();
    // Puts back the environment callback that one case sets to null. Together with the three
    // settings above, this gives the next case a working frontend.
    rig.fe.install();
  }

  rig.fe.clear_records();
  rig.run();
  ASSERT_EQ(rig.fe.frames.size(), 1u);
  EXPECT_EQ(rig.fe.frames[0].pixels, second);
}

TEST(ContentLifecycleTest, LoadsAfterDeinitWithoutInit) {
  Rig rig(spinning_bios());
  ASSERT_TRUE(rig.load());
  // Drops the machine but not the callbacks: the size falls to 0, and the run below must present
  // no frame instead of failing.
  rig.fe.core.retro_deinit();
  EXPECT_EQ(rig.fe.core.retro_serialize_size(), 0u);
  rig.fe.clear_records();
  rig.run();
  EXPECT_TRUE(rig.fe.frames.empty());

  // No retro_init comes before this load. Its log line must still arrive, so the log callback has
  // to survive retro_deinit.
  ASSERT_TRUE(rig.load());
  EXPECT_EQ(rig.fe.log_lines,
            (std::vector<LogLine>{{RETRO_LOG_INFO, "Quillon: loaded " + rig.content_path}}));
  EXPECT_EQ(rig.fe.core.retro_serialize_size(), kStateBytes);
  rig.run();
  ASSERT_EQ(rig.fe.frames.size(), 1u);
  EXPECT_EQ(rig.fe.frames[0].width, 320u);
  EXPECT_EQ(rig.fe.audio_batches.size(), 1u);
}

// QUILLON_LOCKSTEP as a frontend's launcher would set it, for the life of
// the guard; a null value leaves it unset.
class LockstepVariable {
 public:
  explicit LockstepVariable(const char* value) {
    // The last argument lets the call replace a value that is already set.
    if (value != nullptr) ::setenv("QUILLON_LOCKSTEP", value, 1);
  }
  ~LockstepVariable() { ::unsetenv("QUILLON_LOCKSTEP"); }
  // A copy would unset the variable when destroyed, while the first guard was still meant to hold
  // it.
  LockstepVariable(const LockstepVariable&) = delete;
  LockstepVariable& operator=(const LockstepVariable&) = delete;
};

TEST(ContentLifecycleTest, RunsTheReferenceLoopWhenTheEnvironmentAsks) {
  struct Case {
    const char* value;
    bool reference;
  };
  // The "0" case shows that the value decides, not the mere presence of the variable.
  const Case cases[] = {{nullptr, false}, {"1", true}, {"0", false}};
  std::vector<std::uint32_t> first_pixels;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
    Rig rig(counting_bios());
    // Set after the rig has called retro_init and before the load, so the core has to read the
    // variable no earlier than the load.
    const LockstepVariable variable(c.value);
    ASSERT_TRUE(rig.load());
    std::vector<LogLine> expected{{RETRO_LOG_INFO, "Quillon: loaded " + rig.content_path}};
    if (c.reference) {
      expected.push_back({RETRO_LOG_INFO, "Quillon: running the per-step reference loop"});
    }
    EXPECT_EQ(rig.fe.log_lines, expected);
    // Both loops run the machine alike.
    rig.run();
    ASSERT_EQ(rig.fe.frames.size(), 1u);
    // The run with the variable unset supplies the picture that the other two are compared with.
    if (first_pixels.empty()) first_pixels = rig.fe.frames[0].pixels;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole frames of pixels.
    EXPECT_TRUE(rig.fe.frames[0].pixels == first_pixels);
  }
}

}  // namespace
}  // namespace quillon::testing
