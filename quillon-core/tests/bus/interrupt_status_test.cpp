/*
 * Checks how device state turns into interrupt status and how requests wait in the latch. Each
 * case starts from a fresh Devices object, sets fields or writes registers, and reads the result
 * back through the MMIO helpers. The status word is worked out from the devices when it is read,
 * while devices.latch holds request bits until they are collected. The software flag touches both,
 * since a write to it changes the word and the latch.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "bus/devices.hpp"
#include "map/mmio_map.hpp"
#include "mmio_test_helpers.hpp"

namespace quillon {
namespace {

// The software flag raises this same request, so one mask serves for both causes in the tests
// below.
constexpr std::uint64_t kVideoRequest = std::uint64_t{1} << kSourceVideo;

// The setups assign fields directly and latch nothing, so the word must come from device state at
// the time of the read. Sound needs its status and enable bits together, while the timer overflow,
// the CD-ROM flag and the controller port's done bit count without an enable.
TEST(InterruptStatus, StatusWordIsBitReversed) {
  struct Case {
    const char* name;
    void (*setup)(Devices&);
    std::uint32_t word;
  };
  const Case cases[] = {
      {"nothing", [](Devices&) {}, 0},
      {"sound status and enable",
       [](Devices& d) { d.sound.ring_control = kSoundRingStatus | kSoundInterruptEnable; }, 0x1},
      {"sound status alone", [](Devices& d) { d.sound.ring_control = kSoundRingStatus; }, 0},
      {"sound enable alone", [](Devices& d) { d.sound.ring_control = kSoundInterruptEnable; }, 0},
      {"cd-rom transfer done", [](Devices& d) { d.cdrom.transfer_done = true; }, 0x8},
      {"timer 2 overflow", [](Devices& d) { d.timers.timer[2].control = kTimerOverflow; }, 0x80},
      {"timer interrupt enable alone",
       [](Devices& d) { d.timers.timer[0].control = kTimerInterruptEnable | kTimerRun; }, 0},
      {"enabled vertical blank",
       [](Devices& d) {
         d.video.irq_status = kVideoVblank;
         d.video.irq_enable = kVideoVblank;
       },
       0x400},
      {"disabled vertical blank",
       [](Devices& d) {
         // Both video registers are non-zero but have no bit in common, so nothing is pending.
         d.video.irq_status = kVideoVblank;
         d.video.irq_enable = kVideoFrameEnd;
       },
       0},
      {"video bit 3",
       [](Devices& d) {
         // Status and enable agree here and the word is still 0, so a matching pair alone is not
         // enough for a video bit to count.
         d.video.irq_status = 8;
         d.video.irq_enable = 8;
       },
       0},
      {"software flag", [](Devices& d) { d.interrupt_status.software_flag = true; }, 0x400},
      {"controller port done",
       [](Devices& d) { d.controller_port.status = ControllerPort::kStatusDone; }, 0x01000000},
      {"controller port enable alone",
       [](Devices& d) { d.controller_port.status = ControllerPort::kStatusInterruptEnable; }, 0},
      {"everything",
       [](Devices& d) {
         // Timer 5 gives the same 0x80 as timer 2 above. The sum is 0x01000000 + 0x400 + 0x80 +
         // 0x8 + 0x1 = 0x01000489.
         d.sound.ring_control = kSoundRingStatus | kSoundInterruptEnable;
         d.cdrom.transfer_done = true;
         d.timers.timer[5].control = kTimerOverflow;
         d.interrupt_status.software_flag = true;
         d.controller_port.status =
             ControllerPort::kStatusDone | ControllerPort::kStatusInterruptEnable;
       },
       0x01000489},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Devices devices;
    c.setup(devices);
    EXPECT_EQ(read(devices, reg::kInterruptStatusHigh), c.word);
    EXPECT_EQ(read(devices, reg::kInterruptStatusLow), 0u);
  }
}

// Bit 0 of the written value sets the flag and bit 8 clears it. With both, as in 0x101, the set
// wins. 0xFEFE has neither bit and changes nothing.
TEST(InterruptStatus, SoftwareFlagWrites) {
  struct Case {
    const char* name;
    bool flag;
    bool video_pending;
    std::uint32_t value;
    bool flag_after;
    std::uint64_t requests_after;
  };
  const Case cases[] = {
      {"set", false, false, 0x001, true, kVideoRequest},
      {"clear withdraws", true, false, 0x100, false, 0},
      {"clear keeps a pending video request", true, true, 0x100, false, kVideoRequest},
      {"clear then set", true, false, 0x101, true, kVideoRequest},
      {"other bits do nothing", true, false, 0xFEFE, true, kVideoRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Devices devices;
    devices.interrupt_status.software_flag = c.flag;
    if (c.video_pending) {
      devices.video.irq_status = kVideoFrameEnd;
      devices.video.irq_enable = kVideoFrameEnd;
    }
    // Puts the latch in the state that an earlier set would have left, so that a clear has a
    // request to withdraw.
    devices.latch.requests = c.flag ? kVideoRequest : 0;
    write(devices, reg::kSoftwareFlag, c.value);
    EXPECT_EQ(devices.interrupt_status.software_flag, c.flag_after);
    EXPECT_EQ(read(devices, reg::kSoftwareFlag), c.flag_after ? 1u : 0u);
    EXPECT_EQ(devices.latch.requests, c.requests_after);
  }
}

// Each register keeps a different width of 0xDEADBEEF: the low 8 bits give 0xEF, the low 24 bits
// 0xADBEEF. None of these writes may leak into the status word.
TEST(InterruptStatus, StoredRegisters) {
  struct Case {
    std::uint32_t address;
    std::uint32_t read_back;
  };
  const Case cases[] = {
      {reg::kInterruptStatus08, 0xEF},
      {reg::kInterruptStatus10, 0xADBEEF},
      {0x080A0014, 0xADBEEF},
      {0x080A0018, 0xADBEEF},
      {reg::kInterruptStatus1c, 0xADBEEF},
      {reg::kInterruptStatus20, 0xDEADBEEF},
      {reg::kInterruptStatus24, 0xDEADBEEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Devices devices;
    write(devices, c.address, 0xDEADBEEF);
    EXPECT_EQ(read(devices, c.address), c.read_back);
    EXPECT_EQ(read(devices, reg::kInterruptStatusHigh), 0u);
  }
}

// Bits 0, 1 and 63 are latched. Bits 1 and 63 are merged into the 0x10 already pending, and bit 0
// is dropped, yet the latch ends up empty.
TEST(InterruptStatus, CollectionMovesBitsOneTo63) {
  Devices devices;
  devices.latch.requests = 0x8000000000000003ull;
  std::uint64_t pending = 0x10;
  devices.latch.collect_into(pending);
  EXPECT_EQ(pending, 0x8000000000000012ull);
  EXPECT_EQ(devices.latch.requests, 0u);
}

}  // namespace
}  // namespace quillon
