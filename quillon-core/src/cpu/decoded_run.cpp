// The decoded interpreter: runs a burst's instructions from the slots of the
// code cache, each handler jumping straight to the next slot's. The flags
// stay in a local, the pc is known from the slot, and a countdown stands for
// the burst's step count. A handler does only what it can finish without the
// bus: an access outside RAM, SRAM and the ROMs, a store into the sound
// unit's ring or into a word that code was decoded from, a division by zero
// and every instruction without a handler of its own leave the slot
// untouched and stop, and the CPU's own step takes that instruction.
#include <cstdint>

#include "base/bits.hpp"
#include "bus/bus.hpp"
#include "cpu/code_cache.hpp"
#include "cpu/cpu.hpp"
#include "cpu/interpreter.hpp"

namespace quillon {
namespace {

using cpu_detail::add;
using cpu_detail::add_with_carry;
using cpu_detail::carry;
using cpu_detail::CodeCache;
using cpu_detail::divide;
using cpu_detail::flags_hold;
using cpu_detail::load_host;
using cpu_detail::set_carry_overflow;
using cpu_detail::set_product;
using cpu_detail::set_shift_carry;
using cpu_detail::set_t;
using cpu_detail::set_t_by_tcs;
using cpu_detail::shifted;
using cpu_detail::ShiftKind;
using cpu_detail::signed_product;
using cpu_detail::Slot;
using cpu_detail::store_host;
using cpu_detail::subtract;
using cpu_detail::subtract_with_carry;

// Loads from RAM inline, from the other memories out of line: the value, or
// kNotLoaded where only the bus can answer. The value comes back in a
// register, never through memory.
constexpr std::uint64_t kNotLoaded = std::uint64_t{1} << 32;

template <typename T>
[[gnu::noinline]] std::uint64_t load_elsewhere(const DirectMemory& memory, std::uint32_t address) {
  const std::uint32_t physical = address & kPhysicalMask;
  if ((physical & (sizeof(T) - 1)) != 0) return kNotLoaded;
  const std::uint8_t* host = memory.readable(physical);
  if (host == nullptr) return kNotLoaded;
  return load_host<T>(host);
}

template <typename T>
[[gnu::always_inline]] inline std::uint64_t load(const DirectMemory& memory,
                                                 std::uint32_t address) {
  if ((address & (0x18000000u | (sizeof(T) - 1))) == 0) [[likely]]
    return load_host<T>(memory.ram + (address & (kRamBytes - 1)));
  return load_elsewhere<T>(memory, address);
}

// What a store must stay clear of: the ring the sound unit reads later and
// the words code was decoded from. RAM is marked where either may lie.
struct StoreRules {
  std::uint8_t* ram;
  std::uint8_t* sram;
  const std::uint8_t* marks;
  const std::uint64_t* code;
  std::uint32_t ring_first;
  std::uint32_t ring_size;
};

template <typename T>
[[gnu::noinline]] bool store_elsewhere(const StoreRules& rules, std::uint32_t address, T value) {
  const std::uint32_t physical = address & kPhysicalMask;
  if ((physical & (sizeof(T) - 1)) != 0 || physical - kSramFirst >= kSramBytes) return false;
  const std::uint32_t offset = physical - kSramFirst;
  if (CodeWords::holds(rules.code, kRamBytes + offset)) return false;
  store_host<T>(rules.sram + offset, value);
  return true;
}

template <typename T>
[[gnu::noinline]] bool store_to_marked(const StoreRules& rules, std::uint32_t index, T value) {
  if (((index - rules.ring_first) & (kRamBytes - 1)) < rules.ring_size) return false;
  if (CodeWords::holds(rules.code, index)) return false;
  store_host<T>(rules.ram + index, value);
  return true;
}

template <typename T>
[[gnu::always_inline]] inline bool store(const StoreRules& rules, std::uint32_t address, T value) {
  if ((address & (0x18000000u | (sizeof(T) - 1))) == 0) [[likely]] {
    const std::uint32_t index = address & (kRamBytes - 1);
    if (rules.marks[index / CodeCache::kMarkBytes] != 0) [[unlikely]]
      return store_to_marked(rules, index, value);
    store_host<T>(rules.ram + index, value);
    return true;
  }
  return store_elsewhere(rules, address, value);
}

}  // namespace

template <typename Hooks>
template <bool kWatching>
void cpu_detail::Interpreter<Hooks>::run_decoded_from(std::uint64_t end, std::uint32_t head) {
  static_assert(!Hooks::kActive, "an observer sees every step the CPU's own way");
  CodeCache& cache = cpu.decoded.cache();
  cache.sync(bus.memory);
  CodePage* page = cache.page_at(pc, memory);
  if (page == nullptr) return;
  Slot* op = page->slot_at(pc);

  std::uint32_t* const r = cpu.r.data();
  // The flags as cr1 holds them, but for Z and N: Z is set when z_of is 0,
  // and N is bit 31 of n_of, the values they come from.
  std::uint32_t flags = cpu.cr[1];
  std::uint32_t z_of = (flags & kFlagZ) != 0 ? 0u : 1u;
  std::uint32_t n_of = (flags & kFlagN) << 28;
  const auto cr1 = [&] {
    return (flags & ~cpu_detail::kFlagsZn) | (z_of == 0 ? kFlagZ : 0u) | ((n_of >> 31) << 3);
  };
  // Branches never see cnz, which counts sr0 down: the CPU's own step takes
  // those. t and mv read it without counting.
  const auto holds = [&](unsigned code) {
    return flags_hold((flags & (kFlagV | kFlagC)) | (z_of == 0 ? kFlagZ : 0u) | ((n_of >> 31) << 3),
                      code);
  };
  const std::uint64_t steps = end - completed;
  std::uint64_t remaining = steps;
  std::uint64_t stores = 0;
  std::uint32_t target = 0;
  cache.mark_ring(held_back.first, held_back.size);
  const StoreRules rules{memory.ram,        memory.sram,     cache.store_marks(),
                         code_words.bits(), held_back.first, held_back.size};

  // Every handler twice, as the code cache numbers them: for instructions of
  // 4 bytes, then of 2.
  static const void* const kHandlers[] = {
#define QUILLON_HANDLER_LABEL(name) &&handler_##name##_4,
      QUILLON_HANDLERS(QUILLON_HANDLER_LABEL)
#undef QUILLON_HANDLER_LABEL
#define QUILLON_HANDLER_LABEL(name) &&handler_##name##_2,
          QUILLON_HANDLERS(QUILLON_HANDLER_LABEL)
#undef QUILLON_HANDLER_LABEL
  };

// A handler's two copies; in each, kNext is the number of slots to the next
// instruction.
#define HANDLER(name, ...)                         \
  handler_##name##_4 : {                           \
    [[maybe_unused]] constexpr unsigned kNext = 2; \
    __VA_ARGS__                                    \
  }                                                \
  handler_##name##_2 : {                           \
    [[maybe_unused]] constexpr unsigned kNext = 1; \
    __VA_ARGS__                                    \
  }
