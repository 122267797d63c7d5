/*
 * Turns a Machine into a fixed-order byte body and back. save_state_body writes identity and
 * geometry by hand, then runs the transfer functions with a SaveArchive; restore_state_body reads
 * that same prefix and runs the same functions with a LoadArchive. Because both directions share
 * those functions, the order of their calls is the stored format, and moving, adding or widening a
 * field changes it for saving and loading together. Errors collect inside the LoadArchive, so its
 * status has to be asked for before decoded values are used. Restoring fills local copies first
 * and moves them into the machine after the last check has passed.
 */
#include "machine_state.hpp"

#include <array>
#include <optional>
#include <type_traits>
#include <utility>

#include "state.hpp"

namespace quillon {
namespace {

// The layout below is written once, as one function per component over an
// archive. The saving archive reads the fields it is handed; the loading
// archive assigns them, and after its first failure it stops reading and
// assigning, so a rejected stream is reported by its first bad field.

class SaveArchive {
 public:
  // Read at compile time by Field, which makes components const while saving, and by the functions
  // whose two directions need different code.
  static constexpr bool kSaving = true;

  explicit SaveArchive(StateWriter& writer) : writer_(writer) {}

  void u8(std::uint8_t value) { writer_.put_u8(value); }
  void u16(std::uint16_t value) { writer_.put_u16(value); }
  void u32(std::uint32_t value) { writer_.put_u32(value); }
  void u64(std::uint64_t value) { writer_.put_u64(value); }
  void flag(bool value) { writer_.put_flag(value); }
  // The range is not checked on saving; a value above the limit would be written as it is and then
  // refused by LoadArchive::enumeration.
  void enumeration(std::uint8_t value, std::uint8_t /*largest*/, const char* /*reason*/) {
    writer_.put_u8(value);
  }
  void bytes(std::span<const std::uint8_t> source, std::size_t size) {
    writer_.put_bytes(source, size);
  }
  // The count is the number of words the format stores, not the length of the source, which may be
  // shorter.
  void words(std::span<const std::uint32_t> source, std::size_t count) {
    writer_.put_words(source, count);
  }
  void counted_bytes(std::span<const std::uint8_t> source, std::size_t capacity, CountWidth width) {
    writer_.put_counted_bytes(source, capacity, width);
  }
  void u64_queue(std::span<const std::uint64_t> queue) { writer_.put_u64_queue(queue); }

  // A value with a separate presence flag; an absent value is written as
  // zero bytes of its shape.
  template <typename T, typename Transfer>
  void optional(bool present, const T& value, Transfer transfer) {
    flag(present);
    if (present) {
      transfer(*this, value);
    } else {
      // Running the same transfer on an empty value writes the same field widths as a present one,
      // so the fields that follow keep their offsets.
      const T zero{};
      transfer(*this, zero);
    }
  }
  template <typename T, typename Transfer>
  void optional(const std::optional<T>& value, Transfer transfer) {
    // The conditional yields a temporary copy of the value, which lives until the called overload
    // returns.
    optional(value.has_value(), value ? *value : T{}, transfer);
  }

 private:
  StateWriter& writer_;
};

class LoadArchive {
 public:
  static constexpr bool kSaving = false;

  explicit LoadArchive(StateReader& reader) : reader_(reader) {}

  // Returns a copy of the stored error and leaves it in place, so the status can be asked for at
  // several points of one load.
  CoreStatus status() const {
    if (error_) return *error_;
    return {};
  }

