/*
 * Checks the built core's C interface with no content loaded: which symbols it exports, the
 * constants it reports, and how it treats its callbacks. The callback tests install a
 * TestFrontend, call retro_init, clear the records, change one thing and call again, so their
 * checks see the last step alone. Two pieces of state matter: the environment callback, without
 * which retro_init does nothing, and the log callback that retro_init fetches through it, which
 * stays stored across later calls and retro_deinit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "test_frontend.hpp"

namespace quillon::testing {
namespace {

// Has nm list the library's defined dynamic symbols and keeps their names. If the pipe cannot be
// opened the set is empty, which the caller's comparison then reports as a failure.
std::set<std::string> defined_dynamic_symbols(const char* library) {
  const std::string command = std::string("nm -D --defined-only '") + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[512];
  // fgets returns a line longer than the buffer in pieces; appending them all before splitting
  // puts such a line together again.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  EXPECT_EQ(pclose(pipe), 0) << output;
  std::set<std::string> names;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    const auto space = line.rfind(' ');
    // Takes what follows the last space, so "0000000000001a20 T retro_run" gives "retro_run". A
    // line without a space is skipped.
    if (space != std::string::npos) names.insert(line.substr(space + 1));
  }
  return names;
}

TEST(EntryPointsTest, ExportsExactlyTheLibretroFunctions) {
  // Comparing whole sets fails both for a missing function and for an extra export, such as a C++
  // symbol left visible. The order in which nm prints does not matter.
  const std::set<std::string> expected{
      "retro_api_version",
      "retro_cheat_reset",
      "retro_cheat_set",
      "retro_deinit",
      "retro_get_memory_data",
      "retro_get_memory_size",
      "retro_get_region",
      "retro_get_system_av_info",
      "retro_get_system_info",
      "retro_init",
      "retro_load_game",
      "retro_load_game_special",
      "retro_reset",
      "retro_run",
      "retro_serialize",
      "retro_serialize_size",
      "retro_set_audio_sample",
      "retro_set_audio_sample_batch",
      "retro_set_controller_port_device",
      "retro_set_environment",
      "retro_set_input_poll",
      "retro_set_input_state",
      "retro_set_video_refresh",
      "retro_unload_game",
      "retro_unserialize",
  };
  EXPECT_EQ(defined_dynamic_symbols(core_path()), expected);
}

TEST(EntryPointsTest, ReportsSystemInformation) {
  const CoreApi& core = loaded_core();
  EXPECT_EQ(core.retro_api_version(), 1u);

  retro_system_info info{};
  core.retro_get_system_info(&info);
  EXPECT_STREQ(info.library_name, "Quillon");
  EXPECT_STREQ(info.library_version, "0.1.0");
  EXPECT_STREQ(info.valid_extensions, "bin|cue|zip");
  // The core wants a path instead of the file's bytes, and block_extract asks the frontend to hand
  // over a .zip still packed, so the core opens the archive itself.
  EXPECT_TRUE(info.need_fullpath);
  EXPECT_TRUE(info.block_extract);

  retro_system_av_info av{};
  core.retro_get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 320u);
  EXPECT_EQ(av.geometry.base_height, 240u);
  // The maximum has to cover the larger 640 x 480 mode, while the base size is the one in use at
  // start.
  EXPECT_EQ(av.geometry.max_width, 640u);
  EXPECT_EQ(av.geometry.max_height, 480u);
  EXPECT_EQ(av.geometry.aspect_ratio, 4.0f / 3.0f);
  EXPECT_EQ(av.timing.fps, 60.0);
  EXPECT_EQ(av.timing.sample_rate, 44100.0);

  // A null destination is ignored.
  core.retro_get_system_info(nullptr);
  core.retro_get_system_av_info(nullptr);
}

TEST(EntryPointsTest, AnswersConstantsForRegionMemoryAndCheats) {
  TestFrontend fe;
  fe.install();
  EXPECT_EQ(fe.core.retro_get_region(), static_cast<unsigned>(RETRO_REGION_NTSC));
  // Four regions that libretro defines and two numbers that it does not; both kinds must give a
  // null pointer and size 0.
  const unsigned ids[] = {RETRO_MEMORY_SAVE_RAM,  RETRO_MEMORY_RTC, RETRO_MEMORY_SYSTEM_RAM,
                          RETRO_MEMORY_VIDEO_RAM, 0x1234u,          ~0u};
  for (const unsigned id : ids) {
    EXPECT_EQ(fe.core.retro_get_memory_data(id), nullptr) << id;
    EXPECT_EQ(fe.core.retro_get_memory_size(id), 0u) << id;
  }
  fe.core.retro_cheat_reset();
  // Cheats and controller ports are accepted and ignored, even with a null code or port 7. The
  // empty lists at the end show that none of these calls reports anything.
  fe.core.retro_cheat_set(0, true, "00000000");
  fe.core.retro_cheat_set(1, false, nullptr);
  fe.core.retro_set_controller_port_device(0, RETRO_DEVICE_ANALOG);
  fe.core.retro_set_controller_port_device(7, RETRO_DEVICE_NONE);
  const retro_game_info game{"game.bin", nullptr, 0, nullptr};
  // Refused both with a game given and with no game at all.
  EXPECT_FALSE(fe.core.retro_load_game_special(1, &game, 1));
  EXPECT_FALSE(fe.core.retro_load_game_special(0, nullptr, 0));
  EXPECT_TRUE(fe.environment_commands.empty());
  EXPECT_TRUE(fe.log_lines.empty());
}

TEST(EntryPointsTest, SettersIssueNoEnvironmentCommand) {
  TestFrontend fe;
  fe.install();
  // Handing over the callbacks must not make the core ask for anything; the first query belongs to
  // retro_init.
  EXPECT_TRUE(fe.environment_commands.empty());
  EXPECT_TRUE(fe.log_lines.empty());
}

const LogLine kStartUp{RETRO_LOG_INFO, "Quillon: core initialised (44100 Hz stereo)"};

TEST(EntryPointsTest, InitFetchesTheLogInterfaceAndLogsOnEveryCall) {
  TestFrontend fe;
  fe.install();
  fe.core.retro_init();
  EXPECT_EQ(fe.environment_commands, (std::vector<unsigned>{RETRO_ENVIRONMENT_GET_LOG_INTERFACE}));
  EXPECT_EQ(fe.log_lines, std::vector<LogLine>{kStartUp});
  // A second call is not skipped as already done: it asks for the log interface again and logs the
  // same line again.
  fe.core.retro_init();
  EXPECT_EQ(fe.environment_commands, (std::vector<unsigned>{RETRO_ENVIRONMENT_GET_LOG_INTERFACE,
                                                            RETRO_ENVIRONMENT_GET_LOG_INTERFACE}));
  EXPECT_EQ(fe.log_lines, (std::vector<LogLine>{kStartUp, kStartUp}));
}

TEST(EntryPointsTest, InitWithoutEnvironmentDoesNothing) {
  TestFrontend fe;
  fe.install();
  fe.core.retro_init();
  // The log callback from the first retro_init is still stored at this point. Silence below
  // therefore shows that the missing environment callback alone stops the call.
  fe.core.retro_set_environment(nullptr);
  fe.clear_records();
  fe.core.retro_init();
  EXPECT_TRUE(fe.environment_commands.empty());
  EXPECT_TRUE(fe.log_lines.empty());
}

// The core starts each of these with no log callback stored.
TEST(EntryPointsTest, InitLogsOnlyThroughAnAcceptedLogCallback) {
  struct Case {
    const char* name;
    bool accept;
    bool hand_out;
    bool logged;
  };
  // The refused case still has a callback to hand out, so the refusal by itself must keep the line
  // from being logged.
  const Case cases[] = {
      {"accepted", true, true, true},
      {"accepted with a null callback", true, false, false},
      {"refused", false, true, false},
  };
  for (const Case& c : cases) {
    TestFrontend fe;
    fe.accept_log_interface = c.accept;
    fe.hand_out_log_callback = c.hand_out;
    fe.install();
    fe.core.retro_init();
    EXPECT_EQ(fe.environment_commands, (std::vector<unsigned>{RETRO_ENVIRONMENT_GET_LOG_INTERFACE}))
        << c.name;
    EXPECT_EQ(fe.log_lines, c.logged ? std::vector<LogLine>{kStartUp} : std::vector<LogLine>{})
        << c.name;
  }
}

TEST(EntryPointsTest, RefusedLogInterfaceKeepsTheEarlierCallback) {
  TestFrontend fe;
  fe.install();
  fe.core.retro_init();
  fe.clear_records();
  // A refusal gives the core nothing new, so the callback from the first call stays in use and the
  // line still arrives.
  fe.accept_log_interface = false;
  fe.core.retro_init();
  EXPECT_EQ(fe.environment_commands, (std::vector<unsigned>{RETRO_ENVIRONMENT_GET_LOG_INTERFACE}));
  EXPECT_EQ(fe.log_lines, std::vector<LogLine>{kStartUp});
}

TEST(EntryPointsTest, AcceptedNullLogCallbackReplacesTheEarlierOne) {
  TestFrontend fe;
  fe.install();
  fe.core.retro_init();
  fe.clear_records();
  // Unlike a refusal, an accepted request with a null callback counts as an answer: it overwrites
  // the stored one and silences the log.
  fe.hand_out_log_callback = false;
  fe.core.retro_init();
  EXPECT_TRUE(fe.log_lines.empty());
}

TEST(EntryPointsTest, DeinitKeepsCallbacksAndLogInterface) {
  TestFrontend fe;
  fe.install();
  fe.core.retro_init();
  fe.core.retro_deinit();
  fe.core.retro_unload_game();
  fe.clear_records();
  // Refused, so the start-up line can only arrive through the kept callback.
  fe.accept_log_interface = false;
  fe.core.retro_init();
  EXPECT_EQ(fe.environment_commands, (std::vector<unsigned>{RETRO_ENVIRONMENT_GET_LOG_INTERFACE}));
  EXPECT_EQ(fe.log_lines, std::vector<LogLine>{kStartUp});
}

TEST(EntryPointsTest, ContentEntryPointsWithoutContentAreQuiet) {
  TestFrontend fe;
  fe.install();
  fe.core.retro_init();
  fe.clear_records();
  fe.core.retro_reset();
  fe.core.retro_unload_game();
  fe.core.retro_deinit();
  EXPECT_EQ(fe.core.retro_serialize_size(), 0u);
  // The fill pattern makes a stray write visible, as a failed save must leave the buffer as it
  // was.
  std::vector<unsigned char> buffer(64, 0xAA);
  EXPECT_FALSE(fe.core.retro_serialize(buffer.data(), buffer.size()));
  // Size 0 equals the state size reported without content, so matching sizes alone must not count
  // as success.
  EXPECT_FALSE(fe.core.retro_serialize(nullptr, 0));
  EXPECT_FALSE(fe.core.retro_unserialize(nullptr, 0));
  EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0xAA));
  EXPECT_TRUE(fe.environment_commands.empty());
  EXPECT_TRUE(fe.log_lines.empty());
  EXPECT_TRUE(fe.frames.empty());
}

}  // namespace
}  // namespace quillon::testing
