/*
 * Turns guest instructions into slots, each naming a handler and its operands, and keeps them in
 * pages that stay valid as memory changes. sync() ties the cache to one memory and applies the
 * writes recorded there, find_page() gives the page for an address, and decode() fills one slot at
 * a time from the word in memory. Translation makes the slot, folding many instruction forms into
 * few handlers and leaving the rest to the CPU's own step. Each page keeps a copy of its source
 * words, so a later check can tell which slots are stale. Pages are owned by address, while a
 * second index by memory key finds each page that shows a written word.
 */
#include "cpu/code_cache.hpp"

#include <algorithm>
#include <optional>

#include "base/little_endian.hpp"
#include "cpu/cpu.hpp"
#include "cpu/decode.hpp"

namespace quillon::cpu_detail {
namespace {

// The condition number that branch() takes as unconditional; plain jumps, which carry no condition
// of their own, are passed in with it.
constexpr std::uint8_t kAlways = 15;

// The handler of a load or store, which runs with rD, rA and the offset as
// decoded, whatever the instruction's set and form.
constexpr std::optional<Handler> memory_handler(Op op) {
  // Forms that differ only in their encoding share a handler, so lw, lw! and lwp! all come out as
  // kLw. The pre and post forms keep handlers of their own because they also move the base
  // register. An empty result sends translate() on to its own switch.
  switch (op) {
    case Op::kLw:
    case Op::kLw16:
    case Op::kLwp16:
      return Handler::kLw;
    case Op::kLh:
    case Op::kLh16:
    case Op::kLhp16:
      return Handler::kLh;
    case Op::kLhu:
      return Handler::kLhu;
    case Op::kLb:
      return Handler::kLb;
    case Op::kLbu:
    case Op::kLbu16:
    case Op::kLbup16:
      return Handler::kLbu;
    case Op::kSw:
    case Op::kSw16:
    case Op::kSwp16:
      return Handler::kSw;
    case Op::kSh:
    case Op::kSh16:
    case Op::kShp16:
      return Handler::kSh;
    case Op::kSb:
    case Op::kSb16:
    case Op::kSbp16:
      return Handler::kSb;
    case Op::kLwPre:
      return Handler::kLwPre;
    case Op::kLhPre:
      return Handler::kLhPre;
    case Op::kLhuPre:
      return Handler::kLhuPre;
    case Op::kLbPre:
      return Handler::kLbPre;
    case Op::kLbuPre:
      return Handler::kLbuPre;
    case Op::kSwPre:
      return Handler::kSwPre;
    case Op::kShPre:
      return Handler::kShPre;
    case Op::kSbPre:
      return Handler::kSbPre;
    case Op::kLwPost:
      return Handler::kLwPost;
    case Op::kLhPost:
      return Handler::kLhPost;
    case Op::kLhuPost:
      return Handler::kLhuPost;
    case Op::kLbPost:
      return Handler::kLbPost;
    case Op::kLbuPost:
      return Handler::kLbuPost;
    case Op::kSwPost:
      return Handler::kSwPost;
    case Op::kShPost:
      return Handler::kShPost;
    case Op::kSbPost:
      return Handler::kSbPost;
    default:
      return std::nullopt;
  }
}

// The slot that runs `in`, a 32-bit instruction (`next` 2) or a 16-bit one
// (`next` 1) at `pc`, on the page that starts at `first`.
class Translation {
 public:
  // The address goes into the slot before anything is translated, because branch() measures its
  // distance from slot_.pc.
  Translation(const Instruction& in, std::uint32_t pc, std::uint32_t first)
      : in_(in), first_(first) {
    slot_.pc = pc;
  }

  // The handler table holds a second set for two-byte instructions, kHandlersOfTwoBytes further
  // on. The shift is made once here, after translate() has chosen, so the switch names each
  // handler without regard to length; kStep is shifted like the others.
  Slot slot() {
    translate();
    if (in_.length == 2)
      slot_.handler = static_cast<std::uint8_t>(slot_.handler + kHandlersOfTwoBytes);
    return slot_;
  }

