// Two machines with the same firmware and disc, one on the per-step
// reference loop and one on bursts, and the frame-by-frame comparison of
// their whole states, samples and errors.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc_builder.hpp"
#include "machine/machine.hpp"
#include "state/machine_state.hpp"

namespace quillon {

// An internal ROM that the machines never run unless the boot window shows
// it.
inline std::vector<std::uint8_t> filler_internal_rom() {
  std::vector<std::uint8_t> internal_rom(kInternalRomSize, 0x5A);
  internal_rom.back() = 0xA5;
  return internal_rom;
}

inline std::unique_ptr<Machine> make_machine(std::vector<std::uint8_t> internal_rom,
                                             const std::vector<std::uint8_t>& bios,
                                             const std::vector<std::uint8_t>& disc, bool lockstep) {
  auto firmware = FirmwareSet::from_images(std::move(internal_rom), bios);
  auto image = DiscImage::from_bytes(disc);
  if (!firmware || !image) return nullptr;
  auto machine = std::make_unique<Machine>(std::move(*firmware));
  machine->insert_disc(std::move(*image));
  Card card;
  for (std::size_t i = 0; i < card.memory.size(); ++i)
    card.memory[i] = static_cast<std::uint8_t>(i * 7);
  machine->bus.devices.card_reader.insert_card(card);
  machine->lockstep = lockstep;
  return machine;
}

inline std::unique_ptr<Machine> make_machine(const std::vector<std::uint8_t>& bios,
                                             const std::vector<std::uint8_t>& disc, bool lockstep) {
  return make_machine(filler_internal_rom(), bios, disc, lockstep);
}

// A machine on the reference loop and one on bursts, both with the same
// program and disc.
struct MachinePair {
  std::unique_ptr<Machine> reference;
  std::unique_ptr<Machine> fast;
};

inline MachinePair make_machine_pair(const std::vector<std::uint8_t>& internal_rom,
                                     const std::vector<std::uint8_t>& bios,
                                     const std::vector<std::uint8_t>& disc) {
  return {make_machine(internal_rom, bios, disc, true),
          make_machine(internal_rom, bios, disc, false)};
}

// A disc of 600 sectors with nothing on it but its file system.
inline std::vector<std::uint8_t> empty_disc() {
  discimage::DiscOptions options;
  options.minimum_sectors = 600;
  return discimage::build_disc(options);
}

// The pair with the empty disc.
inline MachinePair make_pair(const std::vector<std::uint8_t>& bios) {
  return make_machine_pair(filler_internal_rom(), bios, empty_disc());
}

// The first byte in which two states differ, or none.
inline std::optional<std::size_t> first_difference(const std::vector<std::uint8_t>& a,
                                                   const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return std::min(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return i;
  }
  return std::nullopt;
}

inline std::string outcome(const CoreStatus& status) {
  return status ? "ok" : status.error().message();
}

// Runs both machines frame by frame; the first divergence fails the test.
inline void expect_same_frames(Machine& reference, Machine& fast, int frames) {
  for (int frame = 1; frame <= frames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::string expected = outcome(reference.run_frame());
    ASSERT_EQ(outcome(fast.run_frame()), expected);
    ASSERT_EQ(fast.audio_output, reference.audio_output);
    ASSERT_EQ(fast.bus.devices.sound.frame_samples, reference.bus.devices.sound.frame_samples);
    const std::optional<std::size_t> difference =
        first_difference(save_state_body(reference), save_state_body(fast));
    ASSERT_FALSE(difference) << "states differ from byte " << *difference;
  }
}

// The reference loop is slow under the sanitizers; fewer frames still cover
// every kind of step.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kFrameLimit = 2;
#else
inline constexpr int kFrameLimit = 5;
#endif

}  // namespace quillon
