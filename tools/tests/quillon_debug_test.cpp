// quillon-debug on a small program of its own: a timer interrupts a few
// times a frame and its handler raises a flag in RAM that the main loop
// polls for, calling a subroutine that counts each one; meanwhile the
// CD-ROM drive reads sectors into a ring in RAM. The program, its symbols
// and its disc are made here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "debugger.hpp"
#include "devices/timers.hpp"
#include "disc_builder.hpp"
#include "map/mmio_map.hpp"
#include "memory/firmware.hpp"
#include "program_runner.hpp"
#include "score7_asm.hpp"
#include "session.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace score7;

// The handler writes 1 here and the main loop writes 0 back. The tests spell this address out as
// 0xa0001000 in the trace they expect, so the two must change together.
constexpr std::uint32_t kFlagAddress = 0xA0001000;
constexpr std::uint32_t kCountAddress = 0xA0001004;
constexpr std::uint32_t kRingAddress = 0xA0002000;
// Both the drive's sector size and the length of the ring, so the ring holds exactly one sector
// and each sector read overwrites the one before.
constexpr std::uint32_t kSectorBytes = 2048;

// Emits code that writes `value` to `address`. It overwrites r20 and r21, so the program keeps
// nothing in those two registers.
void store(Program& p, std::uint32_t address, std::uint32_t value) {
  p.li(r20, address);
  p.li(r21, value);
  p.sw(r21, r20);
}

