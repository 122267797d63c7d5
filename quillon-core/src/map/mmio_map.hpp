// The device window 0x08000000-0x0824FFFF: every register's name, and one
// table of which device answers each range of words. Reads and writes use the
// same table; an address no range covers is unknown MMIO.
//
// Adding a register: name it here, then give its device the read and write
// of it. A register outside every range of its device also takes a line in
// `kMmioMap`, before any wider range that covers it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quillon {

namespace reg {

// Video controller: the register file, the video memory windows (palettes
// and the sprite table), the mode registers and the overlay.
inline constexpr std::uint32_t kVideoRegisters = 0x08010000;
inline constexpr std::uint32_t kVideoDisplayControl = 0x08010000;
inline constexpr std::uint32_t kVideoSpriteControl = 0x08010004;
inline constexpr std::uint32_t kVideoLastSprite = 0x08010008;
inline constexpr std::uint32_t kVideoBlendControl = 0x0801000C;
inline constexpr std::uint32_t kVideoColourKey = 0x08010010;
// Layer k's seven words start at 0x08010020 + 0x1C * k, its pixel data
// words at 0x080100A0 + 0x0C * k.
inline constexpr std::uint32_t kVideoLayer0 = 0x08010020;
inline constexpr std::uint32_t kVideoLayerStride = 0x1C;
inline constexpr std::uint32_t kVideoLayerPixels0 = 0x080100A0;
inline constexpr std::uint32_t kVideoLayerPixelsStride = 0x0C;
inline constexpr std::uint32_t kVideoIrqEnable = 0x08010080;
inline constexpr std::uint32_t kVideoIrqStatus = 0x08010084;
inline constexpr std::uint32_t kVideoLineOffset = 0x08010090;
inline constexpr std::uint32_t kVideoLineCounter = 0x08010094;
inline constexpr std::uint32_t kVideoSpritePixels = 0x080100D0;
inline constexpr std::uint32_t kVideoRegistersLast = 0x080100FC;
inline constexpr std::uint32_t kVideoLayerPalette = 0x08011000;
inline constexpr std::uint32_t kVideoSpritePalette = 0x08011800;
inline constexpr std::uint32_t kVideoSpriteTable = 0x08014000;
inline constexpr std::uint32_t kVideoMode = 0x08030000;
inline constexpr std::uint32_t kVideoFade = 0x0803000C;
inline constexpr std::uint32_t kVideoModeLast = 0x08030050;
inline constexpr std::uint32_t kOverlayBase0 = 0x08070000;
inline constexpr std::uint32_t kOverlayBaseLast = 0x08070008;
inline constexpr std::uint32_t kOverlaySelect = 0x08090020;

// Sound unit.
inline constexpr std::uint32_t kSoundControl = 0x08051034;
inline constexpr std::uint32_t kSoundLastLeft = 0x08051040;
inline constexpr std::uint32_t kSoundLastRight = 0x08051044;
inline constexpr std::uint32_t kSoundRateDivider = 0x08051064;
inline constexpr std::uint32_t kSoundBaseLow = 0x08051080;
inline constexpr std::uint32_t kSoundBaseHigh = 0x08051084;
inline constexpr std::uint32_t kSoundRingControl = 0x08051088;
inline constexpr std::uint32_t kSoundHalt = 0x08051474;
inline constexpr std::uint32_t kSoundPosition = 0x08070054;
inline constexpr std::uint32_t kSoundClockGate = 0x0821003C;

// CD-ROM drive.
inline constexpr std::uint32_t kCdrom00 = 0x08060000;
inline constexpr std::uint32_t kCdromCommand = 0x08060004;
inline constexpr std::uint32_t kCdromData = 0x08060008;
inline constexpr std::uint32_t kCdromStrobe = 0x0806000C;
inline constexpr std::uint32_t kCdromTransferMode = 0x08060040;
inline constexpr std::uint32_t kCdromStart = 0x08060044;
inline constexpr std::uint32_t kCdromMinute = 0x08060048;
inline constexpr std::uint32_t kCdromSecond = 0x0806004C;
inline constexpr std::uint32_t kCdromFrame = 0x08060050;
inline constexpr std::uint32_t kCdrom54 = 0x08060054;
inline constexpr std::uint32_t kCdromRingStart = 0x08060060;
inline constexpr std::uint32_t kCdromRingEnd = 0x08060064;
inline constexpr std::uint32_t kCdromWriteAddress = 0x08060068;
inline constexpr std::uint32_t kCdromSectorBytes = 0x0806006C;
inline constexpr std::uint32_t kCdrom70 = 0x08060070;
inline constexpr std::uint32_t kCdrom80 = 0x08060080;

// Interrupt status block.
inline constexpr std::uint32_t kInterruptStatusHigh = 0x080A0000;
inline constexpr std::uint32_t kInterruptStatusLow = 0x080A0004;
inline constexpr std::uint32_t kInterruptStatus08 = 0x080A0008;
inline constexpr std::uint32_t kSoftwareFlag = 0x080A000C;
inline constexpr std::uint32_t kInterruptStatus10 = 0x080A0010;
inline constexpr std::uint32_t kInterruptStatus1c = 0x080A001C;
inline constexpr std::uint32_t kInterruptStatus20 = 0x080A0020;
inline constexpr std::uint32_t kInterruptStatus24 = 0x080A0024;

// Controller port.
inline constexpr std::uint32_t kPortControl = 0x08130020;
inline constexpr std::uint32_t kPortStatus = 0x08130024;
inline constexpr std::uint32_t kPortCount = 0x08130028;
inline constexpr std::uint32_t kPort2c = 0x0813002C;
inline constexpr std::uint32_t kPortSelect = 0x08130030;
inline constexpr std::uint32_t kPort34 = 0x08130034;
inline constexpr std::uint32_t kPortData = 0x08130038;

// Serial transmitter.
inline constexpr std::uint32_t kUartData = 0x08150000;
inline constexpr std::uint32_t kUart04 = 0x08150004;
inline constexpr std::uint32_t kUart08 = 0x08150008;
inline constexpr std::uint32_t kUart0c = 0x0815000C;
inline constexpr std::uint32_t kUartStatus = 0x08150010;

// Timer k's registers lie at its window 0x08160000 + 0x1000 * k.
inline constexpr std::uint32_t kTimer0 = 0x08160000;
inline constexpr std::uint32_t kTimerStride = 0x1000;
inline constexpr std::uint32_t kTimerControl = 0x00;
inline constexpr std::uint32_t kTimerMode = 0x04;
inline constexpr std::uint32_t kTimerReload = 0x08;
inline constexpr std::uint32_t kTimer0c = 0x0C;
inline constexpr std::uint32_t kTimer10 = 0x10;
constexpr std::uint32_t timer(unsigned k, std::uint32_t offset) {
  return kTimer0 + kTimerStride * k + offset;
}
// Timer k's enable register is 0x0821006C + 4 * k.
inline constexpr std::uint32_t kTimerEnable0 = 0x0821006C;
inline constexpr std::uint32_t kTimerEnableLast = 0x08210080;
constexpr std::uint32_t timer_enable(unsigned k) {
  return kTimerEnable0 + 4 * k;
}
inline constexpr std::uint32_t kTimerClock = 0x082100E4;

// Card reader: the output line is bit 1 of the control word, the answer is
// read a half-bit at a time from the data word.
inline constexpr std::uint32_t kCardControl = 0x08200024;
inline constexpr std::uint32_t kCardData = 0x08200068;

// Plain register files, read back as written. Bit 24 of the boot control
// word, in the 0x0820 file, maps the BIOS into the boot window.
inline constexpr std::uint32_t kRegisters0820 = 0x08200000;
inline constexpr std::uint32_t kBootControl = 0x08200004;
inline constexpr std::uint32_t kRegisters0820Last = 0x08200114;
inline constexpr std::uint32_t kRegisters0805 = 0x08050000;
inline constexpr std::uint32_t kRegisters0805Last = 0x0805FFFC;
inline constexpr std::uint32_t kRegisters0807 = 0x0807000C;
inline constexpr std::uint32_t kRegisters0807Last = 0x080701FC;
// The firmware polls this word of the 0x0807 file and expects it to read as
// set.
inline constexpr std::uint32_t kFirmwareFlag = 0x0807006C;
inline constexpr std::uint32_t kRegisters0809 = 0x08090000;
inline constexpr std::uint32_t kRegisters0809Last = 0x080900FC;
inline constexpr std::uint32_t kRegisters0821 = 0x08210000;
inline constexpr std::uint32_t kRegisters0821Last = 0x08210114;
inline constexpr std::uint32_t kRegisters0823 = 0x08230000;
inline constexpr std::uint32_t kRegisters0823Last = 0x08230064;
// Reads as zero and takes any write.
inline constexpr std::uint32_t kSilent = 0x08240000;
inline constexpr std::uint32_t kSilentLast = 0x0824FFFC;

}  // namespace reg

