#include "cpu/cpu.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "bus/bus.hpp"
#include "cpu/interpreter.hpp"

namespace quillon {

using cpu_detail::Observed;
using cpu_detail::Unobserved;
using Interpreter = cpu_detail::Interpreter<Unobserved>;

namespace {

// A wait loop is worth looking for only in a burst with this many steps
// left; a look lasts two passes of a loop, and at most `kWaitLoopLookSteps`
// steps.
constexpr std::uint64_t kWaitLoopWorth = 256;
constexpr std::uint64_t kWaitLoopLookSteps = 64;
// A burst has a chance to look at its start and again every this many
// steps: a program may settle into its wait long after the burst began.
constexpr std::uint64_t kWaitLoopChanceSteps = 256;
// The most chances to look that go by after misses.
constexpr std::uint32_t kWaitLoopMaxBackoff = 64;
// The fewest steps a burst runs from decoded code: entering it costs about
// as much as a few steps of the CPU's own.
constexpr std::uint64_t kDecodedStretch = 2;

// Games wait for an interrupt handler or a device by polling memory in a
// loop. Memory and the devices do not change within a burst, so once one
// pass of such a loop has stored nothing, gone nowhere near the bus, written
// no status and brought every register back to what it was, every later
// pass repeats it exactly: the burst counts whole passes up to its last few
// steps instead of running them. To find one, a burst looks for a few steps,
// at its start and at chances later on, and compares the registers whenever
// pc comes back to where the look began.
class WaitLoopFinder {
 public:
  explicit WaitLoopFinder(WaitLoops& loops) : loops_(loops) {}

  // Called before every step at which the burst looks for interrupts, and
  // while a look lasts whenever pc comes back to its head (`head`); returns
  // the step count up to which the burst may run before calling again.
  std::uint64_t next_pause(Interpreter& in) {
    if (!looking_) return start(in);
    if (in.pc == head_) {
      if (in.side_effects == effects_at_head_ && in.cpu.registers() == at_head_) {
        looking_ = false;
        loops_.backoff = 0;
        return skip(in, in.completed - pass_start_);
      }
      // The first pass may have begun part-way through the loop's work; a
      // second pass that changes something is no wait, and neither is a
      // loop that stored or went to the bus on its first.
      if (++passes_ == 2 || in.side_effects != effects_at_head_) return miss(in);
      at_head_ = in.cpu.registers();
      pass_start_ = in.completed;
      effects_at_head_ = in.side_effects;
    }
    if (in.completed >= look_end_) return miss(in);
    return look_end_;
  }

  // The pc a look waits to see again, while one lasts.
  std::optional<std::uint32_t> head() const {
    return looking_ ? std::optional<std::uint32_t>(head_) : std::nullopt;
  }

  // The end of the burst: a loop whose passes were counted is still running
  // when none of its steps since has had a side effect.
  void finish(const Interpreter& in) {
    loops_.parked = skipped_ && in.side_effects == effects_at_skip_;
    if (!loops_.parked) return;
    loops_.pc = in.pc;
    loops_.registers = in.cpu.registers();
    loops_.port_writes = in.bus.memory.port_writes;
  }

 private:
  std::uint64_t start(Interpreter& in) {
    if (in.limit - in.completed < kWaitLoopWorth) return in.limit;
    if (loops_.parked && in.pc == loops_.pc && in.bus.memory.port_writes == loops_.port_writes &&
        in.cpu.registers() == loops_.registers) {
      return skip(in, loops_.length);
    }
    loops_.parked = false;
    if (loops_.looks_to_skip != 0) return next_look(in, in.completed);
    looking_ = true;
    passes_ = 0;
    head_ = in.pc;
    at_head_ = in.cpu.registers();
    pass_start_ = in.completed;
    effects_at_head_ = in.side_effects;
    look_end_ = in.completed + kWaitLoopLookSteps;
    return look_end_;
  }

  std::uint64_t miss(const Interpreter& in) {
    looking_ = false;
    loops_.backoff = std::min(std::max(loops_.backoff * 2, 1u), kWaitLoopMaxBackoff);
    loops_.looks_to_skip = loops_.backoff;
    return next_look(in, in.completed + kWaitLoopChanceSteps);
  }

  // Where the burst may look next, from the chance at step `first` on: the
  // chances `looks_to_skip` asks for go by at once, each one that leaves
  // the burst enough steps to be worth a look; past them the burst pauses
  // no more.
  std::uint64_t next_look(const Interpreter& in, std::uint64_t first) {
    if (first >= in.limit || in.limit - first < kWaitLoopWorth) return in.limit;
    const std::uint64_t chances = 1 + (in.limit - first - kWaitLoopWorth) / kWaitLoopChanceSteps;
    const std::uint64_t skipped = std::min<std::uint64_t>(loops_.looks_to_skip, chances);
    loops_.looks_to_skip -= static_cast<std::uint32_t>(skipped);
    return skipped < chances ? first + skipped * kWaitLoopChanceSteps : in.limit;
  }

