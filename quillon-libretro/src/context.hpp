// The one record behind the libretro entry points, its lock, and the guard
// that keeps an internal fault from crossing the library boundary.
#pragma once

#include <libretro.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "cards.hpp"
#include "machine/machine.hpp"

namespace quillon {

// The libretro interface gives the core no handle of its own, so everything the
// entry points share lives in this single record.
struct CoreContext {
  std::mutex lock;
  std::unique_ptr<Machine> machine;
  // The cards the disk control interface offers; made by the first load.
  std::unique_ptr<CardDeck> cards;
  retro_environment_t environment = nullptr;
  retro_video_refresh_t video_refresh = nullptr;
  retro_audio_sample_t audio_sample = nullptr;
  retro_audio_sample_batch_t audio_batch = nullptr;
  retro_input_poll_t input_poll = nullptr;
  retro_input_state_t input_state = nullptr;
  // The frame length, in master ticks, whose timing the frontend was last
  // told; every load starts from the standard one of retro_get_system_av_info.
  std::uint64_t announced_frame_length = 0;
};

// The process-wide context; it lives as long as the library.
CoreContext& core_context();

// Reads the stored environment callback under the context lock. The caller
// calls it only after the lock is released, since a frontend may call back
// into the core from inside its environment handler.
retro_environment_t environment_callback();

// Logs the fault that is currently being handled. Only valid inside a catch
// handler. A failed allocation is not reported: it ends the process.
void report_panic() noexcept;

// Runs the body of an entry point that takes the context lock. A fault thrown
// by the body is logged and turned into the entry point's failure value; the
// body's scoped lock is released during unwinding, so the next entry point
// takes it normally.
template <typename Body>
void run_guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_panic();
  }
}

template <typename Result, typename Body>
Result run_guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    report_panic();
    return failure;
  }
}

}  // namespace quillon
