#include "cdrom/cdrom_controller.hpp"

#include <algorithm>
#include <limits>

#include "cdrom/disc_image.hpp"
#include "map/mmio_map.hpp"

namespace quillon {
namespace {

// The drive's commands, run by a strobe of 0x0806000C with the command index
// in 0x08060004: a strobe with bit 0 set reads, one with bit 0 clear writes.
// Read commands that always answer the same, as the firmware expects of its
// drive when it probes it.
struct FixedAnswer {
  std::uint32_t command;
  std::uint32_t answer;
};
constexpr std::array<FixedAnswer, 6> kFixedAnswers{{
    {121, 0xE3},
    {123, 6},
    {130, 4},
    {844, 0x40},
    {1055, 0xFF},
    {1286, 4},
}};
// Read commands.
constexpr std::uint32_t kReadStatusHigh = 124;
constexpr std::uint32_t kReadStatusLow = 125;
constexpr std::uint32_t kReadRandom = 131;
constexpr std::uint32_t kReadQRecordFirst = 832;
constexpr std::uint32_t kReadQRecordLast = 841;
// Both: the transfer-done flag reads, and a write clears it.
constexpr std::uint32_t kTransferDone = 775;
// Write commands.
constexpr std::uint32_t kWriteSeek = 19;
constexpr std::uint32_t kWriteSpeed = 32;
constexpr std::uint32_t kWriteStatusQuery = 48;
constexpr std::uint32_t kWriteStatusReady = 50;
constexpr std::uint32_t kWriteSeekDistanceHigh = 410;
constexpr std::uint32_t kWriteSeekDistanceLow = 666;
constexpr std::uint32_t kWriteTable = 1285;
// Both: the parameter words 0-9.
constexpr std::uint32_t kParamsFirst = 1280;
constexpr std::uint32_t kParamsLast = 1289;

// One sector period per this many accumulator units; a CPU step adds 450 per
// speed step, so single speed gives 75 periods per emulated second.
constexpr std::uint64_t kSectorPeriod = kMasterClockHz;
constexpr std::uint64_t kRatePerStep = 450;

// The head position of LBA 0: the lead-in occupies the positions below it.
constexpr std::uint32_t kProgramStart = 7500;
// Absolute frame numbers count the two-second pregap before LBA 0.
constexpr std::uint32_t kPregapFrames = 150;
// The head keeps reading this far past the last sector (lead-out).
constexpr std::uint32_t kLeadOutPositions = 14'250;
// The lead-in's own time base: its Q records count up to 99:59:74.
constexpr std::uint32_t kLeadInTimeOffset = 442'500;

constexpr std::uint32_t kFramesPerMinute = 4500;
constexpr std::uint32_t kFramesPerSecond = 75;

constexpr std::uint32_t kAudioTransfer = 1u << 15;
constexpr std::uint32_t kStartSkipTransfer = 1u << 2;

constexpr std::uint8_t kQControlData = 0x41;

std::uint32_t from_bcd(std::uint8_t value) {
  return (value >> 4) * 10u + (value & 0x0Fu);
}

// Two packed BCD digits; the drive has no digit for hundreds.
std::uint8_t to_bcd(std::uint32_t value) {
  return static_cast<std::uint8_t>((((value / 10) % 10) << 4) | (value % 10));
}

struct Msf {
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t frame;
};

Msf msf_of(std::uint32_t frames) {
  return Msf{to_bcd(frames / kFramesPerMinute), to_bcd((frames / kFramesPerSecond) % 60),
             to_bcd(frames % kFramesPerSecond)};
}

// The head position at which the sector with absolute frame `target` lies;
// 64-bit because a saturated target lies beyond every position.
std::uint64_t target_position(std::uint32_t target) {
  return std::uint64_t{target >= kPregapFrames ? target - kPregapFrames : 0} + kProgramStart;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The sub-channel Q record of the sector under the head.
std::array<std::uint8_t, 10> q_record(std::uint32_t head, std::uint32_t disc_sectors) {
  if (head >= kProgramStart) {
    const Msf relative = msf_of(head - kProgramStart);
    const Msf absolute = msf_of(head - (kProgramStart - kPregapFrames));
    return {kQControlData,   0x01,           0x01, relative.minute,
            relative.second, relative.frame, 0x00, absolute.minute,
            absolute.second, absolute.frame};
  }
  const Msf lead_in = msf_of(head + kLeadInTimeOffset);
  const std::uint8_t minute =
      static_cast<std::uint8_t>(((head + kLeadInTimeOffset) / kFramesPerMinute) % 10 | 0x90);
  // The lead-in repeats its table of contents entries as the head passes.
  static constexpr std::array<std::uint8_t, 4> kPointers{0xA0, 0xA1, 0xA2, 0x01};
  const std::uint8_t pointer = kPointers[(head / 3) % 4];
  Msf entry{0x01, 0x00, 0x00};
  if (pointer == 0xA2) entry = msf_of(disc_sectors + kPregapFrames);
  if (pointer == 0x01) entry = Msf{0x00, 0x02, 0x00};
  return {kQControlData, 0x00, pointer,      minute,       lead_in.second,
          lead_in.frame, 0x00, entry.minute, entry.second, entry.frame};
}

std::uint32_t read_command(CdromController& drive, std::uint32_t index) {
  for (const FixedAnswer& fixed : kFixedAnswers) {
    if (fixed.command == index) return fixed.answer;
  }
  switch (index) {
    case kReadStatusHigh:
      return drive.response >> 8;
    case kReadStatusLow:
      return drive.response & 0xFF;
    case kReadRandom:
      drive.random_state = drive.random_state * 1'664'525u + 1'013'904'223u;
      return drive.random_state & 0xFF;
    case kTransferDone:
      return drive.transfer_done ? 1 : 0;
    default:
      break;
  }
  if (index >= kReadQRecordFirst && index <= kReadQRecordLast) {
    return q_record(drive.head, drive.disc_sectors)[index - kReadQRecordFirst];
  }
  if (index >= kParamsFirst && index <= kParamsLast) return drive.params[index - kParamsFirst];
  return 0;
}

void write_command(CdromController& drive, std::uint32_t index) {
  switch (index) {
    case kWriteSeek: {
      if ((drive.data & 1) == 0) return;
      std::uint64_t moved = drive.head;
      if ((drive.data & 0x10) != 0) {
        moved = drive.head > drive.seek_distance ? drive.head - drive.seek_distance : 0;
      } else {
        moved = std::min<std::uint64_t>(moved + drive.seek_distance, 0xFFFFFFFF);
      }
      const std::uint32_t last = drive.head_end > 0 ? drive.head_end - 1 : 0;
      drive.head = static_cast<std::uint32_t>(std::min<std::uint64_t>(moved, last));
      return;
    }
    case kWriteSpeed:
      drive.speed = static_cast<std::uint8_t>(1u << (drive.data & 3));
      return;
    case kWriteStatusQuery:
      drive.response = drive.data == kWriteSeek ? 8 : (drive.disc_present ? 100 : 0);
      return;
    case kWriteStatusReady:
      drive.response = 0x102;
      return;
    case kWriteSeekDistanceHigh:
      drive.seek_distance =
          static_cast<std::uint16_t>((drive.seek_distance & 0x00FF) | ((drive.data & 0xFF) << 8));
      return;
    case kWriteSeekDistanceLow:
      drive.seek_distance = static_cast<std::uint16_t>((drive.seek_distance & 0xFF00) | drive.data);
      return;
    case kTransferDone:
      drive.transfer_done = false;
      return;
    case kWriteTable: {
      const std::uint32_t entry = ((drive.params[0] << 8) | drive.params[1]) & 0xFFFF;
      if ((drive.data & 0xF) == 3) {
        const std::uint32_t value = drive.table[entry];
        drive.params[7] = (value >> 16) & 0xFF;
        drive.params[8] = (value >> 8) & 0xFF;
        drive.params[9] = value & 0xFF;
      } else if ((drive.data & 0xF) == 2) {
        drive.table[entry] = (drive.params[2] << 16) | (drive.params[3] << 8) | drive.params[4];
      }
      return;
    }
    default:
      break;
  }
  if (index >= kParamsFirst && index <= kParamsLast)
    drive.params[index - kParamsFirst] = drive.data;
}

// The firmware places the head directly on the start address; the first
// sector arrives one period later.
void start(CdromController& drive) {
  const std::uint32_t frames = from_bcd(drive.start_minute) * kFramesPerMinute +
                               from_bcd(drive.start_second) * kFramesPerSecond +
                               from_bcd(drive.start_frame);
  drive.target = frames;
  drive.head = (frames >= kPregapFrames ? frames - kPregapFrames : 0) + kProgramStart;
  drive.rate_accumulator = 0;
}

}  // namespace

CoreResult<std::uint32_t> CdromController::read(std::uint32_t address) const {
  switch (address) {
    case reg::kCdrom00:
      return reg_00;
    case reg::kCdromData:
      return data;
    case reg::kCdromStrobe:
    case reg::kCdrom54:
      return 0;
    case reg::kCdromTransferMode:
      return transfer_mode;
    case reg::kCdromStart:
      return start_control;
    case reg::kCdromMinute:
      return start_minute;
    case reg::kCdromSecond:
      return start_second;
    case reg::kCdromFrame:
      return start_frame;
    case reg::kCdromRingStart:
      return ring_start;
    case reg::kCdromRingEnd:
      return ring_end;
    case reg::kCdromWriteAddress:
      return write_address;
    case reg::kCdromSectorBytes:
      return sector_bytes;
    case reg::kCdrom70:
      return reg_70;
    case reg::kCdrom80:
      return reg_80;
    default:
      return CoreError{CoreError::UnknownMmio{kRead, address}};
  }
}

CoreStatus CdromController::write(std::uint32_t address, std::uint32_t value,
                                  InterruptLatch& latch) {
  switch (address) {
    case reg::kCdrom00:
      reg_00 = value;
      break;
    case reg::kCdromCommand:
      command = value;
      break;
    case reg::kCdromData:
      data = value;
      break;
    case reg::kCdromStrobe:
      if ((value & 1) != 0) {
        data = read_command(*this, command);
      } else {
        write_command(*this, command);
      }
      break;
    case reg::kCdromTransferMode:
      transfer_mode = value;
      break;
    case reg::kCdromStart:
      start_control = value;
      start(*this);
      break;
    case reg::kCdromMinute:
      start_minute = static_cast<std::uint8_t>(value);
      break;
    case reg::kCdromSecond:
      start_second = static_cast<std::uint8_t>(value);
      break;
    case reg::kCdromFrame:
      start_frame = static_cast<std::uint8_t>(value);
      break;
    case reg::kCdrom54:
      break;
    case reg::kCdromRingStart:
      ring_start = value;
      break;
    case reg::kCdromRingEnd:
      ring_end = value;
      break;
    case reg::kCdromWriteAddress:
      write_address = value;
      break;
    case reg::kCdromSectorBytes:
      sector_bytes = value;
      break;
    case reg::kCdrom70:
      reg_70 = value;
      break;
    case reg::kCdrom80:
      reg_80 = value;
      break;
    default:
      return CoreError{CoreError::UnknownMmio{kWrite, address}};
  }
  if (status_bits() == 0) latch.withdraw(kSourceCdrom);
  return {};
}

void CdromController::set_disc(const DiscImage* disc) {
  disc_present = disc != nullptr;
  if (disc != nullptr) disc_sectors = disc->sector_count();
  head_end = disc != nullptr ? disc_sectors + kLeadOutPositions : 0;
  head = 0;
  request.reset();
  rate_accumulator = 0;
}

std::uint64_t CdromController::steps_until_event() const {
  if (!disc_present || speed == 0 || request) return kNoEvent;
  if (rate_accumulator >= kSectorPeriod) return 1;
  const std::uint64_t rate = std::uint64_t{speed} * kRatePerStep;
  return (kSectorPeriod - rate_accumulator + rate - 1) / rate;
}

CoreStatus CdromController::advance_steps(std::uint64_t steps, InterruptLatch& latch) {
  if (!disc_present || speed == 0 || request || steps == 0) return {};
  // Steps inside one sector period only count.
  const std::uint64_t rate = std::uint64_t{speed} * kRatePerStep;
  if (rate_accumulator < kSectorPeriod && steps < kSectorPeriod &&
      rate_accumulator + steps * rate < kSectorPeriod) {
    rate_accumulator += steps * rate;
    return {};
  }
  return step_by_step(*this, steps, latch);
}

CoreStatus CdromController::step(InterruptLatch& /*latch*/) {
  if (!disc_present || speed == 0 || request) return {};
  rate_accumulator = saturating_add(rate_accumulator, std::uint64_t{speed} * kRatePerStep);
  while (rate_accumulator >= kSectorPeriod) {
    // Periods in which the head only moves on are taken in one go, so even a
    // restored accumulator near its maximum costs a few iterations; the result
    // is the same as handling them one by one.
    std::uint64_t quiet = rate_accumulator / kSectorPeriod;
    if ((start_control & kStartSkipTransfer) == 0) {
      const std::uint64_t position = target_position(target);
      if (position == head) {
        quiet = 0;
      } else if (position > head && position <= head_end) {
        quiet = std::min(quiet, position - head);
      }
    }
    if (quiet > 0) {
      rate_accumulator -= quiet * kSectorPeriod;
      if (head < head_end)
        head = static_cast<std::uint32_t>(std::min<std::uint64_t>(head + quiet, head_end));
      continue;
    }

    // The head is on the target sector.
    rate_accumulator -= kSectorPeriod;
    if ((transfer_mode & kAudioTransfer) != 0) return CoreError{CoreError::CdAudioUnsupported{}};
    if (sector_bytes > kCdromMaxSectorBytes) {
      return CoreError{CoreError::InvalidCdSectorSize{sector_bytes, kCdromMaxSectorBytes}};
    }
    const bool requested = target >= kPregapFrames;
    if (requested) {
      request =
          CdromRequest{target - kPregapFrames, ring_start, ring_end, write_address, sector_bytes};
    }
    if (target != std::numeric_limits<std::uint32_t>::max()) ++target;
    if (head < head_end) ++head;
    // One sector per step: the transfer that follows consumes the request.
    if (requested) break;
  }
  return {};
}

CoreStatus CdromController::transfer(MemoryPort memory, const DiscImage* disc,
                                     InterruptLatch& latch) {
  if (disc == nullptr || !request) return {};
  const CdromRequest taken = *request;
  request.reset();
  if (taken.lba >= disc_sectors) {
    return CoreError{CoreError::SectorOutOfRange{taken.lba, disc_sectors}};
  }
  QUILLON_TRY_ASSIGN(const std::span<const std::uint8_t> sector, disc->sector(taken.lba));
  std::uint32_t address = taken.write_address;
  for (std::uint32_t i = 0; i < taken.byte_count; ++i) {
    QUILLON_TRY(memory.write8(address, i < sector.size() ? sector[i] : std::uint8_t{0}));
    // The ring wraps once the address has passed its inclusive end.
    address = std::uint64_t{address} + 1 > taken.ring_end ? taken.ring_start : address + 1;
  }
  write_address = address;
  transfer_done = true;
  latch.raise(kSourceCdrom);
  return {};
}

}  // namespace quillon