  // Counts the passes of a loop of `length` steps that fit in the burst
  // before its last step, which runs as every last step does.
  std::uint64_t skip(Interpreter& in, std::uint64_t length) {
    in.completed += (in.limit - 1 - in.completed) / length * length;
    skipped_ = true;
    effects_at_skip_ = in.side_effects;
    loops_.length = length;
    return in.limit;
  }

  WaitLoops& loops_;
  bool looking_ = false;
  std::uint32_t head_ = 0;
  unsigned passes_ = 0;
  CpuRegisters at_head_;
  std::uint64_t pass_start_ = 0;
  std::uint64_t effects_at_head_ = 0;
  std::uint64_t look_end_ = 0;
  bool skipped_ = false;
  std::uint64_t effects_at_skip_ = 0;
};

}  // namespace

void Cpu::reset() {
  r.fill(0);
  cr.fill(0);
  sr.fill(0);
  ceh = cel = 0;
  cr[3] = kResetVector;
  cr[29] = 0x20000000;
  pc = current_pc = kResetVector;
  cycles = 0;
  pending = 0;
}

namespace {

// A step or a burst with the interpreter's hooks, each compiled on its own.
template <typename Hooks>
CoreResult<bool> step_with(Cpu& cpu, Bus& bus, Hooks hooks) {
  cpu_detail::Interpreter<Hooks> interpreter(cpu, bus, nullptr, 1, hooks);
  if (interpreter.enter_pending_interrupt()) {
    interpreter.commit();
    return false;
  }
  const bool executed = interpreter.execute_next();
  interpreter.commit();
  if (!executed) return std::move(*interpreter.error);
  return true;
}

template <typename Hooks>
CoreStatus run_with(Cpu& cpu, Bus& bus, Scheduler& scheduler, std::uint64_t limit, Burst& burst,
                    Hooks hooks) {
  cpu_detail::Interpreter<Hooks> interpreter(cpu, bus, &scheduler, limit, hooks);
  std::uint32_t last_r3 = burst.last_r3;
  WaitLoopFinder wait_loop(burst.wait_loops);
  const auto finish = [&] {
    interpreter.commit();
    if constexpr (!Hooks::kActive) wait_loop.finish(interpreter);
    burst.executed = interpreter.completed;
    burst.last_r3 = last_r3;
  };
  while (interpreter.completed < interpreter.limit) {
    last_r3 = cpu.r[3];
    if (interpreter.enter_pending_interrupt()) continue;
    // The steps up to the next look for interrupts. Observed, no pass of a
    // wait loop is counted without running it.
    if constexpr (Hooks::kActive) {
      interpreter.pause_at = interpreter.limit;
    } else {
      interpreter.pause_at = wait_loop.next_pause(interpreter);
    }
    const std::uint64_t paused_at = interpreter.completed;
    // A look at a wait loop goes on until pc is back at its head.
    const std::optional<std::uint32_t> head = wait_loop.head();
    const auto at_head = [&] {
      return head && interpreter.pc == *head && interpreter.completed != paused_at;
    };
    for (;;) {
      // Up to the pause, all but the burst's last step come from decoded
      // code, as far as it goes; the CPU's own step takes the rest, and the
      // stretches too short to be worth entering decoded code for.
      if constexpr (!Hooks::kActive) {
        const std::uint64_t end = std::min(interpreter.pause_at, interpreter.limit - 1);
        if (interpreter.completed + kDecodedStretch <= end) {
          interpreter.run_decoded(end, head);
          if (interpreter.completed >= interpreter.pause_at || at_head()) break;
          last_r3 = cpu.r[3];
        }
      }
      if (!interpreter.execute_next()) [[unlikely]] {
        finish();
        return std::move(*interpreter.error);
      }
      if (++interpreter.completed >= interpreter.pause_at || at_head()) break;
      last_r3 = cpu.r[3];
    }
  }
  finish();
  return {};
}

}  // namespace

// Both are flattened: the instruction sets are compiled into their loops, so
// that the interpreter's fields stay in registers.
[[gnu::flatten]] CoreResult<bool> Cpu::step(Bus& bus) {
  return step_with(*this, bus, Unobserved{});
}

[[gnu::flatten]] CoreStatus Cpu::run(Bus& bus, Scheduler& scheduler, std::uint64_t limit,
                                     Burst& burst) {
  return run_with(*this, bus, scheduler, limit, burst, Unobserved{});
}

CoreResult<bool> Cpu::step(Bus& bus, CpuObserver& observer) {
  return step_with(*this, bus, Observed{&observer});
}

CoreStatus Cpu::run(Bus& bus, Scheduler& scheduler, std::uint64_t limit, Burst& burst,
                    CpuObserver& observer) {
  return run_with(*this, bus, scheduler, limit, burst, Observed{&observer});
}

}  // namespace quillon
