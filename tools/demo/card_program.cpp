#include "card_program.hpp"

#include "map/mmio_map.hpp"

namespace quillon::demo {
namespace {

using namespace score7;

// Loop counts of a high phase, two steps each: about 300, 1000 and 1500
// steps, each well inside its class (a 0 below 664 steps, a 1 below 1328,
// a separator below 6638).
constexpr std::int64_t kZeroLoops = 150;
constexpr std::int64_t kOneLoops = 500;
constexpr std::int64_t kSeparatorLoops = 750;

constexpr std::uint8_t kRequest = 0x26;
constexpr std::uint8_t kReadAll = 0x00;
constexpr std::uint8_t kWrite = 0x53;
// A command frame: the command, an address, a value and six unused bytes.
constexpr std::int64_t kUnusedFrameBytes = 6;
constexpr std::int64_t kPreambleBits = 16;

void ret(Program& p) {
  p.br(Cond::al, r3);
}

// One pulse whose high phase lasts r5 loops. Clobbers r5, r12-r14.
void pulse(Program& p) {
  p.label("card_pulse");
  p.mfcr(r12, 0);
  p.bitclr(r13, r12, 0);
  p.mtcr(r13, 0);
  p.li(r14, reg::kCardControl);
  p.ldi(r13, 2);
  p.sw(r13, r14);
  p.label("card_pulse_high");
  p.addi_c(r5, -1);
  p.bne("card_pulse_high");
  p.ldi(r13, 0);
  p.sw(r13, r14);
  p.mtcr(r12, 0);
  ret(p);
}

void separator(Program& p) {
  p.li(r5, kSeparatorLoops);
  p.bl("card_pulse");
}

// Sends the low r7 bits of r6, least significant first. Clobbers r5-r9,
// r12-r14.
void send_bits(Program& p) {
  p.label("card_send_bits");
  p.push16(r3, r0);
  p.label("card_send_bit");
  p.li(r5, kZeroLoops);
  p.li(r9, kOneLoops);
  p.bittst_c(r6, 0);
  p.mv(Cond::ne, r5, r9);
  p.bl("card_pulse");
  p.srli(r6, r6, 1);
  p.addi_c(r7, -1);
  p.bne("card_send_bit");
  p.pop16(r3, r0);
  ret(p);
}

// Reads r7 answer bits into r6, least significant first: each bit is read
// as itself, and two separators move on past its inverted half. Clobbers
// r5-r8, r10, r12-r14.
void read_bits(Program& p) {
  p.label("card_read_bits");
  p.push16(r3, r0);
  p.ldi(r6, 0);
  p.ldi(r10, 0);
  p.label("card_read_bit");
  p.li(r14, reg::kCardData);
  p.lw(r8, r14);
  p.sll(r8, r8, r10);
  p.or_(r6, r6, r8);
  p.addi(r10, 1);
  separator(p);
  separator(p);
  p.addi_c(r7, -1);
  p.bne("card_read_bit");
  p.pop16(r3, r0);
  ret(p);
}

// Sends a command frame: the command in r10 as a 7-bit short frame, the
// address in r4, the value in r11, then the unused bytes as zeros. A
// separator first drops whatever bits were collected. Clobbers r4-r9,
// r12-r14.
void send_frame(Program& p) {
  p.label("card_send_frame");
  p.push16(r3, r0);
  separator(p);
  p.mv(Cond::al, r6, r10);
  p.ldi(r7, 7);
  p.bl("card_send_bits");
  p.mv(Cond::al, r6, r4);
  p.ldi(r7, 8);
  p.bl("card_send_bits");
  p.mv(Cond::al, r6, r11);
  p.ldi(r7, 8);
  p.bl("card_send_bits");
  p.ldi(r4, kUnusedFrameBytes);
  p.label("card_send_unused");
  p.ldi(r6, 0);
  p.ldi(r7, 8);
  p.bl("card_send_bits");
  p.addi_c(r4, -1);
  p.bne("card_send_unused");
  p.pop16(r3, r0);
  ret(p);
}

// A bit of an answer reads as itself and then inverted; with no answer
// both halves read 0.
void check(Program& p) {
  p.label("card_check");
  p.push16(r3, r0);
  p.li(r14, reg::kCardData);
  p.lw(r11, r14);
  separator(p);
  p.li(r14, reg::kCardData);
  p.lw(r4, r14);
  p.xor_(r4, r4, r11);
  separator(p);
  p.pop16(r3, r0);
  ret(p);
}

// The request is a short frame of its own; its answer starts with a 0 bit.
void request(Program& p) {
  p.label("card_request");
  p.push16(r3, r0);
  separator(p);
  p.ldi(r6, kRequest);
  p.ldi(r7, 7);
  p.bl("card_send_bits");
  p.bl("card_check");
  p.pop16(r3, r0);
  ret(p);
}

void read_all(Program& p) {
  p.label("card_read_all");
  p.push16(r3, r0);
  p.push16(r4, r0);
  p.ldi(r10, kReadAll);
  p.ldi(r4, 0);
  p.ldi(r11, 0);
  p.bl("card_send_frame");
  p.pop16(r11, r0);
  p.ldi(r7, kPreambleBits);
  p.bl("card_read_bits");
  p.li(r4, kCardAnswerBytes);
  p.label("card_read_all_byte");
  p.ldi(r7, 9);  // eight data bits and the parity bit
  p.bl("card_read_bits");
  p.load_store_post(Access::sb, r6, r11, 1);
  p.addi_c(r4, -1);
  p.bne("card_read_all_byte");
  p.pop16(r3, r0);
  ret(p);
}

void write(Program& p) {
  p.label("card_write");
  p.push16(r3, r0);
  p.mv(Cond::al, r11, r5);
  p.ldi(r10, kWrite);
  p.bl("card_send_frame");
  p.pop16(r3, r0);
  ret(p);
}

}  // namespace

void emit_card_routines(Program& p) {
  pulse(p);
  send_bits(p);
  read_bits(p);
  send_frame(p);
  check(p);
  request(p);
  read_all(p);
  write(p);
}

}  // namespace quillon::demo
