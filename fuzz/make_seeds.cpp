// Writes the seed corpus of every fuzz target: quillon-fuzz-seeds DIR makes
// DIR/cue_sheet, DIR/content_loader, DIR/firmware, DIR/save_state,
// DIR/machine, DIR/lockstep and DIR/assembler, each holding small inputs built
// here from the project's own disc builder, demo, program builder and state
// layout.
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "dis.hpp"
#include "disc_builder.hpp"
#include "inputs.hpp"
#include "memory/firmware.hpp"
#include "score7_asm.hpp"

namespace {

namespace fs = std::filesystem;
namespace di = quillon::discimage;
using namespace quillon::fuzz;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// One target's output directory. The count numbers the files from seed-0 in the order they are
// added, so inserting a seed in the middle renames those after it.
struct Corpus {
  fs::path directory;
  int count = 0;
  bool ok = true;

  void add(const Bytes& seed) {
    const fs::path path = directory / ("seed-" + std::to_string(count++));
    // The write comes before `&& ok`, so seeds after a failed one are still written, while a
    // single failure keeps ok false to the end.
    ok = di::write_file(path, seed) && ok;
  }
};

std::vector<std::string> sheets() {
  const std::string plain = di::cue_sheet_text("game.bin");
  std::string crlf;
  // Puts a carriage return before each newline, so the second sheet differs from the first in its
  // line ends alone.
  for (char c : plain) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The variants cover lower-case keywords, tabs, an unquoted name with a space, backslash and
  // parent paths, audio, and two FILE lines in a row. The last wraps its first line in U+2003 and
  // U+3000; its literal is split after \x83 because the F of FILE is a hex digit and would join
  // the escape.
  return {
      plain,
      crlf,
      "  file \"game.bin\" binary\n\ttrack 01 mode1/2352\n    INDEX 01 00:00:00\n",
      "REM made by hand\nTITLE \"Game\"\nFILE game disc.bin BINARY\nTRACK 01 MODE1/2352\n"
      "INDEX 01 00:00:00\n",
      "FILE \"disc\\\\game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
      "FILE \"../game.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
      "FILE \"game.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:02:00\nPREGAP 00:02:00\n",
      "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\nTRACK 02 MODE1/2352\n",
      "\xE2\x80\x83"
      "FILE \"game.bin\" BINARY\xE3\x80\x80\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n",
  };
}

Bytes small_disc() {
  di::DiscOptions options;
  // 3000 bytes do not fit one 2048-byte sector, so the file runs 952 bytes into a second.
  options.files = {{"GAME.BIN", Bytes(3000, 0x42)}};
  return di::build_disc(options);
}

bool cue_seeds(Corpus& corpus) {
  for (const std::string& sheet : sheets())
    corpus.add(text(sheet));
  return corpus.ok;
}

bool content_seeds(Corpus& corpus) {
  const Bytes disc = small_disc();
  const Bytes sheet = text(di::cue_sheet_text("track.bin"));
  corpus.add(encode_content({ContentKind::kBin, {}, disc}));
  corpus.add(encode_content({ContentKind::kCue, sheet, disc}));
  // The same disc as above, under a sheet that names another track file.
  corpus.add(encode_content({ContentKind::kCue, text(di::cue_sheet_text("missing.bin")), disc}));
  // The second archive spells the track's path with other case and a backslash, though the sheet
  // asks for x.bin; the third holds two names that differ only in case.
  const std::vector<std::vector<di::ZipEntry>> archives = {
      {{"x.cue", text(di::cue_sheet_text("x.bin")), false}, {"x.bin", disc, false}},
      {{"games/x.cue", text(di::cue_sheet_text("x.bin")), true}, {"GAMES\\X.BIN", disc, true}},
      {{"x.cue", text(di::cue_sheet_text("x.bin")), true},
       {"x.bin", disc, true},
       {"X.BIN", disc, false}},
  };
  for (const auto& entries : archives) {
    auto archive = di::build_zip(entries);
    if (!archive) return false;
    corpus.add(encode_content({ContentKind::kZip, {}, *archive}));
  }
  return corpus.ok;
}

bool firmware_seeds(Corpus& corpus) {
  const Bytes counting = {0, 1, 2, 3, 4, 5, 6, 7};
  const Bytes blank = {0xFF};
  // Returns a fresh input on each call, so a change made for one seed does not leak into the next
  // group.
  auto good = [&] {
    FirmwareInput input;
    input.internal_pattern = counting;
    input.bios_pattern = counting;
    return input;
  };
  corpus.add(encode_firmware(good()));
  for (EntryShape shape : {EntryShape::kMissing, EntryShape::kFile, EntryShape::kOtherCase}) {
    FirmwareInput input = good();
    input.directory = shape;
    corpus.add(encode_firmware(input));
  }
  // Two seeds per shape: the first changes the internal ROM alone, and the second, reusing the
  // same input, changes both files.
  for (EntryShape shape : {EntryShape::kMissing, EntryShape::kDirectory, EntryShape::kOtherCase}) {
    FirmwareInput input = good();
    input.internal_rom = shape;
    corpus.add(encode_firmware(input));
    input.bios = shape;
    corpus.add(encode_firmware(input));
  }
  // Here the BIOS changes first, then both, so between them the two loops cover each file being
  // wrong alone, one by shape and the other by length.
  for (FileLength length : {FileLength::kPattern, FileLength::kOneMore, FileLength::kHuge}) {
    FirmwareInput input = good();
    input.bios_length = length;
    corpus.add(encode_firmware(input));
    input.internal_length = length;
    corpus.add(encode_firmware(input));
  }
  FirmwareInput blank_bios = good();
  blank_bios.bios_pattern = blank;
  blank_bios.internal_pattern = blank;
  corpus.add(encode_firmware(blank_bios));
  return corpus.ok;
}

// An edit names its field by index, not by offset, so the body offset is translated here. The
// fuzzer stores the value low byte first, `width` bytes of it.
StateEdit field(std::uint32_t body_offset, std::uint8_t width, std::uint64_t value) {
  return {StateEdit::Kind::kField, width, small_field_index(body_offset), value};
}

bool state_seeds(Corpus& corpus) {
  // Body offsets of the fields the edits aim at.
  constexpr std::uint32_t kWidth = 16, kHeight = 20, kPc = 1'229'116, kPending = 1'229'132;
  constexpr std::uint32_t kBootSource = 18'022'740, kQueueCount = 18'022'789;
  constexpr std::uint32_t kSectorBytes = 18'088'422, kTransferDone = 18'088'434;
  constexpr std::uint32_t kDiscPresent = 18'350'657, kHead = 18'350'662;
  constexpr std::uint32_t kRequest = 18'350'678, kRequestCount = 18'350'695;
  constexpr std::uint32_t kVideoPosition = 18'371'557, kPadBusy = 18'371'593;
  constexpr std::uint32_t kCard = 18'371'619, kCommandCount = 18'371'752;
  constexpr std::uint32_t kResponseCount = 18'371'769, kResponsePosition = 18'373'819;
  constexpr std::uint32_t kTimer3 = 18'375'121, kInterruptRequests = 18'375'522;
  // The empty list restores the state unedited. `kRequestCount + 4 - 20` is 18'350'679, the byte
  // right after kRequest. Header, cut and block edits bypass field(): their third number counts
  // from the start of the whole state, header included, and for a cut it is the new length.
  const std::vector<std::vector<StateEdit>> seeds = {
      {},
      {field(kRequest, 1, 1), field(kRequestCount, 4, 2352)},
      {field(kRequest, 1, 1), field(kRequestCount, 4, 0xFFFFFFFF)},
      {field(kRequest, 1, 1), field(kRequestCount + 4 - 20, 4, 5), field(kRequestCount, 4, 16)},
      {field(kDiscPresent, 1, 0)},
      {field(kHead, 4, 0xFFFFFFFF), field(kSectorBytes, 4, 2369)},
      {field(kTransferDone, 1, 2)},
      {field(kBootSource, 1, 2)},
      {field(kWidth, 4, 640), field(kHeight, 4, 480)},
      {field(kWidth, 4, 321)},
      {field(kPc, 4, 0x80000002), field(kPending, 8, ~std::uint64_t{0})},
      {field(kQueueCount, 1, 9)},
      {field(kVideoPosition, 8, ~std::uint64_t{0})},
      {field(kPadBusy, 1, 1)},
      {field(kCard, 1, 1)},
      {field(kCommandCount, 1, 20), field(kResponseCount, 2, 3000),
       field(kResponsePosition, 4, 0xFFFFFFFF)},
      {field(kTimer3, 1, 2)},
      {field(kTimer3, 1, 1), field(kTimer3 + 23, 8, 0), field(kTimer3 + 9, 4, 0xFFFF)},
      {field(kInterruptRequests, 8, ~std::uint64_t{0})},
      {{StateEdit::Kind::kHeader, 1, 4, 2}},
      {{StateEdit::Kind::kHeader, 1, 0, 'X'}},
      {{StateEdit::Kind::kCut, 1, 18'022'749 + 100, 0}},
      {{StateEdit::Kind::kCut, 1, 7, 0}},
      {{StateEdit::Kind::kBlock, 1, 1'229'148 + 0x1000, 0xFF}},
  };
  for (const auto& edits : seeds)
    corpus.add(encode_state_edits(edits));
  return corpus.ok;
}

bool machine_seeds(Corpus& corpus) {
  const Bytes& bios = the_demo().bios;
  // Drops the zero tail of the ROM to keep the seed small; the test for zero stops the scan on an
  // all-zero image.
  std::size_t used = bios.size();
  while (used > 0 && bios[used - 1] == 0)
    --used;
  used = std::min(used, kMachineMaxInput);
  corpus.add(Bytes(bios.begin(), bios.begin() + static_cast<std::ptrdiff_t>(used)));
  // A shorter seed from the same start; if the code used is 1024 bytes or less, both seeds are
  // equal.
  corpus.add(Bytes(bios.begin(),
                   bios.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(used, 1024))));
  return corpus.ok;
}

