// The interpreter that `Cpu::step` and `Cpu::run` share: flag arithmetic,
// conditions, exception and interrupt entry, the CPU's memory accesses and
// the step with its length decode. Every step of either goes through
// `Interpreter::enter_pending_interrupt` and `Interpreter::execute_next`.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "base/bits.hpp"
#include "base/timing.hpp"
#include "bus/bus.hpp"
#include "bus/scheduler.hpp"
#include "cpu/cpu.hpp"
#include "cpu/cpu_observer.hpp"

namespace quillon::cpu_detail {

inline constexpr std::uint32_t kFlagsZn = kFlagZ | kFlagN;
inline constexpr std::uint32_t kFlagsArithmetic = kFlagV | kFlagC | kFlagZ | kFlagN;

inline std::uint32_t zn_bits(std::uint32_t result) {
  return (result == 0 ? kFlagZ : 0u) | ((result >> 31) << 3);
}

// The helpers below work on the condition flags register cr1 (`flags`), which
// the decoded interpreter keeps in a local between instructions.
inline void set_zn(std::uint32_t& flags, std::uint32_t result) {
  flags = (flags & ~kFlagsZn) | zn_bits(result);
}

inline void set_carry(std::uint32_t& flags, std::uint32_t carry) {
  flags = (flags & ~kFlagC) | ((carry & 1) << 1);
}

inline void set_t(std::uint32_t& flags, bool value) {
  flags = (flags & ~kFlagT) | (value ? kFlagT : 0u);
}

inline std::uint32_t carry(std::uint32_t flags) {
  return (flags >> 1) & 1;
}

// After a compare, tcs 0 copies Z into T and tcs 1 copies N; 2 and 3 keep T.
inline void set_t_by_tcs(std::uint32_t& flags, unsigned tcs, bool z, bool n) {
  if (tcs == 0) set_t(flags, z);
  if (tcs == 1) set_t(flags, n);
}

inline void set_t_by_tcs(std::uint32_t& flags, unsigned tcs) {
  set_t_by_tcs(flags, tcs, (flags & kFlagZ) != 0, (flags & kFlagN) != 0);
}

// What the adder gives: the sum, its carry out of bit 31 and its signed
// overflow.
struct Sum {
  std::uint32_t value;
  bool carry;
  bool overflow;
};

// x + y + carry_in. Subtraction is x + NOT y + 1 (C then means no borrow),
// so one adder serves every arithmetic flag update.
inline Sum add_with_carry(std::uint32_t x, std::uint32_t y, std::uint32_t carry_in) {
  const std::uint64_t wide = std::uint64_t{x} + y + carry_in;
  const auto result = static_cast<std::uint32_t>(wide);
  return {result, (wide >> 32) != 0, (((x ^ result) & (y ^ result)) >> 31) != 0};
}

// The same without a carry in, which the host adds and subtracts directly.
inline Sum add(std::uint32_t x, std::uint32_t y) {
  Sum sum;
  sum.carry = __builtin_add_overflow(x, y, &sum.value);
  std::int32_t signed_result;
  sum.overflow = __builtin_add_overflow(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                        &signed_result);
  return sum;
}

inline Sum subtract(std::uint32_t x, std::uint32_t y) {
  Sum difference;
  difference.carry = !__builtin_sub_overflow(x, y, &difference.value);
  std::int32_t signed_result;
  difference.overflow = __builtin_sub_overflow(static_cast<std::int32_t>(x),
                                               static_cast<std::int32_t>(y), &signed_result);
  return difference;
}

// x - y - (1 - C): the borrow is the inverted carry.
inline Sum subtract_with_carry(std::uint32_t flags, std::uint32_t x, std::uint32_t y) {
  return add_with_carry(x, ~y, carry(flags));
}

// C and V of a sum; Z and N are the caller's.
inline std::uint32_t set_carry_overflow(std::uint32_t& flags, Sum sum) {
  flags = (flags & ~(kFlagC | kFlagV)) | (sum.overflow ? kFlagV : 0u) | (sum.carry ? kFlagC : 0u);
  return sum.value;
}

// V, C, Z and N of a sum.
inline std::uint32_t set_arithmetic_flags(std::uint32_t& flags, Sum sum) {
  flags = (flags & ~kFlagsArithmetic) | (sum.overflow ? kFlagV : 0u) | (sum.carry ? kFlagC : 0u) |
          zn_bits(sum.value);
  return sum.value;
}

inline std::uint32_t add_flags(std::uint32_t& flags, std::uint32_t x, std::uint32_t y) {
  return set_arithmetic_flags(flags, add(x, y));
}

inline std::uint32_t add_with_carry(std::uint32_t& flags, std::uint32_t x, std::uint32_t y,
                                    std::uint32_t carry_in) {
  return set_arithmetic_flags(flags, add_with_carry(x, y, carry_in));
}

inline std::uint32_t sub_flags(std::uint32_t& flags, std::uint32_t x, std::uint32_t y) {
  return set_arithmetic_flags(flags, subtract(x, y));
}

inline std::uint32_t subc_flags(std::uint32_t& flags, std::uint32_t x, std::uint32_t y) {
  return set_arithmetic_flags(flags, subtract_with_carry(flags, x, y));
}

enum class ShiftKind { kLeft, kLogicalRight, kArithmeticRight, kRotateRight, kRotateLeft };

// Shifts and rotates by 0-31.
inline std::uint32_t shifted(ShiftKind kind, std::uint32_t a, unsigned amount) {
  switch (kind) {
    case ShiftKind::kLeft:
      return a << amount;
    case ShiftKind::kLogicalRight:
      return a >> amount;
    case ShiftKind::kArithmeticRight:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> amount);
    case ShiftKind::kRotateRight:
      return std::rotr(a, static_cast<int>(amount));
    case ShiftKind::kRotateLeft:
      return std::rotl(a, static_cast<int>(amount));
  }
  return a;
}

