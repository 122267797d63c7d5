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

using cpu_detail::add_flags;
using cpu_detail::add_with_carry;
using cpu_detail::carry;
using cpu_detail::CodeCache;
using cpu_detail::flags_hold;
using cpu_detail::load_host;
using cpu_detail::set_t;
using cpu_detail::set_t_by_tcs;
using cpu_detail::set_zn;
using cpu_detail::shift;
using cpu_detail::ShiftKind;
using cpu_detail::Slot;
using cpu_detail::store_host;
using cpu_detail::sub_flags;
using cpu_detail::subc_flags;

// Loads from RAM inline, from the other memories out of line; false where
// only the bus can answer.
template <typename T>
[[gnu::noinline]] bool load_elsewhere(const DirectMemory& memory, std::uint32_t address, T& value) {
  const std::uint32_t physical = address & kPhysicalMask;
  if ((physical & (sizeof(T) - 1)) != 0) return false;
  const std::uint8_t* host = memory.readable(physical);
  if (host == nullptr) return false;
  value = load_host<T>(host);
  return true;
}

template <typename T>
[[gnu::always_inline]] inline bool load(const DirectMemory& memory, std::uint32_t address,
                                        T& value) {
  if ((address & (0x18000000u | (sizeof(T) - 1))) == 0) [[likely]] {
    value = load_host<T>(memory.ram + (address & (kRamBytes - 1)));
    return true;
  }
  return load_elsewhere(memory, address, value);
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

inline bool is_code(const std::uint64_t* code, std::uint32_t key) {
  return ((code[key >> 8] >> ((key >> 2) & 63)) & 1) != 0;
}

template <typename T>
[[gnu::noinline]] bool store_elsewhere(const StoreRules& rules, std::uint32_t address, T value) {
  const std::uint32_t physical = address & kPhysicalMask;
  if ((physical & (sizeof(T) - 1)) != 0 || physical - kSramFirst >= kSramBytes) return false;
  const std::uint32_t offset = physical - kSramFirst;
  if (is_code(rules.code, kRamBytes + offset)) return false;
  store_host<T>(rules.sram + offset, value);
  return true;
}

template <typename T>
[[gnu::noinline]] bool store_to_marked(const StoreRules& rules, std::uint32_t index, T value) {
  if (((index - rules.ring_first) & (kRamBytes - 1)) < rules.ring_size) return false;
  if (is_code(rules.code, index)) return false;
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
void cpu_detail::Interpreter<Hooks>::run_decoded_from(std::uint64_t end) {
  static_assert(!Hooks::kActive, "an observer sees every step the CPU's own way");
  CodeCache& cache = cpu.decoded.cache();
  cache.sync(bus.memory);
  CodePage* page = cache.page_at(pc, memory);
  if (page == nullptr) return;
  Slot* op = page->slot_at(pc);

  std::uint32_t* const r = cpu.r.data();
  std::uint32_t flags = cpu.cr[1];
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
#define JUMP_NEAR()                     \
  do {                                  \
    op += op->near;                     \
    if (--remaining == 0) goto stopped; \
    ARRIVE();                           \
  } while (false)
// At the next slot: a look at a wait loop stops at its head.
#define ARRIVE()                           \
  do {                                     \
    if constexpr (kWatching) {             \
      if (op->pc == watched) goto stopped; \
    }                                      \
    DISPATCH();                            \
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
  HANDLER(AddF, RD = add_flags(flags, RA, RB); NEXT();)
  HANDLER(Addc, RD = RA + RB + carry(flags); NEXT();)
  HANDLER(AddcF, RD = add_with_carry(flags, RA, RB, carry(flags)); NEXT();)
  HANDLER(Sub, RD = RA - RB; NEXT();)
  HANDLER(SubF, RD = sub_flags(flags, RA, RB); NEXT();)
  HANDLER(Subc, RD = RA - RB - (1 - carry(flags)); NEXT();)
  HANDLER(SubcF, RD = subc_flags(flags, RA, RB); NEXT();)
  HANDLER(Cmp, sub_flags(flags, RA, RB); set_t_by_tcs(flags, op->x); NEXT();)
  HANDLER(Cmpz, sub_flags(flags, 0, RB); set_t_by_tcs(flags, op->x); NEXT();)
  HANDLER(Neg, RD = 0 - RB; NEXT();)
  HANDLER(NegF, RD = sub_flags(flags, 0, RB); NEXT();)
  HANDLER(AddI, RD = RA + IMM; NEXT();)
  HANDLER(AddIF, RD = add_flags(flags, RA, IMM); NEXT();)
  HANDLER(AddIZn, RD = RA + IMM; set_zn(flags, RD); NEXT();)
  HANDLER(CmpI, sub_flags(flags, RA, IMM); NEXT();)

  HANDLER(And, RD = RA & RB; NEXT();)
  HANDLER(AndF, RD = RA & RB; set_zn(flags, RD); NEXT();)
  HANDLER(Or, RD = RA | RB; NEXT();)
  HANDLER(OrF, RD = RA | RB; set_zn(flags, RD); NEXT();)
  HANDLER(Xor, RD = RA ^ RB; NEXT();)
  HANDLER(XorF, RD = RA ^ RB; set_zn(flags, RD); NEXT();)
  HANDLER(Not, RD = ~RA; NEXT();)
  HANDLER(NotF, RD = ~RA; set_zn(flags, RD); NEXT();)
  HANDLER(AndI, RD = RA & IMM; NEXT();)
  HANDLER(AndIF, RD = RA & IMM; set_zn(flags, RD); NEXT();)
  HANDLER(OrI, RD = RA | IMM; NEXT();)
  HANDLER(OrIF, RD = RA | IMM; set_zn(flags, RD); NEXT();)
  HANDLER(XorI, RD = RA ^ IMM; NEXT();)
  HANDLER(XorIF, RD = RA ^ IMM; set_zn(flags, RD); NEXT();)
  HANDLER(TstI, set_zn(flags, RA & IMM); NEXT();)
  // Z from the bit, N from the whole register.
  HANDLER(Bittst16, {
    flags = (flags & ~(kFlagZ | kFlagN)) | ((RA & IMM) == 0 ? kFlagZ : 0u) | ((RA >> 31) << 3);
    NEXT();
  })
  HANDLER(Extsb, RD = sign_extend<8>(RA); NEXT();)
  HANDLER(ExtsbF, RD = sign_extend<8>(RA); set_zn(flags, RD); NEXT();)
  HANDLER(Extsh, RD = sign_extend<16>(RA); NEXT();)
  HANDLER(ExtshF, RD = sign_extend<16>(RA); set_zn(flags, RD); NEXT();)

  HANDLER(Sll, RD = RA << (RB & 31); NEXT();)
  HANDLER(SllF, RD = shift(flags, ShiftKind::kLeft, RA, RB & 31, true); NEXT();)
  HANDLER(Srl, RD = RA >> (RB & 31); NEXT();)
  HANDLER(SrlF, RD = shift(flags, ShiftKind::kLogicalRight, RA, RB & 31, true); NEXT();)
  HANDLER(Sra, RD = static_cast<std::uint32_t>(static_cast<std::int32_t>(RA) >> (RB & 31)); NEXT();)
  HANDLER(SraF, RD = shift(flags, ShiftKind::kArithmeticRight, RA, RB & 31, true); NEXT();)
  HANDLER(Ror, RD = std::rotr(RA, static_cast<int>(RB & 31)); NEXT();)
  HANDLER(RorF, RD = shift(flags, ShiftKind::kRotateRight, RA, RB & 31, true); NEXT();)
  HANDLER(Rol, RD = std::rotl(RA, static_cast<int>(RB & 31)); NEXT();)
  HANDLER(RolF, RD = shift(flags, ShiftKind::kRotateLeft, RA, RB & 31, true); NEXT();)
  HANDLER(SllI, RD = RA << IMM; NEXT();)
  HANDLER(SllIF, RD = shift(flags, ShiftKind::kLeft, RA, IMM, true); NEXT();)
  HANDLER(SrlI, RD = RA >> IMM; NEXT();)
  HANDLER(SrlIF, RD = shift(flags, ShiftKind::kLogicalRight, RA, IMM, true); NEXT();)
  HANDLER(SraI, RD = static_cast<std::uint32_t>(static_cast<std::int32_t>(RA) >> IMM); NEXT();)
  HANDLER(SraIF, RD = shift(flags, ShiftKind::kArithmeticRight, RA, IMM, true); NEXT();)
  HANDLER(RorI, RD = std::rotr(RA, static_cast<int>(IMM)); NEXT();)
  HANDLER(RorIF, RD = shift(flags, ShiftKind::kRotateRight, RA, IMM, true); NEXT();)
  HANDLER(RolI, RD = std::rotl(RA, static_cast<int>(IMM)); NEXT();)
  HANDLER(RolIF, RD = shift(flags, ShiftKind::kRotateLeft, RA, IMM, true); NEXT();)

  HANDLER(Mul, {
    const std::int64_t product =
        std::int64_t{static_cast<std::int32_t>(RA)} * static_cast<std::int32_t>(RB);
    cpu.ceh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(product) >> 32);
    cpu.cel = static_cast<std::uint32_t>(product);
    NEXT();
  })
  HANDLER(Mulu, {
    const std::uint64_t product = std::uint64_t{RA} * RB;
    cpu.ceh = static_cast<std::uint32_t>(product >> 32);
    cpu.cel = static_cast<std::uint32_t>(product);
    NEXT();
  })
  HANDLER(Div, {
    const std::uint32_t a = RA;
    const std::uint32_t b = RB;
    if (b == 0) LEAVE();
    if (a == 0x80000000u && b == 0xFFFFFFFFu) {
      // The one quotient that does not fit: the divider wraps it.
      cpu.cel = 0x80000000u;
      cpu.ceh = 0;
    } else {
      const auto dividend = static_cast<std::int32_t>(a);
      const auto divisor = static_cast<std::int32_t>(b);
      cpu.cel = static_cast<std::uint32_t>(dividend / divisor);
      cpu.ceh = static_cast<std::uint32_t>(dividend % divisor);
    }
    NEXT();
  })
  HANDLER(Divu, {
    const std::uint32_t a = RA;
    const std::uint32_t b = RB;
    if (b == 0) LEAVE();
    cpu.cel = a / b;
    cpu.ceh = a % b;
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
  HANDLER(Mfcr, RD = IMM == 1 ? flags : cpu.cr[IMM]; NEXT();)
  HANDLER(T, {
    set_t(flags, op->x == kConditionCnz ? cpu.sr[0] != 0 : flags_hold(flags, op->x));
    NEXT();
  })
  HANDLER(Mv, {
    if (op->x == kConditionCnz ? cpu.sr[0] != 0 : flags_hold(flags, op->x)) RD = RA;
    NEXT();
  })

  HANDLER(J, JUMP_NEAR();)
  HANDLER(JFar, {
    target = IMM;
    JUMP_FAR();
  })
  HANDLER(B, {
    if (flags_hold(flags, op->x)) JUMP_NEAR();
    NEXT();
  })
  HANDLER(BFar, {
    if (flags_hold(flags, op->x)) {
      target = IMM;
      JUMP_FAR();
    }
    NEXT();
  })
  HANDLER(Bl, {
    if (flags_hold(flags, op->x)) {
      r[3] = LINK;
      JUMP_NEAR();
    }
    NEXT();
  })
  HANDLER(BlFar, {
    if (flags_hold(flags, op->x)) {
      r[3] = LINK;
      target = IMM;
      JUMP_FAR();
    }
    NEXT();
  })
  HANDLER(Br, {
    if (flags_hold(flags, op->x)) {
      target = RA;
      JUMP_FAR();
    }
    NEXT();
  })
  HANDLER(BrLink, {
    if (flags_hold(flags, op->x)) {
      target = RA;
      r[3] = LINK;
      JUMP_FAR();
    }
    NEXT();
  })
  // brl! reads its target after writing the link.
  HANDLER(BrLinkFirst, {
    if (flags_hold(flags, op->x)) {
      r[3] = LINK;
      target = RA;
      JUMP_FAR();
    }
    NEXT();
  })

// Loads at rA + imm; the pre-increment forms move rA there first (the
// loaded value wins when rD is rA), the post-increment forms move it on by
// imm after the load.
#define LOADS(Name, T, extend)                      \
  HANDLER(Name, {                                   \
    T value;                                        \
    if (!load<T>(memory, RA + IMM, value)) LEAVE(); \
    RD = extend(value);                             \
    NEXT();                                         \
  })                                                \
  HANDLER(Name##Pre, {                              \
    const std::uint32_t address = RA + IMM;         \
    T value;                                        \
    if (!load<T>(memory, address, value)) LEAVE();  \
    RA = address;                                   \
    RD = extend(value);                             \
    NEXT();                                         \
  })                                                \
  HANDLER(Name##Post, {                             \
    T value;                                        \
    if (!load<T>(memory, RA, value)) LEAVE();       \
    RD = extend(value);                             \
    RA += IMM;                                      \
    NEXT();                                         \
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

stopped:
  pc = op->pc;
  goto out;
stopped_at_target:
  pc = target;
out:
  cpu.cr[1] = flags;
  completed += steps - remaining;
  side_effects += stores;
}

template void cpu_detail::Interpreter<cpu_detail::Unobserved>::run_decoded_from<false>(
    std::uint64_t end);
template void cpu_detail::Interpreter<cpu_detail::Unobserved>::run_decoded_from<true>(
    std::uint64_t end);

}  // namespace quillon
