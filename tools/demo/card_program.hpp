// S+core 7 routines that drive the contactless card reader as the firmware
// does: a command goes out bit by bit as pulses on bit 1 of reg::kCardControl,
// the width of each high phase telling a 0, a 1 or a separator, and the
// answer comes back from reg::kCardData one half-bit per separator pulse. The
// demo BIOS and the binding's tests share them.
//
// Each routine is called with bl and returns through r3, keeping r0 (the
// stack, which must be set up), r1, r2 and r3 and clobbering r4-r14.
// Interrupts are held off only while the line is high, so that a handler
// cannot stretch a pulse into another kind.
//
//   card_request    sends a request (REQA). r4 = 1 when a card answered,
//                   else 0. The answer's first bit has been read.
//   card_check      reads the next bit of a pending answer: r4 = 1 while the
//                   answer is there, 0 once the card has left the reader (or
//                   the answer is used up: a request answer has 33 bits after
//                   the one card_request reads).
//   card_read_all   sends the read-all command and stores the 122 answer
//                   bytes (0x11, 0x00, then the card's 120) from the address
//                   in r4. The CRC is not read.
//   card_write      sends the write command: the byte at address r4 of the
//                   card becomes r5. The answer is not read.
#pragma once

#include <cstdint>

#include "score7_program.hpp"

namespace quillon::demo {

inline constexpr std::uint32_t kCardAnswerBytes = 122;
// Bits of a request answer that card_check can still read.
inline constexpr std::uint32_t kCardChecksPerRequest = 33;

// Places the routines in `p` (once per program).
void emit_card_routines(score7::Program& p);

}  // namespace quillon::demo
