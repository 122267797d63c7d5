/*
 * Refuses every register access as unknown MMIO, while stepping and transfers succeed without
 * doing anything; only a disc change alters state.
 */
#include "cdrom.hpp"

#include "bus.hpp"
#include "disc.hpp"

namespace quillon {

CoreResult<std::uint32_t> CdromController::read(std::uint32_t address) const {
  return CoreError{CoreError::UnknownMmio{kRead, address}};
}

CoreStatus CdromController::write(std::uint32_t address, std::uint32_t, std::uint64_t&) {
  return CoreError{CoreError::UnknownMmio{kWrite, address}};
}

void CdromController::set_disc(const DiscImage* disc) {
  disc_present = disc != nullptr;
  // Without a disc the old sector count stays, so disc_present tells whether it applies.
  if (disc != nullptr) disc_sectors = disc->sector_count();
  head_end = disc != nullptr ? disc_sectors + 14'250 : 0;
  head = 0;
  request.reset();
  rate_accumulator = 0;
}

CoreStatus CdromController::step() { return {}; }

CoreStatus CdromController::transfer(Bus&, const DiscImage*, std::uint64_t&) { return {}; }

}  // namespace quillon