 private:
  // Operands a handler does not use are stored as 0. The pc, near and x fields are left alone, so
  // callers that need a condition or a distance write it themselves.
  Slot& set(Handler handler, unsigned rd = 0, unsigned ra = 0, unsigned rb = 0,
            std::uint32_t imm = 0) {
    slot_.handler = static_cast<std::uint8_t>(handler);
    slot_.rd = static_cast<std::uint8_t>(rd);
    slot_.ra = static_cast<std::uint8_t>(ra);
    slot_.rb = static_cast<std::uint8_t>(rb);
    slot_.imm = imm;
    return slot_;
  }

  // Handlers that come with and without flag updates, the CU bit choosing.
  void flagged(Handler plain, Handler with_flags, unsigned rd, unsigned ra, unsigned rb = 0,
               std::uint32_t imm = 0) {
    set(in_.flags ? with_flags : plain, rd, ra, rb, imm);
  }

  // A branch to `target` under condition `cond`. cnz counts sr0 down, which
  // the CPU's own step does.
  void branch(std::uint32_t target, unsigned cond, bool link) {
    // This test comes first so that no near or far branch slot is made for a condition whose
    // counter those handlers would have to change.
    if (cond == kConditionCnz) {
      set(Handler::kStep);
      return;
    }
    // One unsigned comparison covers both ends of the page. With the page at 0x9F001000, a target
    // of 0x9F000FFE gives a difference of 0xFFFFFFFE and so counts as far. An odd target is far
    // too, since slots exist for even addresses only.
    const bool near = target - first_ < CodePage::kBytes && (target & 1) == 0;
    // A linking jump is not taken as plain even though its condition always holds: it must still
    // go to a handler that writes the link, with the condition in x.
    const bool always = cond == kAlways && !link;
    if (near) {
      set(always ? Handler::kJ : link ? Handler::kBl : Handler::kB);
      // The distance is stored in bytes of the slot array, ready to be added to a slot's address.
      // From 0x9F001010 to 0x9F001008 it is -8 bytes of code, thus -4 halfwords and -4 *
      // sizeof(Slot). The casts to signed come before the division and the product; unsigned
      // arithmetic would spoil backward branches.
      slot_.near = static_cast<std::int16_t>(static_cast<std::int32_t>(target - slot_.pc) / 2 *
                                             static_cast<std::int32_t>(sizeof(Slot)));
    } else {
      set(always ? Handler::kJFar : link ? Handler::kBlFar : Handler::kBFar, 0, 0, 0, target);
    }
    slot_.x = static_cast<std::uint8_t>(cond);
  }

  // The target sits in a register and is unknown until the branch runs, so there is no near form.
  // As in branch(), cnz goes to the CPU's step.
  void register_branch(Handler handler) {
    if (in_.cond == kConditionCnz) {
      set(Handler::kStep);
      return;
    }
    set(handler, 0, in_.ra);
    slot_.x = in_.cond;
  }

