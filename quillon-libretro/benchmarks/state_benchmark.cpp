// Saving and restoring through the shipped core's own entry points, as a
// frontend's run-ahead and rewind do once per frame: quillon_libretro.so
// opened with dlopen, the open demo's firmware and disc loaded and a few
// frames run, then retro_serialize into a buffer the frontend keeps and
// retro_unserialize from it, alone and with the frames a frontend runs
// around them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "demo.hpp"
#include "disc_builder.hpp"
#include "frontend.hpp"
#include "options.hpp"

namespace quillon {
namespace {

// Enough frames for the demo BIOS to have read its disc and drawn its screen.
constexpr int kFramesBeforeSaving = 30;

// The demo loaded into the core, shared by every benchmark of the process: a
// libretro core holds one context, so there is one frontend at a time.
class DemoSession {
 public:
  DemoSession() { error_ = start(); }
  ~DemoSession() {
    if (loaded_) core().retro_unload_game();
    if (frontend_) core().retro_deinit();
    frontend_.reset();
    if (log_sink_ != nullptr) std::fclose(log_sink_);
  }
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  // Why the session could not start; empty when it runs.
  const std::string& error() const { return error_; }
  const run::CoreApi& core() const { return library_.api(); }

 private:
  std::string start() {
    auto demo = demo::build_demo();
    if (!demo) return demo.error().message;
    if (auto written = demo::write_demo(*demo, dir_.path()); !written) {
      return written.error().message;
    }
    if (std::string reason = library_.open(QUILLON_CORE_PATH); !reason.empty()) return reason;
    // Every restore logs a line; the benchmark's own output stays readable.
    log_sink_ = std::fopen("/dev/null", "w");
    if (log_sink_ == nullptr) return "cannot open /dev/null";
    run::RunOptions options;
    options.system_dir = (dir_.path() / "system").string();
    frontend_ = std::make_unique<run::Frontend>(options, std::vector<run::InputEvent>{}, log_sink_);
    frontend_->connect(core());
    const std::string content = (dir_.path() / demo::kDiscCueName).string();
    const retro_game_info game{content.c_str(), nullptr, 0, nullptr};
    if (!core().retro_load_game(&game)) return "the core could not load " + content;
    loaded_ = true;
    for (int frame = 0; frame < kFramesBeforeSaving; ++frame)
      core().retro_run();
    return {};
  }

  discimage::TemporaryDirectory dir_;
  run::CoreLibrary library_;
  std::FILE* log_sink_ = nullptr;
  std::unique_ptr<run::Frontend> frontend_;
  bool loaded_ = false;
  std::string error_;
};

// The session's core, or null when the session could not start (the
// benchmark is then skipped with the reason).
const run::CoreApi* demo_core(benchmark::State& state) {
  static DemoSession session;
  if (!session.error().empty()) {
    state.SkipWithError(session.error().c_str());
    return nullptr;
  }
  return &session.core();
}

// Saves the core into `buffer`, or ends the benchmark with the reason.
bool save(benchmark::State& state, const run::CoreApi& core, std::vector<std::uint8_t>& buffer) {
  if (core.retro_serialize(buffer.data(), buffer.size())) return true;
  state.SkipWithError("retro_serialize failed");
  return false;
}

// Restores the core from `buffer`, or ends the benchmark with the reason.
bool restore(benchmark::State& state, const run::CoreApi& core,
             const std::vector<std::uint8_t>& buffer) {
  if (core.retro_unserialize(buffer.data(), buffer.size())) return true;
  state.SkipWithError("retro_unserialize failed");
  return false;
}

void BM_RetroSerialize(benchmark::State& state) {
  const run::CoreApi* core_api = demo_core(state);
  if (core_api == nullptr) return;
  const run::CoreApi& core = *core_api;
  std::vector<std::uint8_t> buffer(core.retro_serialize_size());
  for (auto _ : state) {
    if (!save(state, core, buffer)) break;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_RetroSerialize)->Unit(benchmark::kMillisecond);

void BM_RetroUnserialize(benchmark::State& state) {
  const run::CoreApi* core_api = demo_core(state);
  if (core_api == nullptr) return;
  const run::CoreApi& core = *core_api;
  std::vector<std::uint8_t> buffer(core.retro_serialize_size());
  if (!save(state, core, buffer)) return;
  for (auto _ : state) {
    if (!restore(state, core, buffer)) break;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_RetroUnserialize)->Unit(benchmark::kMillisecond);

// The core's share of a frame shown with run-ahead of one frame: the frame
// run unseen and saved, the frame after it run and shown, and the saved one
// restored for the next. The restore is what the code run next must check.
void BM_RunAheadFrame(benchmark::State& state) {
  const run::CoreApi* core_api = demo_core(state);
  if (core_api == nullptr) return;
  const run::CoreApi& core = *core_api;
  std::vector<std::uint8_t> buffer(core.retro_serialize_size());
  for (auto _ : state) {
    core.retro_run();
    if (!save(state, core, buffer)) break;
    core.retro_run();
    if (!restore(state, core, buffer)) break;
  }
}
BENCHMARK(BM_RunAheadFrame)->Unit(benchmark::kMillisecond);

// The core's share of a frame with rewind: the frame run and saved.
void BM_RewindFrame(benchmark::State& state) {
  const run::CoreApi* core_api = demo_core(state);
  if (core_api == nullptr) return;
  const run::CoreApi& core = *core_api;
  std::vector<std::uint8_t> buffer(core.retro_serialize_size());
  for (auto _ : state) {
    core.retro_run();
    if (!save(state, core, buffer)) break;
  }
}
BENCHMARK(BM_RewindFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon
