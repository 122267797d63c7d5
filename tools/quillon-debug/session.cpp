/*
 * Implements the command debugger's session on top of a machine that is moved one step at a time.
 * Each command line is split into words and dispatched to a handler; those that run the machine go
 * through step_once, which checks failure, the frame limit and breakpoints before a step, and
 * watchpoints after it. The outcome then goes to report_stop, which relies on the breakpoint
 * index, watch hit or failure text that the last step left behind. Commands that show or change
 * memory use direct pointers to it, so they run no machine step. The session must be destroyed
 * before the machine it observes.
 */
#include "session.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/little_endian.hpp"
#include "base/timing.hpp"
#include "image_files.hpp"
#include "map/memory_map.hpp"
#include "state/state_file.hpp"

namespace quillon::debug {
namespace {

// The two limits bound the output of one mem or dis command; a larger request is refused, not
// shortened.
constexpr std::uint64_t kMaxDumpBytes = 0x10000;
constexpr std::uint64_t kMaxListed = 1000;

constexpr std::string_view kHelp = R"(Commands:
  step [N]               run N steps (default 1): instructions or interrupt entries
  next                   run one step; over a call, run until it returns
  continue               run until a breakpoint or watchpoint is hit
  frame                  run to the end of the current frame
  break ADDR             set a breakpoint (a number or a symbol)
  break list | break delete N
  watch ADDR[:LEN][:r|w|rw]
                         set a watchpoint (4 bytes, writes by default)
  watch list | watch delete N
  regs                   show the registers
  set REG VALUE          set r0-r31, cr0-cr31, sr0-sr2, ceh, cel or pc
  mem ADDR [LEN]         show LEN bytes (default 64) of memory
  write ADDR VALUE...    write words into RAM or the internal memory
  dis [ADDR [N]]         disassemble N instructions (default 8) from ADDR (default pc)
  save FILE | load FILE  save or restore a state
  screenshot FILE.png    write the last frame's picture
  quit                   leave
)";

// The words are views into `line`, so they last only as long as its text. Runs of blanks yield no
// empty words, and a carriage return counts as a blank, so lines ending in CR LF parse the same.
// There is no quoting: a file name with a space in it arrives as two words.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t first = line.find_first_not_of(" \t\r", at);
    if (first == std::string_view::npos) break;
    const std::size_t last = line.find_first_of(" \t\r", first);
    words.push_back(line.substr(first, last - first));
    at = last == std::string_view::npos ? line.size() : last;
  }
  return words;
}

std::string hex8(std::uint32_t value) {
  return hex32(value).substr(2);
}

// The instruction at `address` as text and its length, read where memory
// answers without side effects.
std::pair<std::string, std::uint32_t> instruction_at(Machine& machine, std::uint32_t address) {
  // The whole aligned word is fetched even for an address in its upper half, because bit 15 of the
  // word decides how it is read. The mask turns the address into a physical one.
  const std::uint8_t* bytes = machine.bus.memory.direct().readable((address & ~3u) & kPhysicalMask);
  if (bytes == nullptr) return {"?? (not memory)", 4};
  const std::uint32_t word = load_le32(bytes);
  // Bit 15 set: a 32-bit instruction (or a malformed word), else one or a
  // pair of 16-bit ones.
  if ((address & 2) == 0 && (word & 0x8000u) != 0) {
    return {instruction_text(word, true, address), 4};
  }
  // Memory is little-endian, so the half at the lower address is the low one: for the word
  // 0x23451234 at 0x1000, address 0x1000 gives 0x1234 and 0x1002 gives 0x2345. Bit 15 is a marker
  // and not part of a 16-bit instruction, so it is cleared before decoding.
  const std::uint32_t half = (address & 2) != 0 ? word >> 16 : word & 0xFFFF;
  return {instruction_text(half & 0x7FFF, false, address), 2};
}