// C after a shift of `a`: the last bit shifted out, by shifts of at least 1;
// rotates leave it.
inline void set_shift_carry(std::uint32_t& flags, ShiftKind kind, std::uint32_t a,
                            unsigned amount) {
  if (amount == 0) return;
  switch (kind) {
    case ShiftKind::kLeft:
      set_carry(flags, a >> (32 - amount));
      return;
    case ShiftKind::kLogicalRight:
    case ShiftKind::kArithmeticRight:
      set_carry(flags, a >> (amount - 1));
      return;
    case ShiftKind::kRotateRight:
    case ShiftKind::kRotateLeft:
      return;
  }
}

// With `update`: Z and N from the result and C as set_shift_carry says; V
// and T never change.
inline std::uint32_t shift(std::uint32_t& flags, ShiftKind kind, std::uint32_t a, unsigned amount,
                           bool update) {
  const std::uint32_t result = shifted(kind, a, amount);
  if (update) {
    set_shift_carry(flags, kind, a, amount);
    set_zn(flags, result);
  }
  return result;
}

// Multiplies leave their 64-bit product in CEH:CEL.
inline void set_product(Cpu& cpu, std::uint64_t product) {
  cpu.ceh = static_cast<std::uint32_t>(product >> 32);
  cpu.cel = static_cast<std::uint32_t>(product);
}

inline std::uint64_t signed_product(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(a)} *
                                    static_cast<std::int32_t>(b));
}

// Divides by a divisor other than 0: the quotient into CEL, the remainder
// into CEH.
inline void divide(Cpu& cpu, std::uint32_t a, std::uint32_t b, bool is_signed) {
  if (!is_signed) {
    cpu.cel = a / b;
    cpu.ceh = a % b;
    return;
  }
  const auto dividend = static_cast<std::int32_t>(a);
  const auto divisor = static_cast<std::int32_t>(b);
  if (a == 0x80000000u && divisor == -1) {
    // The one quotient that does not fit: the divider wraps it.
    cpu.cel = 0x80000000u;
    cpu.ceh = 0;
    return;
  }
  cpu.cel = static_cast<std::uint32_t>(dividend / divisor);
  cpu.ceh = static_cast<std::uint32_t>(dividend % divisor);
}

// The conditions decided by the flags alone; cnz (14) depends on sr0.
constexpr bool flag_condition(unsigned code, bool v, bool c, bool z, bool n) {
  switch (code) {
    case 0:  // cs
      return c;
    case 1:  // cc
      return !c;
    case 2:  // gtu
      return c && !z;
    case 3:  // leu
      return !c || z;
    case 4:  // eq
      return z;
    case 5:  // ne
      return !z;
    case 6:  // gt
      return !z && n == v;
    case 7:  // le
      return z || n != v;
    case 8:  // ge
      return n == v;
    case 9:  // lt
      return n != v;
    case 10:  // mi
      return n;
    case 11:  // pl
      return !n;
    case 12:  // vs
      return v;
    case 13:  // vc
      return !v;
    case 15:  // al
      return true;
    default:
      return false;
  }
}

