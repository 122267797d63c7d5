// The core in a real frontend: RetroArch runs the open demo headless under
// Xvfb, and its screenshots must be the core's own frames, pixel for pixel,
// as quillon-run sees them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "demo.hpp"
#include "demo_layout.hpp"
#include "image_files.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kCommandPort = 55355;

const fs::path kDemoDir = QUILLON_DEMO_DIR;
const fs::path kContent = kDemoDir / "quillon-demo.cue";
const fs::path kArchive = kDemoDir / "quillon-demo.zip";

struct Picture {
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Picture load_picture(const fs::path& path) {
  Picture picture;
  const std::string error = read_png(path.string(), picture.pixels, picture.width, picture.height);
  EXPECT_EQ(error, "") << path;
  return picture;
}

class RetroArchTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillon-retroarch-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "info");
    fs::create_directories(root_ / "states");
    fs::copy_file(QUILLON_CORE_INFO, root_ / "info" / "quillon_libretro.info");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A configuration that keeps RetroArch away from the user's files and makes
  // its screenshots the core's frames rather than the window's.
  fs::path write_config(const std::string& name, const std::string& extra,
                        const fs::path& system = kDemoDir / "system") {
    const fs::path path = root_ / name;
    std::ofstream out(path);
    out << "audio_driver = \"null\"\n"
        << "gamemode_enable = \"false\"\n"
        << "config_save_on_exit = \"false\"\n"
        << "video_gpu_screenshot = \"false\"\n"
        << "system_directory = \"" << system.string() << "\"\n"
        << "libretro_directory = \"" << fs::path(QUILLON_CORE_PATH).parent_path().string() << "\"\n"
        << "libretro_info_path = \"" << (root_ / "info").string() << "\"\n"
        << "savestate_directory = \"" << (root_ / "states").string() << "\"\n"
        << "savestate_file_compression = \"false\"\n"
        << "network_cmd_enable = \"true\"\n"
        << "network_cmd_port = \"" << kCommandPort << "\"\n"
        << "quit_press_twice = \"false\"\n"
        << extra;
    return path;
  }

  std::string retroarch_command(const fs::path& config, const std::string& arguments,
                                const fs::path& content = kContent) {
    return "HOME='" + root_.string() + "' xvfb-run -a dbus-run-session -- retroarch --config='" +
           config.string() + "' -L '" + QUILLON_CORE_PATH + "' '" + content.string() + "' " +
           arguments + " >>'" + (root_ / "retroarch.log").string() + "' 2>&1";
  }

  // RetroArch's screenshot after `frames` frames.
  Picture retroarch_picture(const fs::path& config, int frames,
                            const fs::path& content = kContent) {
    const fs::path shot = root_ / ("retroarch-" + std::to_string(frames) + ".png");
    const std::string command =
        retroarch_command(config,
                          "--max-frames=" + std::to_string(frames) +
                              " --max-frames-ss --max-frames-ss-path='" + shot.string() + "'",
                          content);
    EXPECT_EQ(std::system(command.c_str()), 0) << log();
    return load_picture(shot);
  }

  // quillon-run's picture after `frames` frames.
  Picture runner_picture(std::uint64_t frames, const fs::path& content = kContent) {
    const fs::path shot = root_ / ("runner-" + std::to_string(frames) + ".png");
    const std::string command = std::string("'") + QUILLON_RUN_PATH + "' --core '" +
                                QUILLON_CORE_PATH + "' --system '" +
                                (kDemoDir / "system").string() + "' --frames " +
                                std::to_string(frames) + " --screenshot '" + shot.string() + "' '" +
                                content.string() + "' 2>>'" + (root_ / "runner.log").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return load_picture(shot);
  }

  std::string log() const {
    std::ifstream in(root_ / "retroarch.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
};

void send_command(const char* command) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kCommandPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, command, std::strlen(command), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof address);
  ::close(fd);
}

