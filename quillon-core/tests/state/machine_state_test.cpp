/*
 * Pins the byte layout of a saved machine and the rules for reading one back. fill_machine gives a
 * machine recognisable values, save_state_body turns it into a flat little-endian body, and
 * expected_rows lists where the values must be found in it. The restore tests patch or cut copies
 * of that body, then compare the reported reason and the machine afterwards. The fixture's machine
 * and body are made once and shared, so a test that touches the machine must leave its saved state
 * as it was. Tests of buffers with unusual lengths build their own machines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/state_stream.hpp"
#include "cdrom/disc_image.hpp"
#include "machine/machine.hpp"
#include "state/machine_state.hpp"
#include "state/state_file.hpp"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The firmware identity that test machines get by default. The body stores it at offset 8, and a
// machine with another value refuses that body.
constexpr std::uint64_t kFingerprint = 0x1234;

// Body offsets of the fields the tests patch.
constexpr std::size_t kPixelsOffset = 32;
// The header fields take 32 bytes, the pixel area 640 * 480 * 4 = 1'228'800 whatever the geometry,
// and the controller words and CPU 308, which adds up to 1'229'140.
constexpr std::size_t kRamOffset = 1'229'140;
// RAM takes 16 MiB: 1'229'140 + 16'777'216 = 18'006'356.
constexpr std::size_t kSramOffset = 18'006'356;
constexpr std::size_t kBootSourceOffset = 18'022'740;
// One count byte followed by eight slots of eight bytes. The slots are present even when the queue
// is shorter, so the fields behind them never move.
constexpr std::size_t kQueueOffset = 18'022'789;
// Sixteen words are stored, but only the first ten carry a value; the rest are written as zero and
// ignored on restore.
constexpr std::size_t kParamsOffset = 18'088'449;
constexpr std::size_t kDiscOffset = 18'350'657;
constexpr std::size_t kRequestOffset = 18'350'678;
// The presence byte and four 32-bit fields come before the byte count: 1 + 4 * 4 = 17.
constexpr std::size_t kRequestCountOffset = kRequestOffset + 17;
constexpr std::size_t kBusyOffset = 18'371'593;
constexpr std::size_t kCardOffset = 18'371'619;
// The card's 120 memory bytes lie between the presence flag and this one, and they keep their
// place when no card is inserted.
constexpr std::size_t kCardModifiedOffset = 18'371'740;
// A one-byte count, then room for sixteen bytes.
constexpr std::size_t kCommandOffset = 18'371'752;
// A two-byte count, because the 2'048 one-byte slots behind it are more than one byte can count.
constexpr std::size_t kResponseOffset = 18'371'769;
constexpr std::size_t kInterruptStatusOffset = 18'374'975;
constexpr std::size_t kTimersOffset = 18'375'004;
// One flag, three words, a 16-bit counter, two words and two 64-bit values: 1 + 12 + 2 + 8 + 16 =
// 39, with no alignment padding.
constexpr std::size_t kTimerRecordBytes = 39;

// The image contents are the same for each fingerprint, so two machines made with different ones
// differ in firmware identity alone.
FirmwareSet test_firmware(std::uint64_t fingerprint = kFingerprint) {
  return FirmwareSet{Bytes(0x8000, 1), Bytes(0x100000, 2), fingerprint};
}

// Packs two decimal digits into one byte, the tens in the high half: 21 becomes 0x21. The value
// must be below 100.
std::uint8_t bcd(std::uint32_t value) {
  return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10));
}

// The smallest valid MODE1/2352 image: 22 framed sectors with the ISO 9660
// primary descriptor, its terminator and a UDF descriptor; `marker` goes into
// the user data of LBA 0 so that images can differ.
DiscImage make_disc(std::uint8_t marker) {
  constexpr std::uint32_t kSectors = 22;
  // Starts as zeros, which supplies the zero bytes at both ends of the sync pattern and the rest
  // of each sector.
  Bytes image(std::size_t{kSectors} * kSectorSize);
  for (std::uint32_t lba = 0; lba < kSectors; ++lba) {
    std::uint8_t* sector = image.data() + std::size_t{lba} * kSectorSize;
    // The sync pattern is twelve bytes: a zero, ten of 0xFF and a zero. Only the ten need writing.
    std::fill(sector + 1, sector + 11, 0xFF);
    // Sector addresses count from two seconds before LBA 0, at 75 frames a second. LBA 21 is frame
    // 171, written as minute 00, second 02, frame 21.
    const std::uint32_t frame = lba + 150;
    sector[12] = bcd(frame / 4500);
    sector[13] = bcd(frame / 75 % 60);
    sector[14] = bcd(frame % 75);
    // The mode byte: MODE1.
    sector[15] = 1;
  }
  const auto descriptor = [&](std::uint32_t lba, std::string_view text) {
    std::copy(text.begin(), text.end(),
              image.begin() + std::size_t{lba} * kSectorSize + kUserDataOffset);
  };
  // The literal is split because a hexadecimal escape takes all the hexadecimal digits that follow
  // it; joined, \x01 would swallow the C, D and digits of CD001.
  descriptor(16, std::string_view("\x01"
                                  "CD001"
                                  "\x01",
                                  7));
  descriptor(17, std::string_view("\xFF"
                                  "CD001"
                                  "\x01",
                                  7));
  // The explicit length matters here: the text begins with a zero byte, and a view made from the
  // bare literal would end before it starts.
  descriptor(18, std::string_view("\x00"
                                  "NSR02"
                                  "\x01",
                                  7));
  // The marker only has to change the content hash. It lies in sector 0, away from the
  // descriptors, so the image stays valid for any marker.
  image[kUserDataOffset + 100] = marker;
  CoreResult<DiscImage> disc = DiscImage::from_bytes(std::move(image));
  // Throws because ASSERT macros work only in functions that return void.
  if (!disc) throw std::runtime_error(disc.error().message());
  return std::move(disc).value();
}

// Distinct values for every field, so that a field written at another's
// offset shows.
struct Distinct {
  std::uint32_t n = 0;
  // The result runs from 1 to 255 and is never zero, so a byte field cannot be mistaken for
  // padding or a cleared one. Values repeat after 255 draws.
  std::uint8_t u8() { return static_cast<std::uint8_t>(++n % 255 + 1); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(0x9E37u * ++n); }
  // Multiplying by an odd constant modulo 2^32 is one-to-one, so no two values of n give the same
  // word.
  std::uint32_t u32() { return 0x9E3779B9u * ++n; }
  std::uint64_t u64() { return 0x9E3779B97F4A7C15u * ++n; }
};

// Gives every saved field of the machine a value other than its reset value.
void fill_machine(Machine& m) {
  // One counter feeds all the draws, so adding a field here shifts the values after it. That
  // breaks nothing, since expected_rows reads its values from the machine instead of repeating
  // them.
  Distinct d;
  m.frame_counter = d.u64();
  m.output_width = 320;
  m.output_height = 240;
  // 76'800 pixels, fewer than the body's 307'200 slots, so the body also shows how the unused
  // slots are filled.
  m.frame_buffer.assign(320 * 240, 0);
  for (std::uint32_t& pixel : m.frame_buffer)
    pixel = 0xFF000000 | d.u32();
  m.controller_words = {d.u32(), d.u32()};
  // Not part of the saved body. It is set so that a test can tell whether a restore emptied it or
  // a refused one left it alone.
  m.audio_output = {1, -2, 3, -4};

  Cpu& cpu = m.cpu;
  for (std::uint32_t& reg : cpu.r)
    reg = d.u32();
  for (std::uint32_t& reg : cpu.cr)
    reg = d.u32();
  for (std::uint32_t& reg : cpu.sr)
    reg = d.u32();
  cpu.ceh = d.u32();
  cpu.cel = d.u32();
  cpu.pc = d.u32();
  cpu.current_pc = d.u32();
  cpu.cycles = d.u64();
  cpu.pending = d.u64();

  Bus& bus = m.bus;
  // A mark in every 4 KiB page is enough to see a page that was not carried.
  for (std::size_t i = 0; i < bus.memory.ram.size(); i += 4'093) {
    // The low bit keeps the mark non-zero where the page number's low byte is zero, as for pages 0
    // and 256. The stride of 4'093 is below the page size, so no page is skipped.
    bus.memory.ram[i] = static_cast<std::uint8_t>(i >> 12 | 1);
  }
  // The stride ends at index 16'777'207 and misses the last byte, which has a row of its own.
  bus.memory.ram.back() = 0xA5;
  for (std::size_t i = 0; i < bus.memory.sram.size(); ++i)
    bus.memory.sram[i] = static_cast<std::uint8_t>(i * 17 + 3);
  // Not drawn from the counter, because a restore refuses unknown boot sources such as 2 and the
  // saved body must be restorable.
  bus.memory.boot_source = 0;

  Devices& dev = bus.devices;
  SoundUnit& sound = dev.sound;
  sound.position_register = d.u32();
  sound.clock_gate = d.u32();
  sound.halt = d.u32();
  sound.control = d.u32();
  sound.rate_divider = d.u32();
  sound.base_low = d.u32();
  sound.base_high = d.u32();
  sound.ring_control = d.u32();
  sound.last_left = d.u16();
  sound.last_right = d.u16();
  sound.ring_position = d.u32();
  sound.sample_clock = d.u64();
  // Three of eight slots are used, which leaves slots 3 to 7 to show the zero padding.
  sound.address_queue = {d.u64(), d.u64(), d.u64()};
  // Left out of the saved body, unlike the address queue; a restore does not touch it.
  sound.frame_samples = {5, 6, 7, 8};
  for (std::uint32_t& word : dev.registers_0805.words)
    word = d.u32();

  CdromController& cdrom = dev.cdrom;
  cdrom.reg_00 = d.u32();
  cdrom.command = d.u32();
  cdrom.data = d.u32();
  cdrom.ring_start = d.u32();
  cdrom.ring_end = d.u32();
  cdrom.write_address = d.u32();
  cdrom.speed = d.u8();
  cdrom.start_minute = d.u8();
  cdrom.start_second = d.u8();
  cdrom.start_frame = d.u8();
  cdrom.target = d.u32();
  cdrom.sector_bytes = d.u32();
  cdrom.reg_70 = d.u32();
  cdrom.response = d.u32();
  // Flags are set to true, not drawn, since a stored flag other than 0 or 1 is refused.
  cdrom.transfer_done = true;
  cdrom.transfer_mode = d.u32();
  cdrom.start_control = d.u32();
  cdrom.reg_80 = d.u32();
  cdrom.seek_distance = d.u16();
  for (std::uint32_t& word : cdrom.params)
    word = d.u32();
  for (std::uint32_t& word : cdrom.table)
    word = d.u32();
  // Must be set for disc_sectors to survive: restoring a body with this flag clear gives a sector
  // count of zero.
  cdrom.disc_present = true;
  cdrom.disc_sectors = d.u32();
  cdrom.head = d.u32();
  cdrom.head_end = d.u32();
  cdrom.rate_accumulator = d.u64();
  // The drive asks for at most one padded sector.
  cdrom.request =
      CdromRequest{d.u32(), d.u32(), d.u32(), d.u32(), d.u32() % (kCdromMaxSectorBytes + 1)};
  cdrom.random_state = d.u32();
  cdrom.last_pc = d.u32();
  cdrom.last_r3 = d.u32();

  VideoController& video = dev.video;
  for (std::uint32_t& word : video.registers)
    word = d.u32();
  for (std::size_t i = 0; i < video.vram.size(); ++i)
    video.vram[i] = static_cast<std::uint8_t>(i * 29 + 11);
  video.irq_enable = d.u32();
  video.irq_status = d.u32();
  video.mode = d.u32();
  for (std::uint32_t& word : video.mode_registers)
    word = d.u32();
  video.fade = d.u8();
  for (std::uint32_t& word : video.overlay_bases)
    word = d.u32();
  video.overlay_select = d.u8();
  video.position = d.u64();

  ControllerPort& port = dev.controller_port;
  port.control = d.u32();
  port.status = d.u32();
  port.count = d.u32();
  port.reg_2c = d.u32();
  port.select = d.u32();
  port.reg_34 = d.u32();
  port.data = d.u32();
  // Must be set for the countdown to survive: a restore with busy clear sets the countdown to
  // zero.
  port.busy = true;
  port.countdown = d.u64();
  port.repeat = true;
  port.pads = {d.u32(), d.u32()};
  for (auto& bytes : port.latched) {
    for (std::uint8_t& byte : bytes)
      byte = d.u8();
  }

  CardReader& reader = dev.card_reader;
  Card card;
  for (std::uint8_t& byte : card.memory)
    byte = d.u8();
  card.modified = true;
  reader.card = card;
  reader.line_level = true;
  reader.edge_timer = d.u64();
  reader.bit_count = d.u8();
  reader.shift_byte = d.u8();
  // Five bytes of sixteen and, below, seven bits of 2'048, so the count and the padding of both
  // buffers can be checked.
  reader.command = {d.u8(), d.u8(), d.u8(), d.u8(), d.u8()};
  reader.response_bits = {1, 0, 1, 1, 0, 0, 1};
  reader.response_position = d.u32();

  dev.uart.reg_08 = d.u32();
  dev.uart.reg_0c = d.u32();
  dev.card_reader.control = d.u32();
  for (std::uint32_t& word : dev.registers_0820.words)
    word = d.u32();
  for (std::uint32_t& word : dev.registers_0807.words)
    word = d.u32();
  for (std::uint32_t& word : dev.registers_0823.words)
    word = d.u32();
  for (std::uint32_t& word : dev.registers_0809.words)
    word = d.u32();
  // A byte in the machine but four bytes in the body; the upper three are zero when saved and
  // dropped when restored.
  dev.interrupt_status.reg_08 = d.u8();
  for (std::uint32_t& word : dev.interrupt_status.reg_10_1c)
    word = d.u32() & 0xFFFFFF;
  dev.interrupt_status.reg_20 = d.u32();
  dev.interrupt_status.reg_24 = d.u32();
  dev.interrupt_status.software_flag = true;
  for (std::size_t k = 0; k < dev.timers.timer.size(); ++k) {
    Timer& timer = dev.timers.timer[k];
    // Timers 1, 3 and 5 are on and the others off, so a flag taken from the neighbouring timer
    // shows.
    timer.enabled = k % 2 == 1;
    timer.control = d.u32();
    timer.mode = d.u32();
    timer.reload = d.u32();
    timer.counter = d.u16();
    timer.reg_0c = d.u32();
    timer.reg_10 = d.u32();
    timer.clock_hz = d.u64();
    timer.phase = d.u64();
  }
  dev.timers.clock_select = d.u32();
  for (std::uint32_t& word : dev.registers_0821.words)
    word = d.u32();
  dev.latch.requests = d.u64();
}

// Without a marker the drive stays empty, which gives the machine a different content identity
// from that of any test disc. The marker and the fingerprint are the two inputs a body's identity
// is checked against.
std::unique_ptr<Machine> make_machine(std::optional<std::uint8_t> disc_marker,
                                      std::uint64_t fingerprint = kFingerprint) {
  auto machine = std::make_unique<Machine>(test_firmware(fingerprint));
  if (disc_marker) machine->insert_disc(make_disc(*disc_marker));
  return machine;
}

// Assembles size bytes, lowest first: 34 12 reads as 0x1234. The size may be at most 8, and the
// caller must keep offset + size within the body, since neither is checked.
std::uint64_t read_le(std::span<const std::uint8_t> body, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= std::uint64_t{body[offset + i]} << (8 * i);
  return value;
}

// The inverse of read_le. Bytes of the value beyond size are dropped, and nothing outside the
// field is touched.
void write_le(Bytes& body, std::size_t offset, std::size_t size, std::uint64_t value) {
  for (std::size_t i = 0; i < size; ++i)
    body[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Turns any outcome into text, so one comparison covers success and failure and a mismatch prints
// what happened. For an invalid state it takes the bare reason; other kinds of error give their
// full message.
std::string reason_of(const CoreStatus& status) {
  if (status) return "success";
  if (!status.error().is<CoreError::InvalidState>()) return status.error().message();
  return status.error().as<CoreError::InvalidState>().reason;
}

// One expected field: size bytes at offset, read as a little-endian number, must equal value. A
// size above 8 does not fit, so longer data is checked by its first and last parts.
struct Row {
  std::string name;
  std::size_t offset;
  std::size_t size;
  std::uint64_t value;
};

// Where every saved field of `m` must be found in its body.
std::vector<Row> expected_rows(const Machine& m) {
  // Works only for a machine as fill_machine leaves it, with a disc inserted. Disc, request and
  // card are dereferenced without a check, and the rows assume a 320 x 240 picture, three queue
  // entries, five command bytes and seven response bits.
  const Cpu& cpu = m.cpu;
  const Bus& bus = m.bus;
  const Devices& dev = bus.devices;
  const SoundUnit& sound = dev.sound;
  const CdromController& cdrom = dev.cdrom;
  const CdromRequest& request = *cdrom.request;
  const VideoController& video = dev.video;
  const ControllerPort& port = dev.controller_port;
  const CardReader& reader = dev.card_reader;
  const InterruptStatusBlock& status = dev.interrupt_status;
  // Packs the four latched bytes as read_le sees them in the body, the first one lowest.
  const auto latched = [](const std::array<std::uint8_t, 4>& b) {
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 |
           std::uint64_t{b[3]} << 24;
  };
  // The offsets are literals, not sums of the constants above, so the table is an independent
  // statement of the layout. Inserting a field moves every row behind it: four bytes more before
  // RAM would add four to each later offset. For an array, the first and last entries together pin
  // its start and its length.
  std::vector<Row> rows = {
      {"content identity", 0, 8, m.disc->content_hash()},
      {"firmware identity", 8, 8, kFingerprint},
      {"width", 16, 4, 320},
      {"height", 20, 4, 240},
      {"frame counter", 24, 8, m.frame_counter},
      {"first pixel", 32, 4, m.frame_buffer[0]},
      {"last pixel", 32 + 4 * 76'799, 4, m.frame_buffer[76'799]},
      {"first padding pixel", 32 + 4 * 76'800, 4, 0},
      {"last padding pixel", 1'228'828, 4, 0},
      {"controller word 0", 1'228'832, 4, m.controller_words[0]},
      {"controller word 1", 1'228'836, 4, m.controller_words[1]},
      {"r0", 1'228'840, 4, cpu.r[0]},
      {"r31", 1'228'964, 4, cpu.r[31]},
      {"cr0", 1'228'968, 4, cpu.cr[0]},
      {"cr31", 1'229'092, 4, cpu.cr[31]},
      {"sr0", 1'229'096, 4, cpu.sr[0]},
      {"sr1", 1'229'100, 4, cpu.sr[1]},
      {"sr2", 1'229'104, 4, cpu.sr[2]},
      {"ceh", 1'229'108, 4, cpu.ceh},
      {"cel", 1'229'112, 4, cpu.cel},
      {"pc", 1'229'116, 4, cpu.pc},
      {"current_pc", 1'229'120, 4, cpu.current_pc},
      {"cycles", 1'229'124, 8, cpu.cycles},
      {"pending", 1'229'132, 8, cpu.pending},
      {"ram first", 1'229'140, 4, read_le(bus.memory.ram, 0, 4)},
      {"ram last", 18'006'355, 1, bus.memory.ram[kRamBytes - 1]},
      {"sram first", 18'006'356, 4, read_le(bus.memory.sram, 0, 4)},
      {"sram last", 18'022'739, 1, bus.memory.sram[kSramBytes - 1]},
      {"boot_source", 18'022'740, 1, bus.memory.boot_source},
      {"position_register", 18'022'741, 4, sound.position_register},
      {"clock_gate", 18'022'745, 4, sound.clock_gate},
      {"halt", 18'022'749, 4, sound.halt},
      {"sound control", 18'022'753, 4, sound.control},
      {"rate_divider", 18'022'757, 4, sound.rate_divider},
      {"base_low", 18'022'761, 4, sound.base_low},
      {"base_high", 18'022'765, 4, sound.base_high},
      {"ring_control", 18'022'769, 4, sound.ring_control},
      {"last_left", 18'022'773, 2, sound.last_left},
      {"last_right", 18'022'775, 2, sound.last_right},
      {"ring_position", 18'022'777, 4, sound.ring_position},
      {"sample_clock", 18'022'781, 8, sound.sample_clock},
      {"queue count", 18'022'789, 1, 3},
      {"queue entry 0", 18'022'790, 8, sound.address_queue[0]},
      {"queue entry 2", 18'022'806, 8, sound.address_queue[2]},
      {"queue slot 3", 18'022'814, 8, 0},
      {"queue slot 7", 18'022'846, 8, 0},
      {"registers_0805.words first", 18'022'854, 4, dev.registers_0805.words[0]},
      {"registers_0805.words last", 18'088'386, 4, dev.registers_0805.words.back()},
      {"reg_00", 18'088'390, 4, cdrom.reg_00},
      {"cdrom command", 18'088'394, 4, cdrom.command},
      {"cdrom data", 18'088'398, 4, cdrom.data},
      {"cdrom ring_start", 18'088'402, 4, cdrom.ring_start},
      {"cdrom ring_end", 18'088'406, 4, cdrom.ring_end},
      {"cdrom write_address", 18'088'410, 4, cdrom.write_address},
      {"speed", 18'088'414, 1, cdrom.speed},
      {"start_minute", 18'088'415, 1, cdrom.start_minute},
      {"start_second", 18'088'416, 1, cdrom.start_second},
      {"start_frame", 18'088'417, 1, cdrom.start_frame},
      {"target", 18'088'418, 4, cdrom.target},
      {"sector_bytes", 18'088'422, 4, cdrom.sector_bytes},
      {"reg_70", 18'088'426, 4, cdrom.reg_70},
      {"response", 18'088'430, 4, cdrom.response},
      {"transfer_done", 18'088'434, 1, cdrom.transfer_done},
      {"transfer_mode", 18'088'435, 4, cdrom.transfer_mode},
      {"start_control", 18'088'439, 4, cdrom.start_control},
      {"reg_80", 18'088'443, 4, cdrom.reg_80},
      {"seek_distance", 18'088'447, 2, cdrom.seek_distance},
      {"params 0", 18'088'449, 4, cdrom.params[0]},
      {"params 9", 18'088'485, 4, cdrom.params[9]},
      {"params 10 written as 0", 18'088'489, 4, 0},
      {"params 15 written as 0", 18'088'509, 4, 0},
      {"table first", 18'088'513, 4, cdrom.table[0]},
      {"table last", 18'350'653, 4, cdrom.table[kCdromTableEntries - 1]},
      {"disc_present", 18'350'657, 1, 1},
      {"disc_sectors", 18'350'658, 4, cdrom.disc_sectors},
      {"head", 18'350'662, 4, cdrom.head},
      {"head_end", 18'350'666, 4, cdrom.head_end},
      {"rate_accumulator", 18'350'670, 8, cdrom.rate_accumulator},
      {"request present", 18'350'678, 1, 1},
      {"request lba", 18'350'679, 4, request.lba},
      {"request ring_start", 18'350'683, 4, request.ring_start},
      {"request ring_end", 18'350'687, 4, request.ring_end},
      {"request write_address", 18'350'691, 4, request.write_address},
      {"request byte_count", 18'350'695, 4, request.byte_count},
      {"random_state", 18'350'699, 4, cdrom.random_state},
      {"last_pc", 18'350'703, 4, cdrom.last_pc},
      {"last_r3", 18'350'707, 4, cdrom.last_r3},
      {"video registers first", 18'350'711, 4, video.registers[0]},
      {"video registers last", 18'350'963, 4, video.registers[63]},
      {"vram first", 18'350'967, 4, read_le(video.vram, 0, 4)},
      {"vram last", 18'371'446, 1, video.vram[kVramBytes - 1]},
      {"irq_enable", 18'371'447, 4, video.irq_enable},
      {"irq_status", 18'371'451, 4, video.irq_status},
      {"video mode", 18'371'455, 4, video.mode},
      {"mode_registers first", 18'371'459, 4, video.mode_registers[0]},
      {"mode_registers last", 18'371'539, 4, video.mode_registers[20]},
      {"fade", 18'371'543, 1, video.fade},
      {"overlay_bases first", 18'371'544, 4, video.overlay_bases[0]},
      {"overlay_bases last", 18'371'552, 4, video.overlay_bases[2]},
      {"overlay_select", 18'371'556, 1, video.overlay_select},
      {"video position", 18'371'557, 8, video.position},
      {"port control", 18'371'565, 4, port.control},
      {"port status", 18'371'569, 4, port.status},
      {"port count", 18'371'573, 4, port.count},
      {"port reg_2c", 18'371'577, 4, port.reg_2c},
      {"port select", 18'371'581, 4, port.select},
      {"port reg_34", 18'371'585, 4, port.reg_34},
      {"port data", 18'371'589, 4, port.data},
      {"busy", 18'371'593, 1, 1},
      {"countdown", 18'371'594, 8, port.countdown},
      {"repeat", 18'371'602, 1, 1},
      {"pad 0", 18'371'603, 4, port.pads[0]},
      {"pad 1", 18'371'607, 4, port.pads[1]},
      {"latched 0", 18'371'611, 4, latched(port.latched[0])},
      {"latched 1", 18'371'615, 4, latched(port.latched[1])},
      {"card present", 18'371'619, 1, 1},
      {"card memory first", 18'371'620, 4, read_le(reader.card->memory, 0, 4)},
      {"card memory last", 18'371'739, 1, reader.card->memory[kCardBytes - 1]},
      {"card modified", 18'371'740, 1, 1},
      {"line_level", 18'371'741, 1, 1},
      {"edge_timer", 18'371'742, 8, reader.edge_timer},
      {"bit_count", 18'371'750, 1, reader.bit_count},
      {"shift_byte", 18'371'751, 1, reader.shift_byte},
      {"command count", 18'371'752, 1, 5},
      {"command first", 18'371'753, 4, read_le(reader.command, 0, 4)},
      {"command padding", 18'371'758, 1, 0},
      {"command padding end", 18'371'768, 1, 0},
      {"response count", 18'371'769, 2, 7},
      {"response bits", 18'371'771, 7, read_le(reader.response_bits, 0, 7)},
      {"response padding end", 18'373'818, 1, 0},
      {"response_position", 18'373'819, 4, reader.response_position},
      {"uart reg_08", 18'373'823, 4, dev.uart.reg_08},
      {"uart reg_0c", 18'373'827, 4, dev.uart.reg_0c},
      {"card_reader.control", 18'373'831, 4, dev.card_reader.control},
      {"registers_0820.words first", 18'373'835, 4, dev.registers_0820.words[0]},
      {"registers_0820.words last", 18'374'111, 4, dev.registers_0820.words[69]},
      {"registers_0807.words first", 18'374'115, 4, dev.registers_0807.words[0]},
      {"registers_0807.words last", 18'374'611, 4, dev.registers_0807.words[124]},
      {"registers_0823.words first", 18'374'615, 4, dev.registers_0823.words[0]},
      {"registers_0823.words last", 18'374'715, 4, dev.registers_0823.words[25]},
      {"registers_0809.words first", 18'374'719, 4, dev.registers_0809.words[0]},
      {"registers_0809.words last", 18'374'971, 4, dev.registers_0809.words[63]},
      {"status reg_08", 18'374'975, 4, status.reg_08},
      {"status reg_10", 18'374'979, 4, status.reg_10_1c[0]},
      {"status reg_1c", 18'374'991, 4, status.reg_10_1c[3]},
      {"status reg_20", 18'374'995, 4, status.reg_20},
      {"status reg_24", 18'374'999, 4, status.reg_24},
      {"software_flag", 18'375'003, 1, 1},
      {"timers.clock_select", 18'375'238, 4, dev.timers.clock_select},
      {"registers_0821.words first", 18'375'242, 4, dev.registers_0821.words[0]},
      {"registers_0821.words last", 18'375'518, 4, dev.registers_0821.words[69]},
      {"latch.requests", 18'375'522, 8, dev.latch.requests},
  };
  // Consecutive records are 39 bytes apart: 18'375'004 + 39 = 18'375'043. The last one ends at
  // 18'375'238, where clock_select begins.
  const std::size_t timer_offsets[] = {18'375'004, 18'375'043, 18'375'082,
                                       18'375'121, 18'375'160, 18'375'199};
  for (std::size_t k = 0; k < 6; ++k) {
    const Timer& t = dev.timers.timer[k];
    const std::size_t base = timer_offsets[k];
    const std::string name = "timer " + std::to_string(k) + " ";
    // The offsets inside a record follow from the field sizes. The 16-bit counter at 13 puts
    // reg_0c at 15, so the words behind it are not aligned.
    rows.push_back({name + "enabled", base, 1, t.enabled});
    rows.push_back({name + "control", base + 1, 4, t.control});
    rows.push_back({name + "mode", base + 5, 4, t.mode});
    rows.push_back({name + "reload", base + 9, 4, t.reload});
    rows.push_back({name + "counter", base + 13, 2, t.counter});
    rows.push_back({name + "reg_0c", base + 15, 4, t.reg_0c});
    rows.push_back({name + "reg_10", base + 19, 4, t.reg_10});
    rows.push_back({name + "clock_hz", base + 23, 8, t.clock_hz});
    rows.push_back({name + "phase", base + 31, 8, t.phase});
  }
  return rows;
}

// One filled machine with a disc and its saved body, shared by the tests that
// only read them.
class MachineStateTest : public testing::Test {
 protected:
  // Runs once before the suite's first test. The body is taken after the machine is filled, and
  // from then on it is the reference for the machine's state.
  static void SetUpTestSuite() {
    // The fixture owns the machine through a raw static pointer; TearDownTestSuite deletes it
    // after the last test.
    source_ = make_machine(1).release();
    fill_machine(*source_);
    body_ = new Bytes(save_state_body(*source_));
  }
  static void TearDownTestSuite() {
    delete source_;
    delete body_;
    // Cleared so that a repeated run of the suite in the same process starts without dangling
    // pointers.
    source_ = nullptr;
    body_ = nullptr;
  }

  static Machine* source_;
  static Bytes* body_;
};

Machine* MachineStateTest::source_ = nullptr;
Bytes* MachineStateTest::body_ = nullptr;

// The body's size is what its fields take, counted from their shapes.
TEST_F(MachineStateTest, TheFieldsCountToTheBodySize) {
  // A literal on purpose of comparison: a change of layout must be made here as well as in the
  // constant it checks.
  EXPECT_EQ(kStateBodyBytes, 18'375'530u);
  EXPECT_EQ(state_body_size(*source_), kStateBodyBytes);
}

TEST_F(MachineStateTest, EveryFieldIsAtItsOffset) {
  const Bytes& body = *body_;
  ASSERT_EQ(body.size(), kStateBodyBytes);
  // Equal capacity means the buffer was allocated once at its final size. The set-up takes over
  // the returned vector without copying it, so this is still the allocation made by the save.
  EXPECT_EQ(body.capacity(), kStateBodyBytes);
  for (const Row& row : expected_rows(*source_)) {
    EXPECT_EQ(read_le(body, row.offset, row.size), row.value)
        << row.name << " at body offset " << row.offset;
  }
  // The rows look only at the ends of RAM and SRAM; these two comparisons cover every byte
  // between.
  EXPECT_TRUE(std::equal(source_->bus.memory.ram.begin(), source_->bus.memory.ram.end(),
                         body.begin() + kRamOffset));
  EXPECT_TRUE(std::equal(source_->bus.memory.sram.begin(), source_->bus.memory.sram.end(),
                         body.begin() + kSramOffset));
}

TEST_F(MachineStateTest, RestoreIntoAFreshMachineReproducesTheState) {
  // Has the same disc and firmware, as the identity check demands, but otherwise a new machine's
  // values. The leftover audio and samples below show what a restore clears and what it keeps.
  auto target = make_machine(1);
  target->audio_output = {9, 9};
  target->bus.devices.sound.frame_samples = {4, 4, 4};
  ASSERT_EQ(reason_of(restore_state_body(*target, *body_)), "success");

  // Saving the target again compares every stored field at once, including those without a check
  // of their own.
  EXPECT_EQ(save_state_body(*target), *body_);
  EXPECT_EQ(target->frame_buffer, source_->frame_buffer);
  EXPECT_EQ(target->output_width, 320u);
  EXPECT_EQ(target->output_height, 240u);
  EXPECT_TRUE(target->audio_output.empty());
  // Not part of the state: the live value stays.
  EXPECT_EQ(target->bus.devices.sound.frame_samples, (std::vector<std::int16_t>{4, 4, 4}));
  EXPECT_EQ(target->bus.memory.firmware.fingerprint, kFingerprint);
  EXPECT_EQ(target->bus.devices.cdrom.request->lba, source_->bus.devices.cdrom.request->lba);
  EXPECT_EQ(target->bus.devices.card_reader.card->memory,
            source_->bus.devices.card_reader.card->memory);
}

TEST_F(MachineStateTest, SaveRestoreSaveIsByteIdentical) {
  // Restores over the shared machine. Its saved state stays equal to the body, but its audio
  // output is emptied, so a later test must read that output instead of expecting the values from
  // fill_machine.
  ASSERT_EQ(reason_of(restore_state_body(*source_, *body_)), "success");
  EXPECT_EQ(save_state_body(*source_), *body_);
}

// A whole state is the header, "QUIL" and version 1, before the body; a
// header that is not this core's is refused before the body is looked at.
TEST_F(MachineStateTest, AWholeStateCarriesItsHeader) {
  const Bytes state = save_state(*source_);
  ASSERT_EQ(state.size(), kStateBytes);
  EXPECT_EQ(Bytes(state.begin(), state.begin() + kStateHeaderBytes),
            (Bytes{'Q', 'U', 'I', 'L', 1, 0, 0, 0}));
  EXPECT_TRUE(std::equal(state.begin() + kStateHeaderBytes, state.end(), body_->begin()));
  auto target = make_machine(1);
  ASSERT_EQ(reason_of(restore_state(*target, state)), "success");
  EXPECT_EQ(save_state_body(*target), *body_);

  // The cases below hold views into these buffers, not copies, so the buffers must outlive the
  // loop.
  Bytes not_ours = state;
  not_ours[0] = 'X';
  Bytes later = state;
  later[4] = 2;
  struct Case {
    std::span<const std::uint8_t> state;
    std::string reason;
  };
  // The checks run in order: header length, the four letters, the version, then the body. Nine
  // bytes are a complete header and one byte of body, so that case gets through to the body's own
  // truncation error.
  for (const Case& c :
       {Case{std::span(state).first(7), "the buffer is shorter than the save-state header"},
        Case{not_ours, "the buffer is not a Quillon save state"},
        Case{later, "format version 2 is not supported (this core writes version 1)"},
        Case{std::span(state).first(9), "the state buffer is truncated"}}) {
    EXPECT_EQ(reason_of(restore_state(*target, c.state)), c.reason);
  }
}

TEST_F(MachineStateTest, RejectedStatesLeaveTheMachineUntouched) {
  // A value written into the body before the restore and taken out again after it.
  struct Patch {
    std::size_t offset;
    std::size_t size;
    std::uint64_t value;
  };
  struct Case {
    const char* name;
    // How many bytes of the patched body the restore sees.
    std::size_t length;
    std::vector<Patch> patches;
    const char* reason;
  };
  const std::uint64_t content = read_le(*body_, 0, 8);
  const std::size_t full = kStateBodyBytes;
  // Where two things are wrong, the reason shows which check comes first. Firmware precedes
  // content, and both precede missing geometry: 20 bytes with a wrong fingerprint report the
  // firmware, not the cut. Geometry precedes missing pixels, so 24 bytes with height 481 report
  // the geometry. A valid width is even and from 2 to 640, a valid height from 1 to 480. The flags
  // and the request's size are checked even when the card or the request is marked absent.
  const std::vector<Case> cases = {
      {"empty body", 0, {}, kStateTruncated},
      {"15 bytes", 15, {}, kStateTruncated},
      {"identity without geometry", 16, {}, kStateTruncated},
      {"23 bytes", 23, {}, kStateTruncated},
      {"other firmware before truncation", 20, {{8, 8, kFingerprint + 1}}, kStateDifferentFirmware},
      {"other firmware before other content",
       full,
       {{8, 8, kFingerprint + 1}, {0, 8, content + 1}},
       kStateDifferentFirmware},
      {"other content before truncation", 16, {{0, 8, content + 1}}, kStateDifferentContent},
      {"other content", full, {{0, 8, 0}}, kStateDifferentContent},
      {"odd width", full, {{16, 4, 321}}, kStateUnsupportedGeometry},
      {"zero width", full, {{16, 4, 0}}, kStateUnsupportedGeometry},
      {"width above 640", full, {{16, 4, 642}}, kStateUnsupportedGeometry},
      {"zero height", full, {{20, 4, 0}}, kStateUnsupportedGeometry},
      {"height above 480", full, {{20, 4, 481}}, kStateUnsupportedGeometry},
      {"geometry before truncation", 24, {{20, 4, 481}}, kStateUnsupportedGeometry},
      {"cut inside the pixels", kPixelsOffset + 1000, {}, kStateTruncated},
      {"cut inside RAM", kRamOffset + 5'000'000, {}, kStateTruncated},
      {"cut 10 bytes into SRAM", kSramOffset + 10, {}, kStateTruncated},
      {"boot source 2", full, {{kBootSourceOffset, 1, 2}}, kStateUnknownBootSource},
      {"timer 3 enabled 2", full, {{kTimersOffset + 3 * kTimerRecordBytes, 1, 2}}, kStateBadFlag},
      {"absent card with modified 2",
       full,
       {{kCardOffset, 1, 0}, {kCardModifiedOffset, 1, 2}},
       kStateBadFlag},
      {"request presence 255", full, {{kRequestOffset, 1, 255}}, kStateBadFlag},
      // The next step would copy this many bytes at once.
      {"request of 4 GiB",
       full,
       {{kRequestOffset, 1, 1}, {kRequestCountOffset, 4, 0xFFFFFFFF}},
       kStateOversizedCdromRequest},
      {"request one byte over a padded sector",
       full,
       {{kRequestOffset, 1, 1}, {kRequestCountOffset, 4, kCdromMaxSectorBytes + 1}},
       kStateOversizedCdromRequest},
      {"absent request with an oversized count",
       full,
       {{kRequestOffset, 1, 0}, {kRequestCountOffset, 4, 0xFFFFFFFF}},
       kStateOversizedCdromRequest},
      {"one byte short", full - 1, {}, kStateTruncated},
  };
  Machine& machine = *source_;
  // Read from the machine, not written out, because another test may already have emptied it by a
  // successful restore.
  const std::vector<std::int16_t> audio = machine.audio_output;
  // Cheap witnesses after every case; the whole state is compared at the end.
  const auto witnesses = [](const Machine& m) {
    // Takes a few fields from the start, middle and end of the body, among them targets of the
    // patches such as the boot source and timer 3. Comparing 18 MB after each case would cost far
    // more.
    return std::vector<std::uint64_t>{m.frame_counter,
                                      m.frame_buffer.size(),
                                      m.frame_buffer[0],
                                      m.cpu.pc,
                                      m.cpu.r[5],
                                      m.bus.memory.ram[0],
                                      m.bus.memory.ram[0x800000],
                                      m.bus.memory.sram[10],
                                      m.bus.memory.boot_source,
                                      m.controller_words[1],
                                      m.bus.devices.timers.timer[3].enabled,
                                      m.bus.devices.card_reader.card.has_value(),
                                      m.output_width,
                                      m.output_height};
  };
  const std::vector<std::uint64_t> before = witnesses(machine);
  // One working copy serves all the cases, so each case must undo its patches.
  Bytes state = *body_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Patch& p : c.patches)
      write_le(state, p.offset, p.size, p.value);
    // Passes a prefix of the working copy as a view; a shorter length needs no second buffer.
    EXPECT_EQ(reason_of(restore_state_body(machine, std::span(state).first(c.length))), c.reason);
    for (const Patch& p : c.patches) {
      // Takes the original bytes from the reference body. A patch left in place would make the
      // next case fail for the wrong reason.
      std::copy_n(body_->begin() + p.offset, p.size, state.begin() + p.offset);
    }
    EXPECT_EQ(machine.audio_output, audio);
    EXPECT_EQ(witnesses(machine), before);
  }
  EXPECT_TRUE(save_state_body(machine) == *body_);
}

// The whole body is checked before anything is copied, so a state that fails
// only in its last fields leaves a machine unlike it exactly as it was.
TEST_F(MachineStateTest, AStateThatFailsAtItsEndChangesNothing) {
  struct Case {
    const char* name;
    std::size_t length;
    std::optional<std::size_t> bad_flag;
    const char* reason;
  };
  // Differs from the body in nearly every field, so a partial copy shows. A machine that already
  // equals the body would hide it.
  auto machine = make_machine(1);
  machine->audio_output = {1, 2};
  const Bytes before = save_state_body(*machine);
  for (const Case& c :
       {Case{"last timer enabled 2", kStateBodyBytes, kTimersOffset + 5 * kTimerRecordBytes,
             kStateBadFlag},
        Case{"one byte short", kStateBodyBytes - 1, std::nullopt, kStateTruncated}}) {
    SCOPED_TRACE(c.name);
    // A new copy for each case, so the bad flag does not carry over into the shortened one.
    Bytes state = *body_;
    if (c.bad_flag) state[*c.bad_flag] = 2;
    EXPECT_EQ(reason_of(restore_state_body(*machine, std::span(state).first(c.length))), c.reason);
    EXPECT_TRUE(save_state_body(*machine) == before);
    EXPECT_EQ(machine->audio_output, (std::vector<std::int16_t>{1, 2}));
  }
}

// The restored devices are in step with the restored CPU.
TEST_F(MachineStateTest, IdentityComesFromTheMachine) {
  // The body stays the same and the machine varies: the stored identities are compared with the
  // disc in the drive and the firmware of the machine being restored.
  struct Case {
    const char* name;
    std::optional<std::uint8_t> disc;
    std::uint64_t fingerprint;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"another disc", 2, kFingerprint, kStateDifferentContent},
      {"no disc", std::nullopt, kFingerprint, kStateDifferentContent},
      {"another BIOS dump", 1, kFingerprint ^ 0xFF00, kStateDifferentFirmware},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = make_machine(c.disc, c.fingerprint);
    EXPECT_EQ(reason_of(restore_state_body(*machine, *body_)), c.reason);
  }
}

// A request of one padded sector, the most the drive asks for, is restored
// as stored.
TEST_F(MachineStateTest, ARequestOfOnePaddedSectorIsRestored) {
  Bytes state = *body_;
  // Only the count changes, since the source's request is already marked present. One byte more is
  // refused, which makes this the upper edge of the accepted range.
  write_le(state, kRequestCountOffset, 4, kCdromMaxSectorBytes);
  auto machine = make_machine(1);
  ASSERT_EQ(reason_of(restore_state_body(*machine, state)), "success");
  ASSERT_TRUE(machine->bus.devices.cdrom.request.has_value());
  EXPECT_EQ(machine->bus.devices.cdrom.request->byte_count, kCdromMaxSectorBytes);
}

TEST_F(MachineStateTest, LargestGeometryAndTrailingBytesAreAccepted) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t extra;
  };
  // Reused from case to case: each one overwrites width and height, and the resize adds or removes
  // the extra bytes.
  Bytes state = *body_;
  auto machine = make_machine(1);
  for (const Case& c : {Case{"640 x 480", 640, 480, 0}, Case{"100 extra bytes", 320, 240, 100},
                        Case{"2 x 1", 2, 1, 0}}) {
    SCOPED_TRACE(c.name);
    // Changing the geometry moves nothing else in the body, because the pixel area has a fixed
    // size. Pixel i is at 32 + 4 * i for each width, so 2 x 1 uses the first two slots.
    write_le(state, 16, 4, c.width);
    write_le(state, 20, 4, c.height);
    // The second case appends 100 bytes of 0xAB, which the restore must ignore; the third cuts
    // them off again.
    state.resize(kStateBodyBytes + c.extra, 0xAB);
    ASSERT_EQ(reason_of(restore_state_body(*machine, state)), "success");
    EXPECT_EQ(machine->output_width, c.width);
    EXPECT_EQ(machine->output_height, c.height);
    ASSERT_EQ(machine->frame_buffer.size(), std::size_t{c.width} * c.height);
    // Collects the comparison in one flag, so a wrong picture is one failure and not up to
    // 307'200.
    bool pixels_match = true;
    for (std::size_t i = 0; i < machine->frame_buffer.size(); ++i) {
      pixels_match &= machine->frame_buffer[i] == read_le(state, kPixelsOffset + 4 * i, 4);
    }
    EXPECT_TRUE(pixels_match);
  }
}

TEST_F(MachineStateTest, StoredFieldsAreAppliedByTheirRules) {
  Bytes state = *body_;
  // Presence flags cleared over non-zero values.
  write_le(state, kDiscOffset, 1, 0);
  // The request's fields behind the flag keep their values, so the result must follow the flag and
  // not the data.
  write_le(state, kRequestOffset, 1, 0);
  write_le(state, kBusyOffset, 1, 0);
  write_le(state, kCardOffset, 1, 0);
  // Counts beyond the capacities.
  write_le(state, kQueueOffset, 1, 200);
  // Above the capacity of 16, as 200 is above the queue's 8 and 3'000 above the response's 2'048.
  // A restore must limit these counts, or it would read past each buffer's slots into the fields
  // that follow.
  write_le(state, kCommandOffset, 1, 40);
  write_le(state, kResponseOffset, 2, 3000);
  // The parameter words that carry nothing.
  for (std::size_t i = 10; i < 16; ++i)
    write_le(state, kParamsOffset + 4 * i, 4, 0xEEEE0000 + i);
  // A byte register stored as a word.
  write_le(state, kInterruptStatusOffset, 4, 0x12345678);

  auto machine = make_machine(1);
  Devices& dev = machine->bus.devices;
  // The target starts with a card, so its absence afterwards comes from the restore. Parameter
  // words 10 to 15 get their own index for the opposite check, that they are left alone.
  dev.card_reader.card = Card{};
  for (std::size_t i = 10; i < 16; ++i)
    dev.cdrom.params[i] = static_cast<std::uint32_t>(i);
  ASSERT_EQ(reason_of(restore_state_body(*machine, state)), "success");

  EXPECT_FALSE(dev.cdrom.disc_present);
  // The stored sector count is not zero; the cleared presence flag overrides it.
  EXPECT_EQ(dev.cdrom.disc_sectors, 0u);
  EXPECT_FALSE(dev.cdrom.request.has_value());
  EXPECT_FALSE(dev.controller_port.busy);
  // The stored countdown is dropped as well, because the port is no longer busy.
  EXPECT_EQ(dev.controller_port.countdown, 0u);
  EXPECT_FALSE(dev.card_reader.card.has_value());

  EXPECT_EQ(dev.sound.address_queue.size(), 8u);
  EXPECT_EQ(dev.sound.address_queue[0], source_->bus.devices.sound.address_queue[0]);
  // The count of 200 became 8. The source filled only three slots, so the other five come back as
  // entries of zero.
  EXPECT_EQ(dev.sound.address_queue[7], 0u);
  ASSERT_EQ(dev.card_reader.command.size(), 16u);
  EXPECT_TRUE(std::equal(source_->bus.devices.card_reader.command.begin(),
                         source_->bus.devices.card_reader.command.end(),
                         dev.card_reader.command.begin()));
  // Sixteen bytes are restored: the five saved ones, then zero padding up to the capacity.
  EXPECT_EQ(dev.card_reader.command[15], 0);
  EXPECT_EQ(dev.card_reader.response_bits.size(), 2'048u);

  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(dev.cdrom.params[i], source_->bus.devices.cdrom.params[i]);
  }
  for (std::size_t i = 10; i < 16; ++i)
    EXPECT_EQ(dev.cdrom.params[i], i);
  // Only the low byte of the stored word 0x12345678 reaches the register.
  EXPECT_EQ(dev.interrupt_status.reg_08, 0x78);
}

TEST(MachineStateBuffersTest, OversizedBuffersAreSavedCut) {
  auto machine = make_machine(std::nullopt);
  CardReader& reader = machine->bus.devices.card_reader;
  // Each buffer gets more than its area holds: 20 command bytes for 16 places, 3'000 response bits
  // for 2'048 and 10 queue entries for 8.
  reader.command.assign(20, 0x5A);
  reader.response_bits.assign(3'000, 1);
  std::vector<std::uint64_t>& queue = machine->bus.devices.sound.address_queue;
  for (std::uint64_t i = 1; i <= 10; ++i)
    queue.push_back(i);
  const Bytes body = save_state_body(*machine);
  ASSERT_EQ(body.size(), kStateBodyBytes);
  // The stored count is the number of entries kept, not the live length, so it always agrees with
  // the slots behind it.
  EXPECT_EQ(body[kQueueOffset], 8);
  EXPECT_EQ(body[kCommandOffset], 16);
  EXPECT_EQ(read_le(body, kResponseOffset, 2), 2'048u);

  // Has no disc either, since the body's content identity must match that of the machine it is
  // restored into.
  auto target = make_machine(std::nullopt);
  ASSERT_EQ(reason_of(restore_state_body(*target, body)), "success");
  const CardReader& restored = target->bus.devices.card_reader;
  EXPECT_EQ(restored.command, Bytes(16, 0x5A));
  EXPECT_EQ(restored.response_bits, Bytes(2'048, 1));
  // The oldest eight entries survive; 9 and 10 are lost.
  EXPECT_EQ(target->bus.devices.sound.address_queue,
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Without a disc the drive's presence flag is followed by four zero bytes.
  EXPECT_EQ(read_le(body, kDiscOffset, 5), 0u);
}

// After a failed render the frame buffer's length and the recorded output
// size can disagree; the pixels come from the buffer as it is.
TEST(MachineStateBuffersTest, FramePixelsFollowTheBufferNotTheGeometry) {
  struct Case {
    const char* name;
    std::size_t pixels;
    std::uint32_t width;
    std::uint32_t height;
  };
  // Each buffer length contradicts its geometry: 307'200 pixels for 320 x 240, ten for 640 x 480
  // and none for 320 x 240.
  for (const Case& c : {Case{"larger buffer", 640 * 480, 320, 240},
                        Case{"smaller buffer", 10, 640, 480}, Case{"empty buffer", 0, 320, 240}}) {
    SCOPED_TRACE(c.name);
    // Pixel i holds i + 1 below an opaque top byte, so it is unique and never zero. Beyond the
    // buffer's end the body must hold zero.
    const auto expected_pixel = [&](std::size_t i) -> std::uint32_t {
      return i < c.pixels ? 0xFF000000 | static_cast<std::uint32_t>(i + 1) : 0;
    };
    auto machine = make_machine(std::nullopt);
    machine->frame_buffer.resize(c.pixels);
    for (std::size_t i = 0; i < c.pixels; ++i)
      machine->frame_buffer[i] = expected_pixel(i);
    machine->output_width = c.width;
    machine->output_height = c.height;
    const Bytes body = save_state_body(*machine);
    ASSERT_EQ(body.size(), kStateBodyBytes);
    // Checks both sides of each possible cut: 9 and 10 for the ten-pixel buffer, 76'799 and 76'800
    // for the end of a 320 x 240 picture, and the last slot of the area.
    for (std::size_t i : {std::size_t{0}, std::size_t{9}, std::size_t{10}, std::size_t{76'799},
                          std::size_t{76'800}, kStateFramePixels - 1}) {
      EXPECT_EQ(read_le(body, kPixelsOffset + 4 * i, 4), expected_pixel(i)) << i;
    }

    ASSERT_EQ(reason_of(restore_state_body(*machine, body)), "success");
    // The restored buffer takes its length from the geometry. The larger one shrinks from 307'200
    // to 76'800 pixels, and the ten-pixel one grows to 307'200 with zeros behind its own ten.
    ASSERT_EQ(machine->frame_buffer.size(), std::size_t{c.width} * c.height);
    bool pixels_match = true;
    for (std::size_t i = 0; i < machine->frame_buffer.size(); ++i) {
      pixels_match &= machine->frame_buffer[i] == expected_pixel(i);
    }
    EXPECT_TRUE(pixels_match);
  }
}

}  // namespace
}  // namespace quillon