// For each combination of V, C, Z and N (cr1 bits 0-3), bit n tells whether
// condition n holds.
constexpr std::array<std::uint16_t, 16> make_condition_table() {
  std::array<std::uint16_t, 16> table{};
  for (unsigned flags = 0; flags < 16; ++flags) {
    unsigned bits = 0;
    for (unsigned code = 0; code < 16; ++code) {
      if (flag_condition(code, (flags & kFlagV) != 0, (flags & kFlagC) != 0, (flags & kFlagZ) != 0,
                         (flags & kFlagN) != 0)) {
        bits |= 1u << code;
      }
    }
    table[flags] = static_cast<std::uint16_t>(bits);
  }
  return table;
}

inline constexpr std::array<std::uint16_t, 16> kConditionTable = make_condition_table();

// Whether condition `code`, any but cnz, holds with these flags.
inline bool flags_hold(std::uint32_t flags, unsigned code) {
  return ((kConditionTable[flags & 0xFu] >> code) & 1u) != 0;
}

// The status bits an entry saves: cr0 bits 0-1 into 2-3 (interrupts off),
// the flags cr1 bits 0-4 into 5-9 (flags cleared).
inline void save_status(Cpu& cpu) {
  cpu.cr[0] = (cpu.cr[0] & ~0xFu) | ((cpu.cr[0] & 0x3u) << 2);
  cpu.cr[1] = (cpu.cr[1] & ~0x3FFu) | ((cpu.cr[1] & 0x1Fu) << 5);
}

inline std::uint32_t vector_base(const Cpu& cpu) {
  return (cpu.cr[3] & 0xFFFF0000u) + 0x200;
}

// The accesses that leave the direct memories for the memory port: the
// device window, unmapped addresses, misaligned ones, writes to a ROM. Kept
// out of line, so that the device dispatch behind them does not grow the
// instruction loop.
template <typename T>
[[gnu::noinline, gnu::cold]] CoreResult<T> read_through_bus(Bus& bus, std::uint32_t address) {
  if constexpr (sizeof(T) == 4) {
    return bus.read32(address);
  } else if constexpr (sizeof(T) == 2) {
    return bus.read16(address);
  } else {
    return bus.read8(address);
  }
}

template <typename T>
[[gnu::noinline, gnu::cold]] CoreStatus write_through_bus(Bus& bus, std::uint32_t address,
                                                          T value) {
  if constexpr (sizeof(T) == 4) {
    return bus.write32(address, value);
  } else if constexpr (sizeof(T) == 2) {
    return bus.write16(address, value);
  } else {
    return bus.write8(address, value);
  }
}

template <typename T>
T load_host(const std::uint8_t* bytes) {
  if constexpr (sizeof(T) == 4) {
    return load_le32(bytes);
  } else if constexpr (sizeof(T) == 2) {
    return load_le16(bytes);
  } else {
    return *bytes;
  }
}

template <typename T>
void store_host(std::uint8_t* bytes, T value) {
  if constexpr (sizeof(T) == 4) {
    store_le32(bytes, value);
  } else if constexpr (sizeof(T) == 2) {
    store_le16(bytes, value);
  } else {
    *bytes = value;
  }
}

// The interpreter's hooks, chosen when it is compiled: the machine runs
// `Unobserved`, in which every hook compiles to nothing, and a debugger or a
// trace runs `Observed`, which tells an observer of every step.
struct Unobserved {
  static constexpr bool kActive = false;
};

struct Observed {
  static constexpr bool kActive = true;
  CpuObserver* observer;
};

// The CPU at work during one `step` or one `run`. The program counters are
// held here and written back to the Cpu at the end, RAM and the ROMs are
// reached through host pointers, and an instruction that fails only says so:
// its error waits in `error` for the caller. Nothing takes the address of an
// Interpreter, so once the instruction sets are inlined into the loop its
// fields live in registers.
template <typename Hooks>
struct Interpreter {
  // A step runs without a scheduler: the devices are always in step with it.
  Interpreter(Cpu& cpu_to_run, Bus& bus_to_use, Scheduler* burst_scheduler,
              std::uint64_t burst_limit, Hooks hooks_to_use)
      : cpu(cpu_to_run),
        bus(bus_to_use),
        memory(bus_to_use.direct_memory()),
        code_words(bus_to_use.memory.code_words),
        pc(cpu_to_run.pc),
        current_pc(cpu_to_run.current_pc),
        scheduler(burst_scheduler),
        limit(burst_limit),
        held_back(burst_scheduler != nullptr ? bus_to_use.devices.sound.ring_in_ram()
                                             : SoundUnit::RamRange{}),
        hooks(hooks_to_use) {}