// Control goes from the first instruction to `start`, which sets up the timer and the drive, and
// then stays in the `wait` loop. The handler only raises the flag; the counting is done in the
// main loop, by `count`. The labels are also what the tests break on, so renaming one means
// changing SetUp's list and the scripts.
Program waiting_program() {
  Program p(kBiosBase);
  p.j("start");
  p.org(kBiosBase + 0x200);
  // Each of the 64 entries jumps to the same handler, so whichever source interrupts, the flag is
  // raised.
  for (unsigned source = 0; source < 64; ++source)
    p.j("interrupt");
  p.label("start");
  store(p, reg::timer(0, reg::kTimerReload), 0);
  store(p, reg::timer(0, reg::kTimerControl), kTimerRun | kTimerInterruptEnable);
  store(p, reg::timer_enable(0), 1);
  store(p, reg::kCdromSectorBytes, kSectorBytes);
  store(p, reg::kCdromRingStart, kRingAddress);
  // The end register takes the address of the ring's last byte, not the one after it: 0xa0002000 +
  // 2048 - 1 = 0xa00027ff.
  store(p, reg::kCdromRingEnd, kRingAddress + kSectorBytes - 1);
  store(p, reg::kCdromWriteAddress, kRingAddress);
  store(p, reg::kCdromSecond, 2);
  store(p, reg::kCdromFrame, 0x16);
  // The start register comes last, when the sector size, the ring and the position to read from
  // are all in place.
  store(p, reg::kCdromStart, 0);
  // Control register 0 is set only after the devices are ready; from here on the handler can run
  // between any two instructions of the main code.
  p.ldi(r4, 1);
  p.mtcr(r4, 0);
  p.li(r2, kFlagAddress);
  // r8 stays 0 for the whole run: it is what the flag is compared with and also what is stored to
  // clear it.
  p.ldi(r8, 0);
  p.label("wait");
  p.lw(r7, r2);
  p.cmp_c(r7, r8);
  p.beq("wait");
  // The flag is cleared before the call, so an interrupt that comes while `count` runs raises it
  // again and the loop makes another pass for it.
  p.sw(r8, r2);
  p.label("call");
  // The call leaves its return address, the `after` label, in r3. `count` returns through r3 and
  // so must not change it.
  p.bl("count");
  p.label("after");
  p.j("wait");
  p.label("count");
  p.li(r5, kCountAddress);
  p.lw(r6, r5);
  p.addi(r6, 1);
  p.sw(r6, r5);
  p.br(Cond::al, r3);
  // The timer's overflow bit acknowledges itself when written back.
  p.label("interrupt");
  // The handler saves no registers. It can do so because it uses r24 and r25 alone, which the code
  // outside it never touches.
  p.li(r24, reg::timer(0, reg::kTimerControl));
  p.lw(r25, r24);
  p.sw(r25, r24);
  p.li(r24, kFlagAddress);
  p.ldi(r25, 1);
  p.sw(r25, r24);
  p.rte();
  return p;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// the tests also check what the text contains.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Matches may overlap, since the search goes on one character after the last match: "aa" is found
// twice in "aaa". With "\n" as `part` it counts lines.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

using Outcome = testing_tools::ProgramOutcome;

// googletest makes a new fixture for each test, so each starts with its own directory, firmware,
// disc and symbols. `run` calls the debugger inside this process, which lets a test hand it a
// script and read its output as strings.
class QuillonDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path firmware = dir_.path() / "system" / "quillon";
    fs::create_directories(firmware);
    // The internal ROM is filler, not a program: the first step the trace shows is at 9f000000, in
    // the BIOS image.
    std::vector<std::uint8_t> internal_rom(0x8000, 0x5A);
    internal_rom.back() = 0xA5;
    const Program program = waiting_program();
    const Image bios = bios_image(program);
    // A failed ASSERT in SetUp keeps the test's body from running, so no test goes on without its
    // firmware or disc.
    ASSERT_TRUE(bios.has_value()) << bios.error().message;
    discimage::DiscOptions disc;
    disc.minimum_sectors = 600;
    ASSERT_TRUE(discimage::write_file(firmware / "spg290.bin", internal_rom));
    ASSERT_TRUE(discimage::write_file(firmware / "hyperscan.bin", *bios));
    ASSERT_TRUE(discimage::write_file(path("game.bin"), discimage::build_disc(disc)));
    // The symbols as quillon-as writes them.
    std::ofstream symbols(path("game.sym"));
    for (const char* label : {"wait", "call", "after", "count", "interrupt"}) {
      symbols << ".equ " << label << ", 0x" << std::hex << *program.address_of(label) << '\n';
    }
    // The ring is a place in RAM and not a label of the program, so its symbol is written by hand.
    // The stream closes when SetUp returns, before a test reads the file.
    symbols << ".equ ring, 0x" << std::hex << kRingAddress << '\n';
    ASSERT_TRUE(symbols.good());
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Puts the system directory and the disc in front of `args`: {"--debug"} becomes --system DIR
  // game.bin --debug.
  std::vector<std::string> with_machine(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--system", path("system"), path("game.bin")});
    return args;
  }

  // quillon-debug in this process, with `script` as its standard input.
  Outcome run(const std::vector<std::string>& args, const std::string& script = "") const {
    // With the default empty script the debugger finds its input already at its end.
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    const int status = debug::run_debug(args, in, out, err, false);
    return {status, out.str(), err.str()};
  }

  // Eight lower-case hex digits without "0x", as the trace and the disassembly show addresses;
  // callers add "0x" where the output has it. The program is assembled anew, which gives the same
  // addresses as in SetUp.
  std::string address_of(const char* label) const {
    std::ostringstream text;
    text << std::hex << std::setw(8) << std::setfill('0') << *waiting_program().address_of(label);
    return text.str();
  }

  discimage::TemporaryDirectory dir_;
};