// Gives a pointer into the live Cpu, so writing through it changes the machine at once. Names must
// match exactly, in lower case.
std::optional<std::uint32_t*> register_named(Cpu& cpu, std::string_view name) {
  if (name == "pc") return &cpu.pc;
  if (name == "ceh") return &cpu.ceh;
  if (name == "cel") return &cpu.cel;
  const auto indexed = [&](std::string_view prefix, std::uint32_t* file,
                           std::size_t size) -> std::optional<std::uint32_t*> {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    // One spelling per register: "r7" is accepted, while "r07" and "r007" are not.
    if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return std::nullopt;
    const std::optional<std::uint64_t> index = parse_count(digits);
    if (!index || digits.starts_with("0x") || *index >= size) return std::nullopt;
    return file + *index;
  };
  if (auto r = indexed("r", cpu.r.data(), cpu.r.size())) return r;
  if (auto cr = indexed("cr", cpu.cr.data(), cpu.cr.size())) return cr;
  return indexed("sr", cpu.sr.data(), cpu.sr.size());
}

}  // namespace

// An empty file gives an empty vector, which is different from no value.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. Stream buffer iterators take the bytes as they are, without skipping white space.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal and does not set badbit; only a read error does.
  if (file.bad()) return std::nullopt;
  return bytes;
}

// Cuts the text at its colons, then consumes the parts in order with `next`. "0x1000:8:rw" gives
// length 8 and both accesses; "0x1000:r" leaves the length at 4 and watches reads only. `watch` is
// assigned only on success, so a caller's value survives an error, and an empty result means
// success.
std::string parse_watch(std::string_view text, const Symbols& symbols, Watchpoint& watch) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (parts.size() > 3) return "a watchpoint is ADDR[:LEN][:r|w|rw]";
  const std::optional<std::uint32_t> address = parse_address(parts[0], symbols);
  if (!address) return concat({quoted(parts[0]), " is neither a number nor a symbol"});
  Watchpoint result;
  result.address = *address;
  std::size_t next = 1;
  // The length may be left out, so a second part that is an access mode is not read as a length.
  // This also means that a symbol or number is never tried for "r", "w" or "rw" here.
  if (next < parts.size() && parts[next] != "r" && parts[next] != "w" && parts[next] != "rw") {
    const std::optional<std::uint32_t> length = parse_number(parts[next]);
    if (!length || *length == 0) {
      return concat({"the length '", parts[next], "' is not a positive number"});
    }
    result.length = *length;
    ++next;
  }
  if (next < parts.size()) {
    const std::string_view mode = parts[next];
    if (mode != "r" && mode != "w" && mode != "rw") {
      return concat({"the access '", mode, "' is not r, w or rw"});
    }
    result.read = mode != "w";
    result.write = mode != "r";
    ++next;
  }
  // Catches parts left over when the order is wrong: in "0x1000:r:4" the mode is taken from the
  // second part and the third is never consumed.
  if (next != parts.size()) return "a watchpoint is ADDR[:LEN][:r|w|rw]";
  watch = result;
  return {};
}

// The machine gets two pointers to observer_: one for the CPU's steps, one for writes through the
// memory port, which is how DMA is seen. They point into this object, which is why a Session
// cannot be copied. The machine, the symbols and the stream are held by reference and must outlive
// it.
Session::Session(Machine& machine, const Symbols& symbols, std::uint64_t frame_limit,
                 std::ostream& out)
    : machine_(machine),
      symbols_(symbols),
      out_(out),
      observer_(machine),
      frame_limit_(frame_limit),
      steps_left_(machine.frame_budget()) {
  machine_.observer = &observer_;
  machine_.bus.memory.write_observer = &observer_;
}

// Both pointers are cleared, whatever they held before the session, so that the machine can run on
// without reaching a destroyed observer. Two sessions on one machine would therefore disturb each
// other.
Session::~Session() {
  machine_.observer = nullptr;
  machine_.bus.memory.write_observer = nullptr;
}

std::uint64_t Session::step_number() const {
  return machine_.cpu.cycles / kTicksPerStep;
}

