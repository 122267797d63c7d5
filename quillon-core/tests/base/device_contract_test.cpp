// Every device against the contract that makes bursts exact: from random
// register programs and counters, `advance(k)` leaves the device as k single
// steps do, a register read after `advance(j)` sees what j single steps
// show, and no single step before `steps_until_event()` raises an interrupt
// request or gives the device memory to move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/device.hpp"
#include "cdrom/cdrom_controller.hpp"
#include "devices/card_reader.hpp"
#include "devices/controller_port.hpp"
#include "devices/register_file.hpp"
#include "devices/timers.hpp"
#include "devices/uart.hpp"
#include "map/mmio_map.hpp"
#include "sound/sound_unit.hpp"
#include "video/video_controller.hpp"

namespace quillon {
namespace {

// The longest run of single steps one program is followed for.
constexpr std::uint64_t kLongestRun = 3000;
// Programs run for each kind of device; the floor on events at the end of check_contract is a
// tenth of this, so the two move together.
constexpr int kPrograms = 300;

// The one source of chance in a check. Each check builds it from a fixed seed, so a failing
// program number comes up again on the next run with the same standard library; adding, dropping
// or reordering a draw changes every program after it.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}

  std::uint32_t any() { return static_cast<std::uint32_t>(engine_()); }
  // Gives 0 to bound - 1. The bound must not be 0: bound - 1 would wrap and the draw would cover
  // all 64 bits.
  std::uint64_t below(std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(engine_);
  }
  // True once in `in` draws on average, so chance(2) is an even bet and chance(20) is rare.
  bool chance(unsigned in) { return below(in) == 0; }
  template <typename T>
  T pick(const std::vector<T>& from) {
    // The list must not be empty, since below() needs a bound of at least 1.
    return from[below(from.size())];
  }
  // A register value: anything, a small number, one bit, or one of the
  // values that make the device do something.
  std::uint32_t value(const std::vector<std::uint32_t>& useful) {
    switch (below(4)) {
      case 0:
        return any();
      case 1:
        return static_cast<std::uint32_t>(below(16));
      case 2:
        return 1u << below(32);
      default:
        // A kind with no useful values, such as the uart, gets a full random word here instead of
        // a pick from an empty list.
        return useful.empty() ? any() : pick(useful);
    }
  }

