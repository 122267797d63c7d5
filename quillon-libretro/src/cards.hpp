// The player's game cards. The frontend's disk control interface holds them:
// one image index per card in the card box (<system>/quillon/cards), in name
// order, plus the card files the player adds by path. "Eject" takes the card
// off the reader, "insert" puts the selected one on it; the game disc is not
// part of it.
//
// A card file is never written to. A card the game has written to is written
// back, when it leaves the reader, to a copy of its own in
// <save>/quillon/cards, named by the original's stem and a short hash of that
// stem and the original's bytes, and that copy is the one used the next time
// the card is chosen. Every card on the reader has an owner, the copy it
// goes back to, recorded when it goes on: what the selection says by then,
// or what the game wrote into the card, never changes where it goes.
#pragma once

#include <libretro.h>

#include <filesystem>
#include <map>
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

using CardMemory = decltype(Card::memory);

// Where a card on the reader goes back to, and the name messages give it.
struct CardOwner {
  std::filesystem::path copy;
  std::string label;
  // A card from a save state that no card of this session matches: its
  // copy is in no card list, so writing it is shown on screen.
  bool from_state = false;
  bool operator==(const CardOwner&) const = default;
};

// The owners a card had when states were saved with it on the reader, by
// the card's bytes and modified flag: a restored state's card goes back to
// one of them.
struct NotedCard {
  CardMemory memory;
  bool modified;
  std::vector<CardOwner> owners;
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
  // The owner of the card on the reader; set whenever a card is on it.
  std::optional<CardOwner> owner;
  // The cards of the states saved lately, the latest last.
  std::vector<NotedCard> noted;
  // What this core last read or wrote at each copy it has looked at (no
  // value: there was no file). A copy is overwritten only while it still
  // holds that, so that a change by another program is never lost.
  std::map<std::filesystem::path, std::optional<CardMemory>> known;
  // Cards whose write-back failed, with their owner. They go on the reader
  // from here when chosen again and are written at every later chance, so
  // nothing the game wrote is lost.
  std::vector<std::pair<CardOwner, Card>> unsaved;
};

// Texts to show once the context lock is released: showing one calls the
// environment callback, which is never called under the lock.
class CardReports {
 public:
  void add(std::string text, retro_log_level level = RETRO_LOG_ERROR) {
    texts_.emplace_back(level, std::move(text));
  }
  // Call with no lock held.
  void show_all() const;

 private:
  std::vector<std::pair<retro_log_level, std::string>> texts_;
};

// The card box of the frontend's system directory and the write-back folder
// of its save directory (the system directory's without one). A card box
// that cannot be listed is reported and leaves the deck without images.
// Calls the environment callback: no lock may be held.
CardDeck open_card_deck(const std::string& system_directory, CardReports& reports);

// The card on the machine's reader leaves it; a modified card is written
// back to its owner first. Call under the context lock.
void release_card(CardDeck& deck, Machine& machine, CardReports& reports);

// Writes back the cards whose write-back failed before. Call under the
// context lock.
void write_unsaved_cards(CardDeck& deck, CardReports& reports);

// Before a state is saved: notes the owner of the card on the reader, so
// that a restore of the state finds it again. Call under the context lock.
void note_saved_card(CardDeck& deck, const Machine& machine);

// After a restored state replaced the reader's card (`previous`, the card
// that was on it): the restored card goes back to the owner noted for it, or
// is nobody's and gets a file of its own. The card that was on the reader is
// written back first if it was modified and belongs to another owner; a card
// of the same owner is written back only when it leaves the reader. The
// eject answer follows the restored reader. Call under the context lock.
void settle_restored_card(CardDeck& deck, const Machine& machine, std::optional<Card> previous,
                          CardReports& reports);

// Hands the frontend the disk control interface. Call with no lock held.
void offer_disk_control(retro_environment_t environment);

}  // namespace quillon