// Both addresses are masked, so a breakpoint also matches when pc reaches the same physical
// address through a different alias. With an interrupt about to be entered the answer is no, but
// the breakpoint is tested again whenever execution comes back to this pc.
bool Session::at_breakpoint() const {
  const Cpu& cpu = machine_.cpu;
  // The next step enters an interrupt rather than run the instruction at pc.
  if ((cpu.cr[0] & 1) != 0 && cpu.pending != 0) return false;
  return std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](std::uint32_t address) {
    return (address & kPhysicalMask) == (cpu.pc & kPhysicalMask);
  });
}

// Every run of the machine passes through here. The checks before the step leave the machine
// untouched: a recorded failure or a used-up frame limit is reported again on each call, and a
// breakpoint stops before its instruction runs. A watchpoint, in contrast, is reported once the
// step has completed.
Session::Outcome Session::step_once(bool check_breakpoints) {
  if (!failure_.empty()) return Outcome::kFailed;
  if (frames_run_ >= frame_limit_) return Outcome::kLimit;
  if (check_breakpoints && at_breakpoint()) {
    // The same comparison as in at_breakpoint, so an entry is sure to be found. When several
    // breakpoints share an address, the lowest-numbered one is reported.
    const auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](std::uint32_t a) {
      return (a & kPhysicalMask) == (machine_.cpu.pc & kPhysicalMask);
    });
    break_hit_ = static_cast<std::size_t>(found - breakpoints_.begin());
    return Outcome::kBreak;
  }
  // Results of the previous step are dropped here, not after reporting, so that show_outcome can
  // still read the hit once step_once has returned.
  observer_.hit.reset();
  frame_closed_ = false;
  const CoreResult<bool> executed = machine_.single_step();
  if (!executed) {
    failure_ = executed.error().message();
    return Outcome::kFailed;
  }
  // Only steps for which single_step gives true count against the frame's budget. When the
  // countdown reaches zero the frame is closed and a new budget is taken from the machine, so the
  // budget may differ from frame to frame. This comes before the watchpoint result, so a step that
  // does both still closes its frame.
  if (*executed && --steps_left_ == 0) {
    if (const CoreStatus closed = machine_.close_frame(); !closed) {
      failure_ = closed.error().message();
      return Outcome::kFailed;
    }
    ++frames_run_;
    frame_closed_ = true;
    steps_left_ = machine_.frame_budget();
  }
  return observer_.hit ? Outcome::kWatch : Outcome::kStepped;
}

// Steps until something stops the run or `done` holds after a step; a null `done` leaves only the
// stops. A stop takes precedence: if the step that closes a frame also hits a watchpoint, kWatch
// is returned. `check_first` is false when resuming from a stop, as otherwise the breakpoint at
// the current pc would hit again without any progress.
Session::Outcome Session::run_until(bool (Session::*done)() const, bool check_first) {
  bool check = check_first;
  for (;;) {
    const Outcome outcome = step_once(check);
    if (outcome != Outcome::kStepped) return outcome;
    if (done != nullptr && (this->*done)()) return Outcome::kStepped;
    check = true;
  }
}

// A run from the start checks the first instruction too, so a breakpoint on the initial pc hits
// before any step.
Session::Outcome Session::run_to_stop() {
  return run_until(nullptr, true);
}

// The stack pointer tells apart the levels of a recursive function: an inner call returns to the
// same address, but with a different r0.
bool Session::returned() const {
  return machine_.cpu.pc == return_pc_ && machine_.cpu.r[0] == return_sp_;
}

// Only an exact match gets a name: with a symbol at 0x1000, the address 0x1002 has no label.
std::string Session::label(std::uint32_t address) const {
  const std::optional<std::string> name = symbols_.name_of(address);
  return name ? concat({" <", *name, ">"}) : std::string();
}

void Session::show_location() {
  const std::uint32_t pc = machine_.cpu.pc;
  out_ << "frame " << machine_.frame_counter << " step " << step_number() << " pc " << hex8(pc)
       << label(pc) << "  " << instruction_at(machine_, pc).first << '\n';
}

