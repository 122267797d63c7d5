#include "state/machine_state.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/state_stream.hpp"

namespace quillon {
namespace {

// The layout below is written once, as one function per component over an
// archive, and three archives walk it. The saving archive writes the fields
// it is handed. The checking archive walks the same fields' places in a
// stream and validates what is stored there without assigning anything; it
// stops at its first failure, so a rejected stream is reported by its first
// bad field. The loading archive then assigns every field from the checked
// stream. A restore changes the machine only once the whole body is known to
// decode, and copies each block straight into its memory.

class SaveArchive {
 public:
  static constexpr bool kAssigns = false;

  explicit SaveArchive(StateWriter& writer) : writer_(writer) {}

  void u8(std::uint8_t value) { writer_.put_u8(value); }
  void u16(std::uint16_t value) { writer_.put_u16(value); }
  void u32(std::uint32_t value) { writer_.put_u32(value); }
  void u64(std::uint64_t value) { writer_.put_u64(value); }
  void flag(bool value) { writer_.put_flag(value); }
  void enumeration(std::uint8_t value, std::uint8_t /*largest*/, const char* /*reason*/) {
    writer_.put_u8(value);
  }
  void bounded_u32(std::uint32_t value, std::uint32_t /*largest*/, const char* /*reason*/) {
    writer_.put_u32(value);
  }
  void bytes(std::span<const std::uint8_t> source, std::size_t size) {
    writer_.put_bytes(source, size);
  }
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
      const T zero{};
      transfer(*this, zero);
    }
  }
  template <typename T, typename Transfer>
  void optional(const std::optional<T>& value, Transfer transfer) {
    optional(value.has_value(), value ? *value : T{}, transfer);
  }

 private:
  StateWriter& writer_;
};

class CheckArchive {
 public:
  static constexpr bool kAssigns = false;

  explicit CheckArchive(StateReader& reader) : reader_(reader) {}

  CoreStatus status() const {
    if (error_) return *error_;
    return {};
  }

  void u8(std::uint8_t /*value*/) { read(&StateReader::get_u8); }
  void u16(std::uint16_t /*value*/) { read(&StateReader::get_u16); }
  void u32(std::uint32_t /*value*/) { read(&StateReader::get_u32); }
  void u64(std::uint64_t /*value*/) { read(&StateReader::get_u64); }
  void flag(bool /*value*/) { read(&StateReader::get_flag); }
  void enumeration(std::uint8_t /*value*/, std::uint8_t largest, const char* reason) {
    if (error_) return;
    CoreResult<std::uint8_t> stored = reader_.get_u8();
    if (!stored) {
      error_ = std::move(stored).error();
    } else if (*stored > largest) {
      error_ = invalid_state(reason);
    }
  }
  void bounded_u32(std::uint32_t /*value*/, std::uint32_t largest, const char* reason) {
    if (error_) return;
    CoreResult<std::uint32_t> stored = reader_.get_u32();
    if (!stored) {
      error_ = std::move(stored).error();
    } else if (*stored > largest) {
      error_ = invalid_state(reason);
    }
  }
  // The live memory is the block's destination, so its size is checked here,
  // before anything has changed.
  void bytes(std::span<const std::uint8_t> destination, std::size_t size) {
    require_block_size(destination.size(), size);
    skip(size);
  }
  void words(std::span<const std::uint32_t> /*destination*/, std::size_t count) { skip(count * 4); }
  void counted_bytes(std::span<const std::uint8_t> /*destination*/, std::size_t capacity,
                     CountWidth width) {
    if (width == CountWidth::kU8) {
      read(&StateReader::get_u8);
    } else {
      read(&StateReader::get_u16);
    }
    skip(capacity);
  }
  void u64_queue(std::span<const std::uint64_t> /*destination*/) {
    read(&StateReader::get_u8);
    skip(kQueueCapacity * 8);
  }

  template <typename T, typename Transfer>
  void optional(bool present, const T& value, Transfer transfer) {
    flag(present);
    transfer(*this, value);
  }
  template <typename T, typename Transfer>
  void optional(const std::optional<T>& value, Transfer transfer) {
    optional(value.has_value(), value ? *value : T{}, transfer);
  }

