// The player's game cards. The frontend's disk control interface holds them:
// one image index per card in the card box (<system>/quillon/cards), in name
// order, plus the card files the player adds by path. "Eject" takes the card
// off the reader, "insert" puts the selected one on it; the game disc is not
// part of it. A card the game has written to is written back to
// <save>/quillon/cards when it leaves the reader, and that copy is the one
// used the next time the card is chosen.
#pragma once

#include <libretro.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/card_reader.hpp"
#include "machine/machine.hpp"

namespace quillon {

// One image index: a card file and the name the frontend shows for it.
struct CardImage {
  std::string label;  // the file name; empty for an index that has no file yet
  std::filesystem::path path;
};

// What the disk control interface answers. It lives in the context, under
// the context lock; the card itself is on the machine's reader.
struct CardDeck {
  std::vector<CardImage> images;
  unsigned selected = 0;
  // The eject answer: true exactly when the reader holds no card.
  bool ejected = true;
  // Where modified cards are written back.
  std::filesystem::path written_directory;
  // Cards whose write-back failed, with the file they belong in. They go on
  // the reader from here when chosen again and are written at every later
  // chance, so nothing the game wrote is lost.
  std::vector<std::pair<std::filesystem::path, Card>> unsaved;
};

// Texts to show once the context lock is released: showing one calls the
// environment callback, which is never called under the lock.
class CardReports {
 public:
  void add(std::string text) { texts_.push_back(std::move(text)); }
  // Call with no lock held.
  void show_all() const;

 private:
  std::vector<std::string> texts_;
};

// The card box of the frontend's system directory and the write-back folder
// of its save directory (the system directory's without one). A card box
// that cannot be listed is reported and leaves the deck without images.
// Calls the environment callback: no lock may be held.
CardDeck open_card_deck(const std::string& system_directory, CardReports& reports);

// The card on the machine's reader leaves it; a modified card is written
// back first. Call under the context lock.
void release_card(CardDeck& deck, Machine& machine, CardReports& reports);

// Writes back the cards whose write-back failed before. Call under the
// context lock.
void write_unsaved_cards(CardDeck& deck, CardReports& reports);

// After a restored state replaced the reader's card: the card that was on the
// reader before has left it (and is written back if modified), and the eject
// answer follows the restored reader. Call under the context lock.
void settle_restored_card(CardDeck& deck, const Machine& machine, std::optional<Card> previous,
                          CardReports& reports);

// Hands the frontend the disk control interface. Call with no lock held.
void offer_disk_control(retro_environment_t environment);

}  // namespace quillon
