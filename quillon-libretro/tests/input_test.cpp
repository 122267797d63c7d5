// Controller input: the packing of both ports into controller words, the
// queries made to read them, and the words reaching the machine.
#include <gtest/gtest.h>

#include <utility>

#include "fixtures.hpp"
#include "input.hpp"

namespace quillon::testing {
namespace {

// The word of an untouched controller: buttons occupy the low bits, X is bits 16 to 23 and Y is
// bits 24 to 31. Both axes rest at 0x7F, so a released pad is not zero, and an expected word for
// held buttons is this value with their bits added.
constexpr std::uint32_t kRest = 0x7F7F0000;

InputQuery joypad(unsigned port, unsigned id) {
  return {port, RETRO_DEVICE_JOYPAD, 0, id};
}
InputQuery stick(unsigned port, unsigned axis) {
  return {port, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, axis};
}

// The ten buttons in the order of their bits in the controller word.
constexpr unsigned kButtons[] = {
    RETRO_DEVICE_ID_JOYPAD_X,  RETRO_DEVICE_ID_JOYPAD_START, RETRO_DEVICE_ID_JOYPAD_SELECT,
    RETRO_DEVICE_ID_JOYPAD_L,  RETRO_DEVICE_ID_JOYPAD_R,     RETRO_DEVICE_ID_JOYPAD_L2,
    RETRO_DEVICE_ID_JOYPAD_R2, RETRO_DEVICE_ID_JOYPAD_Y,     RETRO_DEVICE_ID_JOYPAD_B,
    RETRO_DEVICE_ID_JOYPAD_A,
};

// The 32 queries of one reading, in order.
std::vector<InputQuery> expected_queries() {
  // Each port contributes ten buttons, two stick axes and four directions, which is 16 queries,
  // with port 0 finished before port 1 begins. The tests compare this list for equality, so a
  // changed order fails them just as a missing query does.
  std::vector<InputQuery> queries;
  for (unsigned port = 0; port < 2; ++port) {
    for (const unsigned id : kButtons)
      queries.push_back(joypad(port, id));
    queries.push_back(stick(port, RETRO_DEVICE_ID_ANALOG_X));
    queries.push_back(stick(port, RETRO_DEVICE_ID_ANALOG_Y));
    // The directions come after the stick axes and are expected even when the stick already
    // decides an axis, so the list does not depend on the input values.
    for (const unsigned id : {RETRO_DEVICE_ID_JOYPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_RIGHT,
                              RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_DOWN})
      queries.push_back(joypad(port, id));
  }
  return queries;
}

// One reading: values holds the inputs that are set, and on_input_state answers 0 for the rest.
// port0 and port1 are the words expected from it.
struct InputCase {
  std::string name;
  std::vector<std::pair<InputQuery, std::int16_t>> values;
  std::uint32_t port0;
  std::uint32_t port1;
};

// The fixed cases cover the axes and their priority. A stick axis runs from -32768 (0x00) to 32767
// (0xFF), and 16384 gives 0xBF, 64 above the centre of 0x7F. A non-zero stick value overrides the
// D-pad on its own axis: X = 1 still packs as 0x7F, yet RIGHT is ignored, so the choice rests on
// the raw value and not on the packed byte.
std::vector<InputCase> input_cases() {
  std::vector<InputCase> cases = {
      {"at rest", {}, kRest, kRest},
      {"START on port 1", {{joypad(1, RETRO_DEVICE_ID_JOYPAD_START), 1}}, kRest, 0x7F7F0002},
      {"any non-zero value holds a button",
       {{joypad(0, RETRO_DEVICE_ID_JOYPAD_A), -1}, {joypad(0, RETRO_DEVICE_ID_JOYPAD_B), 0x4000}},
       0x7F7F0300,
       kRest},
      {"LEFT and UP with A",
       {{joypad(0, RETRO_DEVICE_ID_JOYPAD_LEFT), 1},
        {joypad(0, RETRO_DEVICE_ID_JOYPAD_UP), 1},
        {joypad(0, RETRO_DEVICE_ID_JOYPAD_A), 1}},
       0x00000200,
       kRest},
      {"RIGHT and DOWN with X",
       {{joypad(1, RETRO_DEVICE_ID_JOYPAD_RIGHT), 1},
        {joypad(1, RETRO_DEVICE_ID_JOYPAD_DOWN), 1},
        {joypad(1, RETRO_DEVICE_ID_JOYPAD_X), 1}},
       kRest,
       0xFFFF0001},
      {"opposite directions together",
       {{joypad(0, RETRO_DEVICE_ID_JOYPAD_LEFT), 1},
        {joypad(0, RETRO_DEVICE_ID_JOYPAD_RIGHT), 1},
        {joypad(0, RETRO_DEVICE_ID_JOYPAD_UP), 1},
        {joypad(0, RETRO_DEVICE_ID_JOYPAD_DOWN), 1}},
       kRest,
       kRest},
      {"stick full left", {{stick(0, RETRO_DEVICE_ID_ANALOG_X), -32768}}, 0x7F000000, kRest},
      {"stick full right", {{stick(0, RETRO_DEVICE_ID_ANALOG_X), 32767}}, 0x7FFF0000, kRest},
      {"stick just off centre",
       {{stick(0, RETRO_DEVICE_ID_ANALOG_X), -1}, {stick(1, RETRO_DEVICE_ID_ANALOG_Y), 1}},
       kRest,
       kRest},
      {"stick half down", {{stick(1, RETRO_DEVICE_ID_ANALOG_Y), 16384}}, kRest, 0xBF7F0000},
      {"stick X = 1 beats RIGHT",
       {{stick(0, RETRO_DEVICE_ID_ANALOG_X), 1}, {joypad(0, RETRO_DEVICE_ID_JOYPAD_RIGHT), 1}},
       kRest,
       kRest},
      {"stick full up beats DOWN",
       {{stick(0, RETRO_DEVICE_ID_ANALOG_Y), -32768}, {joypad(0, RETRO_DEVICE_ID_JOYPAD_DOWN), 1}},
       0x007F0000,
       kRest},
      {"axes fall back to the D-pad independently",
       {{stick(1, RETRO_DEVICE_ID_ANALOG_X), 32767}, {joypad(1, RETRO_DEVICE_ID_JOYPAD_UP), 1}},
       kRest,
       0x00FF0000},
      {"L3 and R3 are not read",
       {{joypad(0, RETRO_DEVICE_ID_JOYPAD_L3), 1}, {joypad(1, RETRO_DEVICE_ID_JOYPAD_R3), 1}},
       kRest,
       kRest},
      {"right stick and port 2 are not read",
       {{{0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X},
         32767},
        {joypad(2, RETRO_DEVICE_ID_JOYPAD_START), 1}},
       kRest,
       kRest},
  };
  std::vector<std::pair<InputQuery, std::int16_t>> all_buttons;
  // One case per button ties its place in kButtons to its bit. The shift binds tighter than the
  // or, so R2 at index 6 expects 0x7F7F0000 | 0x40 = 0x7F7F0040. The same loop collects the
  // buttons for port 1, where the ten low bits together make 0x3FF.
  for (unsigned bit = 0; bit < std::size(kButtons); ++bit) {
    cases.push_back({"button bit " + std::to_string(bit),
                     {{joypad(0, kButtons[bit]), 1}},
                     kRest | 1u << bit,
                     kRest});
    all_buttons.push_back({joypad(1, kButtons[bit]), 1});
  }
  cases.push_back({"all ten buttons", all_buttons, kRest, 0x7F7F03FF});
  return cases;
}

TEST(InputTest, ReadControllersPacksBothPorts) {
  TestFrontend fe;
  for (const InputCase& c : input_cases()) {
    SCOPED_TRACE(c.name);
    // One frontend serves all the cases, so both the held inputs and the recorded queries have to
    // go, or a case would inherit those of the one before.
    fe.input_values.clear();
    fe.input_queries.clear();
    for (const auto& [query, value] : c.values)
      fe.input_values[query] = value;
    // The packing function is called directly with the frontend's callback, so neither install()
    // nor a running machine is involved.
    const std::array<std::uint32_t, 2> words = read_controllers(&TestFrontend::input_state);
    EXPECT_EQ(words[0], c.port0);
    EXPECT_EQ(words[1], c.port1);
    EXPECT_EQ(fe.input_queries, expected_queries());
  }
}

TEST(InputTest, WithoutInputStateCallbackBothPortsRest) {
  TestFrontend fe;
  // START is held so that a word at rest can only mean that the input was not consulted.
  fe.hold(0, RETRO_DEVICE_ID_JOYPAD_START);
  EXPECT_EQ(read_controllers(nullptr), (std::array<std::uint32_t, 2>{kRest, kRest}));
  EXPECT_TRUE(fe.input_queries.empty());
}

TEST(InputTest, RunWithoutContentStillReadsInput) {
  struct Case {
    const char* name;
    bool input_poll;
    bool input_state;
  };
  const Case cases[] = {
      {"both callbacks", true, true},
      {"no poll callback", false, true},
      {"no state callback", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frontend is built inside the loop because its constructor throws while another one
    // exists; each pass destroys its own before the next begins.
    TestFrontend fe;
    fe.installed.input_poll = c.input_poll;
    fe.installed.input_state = c.input_state;
    fe.install();
    fe.core.retro_init();
    // Whatever retro_init caused is dropped here, so the expectations below concern retro_run
    // alone.
    fe.clear_records();
    fe.core.retro_run();
    EXPECT_EQ(fe.input_polls, c.input_poll ? 1 : 0);
    // The two callbacks are independent: without a poll callback the state is still queried in
    // full, and without a state callback the poll still happens once.
    EXPECT_EQ(fe.input_queries, c.input_state ? expected_queries() : std::vector<InputQuery>{});
    EXPECT_TRUE(fe.frames.empty());
    EXPECT_TRUE(fe.audio_batches.empty());
    EXPECT_TRUE(fe.audio_samples.empty());
    EXPECT_TRUE(fe.log_lines.empty());
  }
}

// Assembles a little-endian word, so the bytes 40 00 FF 00 read as 0x00FF0040. The caller must
// leave four bytes after offset, as nothing is checked here.
std::uint32_t word_at(const Bytes& state, std::size_t offset) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i)
    word |= std::uint32_t{state[offset + i]} << (8 * i);
  return word;
}

// The words of a frame reach both the machine's copy and the controller
// port, as a save state of that frame shows.
TEST(InputTest, RunStoresTheWordsInTheMachine) {
  Rig rig(spinning_bios());
  ASSERT_TRUE(rig.load());
  // X at full right gives 0xFF, UP gives a Y of 0x00 and R2 is bit 6, which makes 0x00FF0040 for
  // port 0. START is bit 1, which makes 0x7F7F0002 for port 1.
  rig.fe.set_analog(0, RETRO_DEVICE_ID_ANALOG_X, 32767);
  rig.fe.hold(0, RETRO_DEVICE_ID_JOYPAD_UP);
  rig.fe.hold(0, RETRO_DEVICE_ID_JOYPAD_R2);
  rig.fe.hold(1, RETRO_DEVICE_ID_JOYPAD_START);
  rig.fe.clear_records();
  rig.run();
  EXPECT_EQ(rig.fe.input_polls, 1);
  EXPECT_EQ(rig.fe.input_queries, expected_queries());

  const Bytes state = rig.save();
  // Both places are checked for both ports, the second port's word lying four bytes after the
  // first, so an update of only one copy would be noticed.
  EXPECT_EQ(word_at(state, kControllerWordsOffset), 0x00FF0040u);
  EXPECT_EQ(word_at(state, kControllerWordsOffset + 4), 0x7F7F0002u);
  EXPECT_EQ(word_at(state, kPadsOffset), 0x00FF0040u);
  EXPECT_EQ(word_at(state, kPadsOffset + 4), 0x7F7F0002u);
}

}  // namespace
}  // namespace quillon::testing