// The machine's seeds, and a BIOS whose code changes under it: it copies a
// routine into RAM, calls it through two aliases, and the routine rewrites
// its own next instruction, word and halfword, on every call.
bool lockstep_seeds(Corpus& corpus) {
  if (!machine_seeds(corpus)) return false;
  using namespace quillon::score7;
  constexpr std::uint32_t kRoutine = 0x80100000;
  Program routine(kRoutine);
  // r9 holds the alias the routine was called through; each store's
  // target is the instruction right after it.
  const auto next = [&] { return static_cast<std::int64_t>(routine.here() - kRoutine + 4); };
  routine.addi(r1, 1);
  // r8 holds the encoding of `addi r1, 2`, which replaces the `addi r1, 3` below before it runs. A
  // stale decoded copy would add 3 on the first call, and r1 would differ.
  routine.li(r8, addi(r1, 2));
  routine.sw(r8, r9, next());
  routine.addi(r1, 3);
  routine.sh(r11, r9, next());
  routine.add16(r1, r10);
  // Fills the word that add16 begins, so the branch stays word-aligned and the routine's size
  // divides by 4, as the copy loop needs. The halfword store replaces add16 and leaves this half
  // alone.
  routine.nop16();
  routine.br(Cond::al, r3);
  const Image routine_code = routine.finish();
  if (!routine_code) return false;
  Program bios(0x9F000000);
  bios.li(r2, kRoutine);
  bios.li(r4, static_cast<std::uint32_t>(routine_code->size() / 4));
  // Must match the org below, where the routine's bytes are placed; the code before it has to fit
  // in 0x100 bytes.
  bios.li(r5, 0x9F000000 + 0x100);
  bios.label("copy");
  bios.lw(r6, r5);
  bios.sw(r6, r2);
  bios.addi(r5, 4);
  bios.addi(r2, 4);
  // Sets the flags that bne tests. The count drops after the copy, so it must start above zero.
  bios.addi_c(r4, -1);
  bios.bne("copy");
  // The halfword the routine stores over its add16; set once, since the routine only reads r11.
  bios.li(r11, ldiu16(r10, 1));
  bios.label("again");
  bios.li(r9, kRoutine);
  bios.brl(Cond::al, r9);
  // Flipping this bit gives 0xA0100000, the second alias. r9 is both call target and store base,
  // so the routine's stores go through the alias it runs from.
  bios.li(r9, kRoutine ^ 0x20000000);
  bios.brl(Cond::al, r9);
  bios.j("again");
  bios.org(0x9F000000 + 0x100);
  bios.bytes(*routine_code);
  const Image image = bios.finish();
  if (!image) return false;
  corpus.add(*image);
  return corpus.ok;
}

