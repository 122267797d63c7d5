// The save-state entry points. Each runs inside the entry-point guard and
// holds the context lock for its whole work.
#pragma once

#include <cstddef>

namespace quillon {

// The size of a state of the loaded machine, 0 without one.
std::size_t state_size();

// Writes a state of the loaded machine into the frontend's buffer.
bool save_state(void* data, std::size_t size);

// Restores the loaded machine from a state; false leaves it untouched.
bool restore_state(const void* data, std::size_t size);

}  // namespace quillon