  void u8(std::uint8_t& field) { read(field, &StateReader::get_u8); }
  void u16(std::uint16_t& field) { read(field, &StateReader::get_u16); }
  void u32(std::uint32_t& field) { read(field, &StateReader::get_u32); }
  void u64(std::uint64_t& field) { read(field, &StateReader::get_u64); }
  void flag(bool& field) { read(field, &StateReader::get_flag); }
  // The limit is inclusive: with a largest of 1, the values 0 and 1 are accepted and 2 sets the
  // error. The byte goes through a local, so a refused value never reaches the field.
  void enumeration(std::uint8_t& field, std::uint8_t largest, const char* reason) {
    std::uint8_t value = 0;
    u8(value);
    // After a failed read the local is still 0, which would pass the range check and be assigned
    // to the field.
    if (error_) return;
    if (value > largest) {
      error_ = invalid_state(reason);
      return;
    }
    field = value;
  }
  void bytes(std::span<std::uint8_t> destination, std::size_t size) {
    if (!error_) record(reader_.get_bytes_into(destination, size));
  }
  void words(std::span<std::uint32_t> destination, std::size_t count) {
    if (!error_) record(reader_.get_words_into(destination, count));
  }
  void counted_bytes(std::vector<std::uint8_t>& destination, std::size_t capacity,
                     CountWidth width) {
    if (!error_) record(reader_.get_counted_bytes_into(destination, capacity, width));
  }
  void u64_queue(std::vector<std::uint64_t>& destination) {
    if (!error_) record(reader_.get_u64_queue_into(destination));
  }

  // The value is always decoded; without its presence flag it is discarded
  // and the field takes the value of "nothing there".
  template <typename T, typename Transfer>
  void optional(bool& present, T& value, Transfer transfer) {
    bool stored_present = false;
    flag(stored_present);
    T stored{};
    transfer(*this, stored);
    // A failure in the flag or in any part of the value leaves both outputs as they were.
    if (error_) return;
    present = stored_present;
    // A stored flag of false with a disc size of 1234 behind it loads as absent with size 0, so
    // the leftover number does not survive.
    value = stored_present ? stored : T{};
  }
  template <typename T, typename Transfer>
  void optional(std::optional<T>& value, Transfer transfer) {
    bool present = false;
    T stored{};
    optional(present, stored, transfer);
    // After a failure present is still false, and without this check the code below would clear
    // the caller's value.
    if (error_) return;
    if (present) {
      value = stored;
    } else {
      value.reset();
    }
  }

 private:
  // The member pointer picks the reader's getter, so the typed reads share one rule: do nothing
  // after an error, and assign only a result that succeeded.
  template <typename T>
  void read(T& field, CoreResult<T> (StateReader::*get)()) {
    if (error_) return;
    CoreResult<T> result = (reader_.*get)();
    if (!result) {
      error_ = std::move(result).error();
      return;
    }
    field = *result;
  }
  // Callers test error_ before they read, which keeps a later failure from replacing the first
  // one.
  void record(CoreStatus status) {
    if (!status) error_ = std::move(status).error();
  }

