// Presentation: what reaches the video and audio callbacks after each frame.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace quillon::testing {
namespace {

using namespace score7;

// The pairs of the ring a BIOS plays in its first `frames` frames, frame by
// frame, when the store that starts playback is step `start` of the first.
std::vector<std::vector<std::int16_t>> expected_batches(std::uint64_t start, int frames,
                                                        std::uint32_t rate_divider) {
  std::vector<std::vector<std::int16_t>> batches;
  std::uint64_t played = 0;
  for (int frame = 1; frame <= frames; ++frame) {
    const std::uint64_t total = pairs_after(frame * kStepsPerFrame - start, rate_divider);
    batches.push_back(ring_output(played, total - played));
    played = total;
  }
  return batches;
}

TEST(PresentationTest, DeliversTheSoundUnitsSamplesFrameByFrame) {
  struct Case {
    std::uint32_t divider;
    int frames;
  };
  // A divider of 2 plays one pair per step; 1224 leaves a remainder in the
  // sample clock that the second frame carries on.
  const Case cases[] = {{2, 1}, {1224, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divider);
    const Program bios = sound_bios(c.divider);
    Rig rig(bios);
    ASSERT_TRUE(rig.load());
    rig.fe.clear_records();
    rig.run(c.frames);
    const std::uint64_t start = sound_start_step(bios);
    const auto expected = expected_batches(start, c.frames, c.divider);
    if (c.divider == 2) {
      EXPECT_EQ(expected[0].size(), 2 * (kStepsPerFrame - start));
    }
    ASSERT_EQ(rig.fe.audio_batches.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(rig.fe.audio_batches[i].size(), expected[i].size()) << i;
      EXPECT_TRUE(rig.fe.audio_batches[i] == expected[i]) << i;
    }
    EXPECT_TRUE(rig.fe.audio_samples.empty());
    EXPECT_EQ(rig.fe.frames.size(), expected.size());
  }
}

TEST(PresentationTest, UsesTheBatchCallbackElseTheSampleCallback) {
  struct Case {
    const char* name;
    bool batch;
    bool sample;
    bool video;
  };
  const Case cases[] = {
      {"both", true, true, true},
      {"sample only", false, true, true},
      {"neither", false, false, true},
      {"no video", true, false, false},
  };
  constexpr std::uint32_t kDivider = 1224;
  const Program bios = sound_bios(kDivider);
  const std::vector<std::int16_t> expected =
      expected_batches(sound_start_step(bios), 1, kDivider)[0];
  ASSERT_FALSE(expected.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(bios);
    rig.fe.installed.audio_batch = c.batch;
    rig.fe.installed.audio_sample = c.sample;
    rig.fe.installed.video_refresh = c.video;
    rig.fe.install();
    ASSERT_TRUE(rig.load());
    rig.fe.clear_records();
    rig.run();

    EXPECT_EQ(rig.fe.frames.size(), c.video ? 1u : 0u);
    if (c.video && !rig.fe.frames.empty()) {
      EXPECT_EQ(rig.fe.frames[0].width, 320u);
      EXPECT_EQ(rig.fe.frames[0].pitch, 1280u);
    }
    EXPECT_EQ(rig.fe.audio_batches, c.batch ? std::vector<std::vector<std::int16_t>>{expected}
                                            : std::vector<std::vector<std::int16_t>>{});
    std::vector<std::int16_t> sampled;
    for (const auto& [left, right] : rig.fe.audio_samples) {
      sampled.push_back(left);
      sampled.push_back(right);
    }
    EXPECT_EQ(sampled, !c.batch && c.sample ? expected : std::vector<std::int16_t>{});
  }
}

TEST(PresentationTest, AFailedFrameIsNotPresentedAndTheNextOneIs) {
  Program bios(kBiosBase);
  bios.emit32(0xA4008000);  // no such instruction format
  start_playback(bios, 2);
  count_under_overlay(bios);
  place_ring(bios);
  Rig rig(bios);
  ASSERT_TRUE(rig.load());
  rig.fe.clear_records();

  rig.run();
  EXPECT_TRUE(rig.fe.frames.empty());
  EXPECT_TRUE(rig.fe.audio_batches.empty());
  EXPECT_TRUE(rig.fe.audio_samples.empty());
  EXPECT_TRUE(rig.fe.log_lines.empty());
  EXPECT_EQ(rig.fe.input_polls, 1);
  EXPECT_EQ(rig.fe.input_queries.size(), 32u);

  // The failed instruction is not run again, so playback starts one step
  // earlier than in a BIOS without it.
  rig.run();
  ASSERT_EQ(rig.fe.frames.size(), 1u);
  EXPECT_EQ(rig.fe.frames[0].width, 320u);
  EXPECT_EQ(rig.fe.frames[0].height, 240u);
  EXPECT_NE(rig.fe.frames[0].pixels[0], 0xFF000000u) << "the counter is not shown";
  ASSERT_EQ(rig.fe.audio_batches.size(), 1u);
  EXPECT_TRUE(rig.fe.audio_batches[0] == expected_batches(sound_start_step(bios) - 1, 1, 2)[0]);
  EXPECT_TRUE(rig.fe.log_lines.empty());
}

}  // namespace
}  // namespace quillon::testing
