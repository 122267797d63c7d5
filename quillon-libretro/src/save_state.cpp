#include "save_state.hpp"

#include <mutex>

#include "context.hpp"

namespace quillon {

std::size_t state_size() {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  return 0;
}

bool save_state(void*, std::size_t) {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  return false;
}

bool restore_state(const void*, std::size_t) {
  CoreContext& context = core_context();
  std::scoped_lock lock(context.lock);
  return false;
}

}  // namespace quillon