TEST_F(RetroArchTest, ItsScreenshotIsTheCoresFrame) {
  const fs::path config = write_config("plain.cfg", "");
  const Picture retroarch = retroarch_picture(config, 120);
  const Picture runner = runner_picture(120);
  ASSERT_EQ(retroarch.width, 320u);
  ASSERT_EQ(retroarch.height, 240u);
  EXPECT_EQ(retroarch.width, runner.width);
  EXPECT_EQ(retroarch.height, runner.height);
  EXPECT_TRUE(retroarch.pixels == runner.pixels) << "the two pictures differ";
}

// The core reads ZIP packages itself and blocks extraction, so RetroArch
// hands over the archive as it is and unpacks nothing beside it.
TEST_F(RetroArchTest, AZipPackageReachesTheCoreUnpacked) {
  const fs::path folder = root_ / "content";
  fs::create_directories(folder);
  const fs::path archive = folder / kArchive.filename();
  fs::copy_file(kArchive, archive);
  const fs::path config = write_config("verbose.cfg", "log_verbosity = \"true\"\n");
  const Picture retroarch = retroarch_picture(config, 120, archive);
  // The core's own log line names the archive, on a line of its own.
  EXPECT_NE(log().find("Quillon: loaded " + archive.string() + "\n"), std::string::npos) << log();
  const Picture runner = runner_picture(120, archive);
  ASSERT_EQ(retroarch.width, 320u);
  ASSERT_EQ(retroarch.height, 240u);
  EXPECT_EQ(retroarch.width, runner.width);
  EXPECT_EQ(retroarch.height, runner.height);
  EXPECT_TRUE(retroarch.pixels == runner.pixels) << "the two pictures differ";
  std::vector<fs::path> beside;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    beside.push_back(entry.path());
  EXPECT_EQ(beside, std::vector<fs::path>{archive});
}