// Sources in every form the assembler reads: the start of the demo BIOS as
// quillon-dis prints it, and directives, expressions and mistakes.
bool assembler_seeds(Corpus& corpus) {
  const Bytes& bios = the_demo().bios;
  // Reads exactly 1024 bytes without a length check, so the demo BIOS must be at least that long.
  // The second argument is the ROM's base address.
  corpus.add(text(quillon::dis::disassemble_image(std::span<const std::uint8_t>(bios.data(), 1024),
                                                  0x9F000000)));
  // `data` is used before it is defined, and the first operand comes to data + 32.
  corpus.add(
      text("start: li r4, data + 4 * (1 << 3)\n    .tpair ldiu! r6, 1 || ldiu! r6, 0\n"
           "    add! r1, r2\n    beq start\n    .align 4\ndata: .word 1, -2, 'a'\n"
           "    .half 0xffff\n    .byte 1\n    .asciz \"hi\\n\"\n    .space 3, 7\n"
           "    .equ N, 5 | ~3 & 0x0f\n    .org 0x9f000100\n    lw r4, [r5, -8]+\n"));
  // One mistake per line: a missing include, an unknown mnemonic, a register number and an
  // immediate out of range, and an undefined label.
  corpus.add(
      text("    .include \"missing.s\"\n    bogus r1\n    ldi r40, 1\n    addi r1, 99999\n"
           "    b nowhere\n"));
  return corpus.ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  // Each name becomes a subdirectory of DIR.
  const std::pair<const char*, bool (*)(Corpus&)> targets[] = {
      {"cue_sheet", cue_seeds},       {"content_loader", content_seeds},
      {"firmware", firmware_seeds},   {"save_state", state_seeds},
      {"machine", machine_seeds},     {"lockstep", lockstep_seeds},
      {"assembler", assembler_seeds},
  };
  for (const auto& [name, make] : targets) {
    // A new Corpus per target, so numbering and the ok flag start afresh.
    Corpus corpus{out / name};
    std::error_code ec;
    fs::create_directories(corpus.directory, ec);
    // The directory error is tested first, so no seeds are built without a place to go. An
    // existing directory is no error, which lets the tool run again over the same DIR. The first
    // failing target ends the run, and seeds already written stay.
    if (ec || !make(corpus)) {
      std::fprintf(stderr, "cannot write the %s seeds under %s\n", name, out.c_str());
      return 1;
    }
  }
  return 0;
}