 private:
  template <typename T>
  void read(CoreResult<T> (StateReader::*get)()) {
    if (error_) return;
    CoreResult<T> result = (reader_.*get)();
    if (!result) error_ = std::move(result).error();
  }
  void skip(std::size_t count) {
    if (error_) return;
    CoreStatus skipped = reader_.skip(count);
    if (!skipped) error_ = std::move(skipped).error();
  }

  StateReader& reader_;
  std::optional<CoreError> error_;
};

class LoadArchive {
 public:
  static constexpr bool kAssigns = true;

  // `reader` holds a stream that CheckArchive has walked without complaint.
  explicit LoadArchive(StateReader& reader) : reader_(reader) {}

  void u8(std::uint8_t& field) { field = decoded(reader_.get_u8()); }
  void u16(std::uint16_t& field) { field = decoded(reader_.get_u16()); }
  void u32(std::uint32_t& field) { field = decoded(reader_.get_u32()); }
  void u64(std::uint64_t& field) { field = decoded(reader_.get_u64()); }
  void flag(bool& field) { field = decoded(reader_.get_flag()); }
  void enumeration(std::uint8_t& field, std::uint8_t /*largest*/, const char* /*reason*/) {
    field = decoded(reader_.get_u8());
  }
  void bounded_u32(std::uint32_t& field, std::uint32_t /*largest*/, const char* /*reason*/) {
    field = decoded(reader_.get_u32());
  }
  void bytes(std::span<std::uint8_t> destination, std::size_t size) {
    decoded(reader_.get_bytes_into(destination, size));
  }
  void words(std::span<std::uint32_t> destination, std::size_t count) {
    decoded(reader_.get_words_into(destination, count));
  }
  void counted_bytes(std::vector<std::uint8_t>& destination, std::size_t capacity,
                     CountWidth width) {
    decoded(reader_.get_counted_bytes_into(destination, capacity, width));
  }
  void u64_queue(std::vector<std::uint64_t>& destination) {
    decoded(reader_.get_u64_queue_into(destination));
  }

  // The value is always decoded; without its presence flag it is discarded
  // and the field takes the value of "nothing there".
  template <typename T, typename Transfer>
  void optional(bool& present, T& value, Transfer transfer) {
    flag(present);
    transfer(*this, value);
    if (!present) value = T{};
  }
  template <typename T, typename Transfer>
  void optional(std::optional<T>& value, Transfer transfer) {
    bool present = false;
    T stored{};
    optional(present, stored, transfer);
    if (present) {
      value = stored;
    } else {
      value.reset();
    }
  }

 private:
  // A failure here means the two walks disagree: a broken invariant of this
  // file, not a property of the stream.
  [[noreturn]] static void walks_disagree() {
    throw std::logic_error("a checked save state failed to decode");
  }
  template <typename T>
  static T decoded(CoreResult<T> result) {
    if (!result) walks_disagree();
    return std::move(result).value();
  }
  static void decoded(const CoreStatus& status) {
    if (!status) walks_disagree();
  }

  StateReader& reader_;
};

// The field type a component function sees: read-only unless the archive
// assigns it.
template <typename Archive, typename T>
using Field = std::conditional_t<Archive::kAssigns, T, const T>;

// Controller words are stored as their button half and their two axis bytes,
// the same byte image as the little-endian word.
template <typename A>
void transfer_controller_word(A& a, Field<A, std::uint32_t>& word) {
  if constexpr (!A::kAssigns) {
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
    word = buttons | (std::uint32_t{horizontal} << 16) | (std::uint32_t{vertical} << 24);
  }
}

