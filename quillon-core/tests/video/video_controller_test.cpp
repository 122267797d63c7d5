// The video controller's registers and its beam: what the firmware reads
// back, when the vertical-blank and frame-end conditions fire, and how the
// interrupt request follows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/interrupts.hpp"
#include "map/mmio_map.hpp"
#include "video/video_controller.hpp"

namespace quillon {
namespace {

// Pins down how the video controller stores register words, moves its beam and drives its bit in
// the interrupt latch. The tests put a controller into a state by setting its public fields, make
// one call to write, read or step, and compare the fields and the latch afterwards. Writes can
// change the status and enable words and withdraw the request, while step moves the position, sets
// status bits as it crosses the vertical blank or the frame end, and raises the request for
// enabled ones. Line length, frame length and the line counter are worked out from the mode and
// position fields, so changing the mode changes their meaning at once.
constexpr std::uint64_t kVideoRequest = std::uint64_t{1} << kSourceVideo;

// The index in the register file of the register at `address`.
constexpr std::size_t file_word(std::uint32_t address) {
  // Registers are 32-bit words, so the byte distance from the first register is divided by 4. The
  // address must not lie below that first register, because the unsigned subtraction would wrap to
  // a huge index.
  return (address - reg::kVideoRegisters) / 4;
}

TEST(VideoRegisters, ReadBackWhatWasWritten) {
  struct Case {
    std::uint32_t address;
    std::uint32_t value;
    std::uint32_t expected;
  };
  // Narrow fields are masked, not clamped: the select value 0x105 reads back as 0x105 & 3 = 1,
  // where clamping would give 3. The other rows sit at the edges of the address ranges, where an
  // off-by-one in decoding would show.
  const std::vector<Case> cases = {
      {reg::kVideoDisplayControl, 0x00001000, 0x00001000},
      {reg::kVideoRegistersLast, 0xDEADBEEF, 0xDEADBEEF},
      {reg::kVideoIrqEnable, 0x00000003, 0x00000003},  // also stored in the register file
      {reg::kVideoLineOffset, 0x12345678, 0x12345678},
      {reg::kVideoLayerPalette, 0x11223344, 0x11223344},
      {0x080127FC, 0xCAFEF00D, 0xCAFEF00D},  // end of the first video memory window
      {0x08013000, 0x01020304, 0x01020304},
      {0x080137FC, 0xA5A5A5A5, 0xA5A5A5A5},
      {reg::kVideoSpriteTable, 0x00FF00FF, 0x00FF00FF},
      {0x08014FFC, 0x80000001, 0x80000001},
      {reg::kVideoMode, 0x0000000F, 0x0000000F},
      {reg::kVideoFade, 0x00001234, 0x00000034},  // keeps its low byte
      {0x08030004, 0x00000042, 0x00000042},
      {reg::kVideoModeLast, 0x76543210, 0x76543210},
      {reg::kOverlayBase0, 0x00100000, 0x00100000},
      {reg::kOverlayBaseLast, 0xA0200000, 0xA0200000},
      {reg::kOverlaySelect, 0x00000007, 0x00000003},  // keeps two bits
      {reg::kOverlaySelect, 0x00000105, 0x00000001},
  };
  for (const Case& c : cases) {
    // A fresh controller for each row keeps a value left by an earlier write from satisfying a
    // later read.
    VideoController video;
    InterruptLatch latch{0};
    EXPECT_TRUE(video.write(c.address, c.value, latch));
    EXPECT_EQ(*video.read(c.address), c.expected) << std::hex << c.address;
  }
}

// Checks the storage itself, since a read that undid a misplaced write would hide the mistake from
// a plain read-back.
TEST(VideoRegisters, WritesLandInTheirFields) {
  VideoController video;
  InterruptLatch latch{0};
  EXPECT_TRUE(video.write(reg::kVideoLayerPalette, 0x11223344, latch));
  EXPECT_TRUE(video.write(0x08014FFC, 0xAABBCCDD, latch));
  EXPECT_TRUE(video.write(reg::kVideoMode, 0x5, latch));
  EXPECT_TRUE(video.write(reg::kVideoFade, 0x1FF, latch));
  EXPECT_TRUE(video.write(0x08030004, 7, latch));
  EXPECT_TRUE(video.write(reg::kVideoModeLast, 9, latch));
  EXPECT_TRUE(video.write(reg::kOverlayBase0 + 4, 0x1234, latch));
  EXPECT_TRUE(video.write(reg::kOverlaySelect, 2, latch));

  // Video memory is a byte array holding words low byte first, so 0x11223344 is stored as 44 33 22
  // 11. The renderer's view of memory and saved contents depend on this order as much as the
  // register reads do.
  EXPECT_EQ(video.vram[0x1000], 0x44);
  EXPECT_EQ(video.vram[0x1001], 0x33);
  EXPECT_EQ(video.vram[0x1002], 0x22);
  EXPECT_EQ(video.vram[0x1003], 0x11);
  EXPECT_EQ(video.vram[0x4FFC], 0xDD);
  EXPECT_EQ(video.vram[0x4FFF], 0xAA);
  EXPECT_EQ(video.mode, 5u);
  EXPECT_EQ(video.fade, 0xFF);
  // Word 1 belongs to 0x08030004 and word 20 to the last address of the block, which is 20 * 4 =
  // 0x50 bytes past its start.
  EXPECT_EQ(video.mode_registers[1], 7u);
  EXPECT_EQ(video.mode_registers[20], 9u);
  // The words behind the mode and fade addresses are never reached.
  EXPECT_EQ(video.mode_registers[0], 0u);
  EXPECT_EQ(video.mode_registers[3], 0u);
  EXPECT_EQ(video.overlay_bases[1], 0x1234u);
  EXPECT_EQ(video.overlay_select, 2);
}

TEST(VideoRegisters, InterruptEnableAndStatus) {
  VideoController video;
  InterruptLatch latch{0};
  // The status is set through the field because a write to its register clears bits instead of
  // setting them.
  video.irq_status = 3;

  // A new enable drops the status bits it does not keep.
  EXPECT_TRUE(video.write(reg::kVideoIrqEnable, 0x2, latch));
  // The enable value lives in two places, the field and the register file, and both must change
  // together. The status becomes 3 & 2 = 2, so the dropped condition cannot raise a request if it
  // is enabled again later.
  EXPECT_EQ(video.irq_enable, 2u);
  EXPECT_EQ(video.registers[file_word(reg::kVideoIrqEnable)], 2u);
  EXPECT_EQ(video.irq_status, 2u);
  EXPECT_EQ(*video.read(reg::kVideoIrqStatus), 2u);

  // Write one to clear; the status word is not stored in the register file.
  video.irq_status = 3;
  EXPECT_TRUE(video.write(reg::kVideoIrqStatus, 0x1, latch));
  EXPECT_EQ(video.irq_status, 2u);
  EXPECT_EQ(video.registers[file_word(reg::kVideoIrqStatus)], 0u);
  // Writing ones over bits that are already clear does no harm, so firmware can acknowledge
  // everything with one full mask.
  EXPECT_TRUE(video.write(reg::kVideoIrqStatus, 0xFFFFFFFF, latch));
  EXPECT_EQ(video.irq_status, 0u);
}

// After a write the request stays only while status & enable is not zero, judged on the values the
// write leaves behind. Acknowledging bit 0 of status 3 leaves 3 & ~1 = 2, which enable 3 still
// covers, so the request is kept.
TEST(VideoRegisters, WritesWithdrawTheRequestOnlyWithoutAnEnabledCondition) {
  struct Case {
    std::uint32_t status;
    std::uint32_t enable;
    std::uint32_t address;
    std::uint32_t value;
    bool kept;
  };
  const std::vector<Case> cases = {
      {1, 1, reg::kVideoDisplayControl, 0, true},   // an enabled condition is still pending
      {2, 3, reg::kVideoLayerPalette, 0, true},     // video memory write
      {1, 1, reg::kVideoIrqStatus, 1, false},       // acknowledged
      {3, 3, reg::kVideoIrqStatus, 1, true},        // the frame end is still pending
      {1, 1, reg::kVideoIrqEnable, 2, false},       // disabled
      {1, 2, reg::kVideoDisplayControl, 0, false},  // pending but not enabled
      {0, 3, reg::kVideoMode, 0, false},            // nothing pending, mode block
      {0, 3, reg::kVideoFade, 0, false},
      {0, 3, reg::kOverlayBase0 + 4, 0, false},
      {0, 3, reg::kOverlaySelect, 0, false},
      {4, 4, reg::kVideoDisplayControl, 0, true},  // bit 2 counts as a condition too
  };
  for (const Case& c : cases) {
    VideoController video;
    video.irq_status = c.status;
    video.irq_enable = c.enable;
    // Another source's request is pending as well and must survive in every row, which catches a
    // write that clears the whole latch.
    const std::uint64_t others = std::uint64_t{1} << kSourceTimers;
    InterruptLatch latch{kVideoRequest | others};
    EXPECT_TRUE(video.write(c.address, c.value, latch));
    EXPECT_EQ(latch.requests, c.kept ? (kVideoRequest | others) : others)
        << std::hex << c.address << " status " << c.status << " enable " << c.enable;
  }
}

TEST(VideoRegisters, LineCounterCountsLinesOfTheCurrentTiming) {
  struct Case {
    std::uint32_t mode;
    std::uint64_t position;
    std::uint32_t offset;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {0, 3432 * 100, 0, 100},
      {0, 3432 * 100, 7, 107},
      {0, 3432 * 100 - 1, 0, 99},
      {1, 3432 * 600 + 3431, 0, 600},  // doubled frame, same line length
      {2, 3456 * 100, 5, 105},         // 50 Hz lines are longer
      {2, 3432 * 100, 0, 99},
      {0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {0, 3432, 0xFFFFFFFF, 0},  // the sum wraps as a 32-bit word
  };
  for (const Case& c : cases) {
    VideoController video;
    video.mode = c.mode;
    video.position = c.position;
    // The offset goes straight into the register file, where the counter read picks it up.
    video.registers[file_word(reg::kVideoLineOffset)] = c.offset;
    EXPECT_EQ(*video.read(reg::kVideoLineCounter), c.expected) << c.mode << " " << c.position;
  }

  // Writing the counter only stores the word.
  VideoController video;
  InterruptLatch latch{0};
  // The offset is still zero here, so the read gives 34,320 / 3432 = 10 whatever was stored in the
  // counter's own word.
  video.position = 3432 * 10;
  EXPECT_TRUE(video.write(reg::kVideoLineCounter, 55, latch));
  EXPECT_EQ(video.registers[file_word(reg::kVideoLineCounter)], 55u);
  EXPECT_EQ(*video.read(reg::kVideoLineCounter), 10u);
}

// One mode with its picture size and its timing; line, vblank and frame are all counted in beam
// ticks.
struct TimingCase {
  std::uint32_t mode;
  std::uint32_t width;
  std::uint32_t height;
  std::uint64_t line;
  std::uint64_t vblank;
  std::uint64_t frame;
};

// The low two mode bits choose the timing and bits 2 and 3 the picture size, with bit 2 deciding
// the height when both are set. Doubling the frame leaves the vertical blank where it was: mode 1
// still reaches it at 240 * 3432 = 823,680.
const std::vector<TimingCase>& timing_cases() {
  static const std::vector<TimingCase> cases = {
      {0x0, 320, 240, 3432, 240 * 3432, 1'801'800}, {0x4, 640, 480, 3432, 480 * 3432, 1'801'800},
      {0x8, 640, 240, 3432, 240 * 3432, 1'801'800}, {0xC, 640, 480, 3432, 480 * 3432, 1'801'800},
      {0x1, 320, 240, 3432, 240 * 3432, 3'603'600}, {0x2, 320, 240, 3456, 240 * 3456, 2'160'000},
      {0x6, 640, 480, 3456, 480 * 3456, 2'160'000}, {0x3, 320, 240, 3456, 240 * 3456, 4'320'000},
      {0xF, 640, 480, 3456, 480 * 3456, 4'320'000},
  };
  return cases;
}

TEST(VideoBeam, LengthsAndGeometryFollowTheMode) {
  for (const TimingCase& c : timing_cases()) {
    VideoController video;
    video.mode = c.mode;
    EXPECT_EQ(video.line_length(), c.line) << c.mode;
    EXPECT_EQ(video.frame_length(), c.frame) << c.mode;
    const VideoGeometry geometry = video.geometry();
    EXPECT_EQ(geometry.width, c.width) << c.mode;
    EXPECT_EQ(geometry.height, c.height) << c.mode;
    EXPECT_EQ(geometry.vblank_line * c.line, c.vblank) << c.mode;
  }
}

// One step advances 6 ticks, and a condition fires when the position was below its tick before the
// step and is at or past it afterwards. From 1 tick before, the step ends 5 past and fires; from
// exactly on the tick it must not fire a second time.
TEST(VideoBeam, ConditionsFireWhenThePositionReachesThem) {
  struct Step {
    std::uint64_t from;    // relative to the condition's tick
    std::uint32_t status;  // status bits after the step
    std::int64_t to;       // position after the step, relative to the same tick
  };
  for (const TimingCase& c : timing_cases()) {
    for (const Step& s : std::vector<Step>{{7, 0, 1}, {6, 1, 0}, {1, 1, -5}, {0, 0, -6}}) {
      VideoController video;
      video.mode = c.mode;
      video.position = c.vblank - s.from;
      InterruptLatch latch{0};
      video.step(latch);
      EXPECT_EQ(video.irq_status, s.status) << c.mode << " vblank - " << s.from;
      // The unsigned difference wraps once the beam has passed the tick, and the cast turns it
      // back into a small negative number such as -5.
      EXPECT_EQ(static_cast<std::int64_t>(c.vblank - video.position), s.to) << c.mode;
    }
    // Reaching the frame length wraps the position to the start: from 2 ticks before the end it
    // lands on 4. Only the frame-end bit may appear, although the vertical blank was passed long
    // before.
    for (const Step& s : std::vector<Step>{{7, 0, 1}, {6, 2, 0}, {2, 2, -4}}) {
      VideoController video;
      video.mode = c.mode;
      video.position = c.frame - s.from;
      InterruptLatch latch{0};
      video.step(latch);
      EXPECT_EQ(video.irq_status, s.status) << c.mode << " frame - " << s.from;
      const std::uint64_t expected_position =
          s.to > 0 ? c.frame - static_cast<std::uint64_t>(s.to) : static_cast<std::uint64_t>(-s.to);
      EXPECT_EQ(video.position, expected_position) << c.mode;
    }
  }
}

TEST(VideoBeam, WholeFrameSetsEachConditionOnceAtItsStep) {
  for (const std::uint32_t mode : {0u, 2u}) {
    VideoController video;
    video.mode = mode;
    // Both tick counts divide evenly by 6, so the beam lands exactly on them. In mode 0 that is
    // step 823,680 / 6 = 137,280 for the vertical blank and step 300,300 for the frame end.
    const std::uint64_t vblank_step = 240 * video.line_length() / 6;
    const std::uint64_t frame_steps = video.frame_length() / 6;
    std::uint64_t vblank_seen = 0;
    std::uint64_t frame_end_seen = 0;
    // Steps count from 1, which leaves 0 free to mean that a condition has not been seen yet.
    for (std::uint64_t n = 1; n <= frame_steps; ++n) {
      InterruptLatch latch{0};
      video.step(latch);
      if (video.irq_status & kVideoVblank) {
        EXPECT_EQ(vblank_seen, 0u);
        vblank_seen = n;
      }
      if (video.irq_status & kVideoFrameEnd) {
        EXPECT_EQ(frame_end_seen, 0u);
        frame_end_seen = n;
      }
      // Status bits stay set until cleared, so without this the next step would look like a second
      // firing.
      video.irq_status = 0;
    }
    EXPECT_EQ(vblank_seen, vblank_step) << mode;
    EXPECT_EQ(frame_end_seen, frame_steps) << mode;
    EXPECT_EQ(video.position, 0u);
  }
}

// Comparing the whole latch also shows that a step touches no other source's bit. The positions
// are one step short of the vertical blank and of the frame end in mode 0, and the last row
// crosses neither.
TEST(VideoBeam, RequestsFollowTheEnableBits) {
  struct Case {
    std::uint32_t enable;
    std::uint64_t position;
    bool raised;
  };
  const std::vector<Case> cases = {
      {0, 823'680 - 6, false},   {1, 823'680 - 6, true},    {2, 823'680 - 6, false},
      {0, 1'801'800 - 6, false}, {1, 1'801'800 - 6, false}, {2, 1'801'800 - 6, true},
      {3, 100, false},
  };
  for (const Case& c : cases) {
    VideoController video;
    video.irq_enable = c.enable;
    video.position = c.position;
    InterruptLatch latch{0};
    video.step(latch);
    EXPECT_EQ(latch.requests, c.raised ? kVideoRequest : 0) << c.enable << " " << c.position;
  }
}

// A change to a shorter frame can leave the position several frame lengths too far on, so the wrap
// must be a full remainder. One subtraction from 3,603,600 would leave 1,801,800, which is the
// frame length itself and out of range.
TEST(VideoBeam, ShorterFrameKeepsThePositionBelowTheFrameLength) {
  struct Case {
    std::uint32_t old_mode;
    std::uint64_t position;  // in the old mode's frame
    std::uint64_t expected;  // after one step in mode 0
  };
  const std::vector<Case> cases = {
      // The doubled frame ends exactly at twice the new length.
      {1, 3'603'600 - 6, 0},
      // The 50 Hz doubled frame leaves 2,518,200 ticks past the new end.
      {3, 4'320'000 - 6, 2'518'200 - 1'801'800},
      // A position restored from elsewhere, far beyond the frame.
      {0, 5'000'000, (5'000'006 - 1'801'800) % 1'801'800},
  };
  for (const Case& c : cases) {
    VideoController video;
    video.mode = c.old_mode;
    video.position = c.position;
    // The mode changes while the position stays as it was, so the step below judges an old
    // position against the new length.
    video.mode = 0;
    InterruptLatch latch{0};
    video.step(latch);
    EXPECT_EQ(video.position, c.expected) << c.old_mode;
    EXPECT_LT(video.position, video.frame_length());
    // Only the frame-end bit is compared, leaving the vertical-blank bit open; skipping more than
    // one frame length still reports through that same bit.
    EXPECT_EQ(video.irq_status & kVideoFrameEnd, kVideoFrameEnd);
  }
}

}  // namespace
}  // namespace quillon
