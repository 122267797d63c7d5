// Save-state restore on a real state: the demo runs for a while and saves;
// each input is a list of edits to that state (fields, header, length, large
// blocks), which retro_unserialize then takes or refuses, through the entry
// point's fault guard as a frontend reaches it. A refused state must leave
// the machine exactly as it was; a taken one runs a few thousand steps and
// renders, so that whatever the state holds meets the machine that runs it.
// No content is loaded through the binding, so there is no card deck and
// nothing is written to files.
#include <libretro.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "context.hpp"
#include "inputs.hpp"
#include "logging.hpp"
#include "save_state.hpp"
#include "state/machine_state.hpp"

namespace {

using namespace quillon;

constexpr std::size_t kStateBytes = fuzz::kStateHeaderBytes + kStateBodyBytes;
// Room for a buffer longer than a state, which restores as well.
constexpr std::size_t kSpare = 100;
// Far enough into the demo for the disc, the timers and the sound to run.
constexpr int kDemoFrames = 20;
// Enough for the devices to meet every event the state arms soon; a restore
// itself costs several times as much.
constexpr std::uint64_t kStepsAfterRestore = 20'000;

struct Rig {
  std::vector<std::uint8_t> pristine;
  std::vector<std::uint8_t> state;
};

// The fault guard turns an internal fault into a refusal and a log line; the
// line is the finding.
void log_line(retro_log_level, const char* format, ...) {
  constexpr std::string_view kPanic = "Quillon libretro entry point panicked";
  if (std::string_view(format).starts_with(kPanic)) {
    std::fprintf(stderr, "%s", format);
    std::abort();
  }
}

bool environment(unsigned command, void* data) {
  if (command != RETRO_ENVIRONMENT_GET_LOG_INTERFACE) return false;
  static_cast<retro_log_callback*>(data)->log = log_line;
  return true;
}

Rig& rig() {
  static Rig built = [] {
    request_log_interface(environment);
    core_context().machine = fuzz::demo_machine(kDemoFrames);
    Rig r;
    r.pristine.resize(kStateBytes + kSpare);
    if (!save_state(r.pristine.data(), kStateBytes)) std::abort();
    r.state = r.pristine;
    return r;
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Rig& r = rig();
  const auto& fields = fuzz::small_field_offsets();
  std::size_t length = kStateBytes;
  std::vector<std::size_t> touched;
  for (const fuzz::StateEdit& edit : fuzz::decode_state_edits({data, size})) {
    std::size_t at = 0;
    std::size_t width = 1;
    switch (edit.kind) {
      case fuzz::StateEdit::Kind::kField:
        at = fields[edit.where % fields.size()];
        width = std::min<std::size_t>(edit.width, kStateBytes - at);
        break;
      case fuzz::StateEdit::Kind::kCut:
        length = edit.where % (kStateBytes + kSpare + 1);
        continue;
      case fuzz::StateEdit::Kind::kHeader:
        at = edit.where % (fuzz::state_offset(24));
        break;
      case fuzz::StateEdit::Kind::kBlock:
        at = edit.where % kStateBytes;
        break;
    }
    for (std::size_t i = 0; i < width; ++i) {
      r.state[at + i] = static_cast<std::uint8_t>(edit.value >> (8 * i));
      touched.push_back(at + i);
    }
  }

  Machine& machine = *core_context().machine;
  // What a refused state must not have touched: the CPU, the frame and the
  // controller words stand for the rest, which the restore commits with them.
  const Cpu cpu = machine.cpu;
  const std::uint64_t frames = machine.frame_counter;
  const std::uint32_t width = machine.output_width;
  const auto words = machine.controller_words;
  if (retro_unserialize(r.state.data(), length)) {
    // Errors the machine returns are its own to report; only a crash, a
    // sanitizer report or a run that takes more than a second is a finding.
    (void)fuzz::run_within_a_second(machine, kStepsAfterRestore);
  } else if (machine.cpu.r != cpu.r || machine.cpu.cr != cpu.cr || machine.cpu.pc != cpu.pc ||
             machine.cpu.cycles != cpu.cycles || machine.frame_counter != frames ||
             machine.output_width != width || machine.controller_words != words) {
    std::abort();
  }
  for (std::size_t at : touched)
    r.state[at] = r.pristine[at];
  return 0;
}