  // Loads and stores are settled first by memory_handler(), and the switch handles what remains.
  // Several operations are rewritten as a simpler one with a prepared immediate, so that the
  // handler has less to do when it runs.
  void translate() {
    const unsigned rd = in_.rd;
    const unsigned ra = in_.ra;
    const unsigned rb = in_.rb;
    const std::uint32_t imm = in_.imm;
    const std::uint32_t pc = slot_.pc;
    if (const std::optional<Handler> memory = memory_handler(in_.op)) {
      set(*memory, rd, ra, 0, imm);
      return;
    }
    switch (in_.op) {
      // These go to the CPU's step whole, as the cnz branches do, so their effects are written in
      // one place only.
      case Op::kUnknown:
      case Op::kSyscall:
      case Op::kTrap:
      case Op::kMtcr:
      case Op::kRte:
        set(Handler::kStep);
        return;
      case Op::kNop:
      case Op::kCache:
      case Op::kNop16:
        set(Handler::kNop);
        return;
      case Op::kBr:
        register_branch(in_.link ? Handler::kBrLink : Handler::kBr);
        return;
      case Op::kBr16:
        register_branch(Handler::kBr);
        return;
      case Op::kBrl16:
        register_branch(Handler::kBrLinkFirst);
        return;
      case Op::kAdd:
        flagged(Handler::kAdd, Handler::kAddF, rd, ra, rb);
        return;
      case Op::kAddc:
        flagged(Handler::kAddc, Handler::kAddcF, rd, ra, rb);
        return;
      case Op::kSub:
        flagged(Handler::kSub, Handler::kSubF, rd, ra, rb);
        return;
      case Op::kSubc:
        flagged(Handler::kSubc, Handler::kSubcF, rd, ra, rb);
        return;
      // A compare without the CU bit changes nothing, so it becomes a nop; the same holds for
      // cmpz, bittst and the immediate compares below. The condition is stored either way and
      // matters only to the compare handler.
      case Op::kCmp:
        flagged(Handler::kNop, Handler::kCmp, 0, ra, rb);
        slot_.x = in_.cond;
        return;
      case Op::kCmpz:
        flagged(Handler::kNop, Handler::kCmpz, 0, 0, rb);
        slot_.x = in_.cond;
        return;
      case Op::kNeg:
        flagged(Handler::kNeg, Handler::kNegF, rd, 0, rb);
        return;
      case Op::kAnd:
        flagged(Handler::kAnd, Handler::kAndF, rd, ra, rb);
        return;
      case Op::kOr:
        flagged(Handler::kOr, Handler::kOrF, rd, ra, rb);
        return;
      case Op::kXor:
        flagged(Handler::kXor, Handler::kXorF, rd, ra, rb);
        return;
      case Op::kNot:
        flagged(Handler::kNot, Handler::kNotF, rd, ra);
        return;
      // The bit number becomes a mask here: bit 3 gives an AND with 0xFFFFFFF7, and for bitset and
      // bittgl an OR or XOR with 8. The shift is defined only for bit numbers below 32, which
      // decoding has to ensure.
      case Op::kBitclr:
        flagged(Handler::kAndI, Handler::kAndIF, rd, ra, 0, ~(1u << imm));
        return;
      case Op::kBitset:
        flagged(Handler::kOrI, Handler::kOrIF, rd, ra, 0, 1u << imm);
        return;
      case Op::kBittgl:
        flagged(Handler::kXorI, Handler::kXorIF, rd, ra, 0, 1u << imm);
        return;
      case Op::kBittst:
        flagged(Handler::kNop, Handler::kTstI, 0, ra, 0, 1u << imm);
        return;
      case Op::kSll:
        flagged(Handler::kSll, Handler::kSllF, rd, ra, rb);
        return;
      case Op::kSrl:
        flagged(Handler::kSrl, Handler::kSrlF, rd, ra, rb);
        return;
      case Op::kSra:
        flagged(Handler::kSra, Handler::kSraF, rd, ra, rb);
        return;
      case Op::kRor:
        flagged(Handler::kRor, Handler::kRorF, rd, ra, rb);
        return;
      case Op::kRol:
        flagged(Handler::kRol, Handler::kRolF, rd, ra, rb);
        return;
      case Op::kMul:
        set(Handler::kMul, 0, ra, rb);
        return;
      case Op::kMulu:
        set(Handler::kMulu, 0, ra, rb);
        return;
      case Op::kDiv:
        set(Handler::kDiv, 0, ra, rb);
        return;
      case Op::kDivu:
        set(Handler::kDivu, 0, ra, rb);
        return;
      case Op::kMfcel:
        set(Handler::kMfcel, rd);
        return;
      case Op::kMfceh:
        set(Handler::kMfceh, rd);
        return;
      case Op::kMfcehl:
        set(Handler::kMfcehl, rd, ra);
        return;
      case Op::kMtcel:
        set(Handler::kMtcel, rd);
        return;
      case Op::kMtceh:
        set(Handler::kMtceh, rd);
        return;
      case Op::kMtcehl:
        set(Handler::kMtcehl, rd, ra);
        return;
      case Op::kMfsr:
        set(Handler::kMfsr, 0, ra, 0, imm);
        return;
      case Op::kMtsr:
        set(Handler::kMtsr, 0, ra, 0, imm);
        return;
      case Op::kT:
      case Op::kT16:
        set(Handler::kT);
        slot_.x = in_.cond;
        return;
      case Op::kMv:
        set(Handler::kMv, rd, ra);
        slot_.x = in_.cond;
        return;
      case Op::kExtsb:
        flagged(Handler::kExtsb, Handler::kExtsbF, rd, ra);
        return;
      case Op::kExtsh:
        flagged(Handler::kExtsh, Handler::kExtshF, rd, ra);
        return;
      // Zero extension is an AND with the mask of the bits that stay, so it needs no handler of
      // its own.
      case Op::kExtzb:
        flagged(Handler::kAndI, Handler::kAndIF, rd, ra, 0, 0xFF);
        return;
      case Op::kExtzh:
        flagged(Handler::kAndI, Handler::kAndIF, rd, ra, 0, 0xFFFF);
        return;
      case Op::kSlli:
        flagged(Handler::kSllI, Handler::kSllIF, rd, ra, 0, imm);
        return;
      case Op::kSrli:
        flagged(Handler::kSrlI, Handler::kSrlIF, rd, ra, 0, imm);
        return;
      case Op::kSrai:
        flagged(Handler::kSraI, Handler::kSraIF, rd, ra, 0, imm);
        return;
      case Op::kRori:
        flagged(Handler::kRorI, Handler::kRorIF, rd, ra, 0, imm);
        return;
      case Op::kRoli:
        flagged(Handler::kRolI, Handler::kRolIF, rd, ra, 0, imm);
        return;
      // In these immediate forms rD is both source and destination, so it is passed twice. The
      // three-operand forms addri, andri and orri further down use the same handlers with rA as
      // the source.
      case Op::kAddi:
      case Op::kAddis:
        flagged(Handler::kAddI, Handler::kAddIF, rd, rd, 0, imm);
        return;
      case Op::kCmpi:
      case Op::kCmpis:
        flagged(Handler::kNop, Handler::kCmpI, 0, rd, 0, imm);
        return;
      case Op::kAndi:
      case Op::kAndis:
        flagged(Handler::kAndI, Handler::kAndIF, rd, rd, 0, imm);
        return;
      case Op::kOri:
      case Op::kOris:
        flagged(Handler::kOrI, Handler::kOrIF, rd, rd, 0, imm);
        return;
      case Op::kLdi:
      case Op::kLdis:
      case Op::kLdiu16:
        set(Handler::kLdi, rd, 0, 0, imm);
        return;
      case Op::kAddri:
        flagged(Handler::kAddI, Handler::kAddIF, rd, ra, 0, imm);
        return;
      case Op::kAndri:
        flagged(Handler::kAndI, Handler::kAndIF, rd, ra, 0, imm);
        return;
      case Op::kOrri:
        flagged(Handler::kOrI, Handler::kOrIF, rd, ra, 0, imm);
        return;
      case Op::kMfcr:
        set(Handler::kMfcr, rd, 0, 0, imm);
        return;
      // The target is worked out once, from the instruction and its own address, and stored in the
      // slot. branch_target() must yield a value for each operation that reaches these cases, as
      // the result is dereferenced without a test.
      case Op::kJ:
      case Op::kJ16:
        branch(*branch_target(in_, pc), kAlways, in_.link);
        return;
      case Op::kB:
        branch(*branch_target(in_, pc), in_.cond, in_.link);
        return;
      case Op::kB16:
        branch(*branch_target(in_, pc), in_.cond, false);
        return;
      // One handler serves all three moves, so any difference between the low and high registers
      // must already be in the register numbers that decoding gives.
      case Op::kMlfh16:
      case Op::kMhfl16:
      case Op::kMv16:
        set(Handler::kMove, rd, ra);
        return;
      // The 16-bit register forms work on rD and rA.
      case Op::kSll16:
        set(Handler::kSll, rd, rd, ra);
        return;
      case Op::kSrl16:
        set(Handler::kSrl, rd, rd, ra);
        return;
      case Op::kSra16:
        set(Handler::kSra, rd, rd, ra);
        return;
      // For the 16-bit forms the choice of flag updates is fixed by the operation and not read
      // from the CU bit. The register shifts and addc! take the plain handlers, while add!, sub!,
      // neg! and the logical operations take those that update flags.
      case Op::kAddc16:
        set(Handler::kAddc, rd, rd, ra);
        return;
      case Op::kAdd16:
        set(Handler::kAddF, rd, rd, ra);
        return;
      case Op::kSub16:
        set(Handler::kSubF, rd, rd, ra);
        return;
      case Op::kNeg16:
        set(Handler::kNegF, rd, 0, ra);
        return;
      case Op::kCmp16:
        // cmp! leaves T as it is, as tcs 2 does.
        set(Handler::kCmp, 0, rd, ra);
        slot_.x = 2;
        return;
      case Op::kAnd16:
        set(Handler::kAndF, rd, rd, ra);
        return;
      case Op::kOr16:
        set(Handler::kOrF, rd, rd, ra);
        return;
      case Op::kNot16:
        set(Handler::kNotF, rd, ra);
        return;
      case Op::kXor16:
        set(Handler::kXorF, rd, rd, ra);
        return;
      // pop! is a load that moves its stack register on by 4 afterwards,
      // push! a store that moves it back by 4 first.
      case Op::kPop16:
        set(Handler::kLwPost, rd, ra, 0, 4);
        return;
      case Op::kPush16:
        set(Handler::kSwPre, rd, ra, 0, static_cast<std::uint32_t>(-4));
        return;
      // addei! and subei! share a handler apart from the kAddIF of the 32-bit forms, so the two
      // must not be merged. Subtraction is addition of the negated immediate: 4 becomes
      // 0xFFFFFFFC, which gives the same 32-bit result.
      case Op::kAddei16:
        set(Handler::kAddIZn, rd, rd, 0, imm);
        return;
      case Op::kSubei16:
        set(Handler::kAddIZn, rd, rd, 0, 0u - imm);
        return;
      case Op::kSlli16:
        set(Handler::kSllIF, rd, rd, 0, imm);
        return;
      case Op::kSrli16:
        set(Handler::kSrlIF, rd, rd, 0, imm);
        return;
      case Op::kBitclr16:
        set(Handler::kAndIF, rd, rd, 0, ~(1u << imm));
        return;
      case Op::kBitset16:
        set(Handler::kOrIF, rd, rd, 0, 1u << imm);
        return;
      case Op::kBittgl16:
        set(Handler::kXorIF, rd, rd, 0, 1u << imm);
        return;
      case Op::kBittst16:
        set(Handler::kBittst16, 0, rd, 0, 1u << imm);
        return;
      default:
        // Only the loads and stores are left, and they took their handlers
        // above.
        set(Handler::kStep);
        return;
    }
  }

