// Save states through the built core: size, saving, restoring, and every
// rejection leaving the machine as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "fixtures.hpp"
#include "memory/firmware.hpp"

namespace quillon::testing {
namespace {

using namespace score7;

// The exact record of a successful restore. on_log strips the final line feed, so the expected
// texts here carry none.
const LogLine kRestored{RETRO_LOG_INFO, "Quillon: save state restored"};

// The record of a refused state, logged as a warning. Used alone it covers refusals over the
// header or over missing content.
LogLine rejection(std::string_view reason) {
  return {RETRO_LOG_WARN, "Quillon: rejecting save state: " + std::string(reason)};
}
// Refusals over the body carry a second prefix, so an unknown boot source is expected as "Quillon:
// rejecting save state: invalid save state: the boot source is unknown".
LogLine invalid(std::string_view reason) {
  return rejection("invalid save state: " + std::string(reason));
}

// Reads the little-endian 64-bit hashes of the state. The caller must leave eight bytes after
// offset.
std::uint64_t read_u64(const Bytes& state, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i)
    value |= std::uint64_t{state[offset + i]} << (8 * i);
  return value;
}

// Overwrites four bytes in little-endian order, so a width of 321 (0x141) is stored as 41 01 00
// 00. The buffer does not grow, so the offset must already lie inside it.
void put_u32(Bytes& state, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    state[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The size is passed separately so that a case can present just the front of a longer buffer. It
// must not exceed state.size().
bool restore(Rig& rig, const Bytes& state, std::size_t size) {
  return rig.fe.core.retro_unserialize(state.data(), size);
}

TEST(SaveStateTest, SizeIsFixedWhileContentIsLoaded) {
  Rig rig(spinning_bios());
  EXPECT_EQ(rig.fe.core.retro_serialize_size(), 0u);
  ASSERT_TRUE(rig.load());
  EXPECT_EQ(rig.fe.core.retro_serialize_size(), kStateBytes);
  // Unloading has to bring the size back to 0, the same answer as before the first load.
  rig.fe.core.retro_unload_game();
  EXPECT_EQ(rig.fe.core.retro_serialize_size(), 0u);
}

TEST(SaveStateTest, SavesIntoABufferOfAtLeastTheStateSize) {
  const Program bios = spinning_bios();
  Rig rig(bios);
  ASSERT_TRUE(rig.load());
  rig.fe.clear_records();

  // One byte short is the tightest refusal. The 0xAB fill shows that nothing was written before
  // the size was checked.
  Bytes small(kStateBytes - 1, 0xAB);
  EXPECT_FALSE(rig.fe.core.retro_serialize(small.data(), small.size()));
  EXPECT_EQ(
      rig.fe.log_lines,
      (std::vector<LogLine>{
          {RETRO_LOG_ERROR, "Quillon: the frontend supplied too small a save-state buffer"}}));
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0xAB; }));