// Who answers a range of the device window.
enum class MmioOwner : std::uint8_t {
  kVideo,
  kSound,
  kCdrom,
  kInterruptStatus,
  kControllerPort,
  kUart,
  kTimer,        // timer (address >> 12) & 0xF
  kTimerEnable,  // reads back the 0x0821 file; a write goes to the timer
  kTimerClock,
  kCardControl,
  kCardData,  // reads the card's line; a write goes to the 0x0820 file
  kFirmwareFlag,
  kRegisters0805,
  kRegisters0807,
  kRegisters0809,
  kRegisters0820,
  kRegisters0821,
  kRegisters0823,
  kSilent,
};

// The words `first` to `last`, both word-aligned.
struct MmioRange {
  std::uint32_t first;
  std::uint32_t last;
  MmioOwner owner;
};

// The first range that covers a word answers it.
inline constexpr std::array kMmioMap = std::to_array<MmioRange>({
    {reg::kVideoRegisters, reg::kVideoRegistersLast, MmioOwner::kVideo},
    {0x08011000, 0x080127FC, MmioOwner::kVideo},
    {0x08013000, 0x080137FC, MmioOwner::kVideo},
    {0x08014000, 0x08014FFC, MmioOwner::kVideo},
    {reg::kVideoMode, reg::kVideoModeLast, MmioOwner::kVideo},
    {reg::kSoundControl, reg::kSoundControl, MmioOwner::kSound},
    {reg::kSoundLastLeft, reg::kSoundLastRight, MmioOwner::kSound},
    {reg::kSoundRateDivider, reg::kSoundRateDivider, MmioOwner::kSound},
    {reg::kSoundBaseLow, reg::kSoundRingControl, MmioOwner::kSound},
    {reg::kSoundHalt, reg::kSoundHalt, MmioOwner::kSound},
    {reg::kRegisters0805, reg::kRegisters0805Last, MmioOwner::kRegisters0805},
    {reg::kCdrom00, reg::kCdrom80, MmioOwner::kCdrom},
    {reg::kOverlayBase0, reg::kOverlayBaseLast, MmioOwner::kVideo},
    {reg::kSoundPosition, reg::kSoundPosition, MmioOwner::kSound},
    {reg::kFirmwareFlag, reg::kFirmwareFlag, MmioOwner::kFirmwareFlag},
    {reg::kRegisters0807, reg::kRegisters0807Last, MmioOwner::kRegisters0807},
    {reg::kOverlaySelect, reg::kOverlaySelect, MmioOwner::kVideo},
    {reg::kRegisters0809, reg::kRegisters0809Last, MmioOwner::kRegisters0809},
    {0x080A0000, 0x080AFFFC, MmioOwner::kInterruptStatus},
    {0x08130000, 0x0813FFFC, MmioOwner::kControllerPort},
    {0x08150000, 0x0815FFFC, MmioOwner::kUart},
    {reg::kTimer0, reg::timer(5, 0xFFC), MmioOwner::kTimer},
    {reg::kCardControl, reg::kCardControl, MmioOwner::kCardControl},
    {reg::kCardData, reg::kCardData, MmioOwner::kCardData},
    {reg::kRegisters0820, reg::kRegisters0820Last, MmioOwner::kRegisters0820},
    {reg::kSoundClockGate, reg::kSoundClockGate, MmioOwner::kSound},
    {reg::kTimerEnable0, reg::kTimerEnableLast, MmioOwner::kTimerEnable},
    {reg::kTimerClock, reg::kTimerClock, MmioOwner::kTimerClock},
    {reg::kRegisters0821, reg::kRegisters0821Last, MmioOwner::kRegisters0821},
    {reg::kRegisters0823, reg::kRegisters0823Last, MmioOwner::kRegisters0823},
    {reg::kSilent, reg::kSilentLast, MmioOwner::kSilent},
});