void Session::show_registers() {
  const Cpu& cpu = machine_.cpu;
  const auto row = [&](const char* name, const std::uint32_t* values, std::size_t first,
                       std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      out_ << (i == first ? "" : " ") << name << i << '=' << hex8(values[i]);
    }
    out_ << '\n';
  };
  out_ << "pc=" << hex8(cpu.pc) << " ceh=" << hex8(cpu.ceh) << " cel=" << hex8(cpu.cel) << '\n';
  for (std::size_t first = 0; first < 32; first += 8)
    row("r", cpu.r.data(), first, 8);
  for (std::size_t first = 0; first < 32; first += 8)
    row("cr", cpu.cr.data(), first, 8);
  row("sr", cpu.sr.data(), 0, 3);
}

// Each entry's length sets where the next begins, 2 or 4 bytes on, so the start must lie on an
// instruction boundary for the listing to line up. Without a `mark` no line gets the arrow.
void Session::show_disassembly(std::uint32_t address, std::uint64_t count,
                               std::optional<std::uint32_t> mark) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto [text, length] = instruction_at(machine_, address);
    out_ << (mark == address ? "=> " : "   ") << hex8(address) << label(address) << "  " << text
         << '\n';
    address += length;
  }
}

// A plain step, the frame limit and a failure print just the short form; breakpoints and
// watchpoints add the code around pc and the registers. After a watchpoint the arrow shows the
// instruction to run next, since the accessing step has already finished.
void Session::report_stop(Outcome outcome) {
  show_outcome(outcome);
  if (outcome != Outcome::kBreak && outcome != Outcome::kWatch) return;
  const std::uint32_t pc = machine_.cpu.pc;
  // Instructions are whole words from an aligned address on.
  show_disassembly((pc & ~3u) - 8, 6, pc);
  show_registers();
}

// Must be called with the outcome of the latest step: the kBreak and kWatch cases dereference
// break_hit_ and observer_.hit without a test. Breakpoints and watchpoints are stored from 0 but
// shown from 1, as the delete commands expect them.
void Session::show_outcome(Outcome outcome) {
  switch (outcome) {
    case Outcome::kStepped:
      break;
    case Outcome::kBreak: {
      const std::uint32_t address = breakpoints_[*break_hit_];
      out_ << "break " << *break_hit_ + 1 << " hit at " << hex32(address) << label(address) << '\n';
      break;
    }
    case Outcome::kWatch: {
      const WatchHit& hit = *observer_.hit;
      out_ << "watch " << hit.index + 1 << " hit: " << (hit.write ? "write" : "read") << " ["
           << hex32(hit.address) << "] " << hit.size << (hit.size == 1 ? " byte" : " bytes");
      if (hit.write) out_ << ' ' << hex_bytes(hit.value, hit.size);
      out_ << (hit.by_dma ? " by dma" : " by cpu") << '\n';
      break;
    }
    case Outcome::kLimit:
      out_ << "the " << frame_limit_ << " frames have run\n";
      break;
    case Outcome::kFailed:
      out_ << "machine error: " << failure_ << '\n';
      break;
  }
  show_location();
}

void Session::error(std::string_view message) {
  out_ << "error: " << message << '\n';
}

bool Session::execute(std::string_view line) {
  // Text from '#' on is a comment; without one, find gives npos and the whole line is kept. A
  // blank or comment-only line does nothing.
  const std::vector<std::string_view> words = split(line.substr(0, line.find('#')));
  if (words.empty()) return true;
  const std::string_view command = words[0];
  const std::span<const std::string_view> rest = std::span(words).subspan(1);
  const auto no_arguments = [&] {
    if (rest.empty()) return true;
    error(concat({command, " takes no arguments"}));
    return false;
  };
  // The result is negated because false ends the session. "quit now" reports an error and the
  // session goes on.
  if (command == "quit" || command == "q") return !no_arguments();
  if (command == "help" || command == "h") {
    if (no_arguments()) out_ << kHelp;
  } else if (command == "step" || command == "s") {
    command_step(rest);
  } else if (command == "next" || command == "n") {
    if (no_arguments()) command_next();
  } else if (command == "continue" || command == "c") {
    if (no_arguments()) report_stop(run_until(nullptr, false));
  } else if (command == "frame") {
    if (no_arguments()) report_stop(run_until(&Session::frame_closed, false));
  } else if (command == "break" || command == "b") {
    command_break(rest);
  } else if (command == "watch" || command == "w") {
    command_watch(rest);
  } else if (command == "regs") {
    if (no_arguments()) show_registers();
  } else if (command == "set") {
    command_set(rest);
  } else if (command == "mem" || command == "x") {
    command_mem(rest);
  } else if (command == "write") {
    command_write(rest);
  } else if (command == "dis") {
    command_dis(rest);
  } else if (command == "save") {
    command_save(rest);
  } else if (command == "load") {
    command_load(rest);
  } else if (command == "screenshot") {
    command_screenshot(rest);
  } else {
    error(concat({"unknown command '", command, "' (try help)"}));
  }
  return true;
}