TEST_F(QuillonDebug, TheTraceOfBurstsIsTheTraceOfTheReferenceLoop) {
  const Outcome bursts = run(with_machine({"--frames", "3", "--trace", path("bursts.trace")}));
  const Outcome reference =
      run(with_machine({"--frames", "3", "--lockstep", "--trace", path("lockstep.trace")}));
  ASSERT_EQ(bursts.status, 0) << bursts.err;
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(bursts.out, reference.out);
  const std::string trace = read_text(path("bursts.trace"));
  // Compared inside EXPECT_TRUE, so a mismatch does not print both traces, each many thousands of
  // lines long.
  EXPECT_TRUE(trace == read_text(path("lockstep.trace")));

  // Three frames of the loop's passes, the handler's entries and its stores.
  const std::string wait = address_of("wait");
  // A trace line starts with the frame, the step and the address, so the first is frame 0, step 0
  // at the start of the BIOS.
  EXPECT_EQ(trace.find("0 0 9f000000  "), 0u);
  EXPECT_GT(count_of(trace, " " + wait + "  "), 10'000u);
  EXPECT_NE(trace.find("\n2 "), std::string::npos);
  // The timers are interrupt source 56.
  EXPECT_GE(count_of(trace, "  <interrupt 56> | cr0="), 6u);
  // Only the handler's stores match: the main loop stores 0 to the same address.
  EXPECT_GE(count_of(trace, " [0xa0001000]=0x00000001"), 6u);
}

TEST_F(QuillonDebug, TheTraceKeepsToItsSteps) {
  const Outcome outcome = run(with_machine({"--frames", "1", "--trace", path("part.trace"),
                                            "--trace-from", "100", "--trace-steps", "5"}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string trace = read_text(path("part.trace"));
  // One line a step, and the first step asked for is included: steps 100 to 104.
  EXPECT_EQ(count_of(trace, "\n"), 5u) << trace;
  EXPECT_EQ(trace.find("0 100 "), 0u) << trace;

  // Steps of the second frame: the first frame runs without the observer.
  const Outcome later = run(with_machine({"--frames", "2", "--trace", path("later.trace"),
                                          "--trace-from", "400000", "--trace-steps", "3"}));
  ASSERT_EQ(later.status, 0) << later.err;
  const std::string later_trace = read_text(path("later.trace"));
  EXPECT_EQ(count_of(later_trace, "\n"), 3u) << later_trace;
  // Steps are numbered through the whole run and do not start again with each frame: step 400000
  // lies in frame 1, the second one.
  EXPECT_EQ(later_trace.find("1 400000 "), 0u) << later_trace;
}

TEST_F(QuillonDebug, AScriptedSession) {
  // The order matters. The first breakpoint is deleted because the loop would hit it again before
  // the drive writes to the ring, and the watch is deleted so that the next sector does not stop
  // the run ahead of `call`.
  const std::string script =
      "break wait\n"
      "continue\n"
      "step\n"
      "set r7 0x1234\n"
      "regs\n"
      "break delete 1\n"
      "watch ring:4:w\n"
      "continue\n"
      "watch delete 1\n"
      "break call\n"
      "break list\n"
      "continue\n"
      "next\n"
      "quit\n";
  const Outcome outcome = run(with_machine({"--symbols", path("game.sym"), "--debug"}), script);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string& out = outcome.out;
  // Gives the text from the first match of `start` to the end of its line, or an empty string when
  // there is none, so a missing line shows up as a failed comparison.
  const auto line_after = [&](std::size_t from, const std::string& start) {
    const std::size_t at = out.find(start, from);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_EQ(line_after(0, "break 1 at"), "break 1 at 0x" + address_of("wait") + " <wait>");
  EXPECT_EQ(line_after(0, "break 1 hit"), "break 1 hit at 0x" + address_of("wait") + " <wait>");
  EXPECT_NE(out.find("=> " + address_of("wait") + " <wait>  "), std::string::npos) << out;
  // The answer to `set` has "0x" before the value and the `regs` listing has not, so this check
  // and the next one look at different output.
  EXPECT_EQ(line_after(0, "r7=0x"), "r7=0x00001234");
  EXPECT_NE(out.find("r7=00001234"), std::string::npos) << out;
  EXPECT_EQ(line_after(0, "watch 1 at"), "watch 1 at 0xa0002000 <ring> length 4 w");
  // The drive writes its sectors byte by byte.
  EXPECT_EQ(line_after(0, "watch 1 hit"), "watch 1 hit: write [0xa0002000] 1 byte 0x00 by dma");
  // Breakpoints are numbered by their place in the list.
  EXPECT_EQ(line_after(0, "break 1 at 0x" + address_of("call")),
            "break 1 at 0x" + address_of("call") + " <call>");
  // The position of this hit is kept so that the search for `after` cannot match anything printed
  // earlier.
  const std::size_t hit = out.find("break 1 hit at 0x" + address_of("call") + " <call>\n");
  ASSERT_NE(hit, std::string::npos) << out;
  // `next` runs the whole subroutine and stops after the call.
  const std::size_t after = out.find(" pc " + address_of("after") + " <after>", hit);
  EXPECT_NE(after, std::string::npos) << out.substr(hit);
  EXPECT_EQ(out.find("error:"), std::string::npos) << out;
}

// The same 12345 steps are run twice from one saved state, the second time after a load, and must
// end with the same registers.
TEST_F(QuillonDebug, SaveAndLoadGoOnAsIfNeverStopped) {
  const std::string state = path("state.quil");
  const Outcome outcome =
      run(with_machine({"--debug"}), "step 400000\nsave " + state + "\nstep 12345\nregs\nload " +
                                         state + "\nstep 12345\nregs\n");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::string& out = outcome.out;
  ASSERT_EQ(out.find("error:"), std::string::npos) << out;
  const std::size_t loaded = out.find("loaded ");
  ASSERT_NE(loaded, std::string::npos);
  const std::size_t first = out.find("pc=");
  const std::size_t second = out.find("pc=", loaded);
  ASSERT_NE(second, std::string::npos);
  // Compares the text from the first register listing up to "loaded " with as many characters of
  // the second listing. "pc=" finds the listings because the status lines write "pc" with a space.
  EXPECT_EQ(out.substr(first, loaded - first), out.substr(second, loaded - first));
  // The frame crossed on the way reads the same after the load.
  EXPECT_NE(out.find("frame 1 step"), std::string::npos) << out;
}

// Without --debug a hit ends the run with status 3, and a run that gets through its frames ends
// with 0.
TEST_F(QuillonDebug, BreakAndWatchStopWithStatusThree) {
  const Outcome broke = run(with_machine({"--symbols", path("game.sym"), "--break", "count"}));
  EXPECT_EQ(broke.status, 3) << broke.err;
  EXPECT_EQ(broke.out.find("break 1 hit at 0x" + address_of("count") + " <count>\nframe 0 step "),
            0u)
      << broke.out;
  EXPECT_NE(broke.out.find("=> " + address_of("count") + " <count>  "), std::string::npos);
  EXPECT_NE(broke.out.find("\nr0="), std::string::npos);
  EXPECT_NE(broke.out.find("\ncr0="), std::string::npos);

  // 0xa0002400 is 1024 bytes into the 2048-byte ring, so the first sector reaches it.
  const Outcome watched = run(with_machine({"--watch", "0xa0002400"}));
  EXPECT_EQ(watched.status, 3) << watched.err;
  EXPECT_EQ(watched.out.find("watch 1 hit: write [0xa0002400] 1 byte 0x00 by dma\nframe 0 step "),
            0u)
      << watched.out;

  // The watch is given as 0x1004 and the hit is reported at 0xa0001004, the address the program
  // used: both name the same RAM. The read comes first because `count` loads the counter before it
  // stores it.
  const Outcome stored = run(with_machine({"--watch", "0x1004:4:rw", "--frames", "1"}));
  EXPECT_EQ(stored.status, 3) << stored.err;
  EXPECT_EQ(stored.out.find("watch 1 hit: read [0xa0001004] 4 bytes by cpu\n"), 0u) << stored.out;

  // Nothing in the program touches 0x300000, so both frames run to their end.
  const Outcome quiet = run(with_machine({"--watch", "0x300000", "--frames", "2"}));
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out.find("the 2 frames have run\nframe 2 step "), 0u) << quiet.out;
}

TEST_F(QuillonDebug, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 2 is for arguments that are wrong in themselves, including an address that is neither a
  // number nor a symbol. Status 1 is for files that are missing or hold the wrong thing.
  const std::vector<Case> cases = {
      {{"--frames", "ten", path("game.bin"), "--system", path("system")},
       2,
       "quillon-debug: --frames needs a number, not 'ten'\n(try --help)\n"},
      {{"--bogus"}, 2, "quillon-debug: unknown option '--bogus'\n(try --help)\n"},
      {{path("game.bin")}, 2, "quillon-debug: --system DIR is required\n(try --help)\n"},
      {{"--system", path("system")},
       2,
       "quillon-debug: a content path is required\n(try --help)\n"},
      {{"--lockstep=yes"}, 2, "quillon-debug: --lockstep takes no value\n(try --help)\n"},
      {{"--trace"}, 2, "quillon-debug: --trace needs a value\n(try --help)\n"},
      {with_machine({"--break", "nowhere"}), 2,
       "quillon-debug: --break 'nowhere' is neither a number nor a symbol\n"},
      {with_machine({"--watch", "0x100:0"}), 2,
       "quillon-debug: --watch '0x100:0': the length '0' is not a positive number\n"},
      {with_machine({"--watch", "0x100:4:x"}), 2,
       "quillon-debug: --watch '0x100:4:x': the access 'x' is not r, w or rw\n"},
      {with_machine({"--symbols", path("missing.sym")}), 1,
       "quillon-debug: cannot read '" + path("missing.sym") + "'\n"},
      {with_machine({"--symbols", path("game.bin")}), 1,
       "quillon-debug: " + path("game.bin") + ": line 1: expected '.equ NAME, VALUE'\n"},
      {{"--system", path("system"), path("missing.bin")}, 1, ""},
      {with_machine({"--load-state", path("game.sym")}), 1,
       "quillon-debug: " + path("game.sym") + ": the buffer is not a Quillon save state\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args[0];
    // An empty `err` in a case means that the exact wording is left open and some message must
    // still appear.
    if (!c.err.empty()) {
      EXPECT_EQ(outcome.err, c.err);
    } else {
      EXPECT_NE(outcome.err, "");
    }
  }
}

TEST_F(QuillonDebug, BadDebuggerCommandsAreErrorsAndNothingMore) {
  // Each line must give exactly one error, whatever came before it. "watch delete 1" depends on
  // "watch 0:0" being refused: had that set a watch, there would be one to delete.
  const std::vector<std::string> bad = {"frobnicate",
                                        "step 0",
                                        "step x",
                                        "step 1 2",
                                        "set r32 1",
                                        "set r7",
                                        "set pc nowhere",
                                        "mem",
                                        "mem 0x0 0",
                                        "mem 0 0x10001",
                                        "write 0x2 1",
                                        "write 0x0 x",
                                        "write 0x08000000 1",
                                        "dis 0 0",
                                        "dis zz",
                                        "break",
                                        "break delete 7",
                                        "watch 0:0",
                                        "watch delete 1",
                                        "load " + path("nope"),
                                        "save",
                                        "screenshot",
                                        "regs now",
                                        "continue 3",
                                        "\x01\xff\xfe",
                                        "set r07 1",
                                        "set cr 1",
                                        "help me"};
  std::string script;
  for (const std::string& line : bad)
    script += line + "\n";
  // Blank lines and comments are passed over without an error. The closing `step` then lands on
  // step 1, which shows that none of the bad commands moved the machine.
  script += "\n   \n# a comment\nstep\n";
  const Outcome outcome = run(with_machine({"--debug"}), script);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(count_of(outcome.out, "error: "), bad.size()) << outcome.out;
  EXPECT_EQ(count_of(outcome.out, "\nframe 0 step 1 pc "), 1u) << outcome.out;
}

// A machine that ran code in RAM in bursts, had a word of it rewritten by
// the debugger's `write` and runs on in bursts: the new instruction runs
// from the very next frame, as it does on the reference loop.
TEST(QuillonDebugWrite, AWrittenInstructionRunsInTheNextBurst) {
  constexpr std::uint32_t kLoop = 0x80001000;
  // Assembled for the address in RAM where it will run, not for the BIOS where it is stored, so
  // that the jump goes to the copy.
  Program loop(kLoop);
  loop.label("loop");
  loop.addi(r1, 1);
  loop.j("loop");
  const Image loop_code = loop.finish();
  ASSERT_TRUE(loop_code) << loop_code.error().message;
  // The BIOS copies the loop into RAM and jumps there.
  Program bios(kBiosBase);
  bios.li(r2, kLoop);
  bios.li(r3, kBiosBase + 0x100);
  // Emits one load and one store for each word of the loop. This code has to end before kBiosBase
  // + 0x100, where the words it copies are placed.
  for (std::size_t word = 0; word < loop_code->size() / 4; ++word) {
    bios.lw(r4, r3, static_cast<std::int64_t>(4 * word));
    bios.sw(r4, r2, static_cast<std::int64_t>(4 * word));
  }
  bios.br(Cond::al, r2);
  bios.org(kBiosBase + 0x100);
  bios.bytes(*loop_code);
  const Image image = bios_image(bios);
  ASSERT_TRUE(image) << image.error().message;

  std::vector<std::uint32_t> counts;
  for (const bool lockstep : {false, true}) {
    std::vector<std::uint8_t> internal_rom(0x8000, 0x5A);
    internal_rom.back() = 0xA5;
    auto firmware = FirmwareSet::from_images(std::move(internal_rom), *image);
    ASSERT_TRUE(firmware) << firmware.error().message();
    Machine machine(std::move(*firmware));
    machine.lockstep = lockstep;
    // The first frame runs the old instruction, so the machine has already executed this code from
    // RAM when the word is changed.
    ASSERT_TRUE(machine.run_frame());
    {
      std::ostringstream out;
      debug::Session session(machine, debug::Symbols{}, 1, out);
      // addi r1, 5 in place of addi r1, 1.
      ASSERT_TRUE(session.execute("write 0x80001000 " + std::to_string(score7::addi(r1, 5))));
      EXPECT_EQ(out.str(), "wrote 1 word\n");
    }
    // Read after the write and before the second frame, so the difference holds only what the new
    // instruction added.
    const std::uint32_t before = machine.cpu.r[1];
    ASSERT_TRUE(machine.run_frame());
    counts.push_back(machine.cpu.r[1] - before);
  }
  // The first count comes from the bursts and the second from the reference loop.
  EXPECT_EQ(counts[0], counts[1]);
  // Half the frame's steps add 5 each.
  EXPECT_GT(counts[0], 5u * 100'000);
}

// The program itself: a prompt-free session from a script on its standard
// input, a screenshot, and its exit statuses.
TEST_F(QuillonDebug, TheProgramReadsItsScriptFromStandardInput) {
  {
    // The inner block closes the script, which writes it out in full before the program opens it.
    std::ofstream script(path("script"));
    script << "frame\nscreenshot " << path("shot.png")
           << "\nwrite 0x1000 7 8\nmem 0x1000 8\nquit\n";
  }
  std::string out;
  // Each run gets the same script and replaces `out`, so the checks on the output belong to the
  // latest call.
  const auto spawn = [&](const std::vector<std::string>& args) {
    const testing_tools::ProgramOutcome outcome =
        testing_tools::run_program(QUILLON_DEBUG_PATH, args, dir_.path(), path("script"));
    out = outcome.out;
    return outcome.status;
  };
  EXPECT_EQ(spawn(with_machine({"--debug"})), 0);
  // Nothing comes before the first answer, so no prompt is printed when the input is a file.
  EXPECT_EQ(out.find("frame 1 step "), 0u) << out;
  EXPECT_NE(out.find("wrote " + path("shot.png") + "\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(path("shot.png")));
  // The words 7 and 8 are shown byte by byte with the lowest byte first.
  EXPECT_NE(out.find("wrote 2 words\n00001000: 07 00 00 00 08 00 00 00\n"), std::string::npos)
      << out;
  EXPECT_EQ(spawn(with_machine({"--break", "0x9f000000"})), 3);
  // With --debug the debugger takes over at the hit.
  EXPECT_EQ(spawn(with_machine({"--break", "0x9f000000", "--debug"})), 0);
  // Step 0 shows that the breakpoint stops the machine before its first instruction has run.
  EXPECT_EQ(out.find("break 1 hit at 0x9f000000\nframe 0 step 0 pc 9f000000"), 0u);
  EXPECT_EQ(spawn({"--frames"}), 2);
}

}  // namespace
}  // namespace quillon