// The next slot's handler.
#define DISPATCH() goto* kHandlers[op->handler]
// The step is done: on to the next instruction, or out when the countdown
// runs out.
#define NEXT()                          \
  do {                                  \
    op += kNext;                        \
    if (--remaining == 0) goto stopped; \
    ARRIVE();                           \
  } while (false)
#define JUMP_NEAR()                                                       \
  do {                                                                    \
    op = reinterpret_cast<Slot*>(reinterpret_cast<char*>(op) + op->near); \
    if (--remaining == 0) goto stopped;                                   \
    ARRIVE();                                                             \
  } while (false)
// At the next slot: a look at a wait loop stops at its head.
#define ARRIVE()                        \
  do {                                  \
    if constexpr (kWatching) {          \
      if (op->pc == head) goto stopped; \
    }                                   \
    DISPATCH();                         \
  } while (false)
// `target` is set: the jump leaves the page, or may.
#define JUMP_FAR()                                \
  do {                                            \
    if (--remaining == 0) goto stopped_at_target; \
    goto far;                                     \
  } while (false)
// The CPU's own step takes this instruction.
#define LEAVE() goto stopped
#define RD r[op->rd]
#define RA r[op->ra]
#define RB r[op->rb]
#define IMM op->imm
#define LINK (op->pc + 2 * kNext)
#define ZN(value) z_of = n_of = (value)
// A shift or rotate with flags: C from the last bit out, Z and N from the
// result.
#define SHIFT_FLAGS(kind, amount)                     \
  do {                                                \
    const std::uint32_t a = RA;                       \
    const unsigned by = (amount);                     \
    const std::uint32_t value = shifted(kind, a, by); \
    set_shift_carry(flags, kind, a, by);              \
    RD = value;                                       \
    ZN(value);                                        \
  } while (false)

  DISPATCH();