 private:
  std::mt19937_64 engine_;
};

// Every word of the device window the map gives `owner`.
std::vector<std::uint32_t> registers_of(MmioOwner owner) {
  std::vector<std::uint32_t> words;
  for (const MmioRange& range : kMmioMap) {
    if (range.owner != owner) continue;
    // The limit of 4096 words counts all the owner's ranges together, which keeps the list read
    // back for each snapshot bounded.
    for (std::uint32_t address = range.first; address <= range.last && words.size() < 4096;
         address += 4) {
      words.push_back(address);
    }
  }
  return words;
}

// Saves the device to bytes in two passes through the same transfer_state: the first only counts,
// the second fills a writer made to that count. Comparing these bytes catches a difference in
// saved fields that no register shows.
template <typename D>
std::vector<std::uint8_t> state_of(const D& device) {
  CountArchive count;
  D::transfer_state(count, device);
  StateWriter writer(count.bytes_counted());
  SaveArchive archive(writer);
  D::transfer_state(archive, device);
  return writer.finish();
}

// Memory the device must move at the end of the step, which can wait for
// no later point.
template <typename D>
bool dma_due(const D& device) {
  // The test is made when the template is compiled, so a device without a dma_due() member needs
  // no stub and simply never has memory to move.
  if constexpr (requires { device.dma_due(); }) {
    return device.dma_due();
  } else {
    return false;
  }
}

// What a device shows: its saved fields and every register as read.
template <typename D>
struct Shown {
  std::vector<std::uint8_t> state;
  // Reads are kept as text so that a value and a refused read fit in one list: a refused read is
  // held as its error message, and both sides must then refuse with the same words.
  std::vector<std::string> reads;
  std::uint64_t requests;
  bool operator==(const Shown&) const = default;
};

template <typename D>
Shown<D> shown(const D& device, const InterruptLatch& latch,
               const std::vector<std::uint32_t>& registers) {
  // The latch's requests are part of the picture, so a burst that leaves the right state but loses
  // or adds an interrupt request still differs.
  Shown<D> s{state_of(device), {}, latch.requests};
  for (const std::uint32_t address : registers) {
    const CoreResult<std::uint32_t> word = device.read(address);
    s.reads.push_back(word ? std::to_string(*word) : word.error().message());
  }
  return s;
}

// How one kind of device is put through the rig: the registers its programs
// write (and read back), the values that make it do something, and a way to
// set its counters near an event, as only time would otherwise.
template <typename D>
struct Kind {
  // Used in failure messages and also matched by text at the end of check_contract, so renaming a
  // kind there can change whether the floor on events applies to it.
  const char* name;
  D (*make)();
  std::vector<std::uint32_t> registers;
  std::vector<std::uint32_t> useful_values;
  // Runs before the random writes, so the program acts on what it sets up; scramble runs after
  // them, so its counters are not overwritten by a write. Both are plain function pointers, so the
  // lambdas given here cannot capture anything.
  void (*prepare)(D& device, Random& random);
  void (*scramble)(D& device, Random& random);
};

// Runs one kind through its programs. Each program builds a start state, walks one copy of it in
// single steps as the reference, then moves fresh copies by k and by `middle` in one call each and
// compares what they show. It returns void because the ASSERT macros leave the function with a
// bare return.
template <typename D>
void check_contract(const Kind<D>& kind, std::uint32_t seed) {
  Random random(seed);
  unsigned events_seen = 0;
  for (int program = 0; program < kPrograms; ++program) {
    SCOPED_TRACE(std::string(kind.name) + " program " + std::to_string(program));
    D start = kind.make();
    kind.prepare(start, random);
    // Requests raised by the writes themselves go here and are dropped, so the latches below start
    // empty and hold only what the passing of time raised.
    InterruptLatch ignored;
    const std::uint64_t writes = 1 + random.below(12);
    for (std::uint64_t i = 0; i < writes; ++i) {
      // The result is ignored on purpose: a refused write is a legal part of a program, and
      // whatever state it leaves is still a valid start.
      const std::uint32_t address = random.pick(kind.registers);
      (void)start.write(address, random.value(kind.useful_values), ignored);
    }
    kind.scramble(start, random);

    const std::uint64_t horizon = start.steps_until_event();
    // Even a device whose event is due at once must answer 1, meaning the coming step, and not 0.
    ASSERT_GE(horizon, 1u);
    std::uint64_t k = 1 + random.below(kLongestRun);
    if (horizon <= kLongestRun && random.chance(2)) {
      // Half the time, when the event is within reach, k lands just before, on or just after the
      // horizon, where a burst most easily goes wrong. A horizon of 500 gives 499, 500 or 501; a
      // horizon of 1 gives 0, 1 or 2, and the 0 is raised to 1.
      k = std::max<std::uint64_t>(1, horizon - 1 + random.below(3));
    }
    // The walk goes on past k up to the horizon, so that early events are caught even when k is
    // short: k = 10 with a horizon of 500 follows 500 steps. A distant horizon is cut to
    // kLongestRun.
    const std::uint64_t followed = std::max(k, std::min(horizon, kLongestRun));
    // Anything from 0 to k, both included, so the walk always passes it unless a step fails first.
    const std::uint64_t middle = random.below(k + 1);

    // The reference: single steps, watching for the first event.
    D stepped = start;
    InterruptLatch stepped_latch;
    std::optional<Shown<D>> at_middle;
    std::optional<Shown<D>> at_k;
    std::optional<std::string> failure;
    // The loop counts from 1, so the picture before any step has to be taken here.
    if (middle == 0) at_middle = shown(stepped, stepped_latch, kind.registers);
    for (std::uint64_t step = 1; step <= followed; ++step) {
      const CoreStatus status = advance_device(stepped, 1, stepped_latch);
      if (!status) {
        // Only a failure within the first k steps is one that advance(k) must repeat; a later one
        // is merely checked against the horizon.
        if (step <= k) failure = status.error().message();
        ASSERT_GE(step, horizon) << "a step before the horizon failed";
        break;
      }
      if (stepped_latch.requests != 0 || dma_due(stepped)) {
        // The horizon may be cautious: an event later than it is accepted, and only one before it
        // is an error.
        ASSERT_GE(step, horizon) << "an event before the horizon";
        ++events_seen;
        // Up to k the walk carries on through events, because the pictures at `middle` and k are
        // still to be taken; beyond k nothing more is needed once an event has been seen.
        if (step > k) break;
      }
      if (step == middle) at_middle = shown(stepped, stepped_latch, kind.registers);
      if (step == k) at_k = shown(stepped, stepped_latch, kind.registers);
    }

    D advanced = start;
    InterruptLatch advanced_latch;
    const CoreStatus status = advance_device(advanced, k, advanced_latch);
    if (failure) {
      ASSERT_FALSE(status) << "advance(" << k << ") did not fail as its steps do";
      EXPECT_EQ(status.error().message(), *failure);
      // After a failure only the messages are compared, not the state the failed device was left
      // in.
      continue;
    }
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_TRUE(at_k);
    EXPECT_TRUE(shown(advanced, advanced_latch, kind.registers) == *at_k)
        << "advance(" << k << ") differs from its single steps";

    if (at_middle) {
      // Starts again from the untouched start state, not from the burst above, so this tests one
      // call of `middle` steps by itself. With middle at 0 it also shows that advancing by nothing
      // succeeds and changes nothing visible.
      D caught_up = start;
      InterruptLatch caught_up_latch;
      ASSERT_TRUE(advance_device(caught_up, middle, caught_up_latch));
      EXPECT_TRUE(shown(caught_up, caught_up_latch, kind.registers) == *at_middle)
          << "a read after advance(" << middle << ") differs from its single steps";
    }
    // Stops at the first program that fails, so that one fault does not fill the log with hundreds
    // of reports.
    if (::testing::Test::HasFailure()) return;
  }
  // Programs that never reach an event would prove nothing.
  if (std::string(kind.name) != "uart" && std::string(kind.name) != "register file" &&
      std::string(kind.name) != "card reader") {
    // With 300 programs this asks for at least 31. It guards the test itself: if a changed
    // register list or scramble stopped events from happening, the comparisons would still pass.
    EXPECT_GT(events_seen, static_cast<unsigned>(kPrograms / 10)) << kind.name;
  }
}

// Taking the device as auto& makes this a template, so the one function converts to the pointer
// type of whichever Kind names it.
void no_preparation(auto& /*device*/, Random& /*random*/) {}

TEST(DeviceContract, Timer) {
  Kind<Timer> kind{
      "timer",
      [] { return Timer(); },
      {reg::timer(0, reg::kTimerControl), reg::timer(0, reg::kTimerMode),
       reg::timer(0, reg::kTimerReload), reg::timer(0, reg::kTimer0c),
       reg::timer(0, reg::kTimer10)},
      {kTimerRun | kTimerInterruptEnable, kTimerRun, kTimerRun | kTimerOverflow, 0xFFF0, 0xFFFF,
       0x40000000, 0},
      [](Timer& timer, Random& random) {
        // The conditional binds more loosely than the bitwise or, so this writes 0 one time in
        // five and otherwise 1 or 3.
        timer.write_enable(random.chance(5) ? 0 : 1 | (random.chance(2) ? 2 : 0));
        Timers clock;
        // A scratch Timers turns the clock value into a rate, so the rates used here are ones the
        // device's own code yields.
        clock.write_clock(static_cast<std::uint32_t>(random.below(4) | (random.below(2) << 8)));
        timer.clock_hz = clock.timer[0].clock_hz;
      },
      [](Timer& timer, Random& random) {
        if (random.chance(3)) timer.mode &= 0x3FFFFFFF;
        if (random.chance(2)) timer.control |= kTimerRun;
        // Between 0xFDA8 and 0xFFFF, so at most 599 counts short of the top of the 16-bit counter.
        timer.counter = static_cast<std::uint16_t>(0xFFFF - random.below(600));
        timer.phase = random.below(kMasterClockHz);
        if (random.chance(20)) timer.clock_hz = std::uint64_t{1} << (30 + random.below(14));
      }};
  check_contract(kind, 0x71E);
}

TEST(DeviceContract, ControllerPort) {
  Kind<ControllerPort> kind{"controller port",
                            [] { return ControllerPort(); },
                            {reg::kPortControl, reg::kPortStatus, reg::kPortCount, reg::kPort2c,
                             reg::kPortSelect, reg::kPort34, reg::kPortData},
                            {0x1, 0x2, 0x4, 0x41, 0x44, 0x2, 0x0, 0x10, 0x3},
                            no_preparation,
                            [](ControllerPort& port, Random& random) {
                              // An idle port keeps the countdown its writes left. For a busy one,
                              // half the draws stay below 40 and the rest reach up to 3038, about
                              // the longest run; 0 is drawn too.
                              if (port.busy)
                                port.countdown =
                                    random.below(40) + (random.chance(2) ? 0 : random.below(3000));
                              port.pads = {random.any(), random.any()};
                            }};
  check_contract(kind, 0xC0DE);
}

TEST(DeviceContract, VideoController) {
  std::vector<std::uint32_t> registers = {reg::kVideoIrqEnable,   reg::kVideoIrqStatus,
                                          reg::kVideoMode,        reg::kVideoLineOffset,
                                          reg::kVideoLineCounter, reg::kVideoFade};
  Kind<VideoController> kind{
      "video controller",
      [] { return VideoController(); },
      registers,
      {kVideoVblank, kVideoFrameEnd, kVideoVblank | kVideoFrameEnd, 0, 1, 2, 3, 4, 7, 0xF},
      no_preparation,
      [](VideoController& video, Random& random) {
        // Worked out after the writes, from the geometry the program left the device in. The line
        // number is widened first so that the product is formed in 64 bits.
        const std::uint64_t vblank =
            std::uint64_t{video.geometry().vblank_line} * video.line_length();
        switch (random.below(4)) {
          case 0:
            // Up to 5997 short of the vertical blank, in multiples of 3, with the blank itself
            // included.
            video.position = vblank - random.below(2000) * 3;
            break;
          case 1:
            video.position = video.frame_length() - random.below(2000) * 3;
            break;
          case 2:
            // At the end of the frame or up to 99 beyond it, where a burst and single steps must
            // still agree.
            video.position = video.frame_length() + random.below(100);
            break;
          default:
            video.position = random.below(video.frame_length());
            break;
        }
      }};
  check_contract(kind, 0x5EE);
}

TEST(DeviceContract, CdromController) {
  Kind<CdromController> kind{
      "CD-ROM drive",
      [] { return CdromController(); },
      {reg::kCdromTransferMode, reg::kCdromStart, reg::kCdromMinute, reg::kCdromSecond,
       reg::kCdromFrame, reg::kCdromSectorBytes, reg::kCdromRingStart, reg::kCdromRingEnd,
       reg::kCdromWriteAddress, reg::kCdromData, reg::kCdromCommand, reg::kCdromStrobe},
      {0, 2, 4, 0x02, 0x00, 0x20, 2048, 2352, 2368, 2369, 0x8000, 32, 19, 1, 0x10},
      [](CdromController& drive, Random& random) {
        // The disc is in place before the random writes, so commands in the program find one.
        drive.disc_present = true;
        drive.disc_sectors = 1000;
        drive.head_end = drive.disc_sectors + 14'250;
        drive.speed = static_cast<std::uint8_t>(1u << random.below(3));
      },
      [](CdromController& drive, Random& random) {
        // At or less than 200,000 below the master clock rate, a value that random writes and
        // short runs would seldom leave.
        drive.rate_accumulator = kMasterClockHz - random.below(200'000);
        // One of three neighbouring targets: with the head at 8000 it is 650, 651 or 652.
        if (random.chance(3)) drive.target = drive.head - 7500 + 150 + random.below(3);
        if (random.chance(8)) drive.request.reset();
      }};
  check_contract(kind, 0xCD);
}

TEST(DeviceContract, SoundUnit) {
  Kind<SoundUnit> kind{
      "sound unit",
      [] { return SoundUnit(); },
      registers_of(MmioOwner::kSound),
      {3, 0, 0x1001, 0x1002, 0x1003, 0x4000, 0x4004, 0xC007, 0x8000, 1224, 100, 1, 0x10},
      [](SoundUnit& sound, Random& random) {
        InterruptLatch latch;
        // A quarter of the programs start from the device as made; the rest get the three writes
        // below first, since random writes alone would seldom hit this combination.
        if (random.chance(4)) return;
        (void)sound.write(reg::kSoundClockGate, 3, latch);
        (void)sound.write(reg::kSoundControl, 0x1001, latch);
        (void)sound.write(reg::kSoundRateDivider, static_cast<std::uint32_t>(random.below(300)),
                          latch);
      },
      [](SoundUnit& sound, Random& random) {
        sound.sample_clock = random.below(kMasterClockHz * 4);
        // Clearing the lowest bit keeps the position even, from 0 to 8190.
        sound.ring_position = static_cast<std::uint32_t>(random.below(8192)) & ~1u;
      }};
  check_contract(kind, 0x50D);
}

TEST(DeviceContract, CardReader) {
  Kind<CardReader> kind{"card reader",
                        [] { return CardReader(); },
                        {reg::kCardControl, reg::kCardData},
                        {0, 2},
                        [](CardReader& reader, Random& /*random*/) { reader.insert_card(Card{}); },
                        [](CardReader& reader, Random& random) {
                          // One time in five the timer starts within 99 of the largest 64-bit
                          // value, where adding a run of steps to it would wrap; one call and
                          // single steps must then still agree.
                          reader.edge_timer = random.chance(5) ? UINT64_MAX - random.below(100)
                                                               : random.below(1'000'000);
                        }};
  check_contract(kind, 0xCA4D);
}

// Both kinds share one test, and HasFailure() looks at the whole test, so once the uart has failed
// the register file stops after its first program.
TEST(DeviceContract, UartAndRegisterFiles) {
  Kind<Uart> uart{"uart",
                  [] { return Uart(); },
                  {reg::kUartData, reg::kUart04, reg::kUart08, reg::kUart0c, reg::kUartStatus},
                  {},
                  no_preparation,
                  no_preparation};
  check_contract(uart, 0x0A);
  Kind<RegisterFile> file{"register file",
                          [] { return RegisterFile(reg::kRegisters0823, reg::kRegisters0823Last); },
                          registers_of(MmioOwner::kRegisters0823),
                          {},
                          no_preparation,
                          no_preparation};
  check_contract(file, 0xF1);
}

}  // namespace
}  // namespace quillon
