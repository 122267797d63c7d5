// Tests of the binding's internals, through the copy of the binding linked
// into the test program; its callbacks lead to the same TestFrontend.
#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "context.hpp"
#include "logging.hpp"
#include "test_frontend.hpp"

namespace quillon {
namespace {

using testing::LogLine;
using testing::ShownMessage;
using testing::TestFrontend;

// Writes the field directly under the lock, as the exported setter does, but without the
// entry-point guard. A null pointer disconnects the frontend.
void set_linked_environment(retro_environment_t environment) {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  context.environment = environment;
}

// Tries the lock without blocking, so a lock left held shows up as false instead of hanging the
// test. The calling thread must not hold it already, since try_lock on a std::mutex the thread
// owns is undefined. A lock that was obtained is given back on return.
bool context_lock_is_free() {
  std::unique_lock lock(core_context().lock, std::try_to_lock);
  return lock.owns_lock();
}

// Connects the process-wide context and log state to a fresh TestFrontend for each test and
// disconnects them afterwards. Both outlive the fixture, so without the teardown a later test
// would inherit its callbacks.
class BindingInternalsTest : public ::testing::Test {
 protected:
  BindingInternalsTest() {
    set_linked_environment(&TestFrontend::environment);
    request_log_interface(&TestFrontend::environment);
    // The log interface request above is itself an environment command; clearing the records lets
    // the tests compare against exactly what they trigger.
    fe.clear_records();
  }
  ~BindingInternalsTest() override {
    // A refused request would keep the stored log callback, so clearing it depends on the frontend
    // accepting the request and handing over a null one. The environment pointer is removed last;
    // fe is still alive here because members are destroyed after this body.
    fe.hand_out_log_callback = false;
    request_log_interface(&TestFrontend::environment);
    set_linked_environment(nullptr);
  }