  const Instruction in_;
  // The start of the page the slot belongs to; branch() needs it to tell whether a target has a
  // slot in the same page.
  const std::uint32_t first_;
  Slot slot_;
};

// The slot for the halfword at `pc`, decoded from `word`, the word at `pc`
// with bit 1 clear. A conditional pair or malformed length bits are left to
// the CPU's step.
Slot translate(std::uint32_t word, std::uint32_t pc, std::uint32_t first) {
  // Bits 31 and 15 are the length bits of the two halfwords. A word such as 0x8123C567 has both
  // set and is one 32-bit instruction; 0x12345678 has neither and holds two 16-bit ones;
  // 0x80001234 has just one of them and falls through to the kStep slot below.
  const std::uint32_t length_bits = word & 0x80008000u;
  if (length_bits == 0x80008000u) return Translation(decode32(word), pc, first).slot();
  if (length_bits == 0) {
    // The shift is 0 or 16: an address ending in 2 takes the upper half, which in a little-endian
    // word lies at the higher address.
    const auto half = static_cast<std::uint16_t>(word >> ((pc & 2) << 3));
    return Translation(decode16(half), pc, first).slot();
  }
  Slot slot;
  slot.handler = static_cast<std::uint8_t>(Handler::kStep);
  slot.pc = pc;
  return slot;
}

// Both slots of the word go back to kDecode, even if one halfword changed, because the length bits
// of both halves decide how either is read. Their pc stays, as decode() finds the word through it.
void reset_word(CodePage& page, std::uint32_t word) {
  page.words[word] = load_le32(page.source + 4 * word);
  page.slots[2 * word].handler = static_cast<std::uint8_t>(Handler::kDecode);
  page.slots[2 * word + 1].handler = static_cast<std::uint8_t>(Handler::kDecode);
}

}  // namespace

void CodeCache::sync(Memory& memory) {
  CodeWords& words = memory.code_words;
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  // The cache counts as attached only if it last saw this very CodeWords and is still its
  // registered reader. If either fails, writes may have gone by unrecorded for this cache, so no
  // page can be kept.
  if (memory_ != &words || words.reader() != self) {
    drop_everything();
    memory_ = &words;
    words.set_reader(self);
    generation_ = words.generation();
    boot_source_ = memory.boot_source;
    return;
  }
  std::vector<std::uint32_t>& written = words.written();
  if (!written.empty()) {
    // Each recorded write costs only the slots of its own word. The list is emptied afterwards so
    // that the next sync() does not drop the same words again.
    for (const std::uint32_t key : written)
      drop_word(key);
    written.clear();
  }
  if (words.generation() != generation_ || memory.boot_source != boot_source_) {
    // Pages are checked again, or find their new memory, as they are reached.
    generation_ = words.generation();
    boot_source_ = memory.boot_source;
    tlb_.fill(Tlb{});
  }
}

// Returns null for an odd address or for memory that cannot be read directly, and the caller must
// then do without a page. Pages are numbered by the address as the CPU sees it, so two addresses
// of the same physical memory get separate pages with the same key.
CodePage* CodeCache::find_page(std::uint32_t pc, const DirectMemory& memory) {
  if ((pc & 1) != 0) return nullptr;
  const std::uint32_t first = pc & ~(CodePage::kBytes - 1);
  const std::uint32_t physical = first & kPhysicalMask;
  const std::uint8_t* source = memory.readable(physical);
  if (source == nullptr) return nullptr;
  const std::uint32_t key = CodeWords::key_of(physical).value_or(CodePage::kNoKey);
  const std::uint32_t number = first / CodePage::kBytes;
  CodePage* page = nullptr;
  // A known page is brought up to date before it is handed out: a new source refills it, and an
  // old generation has its words compared. fill() sets the generation itself, so one of the two is
  // enough.
  if (const auto found = pages_.find(number); found != pages_.end()) {
    page = found->second.get();
    if (page->source != source) {
      // The boot window shows the other ROM now.
      fill(*page, source, key);
    } else if (page->generation != generation_) {
      check(*page);
    }
  } else {
    // When the cache is full all pages go at once, with no search for the least used. This frees
    // pages returned earlier, so a caller must not hold on to one across a call that may create
    // another.
    if (pages_.size() >= kMostPages) drop_everything();
    auto created = std::make_unique<CodePage>();
    page = created.get();
    page->first = first;
    fill(*page, source, key);
    pages_.emplace(number, std::move(created));
  }
  // Each page number has one possible place in the table, its remainder by kTlbEntries, and
  // displaces whatever was there. The displaced page stays in pages_ and can be found again.
  tlb_[number % kTlbEntries] = Tlb{number, page};
  return page;
}

void CodeCache::fill(CodePage& page, const std::uint8_t* source, std::uint32_t key) {
  // A page that changes its source leaves the list of its old key first; otherwise drop_word()
  // would go on resetting it for writes to memory it no longer shows.
  if (page.key != CodePage::kNoKey) {
    std::vector<CodePage*>& others = by_key_[page.key / CodePage::kBytes];
    others.erase(std::remove(others.begin(), others.end(), &page), others.end());
  }
  page.source = source;
  page.key = key;
  page.generation = generation_;
  // The words are copied now, but no instruction is translated; that waits for decode(), slot by
  // slot.
  for (std::uint32_t word = 0; word < CodePage::kWords; ++word)
    page.words[word] = load_le32(source + 4 * word);
  for (std::uint32_t i = 0; i < page.slots.size(); ++i) {
    Slot& slot = page.slots[i];
    slot = Slot{};
    slot.pc = page.first + 2 * i;
    // The slots beyond kSlots are a stop at the end of the page. Code that runs off the end meets
    // kNextPage there, and the slot's pc already holds the address to go on from.
    if (i >= CodePage::kSlots) slot.handler = static_cast<std::uint8_t>(Handler::kNextPage);
  }
  // A page without a key is in no list, so drop_word() never reaches it; its changes come to light
  // through check() or a new source.
  if (key != CodePage::kNoKey) by_key_[key / CodePage::kBytes].push_back(&page);
}

// Only words that differ from the page's copy lose their slots, so code that was rewritten with
// the same contents stays decoded. This relies on decode() refreshing the copy whenever it
// translates a word.
void CodeCache::check(CodePage& page) {
  page.generation = generation_;
  for (std::uint32_t word = 0; word < CodePage::kWords; ++word) {
    if (page.words[word] != load_le32(page.source + 4 * word)) reset_word(page, word);
  }
}

// The key is a byte position: its quotient by kBytes picks the list of pages and its remainder,
// divided by 4, the word within them. All pages in the list are reset, since the same memory may
// be cached under several addresses.
void CodeCache::drop_word(std::uint32_t key) {
  const auto found = by_key_.find(key / CodePage::kBytes);
  if (found == by_key_.end()) return;
  for (CodePage* page : found->second)
    reset_word(*page, (key % CodePage::kBytes) / 4);
}

// by_key_ and tlb_ hold plain pointers to the pages that pages_ owns, so the three must be emptied
// together. The marks lose only their code bit; the ring's bit describes memory in use and not the
// cache, so it stays.
void CodeCache::drop_everything() {
  pages_.clear();
  by_key_.clear();
  tlb_.fill(Tlb{});
  for (std::uint8_t& mark : marks_)
    mark &= static_cast<std::uint8_t>(~kMarkCode);
}

// The old marks are taken off while ring_first_ and ring_size_ still describe the old ring; set
// the fields first and those marks would remain for good. A size of 0 leaves no ring marked.
void CodeCache::move_ring(std::uint32_t first, std::uint32_t size) {
  mark_ring_pages(0);
  ring_first_ = first;
  ring_size_ = size;
  mark_ring_pages(kMarkRing);
}

// The ring may run past the end of RAM into its next copy.
void CodeCache::mark_ring_pages(std::uint8_t value) {
  // An empty ring has no last byte, and the subtraction below would put its end before its start.
  if (ring_size_ == 0) return;
  const std::uint32_t first_page = ring_first_ / kMarkBytes;
  // The end is inclusive, so a ring of exactly kMarkBytes that starts on a boundary marks one page
  // and not two.
  const std::uint32_t last_page = (ring_first_ + ring_size_ - 1) / kMarkBytes;
  for (std::uint32_t page = first_page; page <= last_page; ++page) {
    // The remainder brings a page past the end of the marks back to the first ones. Only the ring
    // bit is replaced, so a code mark on the same page survives.
    std::uint8_t& mark = marks_[page % marks_.size()];
    mark = static_cast<std::uint8_t>((mark & ~kMarkRing) | value);
  }
}

// The slot must be one of the page's own, as its pc gives the word. Memory is read afresh and the
// copy updated before translating, so that check() later compares against what was decoded.
void CodeCache::decode(CodePage& page, Slot& slot, CodeWords& code_words) {
  const std::uint32_t word = (slot.pc - page.first) / 4;
  page.words[word] = load_le32(page.source + 4 * word);
  if (page.key != CodePage::kNoKey) {
    const std::uint32_t key = page.key + 4 * word;
    // The word is reported as decoded before its slot comes into use, so that later writes to it
    // can be told apart from writes to plain data. Keys below kRamBytes also mark their stretch of
    // RAM as holding code; reset_word() does not take that mark off.
    code_words.decoded(key);
    if (key < kRamBytes) marks_[key / kMarkBytes] |= kMarkCode;
  }
  slot = translate(page.words[word], slot.pc, page.first);
}

}  // namespace quillon::cpu_detail

namespace quillon {

DecodedCode::DecodedCode() = default;
// A copy starts without a cache and builds its own on first use, because a cache is bound to one
// memory and registered there by its own address.
DecodedCode::DecodedCode(const DecodedCode&) {}
// The target drops its cache too, as its pages were decoded for the state being replaced.
// References from an earlier cache() call end here.
DecodedCode& DecodedCode::operator=(const DecodedCode&) {
  cache_.reset();
  return *this;
}
// Defined where CodeCache is a complete type, which deleting it through its owner requires.
DecodedCode::~DecodedCode() = default;

// The cache is made on the first call, so an object that is only copied or stored never pays for
// one.
cpu_detail::CodeCache& DecodedCode::cache() {
  if (!cache_) cache_ = std::make_unique<cpu_detail::CodeCache>();
  return *cache_;
}

}  // namespace quillon
