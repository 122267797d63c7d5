// Instructions decoded once and run again. Memory is cut into pages of
// 1 KiB by virtual address; a page holds one slot for each halfword, and a
// slot is filled the first time the CPU executes from its address. A slot's
// instruction depends on the whole word at its address with bit 1 clear (the
// length bits of both halves) and on the address's bit 1, so slots are found
// by the full pc: two aliases of the same RAM are two pages, since a jump
// takes its region from the pc.
//
// What was decoded is dropped word by word when the word is written (see
// CodeWords), and checked against memory when memory was replaced as a
// whole. Pages come only from RAM, the internal memory and the ROMs; a pc in
// the device window or where nothing is mapped, or an odd pc, is left to the
// CPU's own step, as is every instruction the decoded interpreter does not
// run itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "memory/memory.hpp"

namespace quillon::cpu_detail {

// Every handler of the decoded interpreter (decoded_run.cpp): what a slot
// does when the CPU reaches it.
#define QUILLON_HANDLERS(X) \
  X(Decode)                 \
  X(NextPage)               \
  X(Step)                   \
  X(Nop)                    \
  X(Move)                   \
  X(Ldi)                    \
  X(Add)                    \
  X(AddF)                   \
  X(Addc)                   \
  X(AddcF)                  \
  X(Sub)                    \
  X(SubF)                   \
  X(Subc)                   \
  X(SubcF)                  \
  X(Cmp)                    \
  X(Cmpz)                   \
  X(Neg)                    \
  X(NegF)                   \
  X(AddI)                   \
  X(AddIF)                  \
  X(AddIZn)                 \
  X(CmpI)                   \
  X(And)                    \
  X(AndF)                   \
  X(Or)                     \
  X(OrF)                    \
  X(Xor)                    \
  X(XorF)                   \
  X(Not)                    \
  X(NotF)                   \
  X(AndI)                   \
  X(AndIF)                  \
  X(OrI)                    \
  X(OrIF)                   \
  X(XorI)                   \
  X(XorIF)                  \
  X(TstI)                   \
  X(Bittst16)               \
  X(Extsb)                  \
  X(ExtsbF)                 \
  X(Extsh)                  \
  X(ExtshF)                 \
  X(Sll)                    \
  X(SllF)                   \
  X(Srl)                    \
  X(SrlF)                   \
  X(Sra)                    \
  X(SraF)                   \
  X(Ror)                    \
  X(RorF)                   \
  X(Rol)                    \
  X(RolF)                   \
  X(SllI)                   \
  X(SllIF)                  \
  X(SrlI)                   \
  X(SrlIF)                  \
  X(SraI)                   \
  X(SraIF)                  \
  X(RorI)                   \
  X(RorIF)                  \
  X(RolI)                   \
  X(RolIF)                  \
  X(Mul)                    \
  X(Mulu)                   \
  X(Div)                    \
  X(Divu)                   \
  X(Mfcel)                  \
  X(Mfceh)                  \
  X(Mfcehl)                 \
  X(Mtcel)                  \
  X(Mtceh)                  \
  X(Mtcehl)                 \
  X(Mfsr)                   \
  X(Mtsr)                   \
  X(Mfcr)                   \
  X(T)                      \
  X(Mv)                     \
  X(J)                      \
  X(JFar)                   \
  X(B)                      \
  X(BFar)                   \
  X(Bl)                     \
  X(BlFar)                  \
  X(Br)                     \
  X(BrLink)                 \
  X(BrLinkFirst)            \
  X(Lw)                     \
  X(Lh)                     \
  X(Lhu)                    \
  X(Lb)                     \
  X(Lbu)                    \
  X(Sw)                     \
  X(Sh)                     \
  X(Sb)                     \
  X(LwPre)                  \
  X(LhPre)                  \
  X(LhuPre)                 \
  X(LbPre)                  \
  X(LbuPre)                 \
  X(SwPre)                  \
  X(ShPre)                  \
  X(SbPre)                  \
  X(LwPost)                 \
  X(LhPost)                 \
  X(LhuPost)                \
  X(LbPost)                 \
  X(LbuPost)                \
  X(SwPost)                 \
  X(ShPost)                 \
  X(SbPost)

// Each handler comes twice, for an instruction of 4 bytes and, from
// `kHandlersOfTwoBytes` on in the same order, for one of 2: the step to the
// next slot is then a constant of the handler.
enum class Handler : std::uint8_t {
#define QUILLON_HANDLER_ENUM(name) k##name,
  QUILLON_HANDLERS(QUILLON_HANDLER_ENUM)
#undef QUILLON_HANDLER_ENUM
};

inline constexpr unsigned kHandlersOfTwoBytes = [] {
  unsigned count = 0;
#define QUILLON_HANDLER_COUNT(name) ++count;
  QUILLON_HANDLERS(QUILLON_HANDLER_COUNT)
#undef QUILLON_HANDLER_COUNT
  return count;
}();
static_assert(2 * kHandlersOfTwoBytes <= 256);

// One halfword's instruction, ready to run: `handler` is a Handler, or a
// Handler plus kHandlersOfTwoBytes. Register fields are register
// numbers; `x` holds a condition (branches, t, mv) or a compare's tcs;
// `imm` the immediate as the instruction uses it, a bit mask for the bit
// operations, or a branch's target; `near` the distance in bytes from this
// slot to a branch's target on the same page.
struct Slot {
  std::uint8_t handler = static_cast<std::uint8_t>(Handler::kDecode);
  std::uint8_t spare = 0;
  std::uint8_t rd = 0;
  std::uint8_t ra = 0;
  std::uint8_t rb = 0;
  std::uint8_t x = 0;
  std::int16_t near = 0;
  std::uint32_t imm = 0;
  std::uint32_t pc = 0;  // the slot's own address
};
static_assert(sizeof(Slot) == 16);

struct CodePage {
  static constexpr std::uint32_t kBytes = 1024;
  static constexpr std::uint32_t kWords = kBytes / 4;
  static constexpr std::uint32_t kSlots = kBytes / 2;
  static constexpr std::uint32_t kNoKey = ~0u;