far:
  page = cache.page_at(target, memory);
  if (page == nullptr) goto stopped_at_target;
  op = page->slot_at(target);
  ARRIVE();

  HANDLER(Decode, {
    cache.decode(*page, *op, code_words);
    DISPATCH();
  })
  HANDLER(NextPage, {
    target = op->pc;
    goto far;
  })
  HANDLER(Step, { LEAVE(); })

  HANDLER(Nop, NEXT();)
  HANDLER(Move, RD = RA; NEXT();)
  HANDLER(Ldi, RD = IMM; NEXT();)

  HANDLER(Add, RD = RA + RB; NEXT();)
  HANDLER(AddF, RD = set_carry_overflow(flags, add(RA, RB)); ZN(RD); NEXT();)
  HANDLER(Addc, RD = RA + RB + carry(flags); NEXT();)
  HANDLER(AddcF, {
    RD = set_carry_overflow(flags, add_with_carry(RA, RB, carry(flags)));
    ZN(RD);
    NEXT();
  })
  HANDLER(Sub, RD = RA - RB; NEXT();)
  HANDLER(SubF, RD = set_carry_overflow(flags, subtract(RA, RB)); ZN(RD); NEXT();)
  HANDLER(Subc, RD = RA - RB - (1 - carry(flags)); NEXT();)
  HANDLER(SubcF, {
    RD = set_carry_overflow(flags, subtract_with_carry(flags, RA, RB));
    ZN(RD);
    NEXT();
  })
  HANDLER(Cmp, {
    const std::uint32_t value = set_carry_overflow(flags, subtract(RA, RB));
    ZN(value);
    set_t_by_tcs(flags, op->x, value == 0, (value >> 31) != 0);
    NEXT();
  })
  HANDLER(Cmpz, {
    const std::uint32_t value = set_carry_overflow(flags, subtract(0, RB));
    ZN(value);
    set_t_by_tcs(flags, op->x, value == 0, (value >> 31) != 0);
    NEXT();
  })
  HANDLER(Neg, RD = 0 - RB; NEXT();)
  HANDLER(NegF, RD = set_carry_overflow(flags, subtract(0, RB)); ZN(RD); NEXT();)
  HANDLER(AddI, RD = RA + IMM; NEXT();)
  HANDLER(AddIF, RD = set_carry_overflow(flags, add(RA, IMM)); ZN(RD); NEXT();)
  HANDLER(AddIZn, RD = RA + IMM; ZN(RD); NEXT();)
  HANDLER(CmpI, ZN(set_carry_overflow(flags, subtract(RA, IMM))); NEXT();)

  HANDLER(And, RD = RA & RB; NEXT();)
  HANDLER(AndF, RD = RA & RB; ZN(RD); NEXT();)
  HANDLER(Or, RD = RA | RB; NEXT();)
  HANDLER(OrF, RD = RA | RB; ZN(RD); NEXT();)
  HANDLER(Xor, RD = RA ^ RB; NEXT();)
  HANDLER(XorF, RD = RA ^ RB; ZN(RD); NEXT();)
  HANDLER(Not, RD = ~RA; NEXT();)
  HANDLER(NotF, RD = ~RA; ZN(RD); NEXT();)
  HANDLER(AndI, RD = RA & IMM; NEXT();)
  HANDLER(AndIF, RD = RA & IMM; ZN(RD); NEXT();)
  HANDLER(OrI, RD = RA | IMM; NEXT();)
  HANDLER(OrIF, RD = RA | IMM; ZN(RD); NEXT();)
  HANDLER(XorI, RD = RA ^ IMM; NEXT();)
  HANDLER(XorIF, RD = RA ^ IMM; ZN(RD); NEXT();)
  HANDLER(TstI, ZN(RA & IMM); NEXT();)
  // Z from the bit, N from the whole register.
  HANDLER(Bittst16, z_of = RA & IMM; n_of = RA; NEXT();)
  HANDLER(Extsb, RD = sign_extend<8>(RA); NEXT();)
  HANDLER(ExtsbF, RD = sign_extend<8>(RA); ZN(RD); NEXT();)
  HANDLER(Extsh, RD = sign_extend<16>(RA); NEXT();)
  HANDLER(ExtshF, RD = sign_extend<16>(RA); ZN(RD); NEXT();)

  HANDLER(Sll, RD = RA << (RB & 31); NEXT();)
  HANDLER(SllF, SHIFT_FLAGS(ShiftKind::kLeft, RB & 31); NEXT();)
  HANDLER(Srl, RD = RA >> (RB & 31); NEXT();)
  HANDLER(SrlF, SHIFT_FLAGS(ShiftKind::kLogicalRight, RB & 31); NEXT();)
  HANDLER(Sra, RD = static_cast<std::uint32_t>(static_cast<std::int32_t>(RA) >> (RB & 31)); NEXT();)
  HANDLER(SraF, SHIFT_FLAGS(ShiftKind::kArithmeticRight, RB & 31); NEXT();)
  HANDLER(Ror, RD = std::rotr(RA, static_cast<int>(RB & 31)); NEXT();)
  HANDLER(RorF, SHIFT_FLAGS(ShiftKind::kRotateRight, RB & 31); NEXT();)
  HANDLER(Rol, RD = std::rotl(RA, static_cast<int>(RB & 31)); NEXT();)
  HANDLER(RolF, SHIFT_FLAGS(ShiftKind::kRotateLeft, RB & 31); NEXT();)
  HANDLER(SllI, RD = RA << IMM; NEXT();)
  HANDLER(SllIF, SHIFT_FLAGS(ShiftKind::kLeft, IMM); NEXT();)
  HANDLER(SrlI, RD = RA >> IMM; NEXT();)
  HANDLER(SrlIF, SHIFT_FLAGS(ShiftKind::kLogicalRight, IMM); NEXT();)
  HANDLER(SraI, RD = static_cast<std::uint32_t>(static_cast<std::int32_t>(RA) >> IMM); NEXT();)
  HANDLER(SraIF, SHIFT_FLAGS(ShiftKind::kArithmeticRight, IMM); NEXT();)
  HANDLER(RorI, RD = std::rotr(RA, static_cast<int>(IMM)); NEXT();)
  HANDLER(RorIF, SHIFT_FLAGS(ShiftKind::kRotateRight, IMM); NEXT();)
  HANDLER(RolI, RD = std::rotl(RA, static_cast<int>(IMM)); NEXT();)
  HANDLER(RolIF, SHIFT_FLAGS(ShiftKind::kRotateLeft, IMM); NEXT();)

  HANDLER(Mul, set_product(cpu, signed_product(RA, RB)); NEXT();)
  HANDLER(Mulu, set_product(cpu, std::uint64_t{RA} * RB); NEXT();)
  HANDLER(Div, {
    if (RB == 0) LEAVE();
    divide(cpu, RA, RB, true);
    NEXT();
  })
  HANDLER(Divu, {
    if (RB == 0) LEAVE();
    divide(cpu, RA, RB, false);
    NEXT();
  })
  HANDLER(Mfcel, RD = cpu.cel; NEXT();)
  HANDLER(Mfceh, RD = cpu.ceh; NEXT();)
  HANDLER(Mfcehl, RD = cpu.ceh; RA = cpu.cel; NEXT();)
  HANDLER(Mtcel, cpu.cel = RD; NEXT();)
  HANDLER(Mtceh, cpu.ceh = RD; NEXT();)
  HANDLER(Mtcehl, cpu.ceh = RD; cpu.cel = RA; NEXT();)
  HANDLER(Mfsr, RA = cpu.sr[IMM]; NEXT();)
  HANDLER(Mtsr, cpu.sr[IMM] = RA; NEXT();)
  HANDLER(Mfcr, RD = IMM == 1 ? cr1() : cpu.cr[IMM]; NEXT();)
  HANDLER(T, {
    set_t(flags, op->x == kConditionCnz ? cpu.sr[0] != 0 : holds(op->x));
    NEXT();
  })
  HANDLER(Mv, {
    if (op->x == kConditionCnz ? cpu.sr[0] != 0 : holds(op->x)) RD = RA;
    NEXT();
  })

  HANDLER(J, JUMP_NEAR();)
  HANDLER(JFar, {
    target = IMM;
    JUMP_FAR();
  })
  HANDLER(B, {
    if (holds(op->x)) JUMP_NEAR();
    NEXT();
  })
  HANDLER(BFar, {
    if (holds(op->x)) {
      target = IMM;
      JUMP_FAR();
    }
    NEXT();
  })
  HANDLER(Bl, {
    if (holds(op->x)) {
      r[3] = LINK;
      JUMP_NEAR();
    }
    NEXT();
  })
  HANDLER(BlFar, {
    if (holds(op->x)) {
      r[3] = LINK;
      target = IMM;
      JUMP_FAR();
    }
    NEXT();
  })
  HANDLER(Br, {
    if (holds(op->x)) {
      target = RA;
      JUMP_FAR();
    }
    NEXT();
  })
  HANDLER(BrLink, {
    if (holds(op->x)) {
      target = RA;
      r[3] = LINK;
      JUMP_FAR();
    }
    NEXT();
  })
  // brl! reads its target after writing the link.
  HANDLER(BrLinkFirst, {
    if (holds(op->x)) {
      r[3] = LINK;
      target = RA;
      JUMP_FAR();
    }
    NEXT();
  })

