// The CD-ROM drive: command interface, read head and sector transfers into a
// memory ring.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/device.hpp"
#include "memory/memory_port.hpp"

namespace quillon {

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
inline constexpr std::size_t kCdromParamsUsed = 10;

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

  // Registers 0x08060000-0x08060080; addresses the drive does not decode
  // fail as unknown MMIO.
  CoreResult<std::uint32_t> read(std::uint32_t address) const;
  CoreStatus write(std::uint32_t address, std::uint32_t value, InterruptLatch& latch);

  // Sets the disc state from the machine's disc (null for none): presence,
  // sector count, head end; the head returns to 0, any request is dropped.
  void set_disc(const DiscImage* disc);

  // The read head moves on; at the end of a sector period on the target the
  // drive asks for a transfer (`request`), made at the end of the same step.
  // While a request waits the drive stands still.
  CoreStatus advance(std::uint64_t steps, InterruptLatch& latch) {
    return steps == 1 ? step(latch) : advance_steps(steps, latch);
  }
  CoreStatus step(InterruptLatch& latch);
  // The steps until a sector period ends, or kNoEvent while the drive is
  // idle.
  std::uint64_t steps_until_event() const;
  std::uint32_t status_bits() const { return transfer_done ? status_bit(kSourceCdrom) : 0; }
  // Whether a sector waits to be copied into memory, which it must be at
  // the end of this very step.
  bool dma_pending() const { return request.has_value(); }
  bool dma_due() const { return dma_pending(); }

  // Performs a pending transfer request (at the end of the step).
  CoreStatus transfer(MemoryPort memory, const DiscImage* disc, InterruptLatch& latch);

  template <typename A, typename Self>
  static void transfer_state(A& a, Self& cdrom) {
    a.u32(cdrom.reg_00);
    a.u32(cdrom.command);
    a.u32(cdrom.data);
    a.u32(cdrom.ring_start);
    a.u32(cdrom.ring_end);
    a.u32(cdrom.write_address);
    a.u8(cdrom.speed);
    a.u8(cdrom.start_minute);
    a.u8(cdrom.start_second);
    a.u8(cdrom.start_frame);
    a.u32(cdrom.target);
    a.u32(cdrom.sector_bytes);
    a.u32(cdrom.reg_70);
    a.u32(cdrom.response);
    a.flag(cdrom.transfer_done);
    a.u32(cdrom.transfer_mode);
    a.u32(cdrom.start_control);
    a.u32(cdrom.reg_80);
    a.u16(cdrom.seek_distance);
    // Only ten of the parameter words carry anything; the state keeps room
    // for sixteen, and the last six are written as 0 and ignored on load.
    a.words(std::span(cdrom.params).first(kCdromParamsUsed), cdrom.params.size());
    transfer_words(a, cdrom.table);
    a.optional(cdrom.disc_present, cdrom.disc_sectors,
               [](auto& ar, auto& sectors) { ar.u32(sectors); });
    a.u32(cdrom.head);
    a.u32(cdrom.head_end);
    a.u64(cdrom.rate_accumulator);
    a.optional(cdrom.request, [](auto& ar, auto& request) {
      ar.u32(request.lba);
      ar.u32(request.ring_start);
      ar.u32(request.ring_end);
      ar.u32(request.write_address);
      // The drive never asks for more than one padded sector; a larger count
      // would have the next step copy gigabytes at once.
      ar.bounded_u32(request.byte_count, kCdromMaxSectorBytes, kStateOversizedCdromRequest);
    });
    a.u32(cdrom.random_state);
    a.u32(cdrom.last_pc);
    a.u32(cdrom.last_r3);
  }

 private:
  // Steps taken together: in closed form while the device only counts.
  CoreStatus advance_steps(std::uint64_t steps, InterruptLatch& latch);
};

}  // namespace quillon
