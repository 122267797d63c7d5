// The frame rate the frontend is told follows the length of the emulated
// frame: the software's double-length frames, a reset and a restored state
// each reach the frontend as new timing before the first frame they apply to.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "map/mmio_map.hpp"
#include "video/video_controller.hpp"

namespace quillon::testing {
namespace {

using namespace score7;

// Polls the frame-end flag until a frame has ended, then acknowledges it.
void wait_for_frame_end(Program& p, const char* label) {
  p.li(r4, reg::kVideoIrqStatus);
  p.label(label);
  p.lw(r5, r4, 0);
  p.andi_c(r5, kVideoFrameEnd);
  p.beq(label);
  p.sw(r5, r4, 0);
}

void set_video_mode(Program& p, std::uint32_t mode) {
  p.li(r6, reg::kVideoMode);
  p.ldi(r7, mode);
  p.sw(r7, r6, 0);
}

void spin(Program& p) {
  p.label("spin");
  p.j("spin");
}

// After the first frame end the BIOS doubles the frame length, after the
// next one it restores the standard length.
Program doubling_bios() {
  Program p(kBiosBase);
  wait_for_frame_end(p, "first");
  set_video_mode(p, kModeDoubleFrame);
  wait_for_frame_end(p, "second");
  set_video_mode(p, 0);
  spin(p);
  return p;
}

// Doubles the frame length at once.
Program long_frame_bios() {
  Program p(kBiosBase);
  set_video_mode(p, kModeDoubleFrame);
  spin(p);
  return p;
}

struct Announced {
  double fps;
  std::size_t frames_before;
};

// Every announcement carries what retro_get_system_av_info reports, apart
// from the frame rate, and nothing else is negotiated while frames run.
void expect_announced(const TestFrontend& fe, const std::vector<Announced>& expected) {
  retro_system_av_info nominal{};
  fe.core.retro_get_system_av_info(&nominal);
  ASSERT_EQ(fe.av_announcements.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const retro_system_av_info& info = fe.av_announcements[i].info;
    EXPECT_EQ(info.timing.fps, expected[i].fps);
    EXPECT_EQ(fe.av_announcements[i].frames_before, expected[i].frames_before);
    EXPECT_EQ(info.timing.sample_rate, nominal.timing.sample_rate);
    EXPECT_EQ(info.geometry.base_width, nominal.geometry.base_width);
    EXPECT_EQ(info.geometry.base_height, nominal.geometry.base_height);
    EXPECT_EQ(info.geometry.max_width, nominal.geometry.max_width);
    EXPECT_EQ(info.geometry.max_height, nominal.geometry.max_height);
    EXPECT_EQ(info.geometry.aspect_ratio, nominal.geometry.aspect_ratio);
  }
  std::size_t commands = 0;
  for (const unsigned command : fe.environment_commands)
    commands += command == RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO ? 1 : 0;
  EXPECT_EQ(commands, fe.environment_commands.size());
}

TEST(FrameTimingTest, AnnouncesEachNewFrameLengthBeforeItsFirstFrame) {
  Rig rig(doubling_bios());
  ASSERT_TRUE(rig.load());
  rig.fe.clear_records();
  // Frame 1 ends; the BIOS sees it in frame 2 and doubles the length, which
  // frame 3 is the first to start with. Frame 3 ends the long frame, the BIOS
  // restores the standard length in frame 4, and frame 5 starts with it.
  rig.run(6);
  EXPECT_EQ(rig.fe.frames.size(), 6u);
  expect_announced(rig.fe, {{30.0, 2}, {60.0, 4}});
}

TEST(FrameTimingTest, AnnouncesTheLengthOfAResetOrRestoredMachine) {
  Rig rig(long_frame_bios());
  ASSERT_TRUE(rig.load());
  rig.fe.clear_records();
  const Bytes standard = rig.save();
  rig.run(2);
  const Bytes doubled = rig.save();
  expect_announced(rig.fe, {{30.0, 1}});

  // The reset machine starts with a standard frame and doubles it at once.
  rig.fe.clear_records();
  rig.fe.core.retro_reset();
  rig.run(2);
  expect_announced(rig.fe, {{60.0, 0}, {30.0, 1}});

  rig.fe.clear_records();
  ASSERT_TRUE(rig.fe.core.retro_unserialize(standard.data(), standard.size()));
  rig.run();
  expect_announced(rig.fe, {{60.0, 0}});

  // A new load starts from the standard timing that retro_get_system_av_info
  // reports; the long frame of the restored state is announced.
  ASSERT_TRUE(rig.load());
  rig.fe.clear_records();
  ASSERT_TRUE(rig.fe.core.retro_unserialize(doubled.data(), doubled.size()));
  rig.run();
  expect_announced(rig.fe, {{30.0, 0}});
}

TEST(FrameTimingTest, AnnouncesFrameRatesInProportionToTheLength) {
  struct Case {
    std::uint32_t mode;
    std::vector<Announced> announced;
  };
  // Mode 4 changes only the picture size, not the frame length.
  const Case cases[] = {{2, {{50.05, 1}}}, {3, {{25.025, 1}}}, {4, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Program bios(kBiosBase);
    set_video_mode(bios, c.mode);
    spin(bios);
    Rig rig(bios);
    ASSERT_TRUE(rig.load());
    rig.fe.clear_records();
    rig.run(2);
    expect_announced(rig.fe, c.announced);
  }
}

}  // namespace
}  // namespace quillon::testing