  Cpu& cpu;
  Bus& bus;
  const DirectMemory memory;
  // A store into a word that an instruction was decoded from says so here.
  CodeWords& code_words;
  std::uint32_t pc;
  std::uint32_t current_pc;
  // A burst has the devices brought to `completed`, the instructions it has
  // completed, before it goes through the memory port; an instruction that
  // writes there (a device register, since every other write through the
  // port fails) is its last, as the write may move the next event or raise
  // an interrupt request.
  Scheduler* const scheduler;
  std::uint64_t completed = 0;
  std::uint64_t limit;
  // Only a control-register write or rte can let an interrupt in, so a burst
  // looks for one before its first instruction and after those only: it
  // runs up to `pause_at` between two looks.
  std::uint64_t pause_at = 0;
  std::optional<CoreError> error;
  // RAM the sound unit will read samples from that fell due while the
  // devices lagged behind: a store there first brings them to this step.
  const SoundUnit::RamRange held_back;
  // What an instruction may do that makes the next step depend on more than
  // the CPU's registers and unchanged memory: a store, an access through the
  // bus (a device register may move with time) or a status write (which may
  // let an interrupt in). Counted, so that a wait loop can be recognised.
  std::uint64_t side_effects = 0;
  // Instructions come from one copy of RAM or of a ROM for long stretches:
  // the fetch keeps the addresses of that copy, from `fetch_first` on for
  // `fetch_size` bytes, and its buffer at hand, and looks again when pc
  // leaves them (a size of 0 holds nothing).
  std::uint32_t fetch_first = 0;
  std::uint32_t fetch_size = 0;
  const std::uint8_t* fetch_base = nullptr;
  [[no_unique_address]] const Hooks hooks;

  void commit() {
    cpu.pc = pc;
    cpu.current_pc = current_pc;
  }

  // The start of every step: enters the highest pending interrupt if
  // interrupts are enabled, which takes the whole step.
  [[gnu::always_inline]] bool enter_pending_interrupt() {
    current_pc = pc;
    if ((cpu.cr[0] & 1) == 0 || cpu.pending == 0) return false;
    if constexpr (Hooks::kActive) hooks.observer->step_begins(cpu, pc, step_number());
    enter_interrupt();
    if constexpr (Hooks::kActive) hooks.observer->step_ends(cpu, pc, false);
    return true;
  }

  // The rest of a step: fetches and executes one instruction. False when it
  // failed.
  [[gnu::always_inline]] bool execute_next() {
    if constexpr (!Hooks::kActive) {
      return decode_and_execute();
    } else {
      hooks.observer->step_begins(cpu, pc, step_number());
      const bool executed = decode_and_execute();
      hooks.observer->step_ends(cpu, pc, !executed);
      return executed;
    }
  }

  // The machine's step count at this point of the burst: a burst adds its
  // steps to the CPU's cycles only at its end.
  std::uint64_t step_number() const { return cpu.cycles / kTicksPerStep + completed; }

  [[gnu::always_inline]] bool decode_and_execute() {
    current_pc = pc;
    std::uint32_t word;
    if (!fetch(word)) return false;
    const std::uint32_t length_bits = word & 0x80008000u;
    if (length_bits == 0x80008000u) {
      if constexpr (Hooks::kActive) hooks.observer->instruction_decoded(word, true);
      pc += 4;
      return execute32(word);
    }
    if (length_bits == 0x00008000u) [[unlikely]] {
      if constexpr (Hooks::kActive) hooks.observer->instruction_decoded(word, true);
      enter_exception(kCauseMalformed);
      return true;
    }
    // One of two 16-bit instructions: pc bit 1 picks the upper halfword. In a
    // conditional pair T picks the lower one, its absence the upper, and the
    // pair is passed as a whole.
    static_assert(kFlagT == 16, "T doubles as the shift to the upper halfword");
    const bool pair = length_bits != 0;
    const unsigned upper = pair ? (cpu.cr[1] & kFlagT) ^ kFlagT : (pc & 2) << 3;
    if constexpr (Hooks::kActive)
      hooks.observer->instruction_decoded((word >> upper) & 0x7FFF, false);
    pc += pair ? 4 : 2;
    return execute16(word >> upper);
  }

