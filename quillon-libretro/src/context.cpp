#include "context.hpp"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "logging.hpp"

namespace quillon {
namespace {

// Constant-initialised, so it is ready before any entry point can run and no
// static-initialisation order matters.
constinit CoreContext context;

}  // namespace

CoreContext& core_context() {
  return context;
}

retro_environment_t environment_callback() {
  std::scoped_lock lock(context.lock);
  return context.environment;
}

void report_panic() noexcept {
  const char* message = "unknown panic";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory is not a fault the context can survive; abort
    // quietly rather than through the runtime's terminate report.
    std::abort();
  } catch (const std::exception& fault) {
    if (fault.what() != nullptr) message = fault.what();
  } catch (...) {
  }
  std::string line = "Quillon libretro entry point panicked: ";
  line += message;
  log_message(RETRO_LOG_ERROR, line);
}

}  // namespace quillon