// Loads at rA + imm; the pre-increment forms move rA there first (the
// loaded value wins when rD is rA), the post-increment forms move it on by
// imm after the load.
#define LOADS(Name, T, extend)                             \
  HANDLER(Name, {                                          \
    const std::uint64_t value = load<T>(memory, RA + IMM); \
    if (value == kNotLoaded) LEAVE();                      \
    RD = extend(static_cast<T>(value));                    \
    NEXT();                                                \
  })                                                       \
  HANDLER(Name##Pre, {                                     \
    const std::uint32_t address = RA + IMM;                \
    const std::uint64_t value = load<T>(memory, address);  \
    if (value == kNotLoaded) LEAVE();                      \
    RA = address;                                          \
    RD = extend(static_cast<T>(value));                    \
    NEXT();                                                \
  })                                                       \
  HANDLER(Name##Post, {                                    \
    const std::uint64_t value = load<T>(memory, RA);       \
    if (value == kNotLoaded) LEAVE();                      \
    RD = extend(static_cast<T>(value));                    \
    RA += IMM;                                             \
    NEXT();                                                \
  })
#define AS_IS(value) (value)
#define SIGNED8(value) sign_extend<8>(value)
#define SIGNED16(value) sign_extend<16>(value)
  LOADS(Lw, std::uint32_t, AS_IS)
  LOADS(Lh, std::uint16_t, SIGNED16)
  LOADS(Lhu, std::uint16_t, AS_IS)
  LOADS(Lb, std::uint8_t, SIGNED8)
  LOADS(Lbu, std::uint8_t, AS_IS)