// Four bytes as one word, byte 0 in bits 0-7.
template <typename A>
void transfer_packed_bytes(A& a, Field<A, std::array<std::uint8_t, 4>>& bytes) {
  if constexpr (!A::kAssigns) {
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
  if constexpr (!A::kAssigns) {
    a.u32(byte);
  } else {
    std::uint32_t word = 0;
    a.u32(word);
    byte = static_cast<std::uint8_t>(word);
  }
}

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
  a.words(std::span(cdrom.params).first(kCdromParamsUsed), kCdromParamsStored);
  a.words(cdrom.table, kCdromTableEntries);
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

template <typename A>
void transfer_video(A& a, Field<A, VideoController>& video) {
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
  a.optional(port.busy, port.countdown, [](auto& ar, auto& countdown) { ar.u64(countdown); });
  a.flag(port.repeat);
  for (auto& pad : port.pads)
    transfer_controller_word(a, pad);
  for (auto& bytes : port.latched)
    transfer_packed_bytes(a, bytes);
}

inline constexpr std::size_t kCardCommandCapacity = 16;
inline constexpr std::size_t kCardResponseCapacity = 2'048;

template <typename A>
void transfer_card_reader(A& a, Field<A, CardReader>& reader) {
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

template <typename A>
void transfer_bus(A& a, Field<A, Bus>& bus) {
  a.bytes(bus.ram, kRamBytes);
  a.bytes(bus.sram, kSramBytes);
  a.enumeration(bus.boot_source, 1, kStateUnknownBootSource);
  transfer_devices(a, bus.devices);
}

// Everything after the identity prefix. While loading, the frame buffer
// already has the restored geometry's length and takes that many pixels.
template <typename A>
void transfer_machine(A& a, Field<A, Machine>& machine) {
  a.u64(machine.frame_counter);
  a.words(machine.frame_buffer, kStateFramePixels);
  for (auto& word : machine.controller_words)
    transfer_controller_word(a, word);
  transfer_cpu(a, machine.cpu);
  transfer_bus(a, machine.bus);
}

std::uint64_t content_identity(const Machine& machine) {
  return machine.disc ? machine.disc->content_hash() : 0;
}

inline constexpr std::uint32_t kLargestWidth = 640;
inline constexpr std::uint32_t kLargestHeight = 480;

}  // namespace

void save_state_body(const Machine& machine, std::span<std::uint8_t, kStateBodyBytes> body) {
  StateWriter writer(body);
  writer.put_u64(content_identity(machine));
  writer.put_u64(machine.bus.firmware.fingerprint);
  writer.put_u32(machine.output_width);
  writer.put_u32(machine.output_height);
  SaveArchive archive(writer);
  transfer_machine(archive, machine);
}

std::vector<std::uint8_t> save_state_body(const Machine& machine) {
  std::vector<std::uint8_t> body(kStateBodyBytes);
  save_state_body(machine, std::span<std::uint8_t, kStateBodyBytes>(body.data(), body.size()));
  return body;
}

CoreStatus restore_state_body(Machine& machine, std::span<const std::uint8_t> body) {
  StateReader reader(body);
  QUILLON_TRY_ASSIGN(const std::uint64_t content, reader.get_u64());
  QUILLON_TRY_ASSIGN(const std::uint64_t firmware, reader.get_u64());
  if (firmware != machine.bus.firmware.fingerprint) return invalid_state(kStateDifferentFirmware);
  if (content != content_identity(machine)) return invalid_state(kStateDifferentContent);
  QUILLON_TRY_ASSIGN(const std::uint32_t width, reader.get_u32());
  QUILLON_TRY_ASSIGN(const std::uint32_t height, reader.get_u32());
  if (width % 2 != 0 || width == 0 || width > kLargestWidth || height == 0 ||
      height > kLargestHeight) {
    return invalid_state(kStateUnsupportedGeometry);
  }

  const std::size_t fields_start = reader.position();
  CheckArchive check(reader);
  transfer_machine(check, std::as_const(machine));
  QUILLON_TRY(check.status());

  // Nothing can fail from here on.
  machine.frame_buffer.resize(std::size_t{width} * height);
  StateReader fields(body.subspan(fields_start));
  LoadArchive load(fields);
  transfer_machine(load, machine);
  // A restore happens between frames, so the devices are in step with the
  // CPU and no burst is under way.
  machine.bus.devices.burst_steps = 0;
  machine.bus.devices.burst_synced = 0;
  machine.bus.devices.burst_break = false;
  // Samples of the frame before the restore are never delivered.
  machine.audio_output.clear();
  machine.output_width = width;
  machine.output_height = height;
  return {};
}

}  // namespace quillon