// RetroArch saves a state when it closes the content and loads it when it
// starts again; the resumed run ends on the frame an uninterrupted run shows.
TEST_F(RetroArchTest, AStateSavedOnExitResumesTheRun) {
  const fs::path saving = write_config("save.cfg", "savestate_auto_save = \"true\"\n");
  const std::string command = retroarch_command(saving, "--verbose --max-frames=1000000");
  std::thread frontend([&] { EXPECT_EQ(std::system(command.c_str()), 0) << log(); });
  // The frontend closes the content on a network quit command, as it would
  // on the user's quit key, once the content runs; the number of frames it
  // ran by then is read from the state itself.
  for (int waited = 0; waited < 120 && log().find("Quillon: loaded") == std::string::npos;
       ++waited) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const fs::path state = root_ / "states" / "quillon-demo.state.auto";
  for (int attempt = 0; attempt < 60 && !fs::exists(state); ++attempt) {
    send_command("QUIT");
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  frontend.join();
  ASSERT_TRUE(fs::exists(state)) << log();

  std::ifstream in(state, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  const std::size_t header = bytes.find("QUIL\x01\x00\x00\x00", 0, 8);
  ASSERT_NE(header, std::string::npos);
  ASSERT_GE(bytes.size(), header + 40);
  std::uint64_t saved_frames = 0;
  std::memcpy(&saved_frames, bytes.data() + header + 32, sizeof saved_frames);
  ASSERT_GT(saved_frames, 0u);

  // RetroArch runs its first frame before it loads the automatic state, so
  // 60 frames end 59 frames after the saved one.
  const fs::path loading = write_config("load.cfg", "savestate_auto_load = \"true\"\n");
  const Picture resumed = retroarch_picture(loading, 60);
  const Picture uninterrupted = runner_picture(saved_frames + 59);
  EXPECT_EQ(resumed.width, uninterrupted.width);
  EXPECT_EQ(resumed.height, uninterrupted.height);
  EXPECT_TRUE(resumed.pixels == uninterrupted.pixels)
      << "the resumed run differs after " << saved_frames << " + 59 frames";
}

// Waits up to a minute for `done`, checking once a second.
template <typename Done>
bool wait_for(Done done) {
  for (int waited = 0; waited < 60; ++waited) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return done();
}

// The demo card in the card box, after another card: RetroArch's disc
// commands choose the next image and close the tray, which puts the demo
// card on the reader, and the demo shows its name. Closing the content
// writes back what the demo wrote on the card.
TEST_F(RetroArchTest, DiscCommandsPutTheDemoCardOnTheReader) {
  const fs::path system = root_ / "system";
  const fs::path box = system / "quillon" / "cards";
  fs::create_directories(box);
  for (const char* firmware : {"spg290.bin", "hyperscan.bin"})
    fs::copy_file(kDemoDir / "system" / "quillon" / firmware, system / "quillon" / firmware);
  const fs::path demo_card = kDemoDir / demo::kCardFolderName / demo::kCardFileName;
  fs::copy_file(demo_card, box / "first.card");
  fs::copy_file(demo_card, box / demo::kCardFileName);
  // RetroArch passes over folders that do not exist.
  const fs::path shots = root_ / "shots";
  fs::create_directories(shots);
  fs::create_directories(root_ / "saves");
  const fs::path config =
      write_config("cards.cfg",
                   "savefile_directory = \"" + (root_ / "saves").string() +
                       "\"\nscreenshot_directory = \"" + shots.string() + "\"\n",
                   system);
  const std::string command = retroarch_command(config, "--verbose --max-frames=1000000");
  std::thread frontend([&] { EXPECT_EQ(std::system(command.c_str()), 0) << log(); });
  const auto logged = [&](const std::string& line) {
    return wait_for([&] { return log().find(line) != std::string::npos; });
  };
  // The card line of a new screenshot, or nothing when none came.
  const auto card_line_of_a_new_shot = [&]() -> std::string {
    const auto count = [&] {
      const fs::directory_iterator entries(shots);
      return std::distance(fs::begin(entries), fs::end(entries));
    };
    const auto before = count();
    send_command("SCREENSHOT");
    if (!wait_for([&] { return count() > before; })) return {};
    // RetroArch writes the file after naming it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    fs::path newest;
    for (const fs::directory_entry& entry : fs::directory_iterator(shots)) {
      if (newest.empty() || fs::last_write_time(entry) > fs::last_write_time(newest))
        newest = entry.path();
    }
    Picture shot;
    if (!read_png(newest.string(), shot.pixels, shot.width, shot.height).empty() ||
        shot.width != 320u) {
      return {};
    }
    return demo::screen_text(shot.pixels, shot.width, demo::kLabelColumn, demo::kCardRow, 18);
  };

  std::string card_line;
  const bool loaded = logged("Quillon: loaded");
  // A command sent before RetroArch listens on its port is lost, and a busy
  // machine may load the content well before that.
  if (loaded && logged("bringing_up_command_interface_at_port")) {
    // The tray starts open: the reader holds no card.
    send_command("DISK_NEXT");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    send_command("DISK_EJECT_TOGGLE");
    EXPECT_TRUE(logged("Quillon: card quillon-demo.card on the reader\n")) << log();
    // The demo reads the card within a quarter of a second of play, which a
    // busy machine may stretch: screenshots are taken until one shows it.
    for (int attempt = 0; attempt < 10 && card_line != "CARD: QUILLON-DEMO"; ++attempt)
      card_line = card_line_of_a_new_shot();
  }
  // The copy is named by the card file's stem and a hash.
  const fs::path copies = root_ / "saves" / "quillon" / "cards";
  const auto copy = [&] {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(copies, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("quillon-demo-") && name.ends_with(".card")) return entry.path();
    }
    return fs::path();
  };
  wait_for([&] {
    send_command("QUIT");
    return !copy().empty();
  });
  frontend.join();
  ASSERT_TRUE(loaded) << log();
  const fs::path written = copy();
  ASSERT_FALSE(written.empty()) << log();

  EXPECT_EQ(card_line, "CARD: QUILLON-DEMO");
  std::ifstream in(written, std::ios::binary);
  const std::string card(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(card.size(), 120u) << log();
  EXPECT_EQ(card[demo::kScanCountByte], 1);
  EXPECT_TRUE(fs::exists(box / demo::kCardFileName));
  EXPECT_EQ(fs::file_size(box / demo::kCardFileName), 120u);
}

}  // namespace
}  // namespace quillon