  TestFrontend fe;
};

// Compares both the text as the log shows it and the raw format string. Each "%" is doubled on its
// own, so "%s%d%%n" travels as "%%s%%d%%%%n". The expected values leave out the line feed
// log_message appends, and the last case shows that bytes which are not valid UTF-8 pass
// unchanged.
TEST_F(BindingInternalsTest, LogMessagePassesTextVerbatim) {
  struct Case {
    retro_log_level level;
    std::string text;
    std::string format;
  };
  const Case cases[] = {
      {RETRO_LOG_INFO, "Quillon: loaded /games/disc.cue", "Quillon: loaded /games/disc.cue"},
      {RETRO_LOG_WARN, "100% done", "100%% done"},
      {RETRO_LOG_ERROR, "%s%d%%n", "%%s%%d%%%%n"},
      {RETRO_LOG_INFO, "two\nlines\n", "two\nlines\n"},
      {RETRO_LOG_INFO, "", ""},
      {RETRO_LOG_WARN, "caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
  };
  for (const Case& c : cases) {
    fe.clear_records();
    log_message(c.level, c.text);
    EXPECT_EQ(fe.log_lines, (std::vector<LogLine>{{c.level, c.text}})) << c.format;
    EXPECT_EQ(fe.log_formats, std::vector<std::string>{c.format});
  }
  EXPECT_TRUE(fe.environment_commands.empty());
}

TEST_F(BindingInternalsTest, TextWithZeroByteIsDropped) {
  // The explicit length is needed because construction from a plain C string would stop at the 0
  // byte: 6 + 1 + 5 = 12.
  const std::string text("before\0after", 12);
  log_message(RETRO_LOG_INFO, text);
  show_error(text);
  EXPECT_TRUE(fe.log_lines.empty());
  EXPECT_TRUE(fe.messages.empty());
  EXPECT_TRUE(fe.environment_commands.empty());
}

// Only the log treats the text as a format, so the percent sign is doubled there and left single
// in the on-screen message.
TEST_F(BindingInternalsTest, ShowErrorLogsAndShowsTheTextUnescaped) {
  const std::string text = "HyperScan: 50% of\nthe files";
  show_error(text);
  EXPECT_EQ(fe.log_lines, (std::vector<LogLine>{{RETRO_LOG_ERROR, text}}));
  EXPECT_EQ(fe.log_formats, std::vector<std::string>{"HyperScan: 50%% of\nthe files"});
  EXPECT_EQ(fe.messages, (std::vector<ShownMessage>{{text, 240}}));
  EXPECT_EQ(fe.environment_commands, std::vector<unsigned>{RETRO_ENVIRONMENT_SET_MESSAGE});
}

// The answer to the message command is ignored: a refusal neither raises an error nor stops the
// next attempt.
TEST_F(BindingInternalsTest, ShowErrorIgnoresARefusedMessage) {
  fe.accept_message = false;
  show_error("refused");
  show_error("again");
  EXPECT_EQ(fe.log_lines.size(), 2u);
  EXPECT_EQ(fe.messages.size(), 2u);
}

TEST_F(BindingInternalsTest, ShowErrorWithoutEnvironmentOnlyLogs) {
  // The log callback lives in its own record, so removing the environment silences the screen but
  // not the log.
  set_linked_environment(nullptr);
  show_error("no screen");
  EXPECT_EQ(fe.log_lines, (std::vector<LogLine>{{RETRO_LOG_ERROR, "no screen"}}));
  EXPECT_TRUE(fe.messages.empty());
  EXPECT_TRUE(fe.environment_commands.empty());
}

TEST_F(BindingInternalsTest, LogMessageWithoutCallbackIsLost) {
  fe.hand_out_log_callback = false;
  // Asking again replaces the callback stored by the fixture with null; the environment stays
  // connected, so the message still appears.
  request_log_interface(&TestFrontend::environment);
  log_message(RETRO_LOG_ERROR, "lost");
  show_error("shown only");
  EXPECT_TRUE(fe.log_lines.empty());
  EXPECT_EQ(fe.messages, (std::vector<ShownMessage>{{"shown only", 240}}));
}

TEST_F(BindingInternalsTest, QuerySystemDirectory) {
  struct Case {
    const char* name;
    bool environment;
    bool accept;
    std::optional<std::string> answer;
    std::optional<std::string> expected;
  };
  // An empty path counts as a reported directory, unlike a null pointer or a refusal. Each broken
  // byte becomes U+FFFD, which is EF BF BD. The literals are split before "b" because it is a hex
  // digit and would otherwise be read as part of the escape.
  const Case cases[] = {
      {"plain", true, true, "/home/user/system", "/home/user/system"},
      {"empty", true, true, "", ""},
      {"utf-8 kept", true, true, "/syst\xC3\xA8me", "/syst\xC3\xA8me"},
      {"invalid utf-8 replaced", true, true,
       "/a\xFF"
       "b\xC3",
       "/a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"true with null pointer", true, true, std::nullopt, std::nullopt},
      {"refused", true, false, "/ignored", std::nullopt},
      {"no environment", false, true, "/ignored", std::nullopt},
  };
  for (const Case& c : cases) {
    fe.clear_records();
    set_linked_environment(c.environment ? &TestFrontend::environment : nullptr);
    fe.accept_system_directory = c.accept;
    fe.system_directory = c.answer;
    EXPECT_EQ(query_system_directory(), c.expected) << c.name;
    EXPECT_EQ(fe.environment_commands,
              c.environment ? std::vector<unsigned>{RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY}
                            : std::vector<unsigned>{})
        << c.name;
    EXPECT_TRUE(fe.log_lines.empty()) << c.name;
  }
}

// Serves as a recognisable address to store in the context.
void some_poll() {}

// Sends each kind of fault through the guard three times, once without a result and once each for
// bool and std::size_t, which is why three equal log lines are expected per case. A thrown int
// carries no message, so the default text is logged.
TEST_F(BindingInternalsTest, GuardLogsFaultsAndReturnsTheFailureValue) {
  struct Case {
    const char* name;
    void (*raise)();
    std::string logged;
  };
  const Case cases[] = {
      {"logic error", [] { throw std::logic_error("broken invariant"); },
       "Quillon libretro entry point panicked: broken invariant"},
      {"out of range", [] { throw std::out_of_range("index 9 out of range"); },
       "Quillon libretro entry point panicked: index 9 out of range"},
      {"percent in message", [] { throw std::runtime_error("at 100%"); },
       "Quillon libretro entry point panicked: at 100%"},
      {"not a std::exception", [] { throw 42; },
       "Quillon libretro entry point panicked: unknown panic"},
  };
  for (const Case& c : cases) {
    fe.clear_records();
    // Each body takes the context lock, changes the context and then faults.
    const auto body = [&] {
      CoreContext& context = core_context();
      std::scoped_lock lock(context.lock);
      context.input_poll = &some_poll;
      c.raise();
    };
    run_guarded(body);
    EXPECT_FALSE(run_guarded(false, [&] {
      body();
      return true;
    }));
    EXPECT_EQ(run_guarded(std::size_t{0},
                          [&] {
                            body();
                            return std::size_t{1};
                          }),
              0u);
    const LogLine line{RETRO_LOG_ERROR, c.logged};
    EXPECT_EQ(fe.log_lines, (std::vector<LogLine>{line, line, line})) << c.name;
    // This must stop the test on failure: the block below takes the same lock and would hang if a
    // fault had left it held.
    ASSERT_TRUE(context_lock_is_free()) << c.name;
    // The context stays as the fault left it.
    {
      CoreContext& context = core_context();
      std::scoped_lock lock(context.lock);
      EXPECT_EQ(context.input_poll, &some_poll) << c.name;
      // The context is shared by the whole process, so the pointer is cleared to give the next
      // case and later tests a clean start.
      context.input_poll = nullptr;
    }
  }
}

TEST_F(BindingInternalsTest, GuardPassesResultsThroughWhenNothingFaults) {
  EXPECT_TRUE(run_guarded(false, [] { return true; }));
  // The result 18 differs from the failure value 0, so the check can tell the two apart.
  EXPECT_EQ(run_guarded(std::size_t{0}, [] { return std::size_t{18}; }), 18u);
  bool ran = false;
  run_guarded([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(fe.log_lines.empty());
  EXPECT_TRUE(context_lock_is_free());
}

// std::bad_alloc is also a std::exception, but report_panic handles it first and aborts before
// building a log line. The death test runs the statement in a child process, so the test program
// carries on.
TEST(BindingGuardDeathTest, FailedAllocationEndsTheProcess) {
  EXPECT_DEATH(run_guarded([] { throw std::bad_alloc(); }), "");
}

}  // namespace
}  // namespace quillon
