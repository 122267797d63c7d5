/*
 * Turns the CPU's callbacks into trace lines and watchpoint hits. step_begins clears what the last
 * step left, the callbacks after it note the interrupt, instruction, stores and exception, and
 * step_ends prints them together if the step lies in the trace window. Loads, stores and port
 * writes all go through access, which keeps the first hit until the observer's owner clears it. A
 * finished step's notes stay readable until the next one begins, and stepped_call relies on that.
 */
#include "step_observer.hpp"

#include <cstdio>

#include "cpu/disassembler.hpp"
#include "map/memory_map.hpp"

namespace quillon::debug {
namespace {

// Addresses as memory answers them: the bus ignores the top bits, and RAM
// repeats through its window.
std::uint32_t normalised(std::uint32_t address) {
  const std::uint32_t physical = address & kPhysicalMask;
  // Masking with kRamBytes - 1 folds the repeats of RAM onto one address and needs kRamBytes to be
  // a power of two. Addresses past the window keep their physical value.
  return physical < kRamWindowEnd ? physical & (kRamBytes - 1) : physical;
}

std::string hex(std::uint32_t value, unsigned digits) {
  char text[16];
  // The width is a minimum: 5 with four digits gives 0x0005, but a value with more digits than
  // asked for is printed whole.
  std::snprintf(text, sizeof text, "0x%0*x", static_cast<int>(digits), value);
  return text;
}

void append_changes(std::string& line, const char* name, const std::uint32_t* before,
                    const std::uint32_t* after, std::size_t count, bool numbered) {
  for (std::size_t i = 0; i < count; ++i) {
    if (before[i] == after[i]) continue;
    line += ' ';
    line += name;
    if (numbered) line += std::to_string(i);
    line += '=';
    line += hex32(after[i]);
  }
}

}  // namespace

std::string hex32(std::uint32_t value) {
  return hex(value, 8);
}

std::string hex_bytes(std::uint32_t value, unsigned bytes) {
  return hex(value, 2 * bytes);
}

std::string instruction_text(std::uint32_t code, bool wide, std::uint32_t pc) {
  return wide ? disassemble32(code, pc) : disassemble16(static_cast<std::uint16_t>(code), pc);
}

bool StepObserver::stepped_call() const {
  // code_ still holds an older instruction when a step decodes none, so decoded_ has to be tested
  // first.
  if (!decoded_ || interrupt_) return false;
  if (wide_) {
    const std::uint32_t op = (code_ >> 26) & 0x1F;
    const bool link = (code_ & 1) != 0;
    const bool register_branch = op == 0x00 && ((code_ >> 1) & 0x3F) == 0x04;
    return link && (op == 0x02 || op == 0x04 || register_branch);
  }
  const std::uint32_t op = (code_ >> 12) & 7;
  // For example, 0x3001 has 3 in bits 12 to 14 and bit 0 set, so it counts as a call; 0x3000 does
  // not.
  return (op == 0 && (code_ & 15) == 12) || (op == 3 && (code_ & 1) != 0);
}

void StepObserver::trace_to(std::ostream& out, std::uint64_t from, std::uint64_t steps) {
  trace_ = &out;
  trace_from_ = from;
  trace_steps_ = steps;
}

bool StepObserver::traces_any(std::uint64_t first, std::uint64_t count) const {
  if (trace_ == nullptr || count == 0) return false;
  // The differences are unsigned and wrap, so each is paired with a plain comparison. With a trace
  // of 10 steps from 100, the range 95 to 104 passes both tests (5 < 10, then 95 < 100), while a
  // range from 110 fails the second, as 110 - 100 is not below 10.
  const bool begins_in_time = trace_from_ - first < count || trace_from_ < first;
  const bool ends_in_time = first < trace_from_ || first - trace_from_ < trace_steps_;
  return begins_in_time && ends_in_time;
}

void StepObserver::step_begins(const Cpu& cpu, std::uint32_t pc, std::uint64_t step) {
  in_step_ = true;
  pc_ = pc;
  step_ = step;
  traced_ = trace_ != nullptr && step >= trace_from_ && step - trace_from_ < trace_steps_;
  if (traced_) before_ = Registers{cpu.r, cpu.cr, cpu.sr, cpu.ceh, cpu.cel};
  interrupt_.reset();
  exception_.reset();
  decoded_ = false;
  stores_.clear();
}

void StepObserver::interrupt_entered(std::uint32_t source) {
  interrupt_ = source;
}

void StepObserver::instruction_decoded(std::uint32_t code, bool wide) {
  code_ = code;
  wide_ = wide;
  decoded_ = true;
}

void StepObserver::loaded(std::uint32_t address, unsigned size) {
  access(address, size, false, 0, false);
}

void StepObserver::stored(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (traced_) stores_.push_back({address, size, value});
  access(address, size, true, value, false);
}

void StepObserver::exception_entered(std::uint32_t cause) {
  exception_ = cause;
}

void StepObserver::step_ends(const Cpu& cpu, std::uint32_t, bool failed) {
  in_step_ = false;
  if (traced_) write_line(cpu, failed);
}

// The CPU's own writes through the port are its stores, seen already.
void StepObserver::port_written(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (!in_step_) access(address, size, true, value, true);
}

void StepObserver::access(std::uint32_t address, unsigned size, bool write, std::uint32_t value,
                          bool by_dma) {
  if (hit) return;
  const std::uint32_t first = normalised(address);
  for (std::size_t i = 0; i < watchpoints.size(); ++i) {
    const Watchpoint& watch = watchpoints[i];
    if (write ? !watch.write : !watch.read) continue;
    // A difference that would be negative wraps to a huge number, so two tests cover both orders:
    // 4 bytes accessed at 0x100 meet a watch at 0x102 because 0x102 - 0x100 = 2 < 4.
    const std::uint32_t watched = normalised(watch.address);
    // The two ranges overlap.
    if (first - watched < watch.length || watched - first < size) {
      hit = WatchHit{i, address, size, write, value, by_dma};
      return;
    }
  }
}

void StepObserver::write_line(const Cpu& cpu, bool failed) {
  std::string line = std::to_string(machine_.frame_counter) + ' ' + std::to_string(step_) + ' ' +
                     hex32(pc_).substr(2) + "  ";
  if (interrupt_) {
    line += "<interrupt " + std::to_string(*interrupt_) + ">";
  } else if (decoded_) {
    line += instruction_text(code_, wide_, pc_);
  } else {
    line += "<no instruction>";
  }
  line += " |";
  // The comparison is with the copy made in step_begins, so a register rewritten with its old
  // value does not show.
  append_changes(line, "r", before_.r.data(), cpu.r.data(), 32, true);
  append_changes(line, "cr", before_.cr.data(), cpu.cr.data(), 32, true);
  append_changes(line, "sr", before_.sr.data(), cpu.sr.data(), 3, true);
  append_changes(line, "ceh", &before_.ceh, &cpu.ceh, 1, false);
  append_changes(line, "cel", &before_.cel, &cpu.cel, 1, false);
  for (const Store& store : stores_) {
    line += " [" + hex32(store.address) + "]=" + hex_bytes(store.value, store.size);
  }
  if (exception_) line += " exception=" + std::to_string(*exception_);
  if (failed) line += " failed";
  line += '\n';
  *trace_ << line;
}

}  // namespace quillon::debug