  // Steps up to `end` instructions of the burst from decoded code (see
  // decoded_run.cpp), stopping early where the CPU's own step must take the
  // next one (an instruction without a handler of its own, an access the
  // bus must answer, a pc where nothing can be decoded) and, given a `head`,
  // where pc comes back to it. Unobserved only.
  void run_decoded(std::uint64_t end, std::optional<std::uint32_t> head) {
    if (head) {
      run_decoded_from<true>(end, *head);
    } else {
      run_decoded_from<false>(end, 0);
    }
  }
  template <bool kWatching>
  void run_decoded_from(std::uint64_t end, std::uint32_t head);

  // A control-register write or rte: the next step looks for interrupts.
  void status_written() {
    ++side_effects;
    pause_at = completed + 1;
  }

  // The two instruction sets, with `pc` already past the instruction: `word`
  // is the fetched word of a 32-bit instruction, `h` holds a 16-bit one in
  // its low 15 bits. False when the instruction failed.
  bool execute32(std::uint32_t word);
  bool execute16(std::uint32_t h);
  // Their one definition for both kinds of hooks, compiled into each:
  // `execute32` and `execute16` are plain functions for each kind, which
  // the compiler lays out as it lays out any other.
  [[gnu::always_inline]] inline bool execute32_with_hooks(std::uint32_t word);
  [[gnu::always_inline]] inline bool execute16_with_hooks(std::uint32_t h);

  [[gnu::always_inline]] bool fetch(std::uint32_t& word) {
    if (pc - fetch_first >= fetch_size) [[unlikely]] {
      const DirectMemory::Mirror mirror = memory.mirror(pc & kPhysicalMask);
      if (mirror.base == nullptr) return read_memory(pc & ~3u, word);
      // Copies are aligned to their size, with the bits the bus ignores too.
      fetch_first = pc & ~mirror.mask;
      fetch_size = mirror.mask + 1;
      fetch_base = mirror.base;
    }
    word = load_le32(fetch_base + ((pc - fetch_first) & ~3u));
    return true;
  }

  bool fail(const CoreError& failure) {
    error = failure;
    return false;
  }

  bool unsupported(std::uint8_t width, std::uint32_t word) {
    return fail(CoreError{CoreError::UnsupportedInstruction{width, word, current_pc}});
  }

  // An aligned access to RAM: one test of the address, whose top bits the
  // bus ignores and whose bits 27-28 are clear only below the device window.
  template <typename T>
  static bool is_aligned_ram(std::uint32_t address) {
    static_assert(kRamWindowEnd == 0x08000000 && kPhysicalMask == 0x1FFFFFFF);
    return (address & (0x18000000u | (sizeof(T) - 1))) == 0;
  }

  // A load of the program's, which an observer sees; fetches are not.
  template <typename T>
  [[gnu::always_inline]] bool read(std::uint32_t address, T& value) {
    if constexpr (Hooks::kActive) hooks.observer->loaded(address, sizeof(T));
    return read_memory(address, value);
  }