void Session::command_step(std::span<const std::string_view> words) {
  std::uint64_t count = 1;
  if (words.size() > 1) return error("step takes at most a count");
  if (words.size() == 1) {
    const std::optional<std::uint64_t> parsed = parse_count(words[0]);
    if (!parsed || *parsed == 0) return error("step needs a positive count");
    count = *parsed;
  }
  Outcome outcome = Outcome::kStepped;
  for (std::uint64_t i = 0; i < count && outcome == Outcome::kStepped; ++i) {
    // The first step ignores a breakpoint at the current pc so that stepping can leave it; later
    // ones obey it. With a breakpoint on the second instruction, "step 3" runs one step and stops.
    outcome = step_once(i != 0);
  }
  report_stop(outcome);
}

// A call leaves its return address, the instruction after it, in r3:
// `next` over a call that branched runs until that address is reached with
// the stack pointer of the call, so a recursive call's own returns pass by.
void Session::command_next() {
  const Cpu& cpu = machine_.cpu;
  const std::uint32_t sp = cpu.r[0];
  Outcome outcome = step_once(false);
  // A call instruction that did not branch leaves pc at r3 already, so there is nothing to run
  // over.
  if (outcome == Outcome::kStepped && observer_.stepped_call() && cpu.pc != cpu.r[3]) {
    return_pc_ = cpu.r[3];
    return_sp_ = sp;
    // Breakpoints are checked from the callee's first instruction on. At the return address
    // `returned` is tested before the next breakpoint check, so a breakpoint there does not turn
    // the finished `next` into a break.
    outcome = run_until(&Session::returned, true);
  }
  report_stop(outcome);
}

// "list" alone is the subcommand, so a symbol of that name needs "break set list". Deleting closes
// the gap: after "break delete 1", the former number 2 is number 1. Setting the same address twice
// makes two entries.
void Session::command_break(std::span<const std::string_view> words) {
  if (words.size() == 1 && words[0] == "list") {
    if (breakpoints_.empty()) out_ << "no breakpoints\n";
    for (std::size_t i = 0; i < breakpoints_.size(); ++i) {
      out_ << "break " << i + 1 << " at " << hex32(breakpoints_[i]) << label(breakpoints_[i])
           << '\n';
    }
    return;
  }
  if (words.size() == 2 && words[0] == "delete") {
    const std::optional<std::uint64_t> number = parse_count(words[1]);
    if (!number || *number == 0 || *number > breakpoints_.size()) {
      return error(concat({"no breakpoint '", words[1], "'"}));
    }
    breakpoints_.erase(breakpoints_.begin() + static_cast<std::ptrdiff_t>(*number - 1));
    out_ << "deleted break " << *number << '\n';
    return;
  }
  if (words.size() == 2 && words[0] == "set") words = words.subspan(1);
  if (words.size() != 1) return error("break ADDR, break list or break delete N");
  const std::optional<std::uint32_t> address = parse_address(words[0], symbols_);
  if (!address) return error(concat({quoted(words[0]), " is neither a number nor a symbol"}));
  breakpoints_.push_back(*address);
  out_ << "break " << breakpoints_.size() << " at " << hex32(*address) << label(*address) << '\n';
}