namespace mmio_detail {

inline constexpr std::uint32_t kFirstBlock = 0x0800;
inline constexpr std::uint32_t kBlocks = 0x25;

// The table's ranges are looked up by 64 KiB block: for each block, the
// indices of the ranges that touch it, in table order.
struct BlockIndex {
  std::array<std::uint8_t, kBlocks + 1> begin{};
  std::array<std::uint8_t, kMmioMap.size() * 2> ranges{};
};

constexpr BlockIndex make_block_index() {
  BlockIndex index{};
  std::size_t next = 0;
  for (std::uint32_t block = 0; block < kBlocks; ++block) {
    index.begin[block] = static_cast<std::uint8_t>(next);
    const std::uint32_t first = (kFirstBlock + block) << 16;
    const std::uint32_t last = first | 0xFFFF;
    for (std::size_t i = 0; i < kMmioMap.size(); ++i) {
      if (kMmioMap[i].first <= last && kMmioMap[i].last >= first) {
        index.ranges[next++] = static_cast<std::uint8_t>(i);
      }
    }
  }
  index.begin[kBlocks] = static_cast<std::uint8_t>(next);
  return index;
}

inline constexpr BlockIndex kBlockIndex = make_block_index();

}  // namespace mmio_detail

// The device answering the word-aligned physical `address` of the device
// window, or none.
constexpr std::optional<MmioOwner> mmio_owner(std::uint32_t address) {
  const std::uint32_t block = (address >> 16) - mmio_detail::kFirstBlock;
  if (block >= mmio_detail::kBlocks) return std::nullopt;
  const auto& index = mmio_detail::kBlockIndex;
  for (std::size_t i = index.begin[block]; i < index.begin[block + 1]; ++i) {
    const MmioRange& range = kMmioMap[index.ranges[i]];
    if (address >= range.first && address <= range.last) return range.owner;
  }
  return std::nullopt;
}

}  // namespace quillon
