#include "lifecycle.hpp"

#include <mutex>

#include "context.hpp"

namespace quillon {

bool load_content(const retro_game_info*) {
  return false;
}

void run_content_frame() {
  // Held for the whole frame, frontend callbacks included, so no save state
  // or reset can cut into it.
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
}

void reset_content() {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  if (context.machine) context.machine->reset();
}

void unload_content() {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  context.machine.reset();
}

}  // namespace quillon