// Stores of rD as it stands at the access: a pre-increment store whose rD
// is rA stores the moved base.
#define STORES(Name, T)                                          \
  HANDLER(Name, {                                                \
    if (!store<T>(rules, RA + IMM, static_cast<T>(RD))) LEAVE(); \
    ++stores;                                                    \
    NEXT();                                                      \
  })                                                             \
  HANDLER(Name##Pre, {                                           \
    const std::uint32_t base = RA;                               \
    RA = base + IMM;                                             \
    if (!store<T>(rules, base + IMM, static_cast<T>(RD))) {      \
      RA = base;                                                 \
      LEAVE();                                                   \
    }                                                            \
    ++stores;                                                    \
    NEXT();                                                      \
  })                                                             \
  HANDLER(Name##Post, {                                          \
    if (!store<T>(rules, RA, static_cast<T>(RD))) LEAVE();       \
    RA += IMM;                                                   \
    ++stores;                                                    \
    NEXT();                                                      \
  })
  STORES(Sw, std::uint32_t)
  STORES(Sh, std::uint16_t)
  STORES(Sb, std::uint8_t)

#undef LOADS
#undef STORES
#undef AS_IS
#undef SIGNED8
#undef SIGNED16
#undef HANDLER
#undef DISPATCH
#undef NEXT
#undef JUMP_NEAR
#undef JUMP_FAR
#undef ARRIVE
#undef LEAVE
#undef RD
#undef RA
#undef RB
#undef IMM
#undef LINK
#undef ZN
#undef SHIFT_FLAGS

stopped:
  pc = op->pc;
  goto out;
stopped_at_target:
  pc = target;
out:
  cpu.cr[1] = cr1();
  completed += steps - remaining;
  side_effects += stores;
}

template void cpu_detail::Interpreter<cpu_detail::Unobserved>::run_decoded_from<false>(
    std::uint64_t end, std::uint32_t head);
template void cpu_detail::Interpreter<cpu_detail::Unobserved>::run_decoded_from<true>(
    std::uint64_t end, std::uint32_t head);

}  // namespace quillon