  rig.fe.clear_records();
  // The 16 spare bytes keep their fill if the core writes kStateBytes and no more, which the last
  // expectation checks.
  Bytes state(kStateBytes + 16, 0xAB);
  ASSERT_TRUE(rig.fe.core.retro_serialize(state.data(), state.size()));
  EXPECT_TRUE(rig.fe.log_lines.empty());
  // The state opens with four magic bytes and the little-endian format version 1.
  EXPECT_EQ(Bytes(state.begin(), state.begin() + 8),
            (Bytes{'Q', 'U', 'I', 'L', 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(read_u64(state, 8), fnv1a(small_disc()));
  // One hash covers both firmware images: the internal ROM's hash is fed into the BIOS's hash, so
  // a change in either image changes the result.
  EXPECT_EQ(read_u64(state, 16), fnv1a(bios_bytes(bios), fnv1a(internal_rom_image())));
  // The slice spans both dimensions and is compared with eight bytes, so the height must directly
  // follow the width: 320 is 40 01 and 240 is F0 00.
  EXPECT_EQ(Bytes(state.begin() + kWidthOffset, state.begin() + kHeightOffset + 4),
            (Bytes{0x40, 0x01, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(state.end() - 16, state.end()), Bytes(16, 0xAB));
}

// The original run goes on untouched; the restore then rewinds the machine
// by a frame, and saving it again gives the very same bytes.
TEST(SaveStateTest, ARestoredStateContinuesExactlyLikeTheOriginal) {
  // This divider leaves a remainder in the sample clock after a frame, so the sound of the next
  // frame matches only if the state keeps that remainder too.
  Rig rig(sound_bios(1224));
  ASSERT_TRUE(rig.load());
  rig.run();
  const Bytes state = rig.save();
  rig.run();
  ASSERT_EQ(rig.fe.frames.size(), 2u);
  ASSERT_EQ(rig.fe.audio_batches.size(), 2u);
  // The second frame and its sound are copied out because clear_records() discards the originals.
  const VideoFrame next = rig.fe.frames[1];
  const std::vector<std::int16_t> next_sound = rig.fe.audio_batches[1];
  // If both frames looked alike or the sound were empty, the comparison after the restore would
  // prove nothing.
  EXPECT_NE(next.pixels, rig.fe.frames[0].pixels);
  EXPECT_FALSE(next_sound.empty());

  rig.fe.clear_records();
  EXPECT_TRUE(restore(rig, state, state.size()));
  EXPECT_EQ(rig.fe.log_lines, std::vector<LogLine>{kRestored});
  EXPECT_TRUE(rig.save() == state);

  rig.fe.clear_records();
  rig.run();
  ASSERT_EQ(rig.fe.frames.size(), 1u);
  EXPECT_EQ(rig.fe.frames[0].pixels, next.pixels);
  EXPECT_EQ(rig.fe.audio_batches, std::vector<std::vector<std::int16_t>>{next_sound});
}

// One refused state: size is the length told to the core, whatever the buffer holds, and an empty
// damage function means the state is passed unaltered.
struct RejectionCase {
  const char* name;
  std::size_t size;
  std::function<void(Bytes&)> damage;  // applied to a copy of the state
  LogLine logged;
};

// The sizes trace the order of the checks. The header takes 8 bytes and the two hashes the next
// 16, so at 24 bytes a wrong hash is reported, while at 23 the state is merely truncated. Likewise
// a bad geometry is reported at 32 bytes, before the missing rest. With both hashes wrong, the
// firmware is named.
std::vector<RejectionCase> rejection_cases() {
  const auto geometry = [](std::uint32_t width, std::uint32_t height) {
    return [=](Bytes& state) {
      put_u32(state, kWidthOffset, width);
      put_u32(state, kHeightOffset, height);
    };
  };
  // Flipping one bit is enough to spoil a hash: the firmware's begins at byte 16 and the content's
  // at byte 8.
  const auto other_firmware = [](Bytes& state) { state[16] ^= 1; };
  const auto other_content = [](Bytes& state) { state[8] ^= 1; };
  const LogLine truncated = invalid("the state buffer is truncated");
  const LogLine unsupported_geometry = invalid("the stored frame geometry is not supported");
  const LogLine firmware = invalid("the state was written with different firmware");
  return {
      {"empty", 0, {}, rejection("the buffer is shorter than the save-state header")},
      {"7 bytes of a state", 7, {}, rejection("the buffer is shorter than the save-state header")},
      {"wrong magic", kStateBytes, [](Bytes& s) { s[3] = 'M'; },
       rejection("the buffer is not a Quillon save state")},
      {"version 2", kStateBytes, [](Bytes& s) { s[4] = 2; },
       rejection("format version 2 is not supported (this core writes version 1)")},
      {"version with its top byte set", kStateBytes, [](Bytes& s) { s[7] = 1; },
       rejection("format version 16777217 is not supported (this core writes version 1)")},
      {"header only", 8, {}, truncated},
      {"15 body bytes", 23, {}, truncated},
      {"16 body bytes, other firmware", 24, other_firmware, firmware},
      {"16 body bytes, other content", 24, other_content,
       invalid("the state was written for different content")},
      {"other firmware and other content", kStateBytes,
       [=](Bytes& s) {
         other_firmware(s);
         other_content(s);
       },
       firmware},
      {"16 body bytes", 24, {}, truncated},
      {"23 body bytes", 31, {}, truncated},
      {"bad geometry in 24 body bytes", 32, geometry(321, 240), unsupported_geometry},
      {"width 321", kStateBytes, geometry(321, 240), unsupported_geometry},
      {"width 0", kStateBytes, geometry(0, 240), unsupported_geometry},
      {"width 642", kStateBytes, geometry(642, 240), unsupported_geometry},
      {"height 0", kStateBytes, geometry(320, 0), unsupported_geometry},
      {"height 481", kStateBytes, geometry(640, 481), unsupported_geometry},
      {"24 body bytes", 32, {}, truncated},
      {"flag of 2", kStateBytes, [](Bytes& s) { s[kTransferDoneOffset] = 2; },
       invalid("a flag is neither true nor false")},
      {"boot source 2", kStateBytes, [](Bytes& s) { s[kBootSourceOffset] = 2; },
       invalid("the boot source is unknown")},
      {"cut inside RAM", kRamOffset + 5000, {}, truncated},
      {"one byte short", kStateBytes - 1, {}, truncated},
  };
}

// The rejected state is one frame older than the machine, so any part of it
// that slipped in would show in the next save.
TEST(SaveStateTest, RejectedStatesLeaveTheMachineAsItWas) {
  Rig rig(counting_bios());
  ASSERT_TRUE(rig.load());
  rig.run();
  // The 100 extra bytes serve the later check that a state may be followed by other data.
  const Bytes older = rig.save(100);
  rig.run();
  const Bytes current = rig.save();
  // Guards the premise of the test: were the two states equal, a partial restore could not be
  // seen. The older buffer is the longer one, so the comparison stays within it.
  ASSERT_FALSE(std::equal(current.begin(), current.end(), older.begin()));

  for (const RejectionCase& c : rejection_cases()) {
    SCOPED_TRACE(c.name);
    std::optional<Bytes> damaged;
    // Damage goes to a fresh copy, so cases do not add up and older stays intact for the restores
    // after the loop.
    if (c.damage) {
      damaged = older;
      c.damage(*damaged);
    }
    rig.fe.clear_records();
    EXPECT_FALSE(restore(rig, damaged ? *damaged : older, c.size));
    EXPECT_EQ(rig.fe.log_lines, std::vector<LogLine>{c.logged});
  }
  // No frame runs during the loop, so this one comparison with the earlier save covers the whole
  // series.
  EXPECT_TRUE(rig.save() == current);

  // What passes: trailing bytes, and the largest geometry.
  rig.fe.clear_records();
  EXPECT_TRUE(restore(rig, older, older.size()));
  EXPECT_EQ(rig.fe.log_lines, std::vector<LogLine>{kRestored});
  // The trailing 100 bytes are left out, since the new save does not contain them.
  EXPECT_TRUE(std::equal(older.begin(), older.end() - 100, rig.save().begin()));

  Bytes largest = older;
  // Cuts off the trailing bytes, because the comparison below is for whole buffers and needs equal
  // lengths.
  largest.resize(kStateBytes);
  put_u32(largest, kWidthOffset, 640);
  put_u32(largest, kHeightOffset, 480);
  EXPECT_TRUE(restore(rig, largest, largest.size()));
  EXPECT_TRUE(rig.save() == largest);

  rig.fe.core.retro_unload_game();
  rig.fe.clear_records();
  EXPECT_FALSE(restore(rig, older, kStateBytes));
  // With nothing loaded, a foreign buffer is still reported for its magic, so that check comes
  // before the one for content. The null buffer is refused without a line, hence two lines for
  // three calls.
  Bytes foreign = older;
  foreign[0] = 'X';
  EXPECT_FALSE(restore(rig, foreign, kStateBytes));
  EXPECT_FALSE(rig.fe.core.retro_unserialize(nullptr, kStateBytes));
  EXPECT_EQ(rig.fe.log_lines,
            (std::vector<LogLine>{rejection("no content is loaded"),
                                  rejection("the buffer is not a Quillon save state")}));
}

TEST(SaveStateTest, RestoresOnlyWithTheSameFirmwareAndDisc) {
  Rig rig(spinning_bios());
  ASSERT_TRUE(rig.load());
  const Bytes state = rig.save();

  // Only the BIOS differs here; the internal ROM is the same image the rig's hash is built from.
  const SystemDirectory other_firmware(internal_rom_image(), bios_bytes(counting_bios()));
  discimage::TemporaryDirectory other_dir;
  const std::string other_disc =
      write_content(other_dir.path(), small_disc("OTHER"), ContentForm::kBin);
  struct Case {
    const char* name;
    bool same_firmware;
    bool same_disc;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"other disc", true, false, "the state was written for different content"},
      {"other BIOS", false, true, "the state was written with different firmware"},
      {"other BIOS and disc", false, false, "the state was written with different firmware"},
      {"same BIOS and disc", true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory has to be chosen before the load, which is when the core takes up the firmware
    // the state is judged against.
    rig.fe.system_directory = c.same_firmware ? rig.system.path() : other_firmware.path();
    ASSERT_TRUE(rig.load(c.same_disc ? rig.content_path : other_disc));
    rig.fe.clear_records();
    // An empty reason stands for success. The matching pair comes last, showing that the same
    // bytes are accepted again after three refusals.
    EXPECT_EQ(restore(rig, state, state.size()), !c.reason);
    EXPECT_EQ(rig.fe.log_lines, std::vector<LogLine>{c.reason ? invalid(*c.reason) : kRestored});
  }
}

}  // namespace
}  // namespace quillon::testing