  // The virtual address of the first byte.
  std::uint32_t first = 0;
  // The page's bytes in the memory they come from.
  const std::uint8_t* source = nullptr;
  // The CodeWords key of the first byte, or kNoKey in a ROM.
  std::uint32_t key = kNoKey;
  // The memory generation the slots were last checked against.
  std::uint64_t generation = 0;
  // The words as the slots were decoded from them.
  std::array<std::uint32_t, kWords> words{};
  // One slot per halfword, and two past the end that lead on to the next
  // page (a 32-bit instruction in the last halfword ends two slots on).
  std::array<Slot, kSlots + 2> slots;

  Slot* slot_at(std::uint32_t pc) { return &slots[(pc - first) / 2]; }
};

class CodeCache {
 public:
  // Before the CPU runs from here: makes what was decoded agree with
  // `memory` as it stands. Written words are dropped, a memory replaced as a
  // whole has its pages checked again when they are next reached, and a
  // memory this cache did not decode from last drops everything.
  void sync(Memory& memory);

  // The page that holds `pc`, or null where nothing can be decoded.
  CodePage* page_at(std::uint32_t pc, const DirectMemory& memory) {
    const Tlb& entry = tlb_[(pc / CodePage::kBytes) % kTlbEntries];
    if (entry.page != nullptr && entry.number == pc / CodePage::kBytes && (pc & 1) == 0) {
      return entry.page;
    }
    return find_page(pc, memory);
  }

  // Fills `slot` of `page` from memory.
  void decode(CodePage& page, Slot& slot, CodeWords& code_words);

  // For each 4 KiB of RAM, whether a store there needs a closer look than
  // its address: kMarkCode once code was decoded from it, kMarkRing while
  // the sound unit's ring, held back in RAM, lies in it.
  static constexpr std::uint32_t kMarkBytes = 4096;
  static constexpr std::uint8_t kMarkCode = 1;
  static constexpr std::uint8_t kMarkRing = 2;
  const std::uint8_t* store_marks() const { return marks_.data(); }
  // The ring's RAM (see SoundUnit::ring_in_ram) as this burst holds it back.
  void mark_ring(std::uint32_t first, std::uint32_t size) {
    if (first != ring_first_ || size != ring_size_) move_ring(first, size);
  }

  // More pages than this, which hold 4 MiB of code, and the cache starts
  // over rather than grow without bound under a program that runs through
  // every alias of RAM.
  static constexpr std::size_t kMostPages = 4096;
  std::size_t pages() const { return pages_.size(); }

 private:
  static constexpr std::uint32_t kTlbEntries = 1024;

  struct Tlb {
    std::uint32_t number = 0;
    CodePage* page = nullptr;
  };

  CodePage* find_page(std::uint32_t pc, const DirectMemory& memory);
  void fill(CodePage& page, const std::uint8_t* source, std::uint32_t key);
  void drop_everything();
  void drop_word(std::uint32_t key);
  void check(CodePage& page);
  void move_ring(std::uint32_t first, std::uint32_t size);
  void mark_ring_pages(std::uint8_t value);

  std::array<Tlb, kTlbEntries> tlb_{};
  std::unordered_map<std::uint32_t, std::unique_ptr<CodePage>> pages_;
  // The RAM and internal memory pages by the page number of their key.
  std::unordered_map<std::uint32_t, std::vector<CodePage*>> by_key_;
  std::array<std::uint8_t, kRamBytes / kMarkBytes> marks_{};
  std::uint32_t ring_first_ = 0;
  std::uint32_t ring_size_ = 0;
  const CodeWords* memory_ = nullptr;
  std::uint64_t generation_ = 0;
  std::uint8_t boot_source_ = 0;
};

}  // namespace quillon::cpu_detail