  template <typename T>
  [[gnu::always_inline]] bool read_memory(std::uint32_t address, T& value) {
    if (is_aligned_ram<T>(address)) {
      value = load_host<T>(memory.ram + (address & (kRamBytes - 1)));
      return true;
    }
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & (sizeof(T) - 1)) == 0) [[likely]] {
      if (physical >= kBiosWindowFirst) {
        value = load_host<T>(memory.rom_byte(physical));
        return true;
      }
      if (const std::uint8_t* host = memory.readable(physical)) {
        value = load_host<T>(host);
        return true;
      }
    }
    before_bus();
    const CoreResult<T> result = read_through_bus<T>(bus, address);
    if (!result) return fail(result.error());
    value = *result;
    return true;
  }

  template <typename T>
  [[gnu::always_inline]] bool write(std::uint32_t address, T value) {
    if constexpr (Hooks::kActive) hooks.observer->stored(address, sizeof(T), value);
    ++side_effects;
    if (is_aligned_ram<T>(address)) {
      const std::uint32_t index = address & (kRamBytes - 1);
      if (((index - held_back.first) & (kRamBytes - 1)) < held_back.size) [[unlikely]] {
        before_held_back_store();
      }
      store_host<T>(memory.ram + index, value);
      code_words.write(index);
      return true;
    }
    const std::uint32_t physical = address & kPhysicalMask;
    if ((physical & (sizeof(T) - 1)) == 0) [[likely]] {
      if (std::uint8_t* host = memory.writable(physical)) {
        store_host<T>(host, value);
        code_words.write_physical(physical);
        return true;
      }
    }
    before_bus();
    const CoreStatus status = write_through_bus<T>(bus, address, value);
    if (!status) return fail(status.error());
    if (scheduler != nullptr) limit = pause_at = completed + 1;
    return true;
  }

  void before_bus() {
    ++side_effects;
    if (scheduler != nullptr) scheduler->bring_to(bus, completed);
  }

  [[gnu::noinline, gnu::cold]] void before_held_back_store() {
    scheduler->bring_to(bus, completed);
  }

  // The access kinds shared by every load and store form of both instruction
  // sets: 0 lw, 1 lh, 2 lhu, 3 lb, 4 sw, 5 sh, 6 lbu, 7 sb. A store reads rD
  // at the time of the access.
  template <unsigned kind>
  [[gnu::always_inline]] bool load_store(unsigned rd, std::uint32_t address) {
    if constexpr (kind == 4) {
      return write<std::uint32_t>(address, cpu.r[rd]);
    } else if constexpr (kind == 5) {
      return write<std::uint16_t>(address, static_cast<std::uint16_t>(cpu.r[rd]));
    } else if constexpr (kind == 7) {
      return write<std::uint8_t>(address, static_cast<std::uint8_t>(cpu.r[rd]));
    } else {
      using T = std::conditional_t<
          kind == 0, std::uint32_t,
          std::conditional_t<kind == 1 || kind == 2, std::uint16_t, std::uint8_t>>;
      T value = 0;
      if (!read(address, value)) return false;
      if constexpr (kind == 1) {
        cpu.r[rd] = sign_extend<16>(value);
      } else if constexpr (kind == 3) {
        cpu.r[rd] = sign_extend<8>(value);
      } else {
        cpu.r[rd] = value;
      }
      return true;
    }
  }

  // The same with the kind taken from the instruction.
  bool load_store(std::uint32_t kind, unsigned rd, std::uint32_t address) {
    switch (kind & 7) {
      case 0:
        return load_store<0>(rd, address);
      case 1:
        return load_store<1>(rd, address);
      case 2:
        return load_store<2>(rd, address);
      case 3:
        return load_store<3>(rd, address);
      case 4:
        return load_store<4>(rd, address);
      case 5:
        return load_store<5>(rd, address);
      case 6:
        return load_store<6>(rd, address);
      default:
        return load_store<7>(rd, address);
    }
  }

  // Whether condition `code` holds; cnz only looks at sr0.
  bool condition_holds(unsigned code) const {
    if (code == kConditionCnz) return cpu.sr[0] != 0;
    return flags_hold(cpu.cr[1], code);
  }

  // The same for branches, where cnz also counts sr0 down when it is taken.
  bool branch_condition(unsigned code) {
    if (code == kConditionCnz) {
      if (cpu.sr[0] == 0) return false;
      --cpu.sr[0];
      return true;
    }
    return flags_hold(cpu.cr[1], code);
  }

  void enter_exception(std::uint32_t cause) {
    if constexpr (Hooks::kActive) hooks.observer->exception_entered(cause);
    cpu.cr[2] = (cpu.cr[2] & ~0x1Fu) | cause;
    save_status(cpu);
    // The handler sees the instruction that raised the exception, not the next.
    cpu.cr[5] = current_pc & ~1u;
    if (cause == kCauseMalformed) cpu.cr[6] = cpu.cr[5];
    pc = vector_base(cpu);
  }

  void enter_interrupt() {
    const auto source = static_cast<std::uint32_t>(63 - std::countl_zero(cpu.pending));
    cpu.pending &= ~(std::uint64_t{1} << source);
    if constexpr (Hooks::kActive) hooks.observer->interrupt_entered(source);
    save_status(cpu);
    cpu.cr[5] = pc & ~1u;
    cpu.cr[2] = (cpu.cr[2] & ~(0x1Fu | (0x3Fu << 18))) | kCauseInterrupt | (source << 18);
    const std::uint32_t spacing = (cpu.cr[3] & 1) != 0 ? 16 : 4;
    pc = vector_base(cpu) + source * spacing;
  }

  void return_from_exception() {
    cpu.cr[0] = (cpu.cr[0] & ~0x3u) | ((cpu.cr[0] >> 2) & 0x3u);
    cpu.cr[1] = (cpu.cr[1] & ~0x1Fu) | ((cpu.cr[1] >> 5) & 0x1Fu);
    pc = cpu.cr[5];
  }
};

}  // namespace quillon::cpu_detail