void Session::command_watch(std::span<const std::string_view> words) {
  // This is the observer's own list, so a change applies from the next step on.
  std::vector<Watchpoint>& watches = observer_.watchpoints;
  if (words.size() == 1 && words[0] == "list") {
    if (watches.empty()) out_ << "no watchpoints\n";
    for (std::size_t i = 0; i < watches.size(); ++i) {
      const Watchpoint& w = watches[i];
      out_ << "watch " << i + 1 << " at " << hex32(w.address) << label(w.address) << " length "
           << w.length << ' ' << (w.read ? "r" : "") << (w.write ? "w" : "") << '\n';
    }
    return;
  }
  if (words.size() == 2 && words[0] == "delete") {
    const std::optional<std::uint64_t> number = parse_count(words[1]);
    if (!number || *number == 0 || *number > watches.size()) {
      return error(concat({"no watchpoint '", words[1], "'"}));
    }
    watches.erase(watches.begin() + static_cast<std::ptrdiff_t>(*number - 1));
    out_ << "deleted watch " << *number << '\n';
    return;
  }
  if (words.size() == 2 && words[0] == "set") words = words.subspan(1);
  if (words.size() != 1) return error("watch ADDR[:LEN][:r|w|rw], watch list or watch delete N");
  Watchpoint watch;
  if (const std::string problem = parse_watch(words[0], symbols_, watch); !problem.empty()) {
    return error(problem);
  }
  watches.push_back(watch);
  out_ << "watch " << watches.size() << " at " << hex32(watch.address) << label(watch.address)
       << " length " << watch.length << ' ' << (watch.read ? "r" : "") << (watch.write ? "w" : "")
       << '\n';
}

void Session::command_set(std::span<const std::string_view> words) {
  if (words.size() != 2) return error("set REG VALUE");
  const std::optional<std::uint32_t*> target = register_named(machine_.cpu, words[0]);
  if (!target) return error(concat({"no register '", words[0], "'"}));
  const std::optional<std::uint32_t> value = parse_address(words[1], symbols_);
  if (!value) return error(concat({quoted(words[1]), " is neither a number nor a symbol"}));
  **target = *value;
  // The Cpu holds the address in current_pc as well, so both fields are kept equal when pc is set.
  if (*target == &machine_.cpu.pc) machine_.cpu.current_pc = *value;
  out_ << words[0] << '=' << hex32(*value) << '\n';
}

void Session::command_mem(std::span<const std::string_view> words) {
  if (words.empty() || words.size() > 2) return error("mem ADDR [LEN]");
  const std::optional<std::uint32_t> address = parse_address(words[0], symbols_);
  if (!address) return error(concat({quoted(words[0]), " is neither a number nor a symbol"}));
  std::uint64_t length = 64;
  if (words.size() == 2) {
    const std::optional<std::uint64_t> parsed = parse_count(words[1]);
    if (!parsed || *parsed == 0 || *parsed > kMaxDumpBytes) {
      return error(concat({"the length must be 1 to ", std::to_string(kMaxDumpBytes)}));
    }
    length = *parsed;
  }
  const DirectMemory memory = machine_.bus.memory.direct();
  for (std::uint64_t offset = 0; offset < length; offset += 16) {
    // The sum is cut to 32 bits, so a dump that passes 0xffffffff goes on at 0.
    const auto line_address = static_cast<std::uint32_t>(*address + offset);
    out_ << hex8(line_address) << ':';
    for (std::uint64_t i = offset; i < std::min(length, offset + 16); ++i) {
      const auto byte_address = static_cast<std::uint32_t>(*address + i);
      // Each byte is looked up by itself because readable memory may begin or end within a line; a
      // byte with no direct memory behind it shows as "--".
      const std::uint8_t* byte = memory.readable(byte_address & kPhysicalMask);
      char text[4];
      std::snprintf(text, sizeof text, "%02x", byte != nullptr ? *byte : 0u);
      out_ << ' ' << (byte != nullptr ? text : "--");
    }
    out_ << '\n';
  }
}

