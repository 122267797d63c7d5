// The entry points that work on loaded content: load, run, reset, unload.
// Each runs inside the entry-point guard.
#pragma once

#include <libretro.h>

namespace quillon {

// Installs a machine for the given content; false leaves the context as it was.
bool load_content(const retro_game_info* info);

// Runs one frame of the loaded machine and presents it.
void run_content_frame();

// Resets the loaded machine, keeping firmware, disc and card.
void reset_content();

// Destroys the loaded machine; callbacks and the log interface stay stored.
void unload_content();

}  // namespace quillon
