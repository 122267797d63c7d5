// The whole console: the bus with memories, firmware and devices, the CPU,
// the inserted disc, and the frame, audio and controller state exchanged with
// the frontend binding. `run_frame` (frame_loop.cpp) runs it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/errors.hpp"
#include "bus/bus.hpp"
#include "cdrom/disc_image.hpp"
#include "cpu/cpu.hpp"
#include "cpu/cpu_observer.hpp"
#include "memory/firmware.hpp"

namespace quillon {

struct Machine {
  Bus bus;
  Cpu cpu;
  std::optional<DiscImage> disc;
  std::array<std::uint32_t, 2> controller_words{kIdleControllerWord, kIdleControllerWord};
  std::uint64_t frame_counter = 0;
  std::vector<std::uint32_t> frame_buffer = std::vector<std::uint32_t>(320 * 240);
  std::vector<std::int16_t> audio_output;
  std::uint32_t output_width = 320;
  std::uint32_t output_height = 240;
  // Runs every step the reference way: the CPU executes one instruction and
  // every device advances after it. Off, the CPU runs in bursts up to the
  // next device event with identical results.
  bool lockstep = false;
  // Told of every step while set (a trace, a debugger), in either loop.
  CpuObserver* observer = nullptr;

  explicit Machine(FirmwareSet firmware);

  void insert_disc(DiscImage image);
  void reset();

  // Stores the frontend's two controller words, in the machine and in the
  // controller port.
  void set_controller_words(std::uint32_t port0, std::uint32_t port1);

  // The card reader's card, put on and taken off between frames.
  void insert_card(const Card& card);
  std::optional<Card> take_card();
  const std::optional<Card>& card() const;

  // Master ticks of the current video frame.
  std::uint64_t frame_length() const;

  // Runs one video frame of emulated time and renders it: `frame_budget`
  // steps, then `close_frame`.
  CoreStatus run_frame();

  // The instructions the frame that starts now executes.
  std::uint64_t frame_budget() const;

  // One step the reference way, as the lockstep loop takes it: an interrupt
  // entry, or an instruction followed by every device's step; then the end
  // of the step. True when an instruction executed. A debugger steps the
  // machine with it and stops between any two steps.
  CoreResult<bool> single_step();

  // The end of a frame whose budget has run: renders the picture, hands on
  // the frame's samples and counts the frame.
  CoreStatus close_frame();

  // Executes `steps` instructions as run_frame does, neither rendering nor
  // closing a frame, for callers that measure work in steps (the fuzz
  // targets).
  CoreStatus run_steps(std::uint64_t steps);

 private:
  // `budget` executed instructions, one step at a time or in bursts.
  CoreStatus run_lockstep(std::uint64_t budget);
  CoreStatus run_bursts(std::uint64_t budget);
  // The rest of a step whose instruction has executed: its time, every
  // device's step and the sample fetch.
  CoreStatus advance_devices();
  // The end of every step: a requested sector transfer, interrupt collection.
  CoreStatus end_step();
};

}  // namespace quillon
