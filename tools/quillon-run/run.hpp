// The main loop of quillon-run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "frontend.hpp"
#include "options.hpp"

namespace quillon::run {

// Loads the content into `core`, runs it as `options` ask and writes the
// requested pictures, sound and states. Messages go to `err`, the benchmark
// report to `out`. Returns the exit status: 0, 1 when the core, the content,
// a state or an output file fails, 2 for a bad input script.
int run_session(const CoreApi& core, const RunOptions& options, std::FILE* out, std::FILE* err);

// Sets what the core reads from the process environment when it is loaded:
// QUILLON_LOCKSTEP=1 for `lockstep`. Call it before opening the core.
void set_core_environment(const RunOptions& options);

// The name of the screenshot of frame `frame`: "shot.png" becomes
// "shot-000060.png".
std::string numbered_path(const std::string& path, std::uint64_t frame);

}  // namespace quillon::run
