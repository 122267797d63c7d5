/*
 * Keeps at most one card; inserting replaces it, taking empties the slot, and the data bit reads
 * 0.
 */
#include "card.hpp"

namespace quillon {

void CardReader::insert_card(const Card& inserted) { card = inserted; }

std::optional<Card> CardReader::take_card() {
  std::optional<Card> taken = card;
  card.reset();
  return taken;
}

void CardReader::write_control(std::uint32_t) {}

std::uint32_t CardReader::read_data_bit() const { return 0; }

}  // namespace quillon