  StateReader& reader_;
  std::optional<CoreError> error_;
};

// The field type a component function sees: read-only while saving.
template <typename Archive, typename T>
using Field = std::conditional_t<Archive::kSaving, const T, T>;

// Controller words are stored as their button half and their two axis bytes,
// the same byte image as the little-endian word.
template <typename A>
void transfer_controller_word(A& a, Field<A, std::uint32_t>& word) {
  // The word 0x80FF1234 is stored as the half 0x1234, then the bytes 0xFF and 0x80.
  if constexpr (A::kSaving) {
    a.u16(static_cast<std::uint16_t>(word));
    a.u8(static_cast<std::uint8_t>(word >> 16));
    a.u8(static_cast<std::uint8_t>(word >> 24));
  } else {
    std::uint16_t buttons = 0;
    std::uint8_t horizontal = 0;
    std::uint8_t vertical = 0;
    a.u16(buttons);
    a.u8(horizontal);
    a.u8(vertical);
    // This assignment runs even after a failed read, with zeros for the missing parts. It then
    // touches a local of restore_state_body, which is dropped when the status is checked.
    word = buttons | (std::uint32_t{horizontal} << 16) | (std::uint32_t{vertical} << 24);
  }
}

// Four bytes as one word, byte 0 in bits 0-7.
template <typename A>
void transfer_packed_bytes(A& a, Field<A, std::array<std::uint8_t, 4>>& bytes) {
  if constexpr (A::kSaving) {
    // Bytes are promoted to int before shifting. The first three stay below bit 24, but byte 3
    // could reach the sign bit, so it is made unsigned first. The bytes 0x11, 0x22, 0x33, 0x84
    // give 0x84332211.
    a.u32(static_cast<std::uint32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) |
          (std::uint32_t{bytes[3]} << 24));
  } else {
    std::uint32_t word = 0;
    a.u32(word);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
  }
}

// A byte register stored as a whole word.
template <typename A>
void transfer_widened(A& a, Field<A, std::uint8_t>& byte) {
  if constexpr (A::kSaving) {
    a.u32(byte);
  } else {
    std::uint32_t word = 0;
    a.u32(word);
    // Bits 8-31 of the stored word are dropped: 0x105 loads as 0x05 and would be saved again as
    // 0x05.
    byte = static_cast<std::uint8_t>(word);
  }
}

// The register loops take their counts from the arrays in Cpu, so resizing one of those arrays
// also changes the body's length.
template <typename A>
void transfer_cpu(A& a, Field<A, Cpu>& cpu) {
  for (auto& reg : cpu.r)
    a.u32(reg);
  for (auto& reg : cpu.cr)
    a.u32(reg);
  for (auto& reg : cpu.sr)
    a.u32(reg);
  a.u32(cpu.ceh);
  a.u32(cpu.cel);
  a.u32(cpu.pc);
  a.u32(cpu.current_pc);
  a.u64(cpu.cycles);
  a.u64(cpu.pending);
}

template <typename A>
void transfer_sound(A& a, Field<A, SoundUnit>& sound) {
  a.u32(sound.position_register);
  a.u32(sound.clock_gate);
  a.u32(sound.halt);
  a.u32(sound.control);
  a.u32(sound.rate_divider);
  a.u32(sound.base_low);
  a.u32(sound.base_high);
  a.u32(sound.ring_control);
  a.u16(sound.last_left);
  a.u16(sound.last_right);
  a.u32(sound.ring_position);
  a.u64(sound.sample_clock);
  a.u64_queue(sound.address_queue);
}

// Only ten of the drive's parameter words carry anything; the block keeps
// room for sixteen, and the last six are written as 0 and ignored on load.
inline constexpr std::size_t kCdromParamsUsed = 10;
inline constexpr std::size_t kCdromParamsStored = 16;

template <typename A>
void transfer_cdrom(A& a, Field<A, CdromController>& cdrom) {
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
  // The span takes its constness from cdrom, so this one line gives a read-only view while saving
  // and a writable one while loading.
  a.words(std::span(cdrom.params).first(kCdromParamsUsed), kCdromParamsStored);
  a.words(cdrom.table, kCdromTableEntries);
  a.optional(cdrom.disc_present, cdrom.disc_sectors,
             [](auto& ar, auto& sectors) { ar.u32(sectors); });
  a.u32(cdrom.head);
  a.u32(cdrom.head_end);
  a.u64(cdrom.rate_accumulator);
  // Without a request, five zero words still follow the flag.
  a.optional(cdrom.request, [](auto& ar, auto& request) {
    ar.u32(request.lba);
    ar.u32(request.ring_start);
    ar.u32(request.ring_end);
    ar.u32(request.write_address);
    ar.u32(request.byte_count);
  });
  a.u32(cdrom.random_state);
  a.u32(cdrom.last_pc);
  a.u32(cdrom.last_r3);
}

template <typename A>
void transfer_video(A& a, Field<A, VideoController>& video) {
  // The literal counts equal the word ranges in mmio_map.hpp: 0x08010000-0x080100FC is 64 words,
  // and the mode registers at 0x08030000-0x08030050 are 21.
  a.words(video.registers, 64);
  a.bytes(video.vram, kVramBytes);
  a.u32(video.irq_enable);
  a.u32(video.irq_status);
  a.u32(video.mode);
  a.words(video.mode_registers, 21);
  a.u8(video.fade);
  a.words(video.overlay_bases, 3);
  a.u8(video.overlay_select);
  a.u64(video.position);
}

template <typename A>
void transfer_controller_port(A& a, Field<A, ControllerPort>& port) {
  a.u32(port.control);
  a.u32(port.status);
  a.u32(port.count);
  a.u32(port.reg_2c);
  a.u32(port.select);
  a.u32(port.reg_34);
  a.u32(port.data);
  // The countdown is kept only while the port is busy; otherwise it is saved as 0 and loaded as 0.
  a.optional(port.busy, port.countdown, [](auto& ar, auto& countdown) { ar.u64(countdown); });
  a.flag(port.repeat);
  for (auto& pad : port.pads)
    transfer_controller_word(a, pad);
  for (auto& bytes : port.latched)
    transfer_packed_bytes(a, bytes);
}

inline constexpr std::size_t kCardCommandCapacity = 16;
// This capacity does not fit an 8-bit count, hence the 16-bit width used for the response bits,
// while the command's 16 bytes need only 8 bits.
inline constexpr std::size_t kCardResponseCapacity = 2'048;

template <typename A>
void transfer_card_reader(A& a, Field<A, CardReader>& reader) {
  // An empty slot still takes the room of a whole card memory and its modified flag.
  a.optional(reader.card, [](auto& ar, auto& card) {
    ar.bytes(card.memory, kCardBytes);
    ar.flag(card.modified);
  });
  a.flag(reader.line_level);
  a.u64(reader.edge_timer);
  a.u8(reader.bit_count);
  a.u8(reader.shift_byte);
  a.counted_bytes(reader.command, kCardCommandCapacity, CountWidth::kU8);
  a.counted_bytes(reader.response_bits, kCardResponseCapacity, CountWidth::kU16);
  a.u32(reader.response_position);
}

template <typename A>
void transfer_interrupt_status(A& a, Field<A, InterruptStatusBlock>& status) {
  transfer_widened(a, status.reg_08);
  a.words(status.reg_10_1c, 4);
  a.u32(status.reg_20);
  a.u32(status.reg_24);
  a.flag(status.software_flag);
}

template <typename A>
void transfer_timer(A& a, Field<A, Timer>& timer) {
  a.flag(timer.enabled);
  a.u32(timer.control);
  a.u32(timer.mode);
  a.u32(timer.reload);
  a.u16(timer.counter);
  a.u32(timer.reg_0c);
  a.u32(timer.reg_10);
  // Restored as stored: the rate is not recomputed from the clock register.
  a.u64(timer.clock_hz);
  a.u64(timer.phase);
}

// The sequence is neither address order nor grouped by register file, so it must not be tidied up.
template <typename A>
void transfer_devices(A& a, Field<A, Devices>& devices) {
  transfer_sound(a, devices.sound);
  a.words(devices.regs_0805, kRegs0805Words);
  transfer_cdrom(a, devices.cdrom);
  transfer_video(a, devices.video);
  transfer_controller_port(a, devices.controller_port);
  transfer_card_reader(a, devices.card_reader);
  a.u32(devices.uart.reg_08);
  a.u32(devices.uart.reg_0c);
  // The card control word comes before the register file that surrounds it.
  a.u32(devices.card_control);
  a.words(devices.regs_0820, 70);
  // The 0x0807 file starts at 0x0807000C, after the three overlay words, and runs to 0x080701FC:
  // 0x1F0 / 4 + 1 = 125 words.
  a.words(devices.regs_0807, 125);
  a.words(devices.regs_0823, 26);
  a.words(devices.regs_0809, 64);
  transfer_interrupt_status(a, devices.interrupt_status);
  for (auto& timer : devices.timers)
    transfer_timer(a, timer);
  a.u32(devices.timer_clock_select);
  a.words(devices.regs_0821, 70);
  a.u64(devices.interrupt_requests);
}

// The firmware images are not stored here. The body carries just their fingerprint, and a restored
// bus keeps the images it was copied with.
template <typename A>
void transfer_bus(A& a, Field<A, Bus>& bus) {
  a.bytes(bus.ram, kRamBytes);
  a.bytes(bus.sram, kSramBytes);
  a.enumeration(bus.boot_source, 1, kStateUnknownBootSource);
  transfer_devices(a, bus.devices);
}

// Everything before the bus: the last frame, the controller words and the CPU.
template <typename A>
void transfer_frame_and_cpu(A& a, Field<A, std::uint64_t>& frame_counter,
                            Field<A, std::vector<std::uint32_t>>& pixels,
                            Field<A, std::array<std::uint32_t, 2>>& controller_words,
                            Field<A, Cpu>& cpu) {
  a.u64(frame_counter);
  // A smaller frame is filled up with zeros: 320 x 240 supplies 76,800 of the 307,200 stored
  // pixels.
  a.words(pixels, kStateFramePixels);
  for (auto& word : controller_words)
    transfer_controller_word(a, word);
  transfer_cpu(a, cpu);
}

// Without a disc the identity is 0, so a state saved with an empty drive does not match a machine
// holding a disc whose hash is nonzero.
std::uint64_t content_identity(const Machine& machine) {
  return machine.disc ? machine.disc->content_hash() : 0;
}

// The product of these two limits equals kStateFramePixels; raising either one needs a larger
// stored frame too.
inline constexpr std::uint32_t kLargestWidth = 640;
inline constexpr std::uint32_t kLargestHeight = 480;

}  // namespace