void Session::command_write(std::span<const std::string_view> words) {
  if (words.size() < 2) return error("write ADDR VALUE...");
  const std::optional<std::uint32_t> address = parse_address(words[0], symbols_);
  if (!address) return error(concat({quoted(words[0]), " is neither a number nor a symbol"}));
  if ((*address & 3) != 0) return error("words are written at addresses that are multiples of 4");
  // Each word's bytes, physical address and value: all are checked before
  // any is written.
  struct Store {
    std::uint8_t* bytes;
    std::uint32_t physical;
    std::uint32_t value;
  };
  std::vector<Store> stores;
  const DirectMemory memory = machine_.bus.memory.direct();
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::optional<std::uint32_t> value = parse_number(words[i]);
    if (!value) return error(concat({quoted(words[i]), " is not a 32-bit number"}));
    const auto word_address = static_cast<std::uint32_t>(*address + 4 * (i - 1));
    const std::uint32_t physical = word_address & kPhysicalMask;
    std::uint8_t* bytes = memory.writable(physical);
    if (bytes == nullptr)
      return error(concat({hex32(word_address), " is not RAM or internal memory"}));
    stores.push_back({bytes, physical, *value});
  }
  for (const Store& store : stores) {
    store_le32(store.bytes, store.value);
    // The value was stored straight through a pointer, past the normal write path, so code_words
    // has to be told of each changed word by its physical address.
    machine_.bus.memory.code_words.write_physical(store.physical);
  }
  out_ << "wrote " << stores.size() << (stores.size() == 1 ? " word" : " words") << '\n';
}

void Session::command_dis(std::span<const std::string_view> words) {
  if (words.size() > 2) return error("dis [ADDR [N]]");
  std::uint32_t address = machine_.cpu.pc;
  std::uint64_t count = 8;
  if (!words.empty()) {
    const std::optional<std::uint32_t> parsed = parse_address(words[0], symbols_);
    if (!parsed) return error(concat({quoted(words[0]), " is neither a number nor a symbol"}));
    // Instructions start at even addresses, so 0x1003 is listed from 0x1002.
    address = *parsed & ~1u;
  }
  if (words.size() == 2) {
    const std::optional<std::uint64_t> parsed = parse_count(words[1]);
    if (!parsed || *parsed == 0 || *parsed > kMaxListed) {
      return error(concat({"the count must be 1 to ", std::to_string(kMaxListed)}));
    }
    count = *parsed;
  }
  show_disassembly(address, count, machine_.cpu.pc);
}

void Session::command_save(std::span<const std::string_view> words) {
  if (words.size() != 1) return error("save FILE");
  const std::string path(words[0]);
  const std::vector<std::uint8_t> state = save_state(machine_);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(state.data()),
             static_cast<std::streamsize>(state.size()));
  // Closing flushes what is still buffered, so the one test below covers a failed open, write or
  // flush.
  file.close();
  if (!file) return error(concat({"cannot write '", path, "'"}));
  out_ << "saved " << path << '\n';
}

void Session::command_load(std::span<const std::string_view> words) {
  if (words.size() != 1) return error("load FILE");
  const std::string path(words[0]);
  const std::optional<std::vector<std::uint8_t>> state = read_file(path);
  if (!state) return error(concat({"cannot read '", path, "'"}));
  if (const CoreStatus restored = restore_state(machine_, *state); !restored) {
    return error(concat({path, ": ", restored.error().message()}));
  }
  // Reached only after a successful restore. The countdown held for the old state is replaced, and
  // clearing the failure lets step_once run again. Breakpoints, watchpoints and the count of
  // frames run are kept, so loading does not extend the frame limit.
  steps_left_ = machine_.frame_budget();
  failure_.clear();
  out_ << "loaded " << path << '\n';
  show_location();
}

void Session::command_screenshot(std::span<const std::string_view> words) {
  if (words.size() != 1) return error("screenshot FILE.png");
  const std::string path(words[0]);
  const std::uint32_t width = machine_.output_width;
  const std::uint32_t height = machine_.output_height;
  const std::string problem = write_png(
      path,
      std::span<const std::uint32_t>(machine_.frame_buffer.data(), std::size_t{width} * height),
      width, height);
  if (!problem.empty()) return error(problem);
  out_ << "wrote " << path << '\n';
}

}  // namespace quillon::debug
