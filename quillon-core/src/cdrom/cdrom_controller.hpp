// The CD-ROM drive: command interface, read head and sector transfers into a
// memory ring.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/errors.hpp"

namespace quillon {

struct Bus;
class DiscImage;

struct CdromRequest {
  std::uint32_t lba = 0;
  std::uint32_t ring_start = 0;
  std::uint32_t ring_end = 0;
  std::uint32_t write_address = 0;
  std::uint32_t byte_count = 0;
};

inline constexpr std::uint32_t kCdromTableEntries = 65'536;
// The most bytes the drive copies per sector: the raw sector and 16 bytes
// of padding.
inline constexpr std::uint32_t kCdromMaxSectorBytes = 2368;

struct CdromController {
  bool disc_present = false;
  std::uint32_t disc_sectors = 0;
  std::optional<CdromRequest> request;
  std::vector<std::uint32_t> table = std::vector<std::uint32_t>(kCdromTableEntries);
  std::array<std::uint32_t, 16> params{};
  std::uint64_t rate_accumulator = 0;
  std::uint32_t reg_00 = 0;
  std::uint32_t command = 0;
  std::uint32_t data = 0;
  std::uint32_t response = 0;
  std::uint32_t transfer_mode = 0;
  std::uint32_t start_control = 0;
  std::uint8_t start_minute = 0;
  std::uint8_t start_second = 0;
  std::uint8_t start_frame = 0;
  std::uint32_t target = 0;
  std::uint32_t head = 0;
  std::uint32_t head_end = 0;
  std::uint32_t ring_start = 0;
  std::uint32_t ring_end = 0;
  std::uint32_t write_address = 0;
  std::uint32_t sector_bytes = 0;
  std::uint32_t reg_70 = 0;
  std::uint32_t reg_80 = 0;
  std::uint32_t random_state = 0x29052006;
  std::uint16_t seek_distance = 0;
  bool transfer_done = false;
  std::uint8_t speed = 1;
  std::uint32_t last_pc = 0;
  std::uint32_t last_r3 = 0;

  // Register access for word-aligned physical addresses 0x08060000-0x08060080;
  // addresses the drive does not decode fail as unknown MMIO.
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, std::uint64_t& interrupt_requests);

  // Sets the disc state from the machine's disc (null for none): presence,
  // sector count, head end; the head returns to 0, any request is dropped.
  void set_disc(const DiscImage* disc);

  // One CPU step: advances the read head and may make a transfer request.
  CoreStatus step();
  // The steps until `step` reaches the end of a sector period (1: the next
  // step may), or kNoEvent while the drive is idle.
  std::uint64_t steps_until_event() const;
  // `steps` steps inside one sector period.
  void advance(std::uint64_t steps);

  // Performs a pending transfer request (later in the same step).
  CoreStatus transfer(Bus& bus, const DiscImage* disc, std::uint64_t& interrupt_requests);
};

}  // namespace quillon