std::vector<std::uint8_t> save_state_body(const Machine& machine) {
  StateWriter writer(kStateBodyBytes);
  // These four values make up a 24-byte prefix that restore_state_body reads in the same order,
  // outside the archives, so that it can refuse a state before decoding the rest.
  writer.put_u64(content_identity(machine));
  writer.put_u64(machine.bus.firmware.fingerprint);
  writer.put_u32(machine.output_width);
  writer.put_u32(machine.output_height);
  // The archive continues on the same writer, directly behind the prefix.
  SaveArchive archive(writer);
  transfer_frame_and_cpu(archive, machine.frame_counter, machine.frame_buffer,
                         machine.controller_words, machine.cpu);
  transfer_bus(archive, machine.bus);
  return writer.finish();
}

CoreStatus restore_state_body(Machine& machine, std::span<const std::uint8_t> body) {
  StateReader reader(body);
  QUILLON_TRY_ASSIGN(const std::uint64_t content, reader.get_u64());
  QUILLON_TRY_ASSIGN(const std::uint64_t firmware, reader.get_u64());
  // Firmware is compared before content although it is stored second, so a state that differs in
  // both is reported as a firmware mismatch.
  if (firmware != machine.bus.firmware.fingerprint) return invalid_state(kStateDifferentFirmware);
  if (content != content_identity(machine)) return invalid_state(kStateDifferentContent);
  QUILLON_TRY_ASSIGN(const std::uint32_t width, reader.get_u32());
  QUILLON_TRY_ASSIGN(const std::uint32_t height, reader.get_u32());
  // Widths must be even and from 2 to 640, heights from 1 to 480: 320 x 239 passes, 321 x 240 and
  // 642 x 480 do not.
  if (width % 2 != 0 || width == 0 || width > kLargestWidth || height == 0 ||
      height > kLargestHeight) {
    return invalid_state(kStateUnsupportedGeometry);
  }

  LoadArchive archive(reader);
  std::uint64_t frame_counter = 0;
  std::vector<std::uint32_t> pixels(kStateFramePixels);
  std::array<std::uint32_t, 2> controller_words{};
  // Starting from the live CPU keeps the current value of anything transfer_cpu does not list.
  Cpu cpu = machine.cpu;
  transfer_frame_and_cpu(archive, frame_counter, pixels, controller_words, cpu);
  // The transfer functions return nothing, so a failure in them shows up only here.
  QUILLON_TRY(archive.status());
  // Copied only now, so a state that fails early costs no copy of the memories.
  Bus bus = machine.bus;
  transfer_bus(archive, bus);
  QUILLON_TRY(archive.status());

  // No error is returned from this point on, so the parts are replaced together and the machine
  // never mixes old and new state after a refused body.
  machine.cpu = cpu;
  machine.bus = std::move(bus);
  machine.frame_buffer = std::move(pixels);
  // The geometry check bounds the product by the stored pixel count, so this can only shorten the
  // buffer. It drops the padding behind the first width x height pixels.
  machine.frame_buffer.resize(std::size_t{width} * height);
  // Samples of the frame before the restore are never delivered.
  machine.audio_output.clear();
  machine.controller_words = controller_words;
  machine.frame_counter = frame_counter;
  machine.output_width = width;
  machine.output_height = height;
  return {};
}

}  // namespace quillon
