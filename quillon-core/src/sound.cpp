/*
 * A silent sound unit: it claims no address, reads as zero, ignores writes and clock steps, and
 * fetches nothing.
 */
#include "sound.hpp"

#include "bus.hpp"

namespace quillon {

bool SoundUnit::owns(std::uint32_t) { return false; }
std::uint32_t SoundUnit::read(std::uint32_t) const { return 0; }
void SoundUnit::write(std::uint32_t, std::uint32_t, std::uint64_t&) {}
void SoundUnit::clock_step(std::uint64_t&) {}
CoreStatus SoundUnit::fetch_step(Bus&) { return {}; }

}  // namespace quillon
