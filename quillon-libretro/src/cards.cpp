#include "cards.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>

#include "base/errors.hpp"
#include "context.hpp"
#include "logging.hpp"
#include "memory/firmware.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCardBoxName = "cards";
// Written-back cards go here when the save directory would put them into
// the card box itself, whose originals are never overwritten.
constexpr const char* kSavedCardsName = "saved";
constexpr const char* kCardExtension = ".card";
// Cards from save states that no card of the session matches.
constexpr const char* kRestoredCardsName = "restored";
// A copy's name keeps at most this much of the original's stem, so that the
// hash and extension behind it stay within a file name's 255 bytes.
constexpr std::size_t kMaxCopyStemBytes = 200;
// States saved with more distinct cards than this forget the oldest owners;
// their cards come back as nobody's, written to files of their own.
constexpr std::size_t kMaxNotedCards = 256;

template <typename T>
using CardResult = Expected<T, MediaError>;

MediaError io_error(const fs::path& file, int error) {
  return MediaError{
      MediaError::Io{std::error_code(error, std::system_category()).message(), display_path(file)}};
}

bool has_card_extension(const fs::path& path) {
  std::string extension = path.extension().native();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return extension == kCardExtension || extension == ".bin";
}

std::string label_of(const fs::path& path) {
  return to_utf8_lossy(path.filename().native());
}

// Reads at most one byte more than a card holds, so a large file is refused
// by its size without being read.
CardResult<Card> read_card_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(path, errno);
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size != kCardBytes) {
    ::close(fd);
    return MediaError{MediaError::Core{CoreError{CoreError::InvalidCardSize{
        kCardBytes, static_cast<std::uint32_t>(std::min<off_t>(info.st_size, UINT32_MAX))}}}};
  }
  std::array<std::uint8_t, kCardBytes + 1> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return io_error(path, error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  auto card = Card::from_image(std::span<const std::uint8_t>(bytes.data(), got));
  if (!card) return MediaError{MediaError::Core{card.error()}};
  return *card;
}

// A temporary file beside the target, renamed over it once complete, so a
// crash leaves either the old card or the new one, never half of one.
CardResult<void> write_card_file(const fs::path& target, const Card& card) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return io_error(target.parent_path(), ec.value());
  std::string temporary = target.native() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return io_error(target, errno);
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return io_error(target, error);
  };
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  std::size_t put = 0;
  while (put < card.memory.size()) {
    const ssize_t n = ::write(fd, card.memory.data() + put, card.memory.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return io_error(target, error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return io_error(target, error);
  }
  return {};
}

std::string hex(std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}

// 32 bits of the FNV-1a hash of `bytes`, continuing from `hash`.
std::string short_hash(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnvOffsetBasis) {
  hash = fnv1a(bytes, hash);
  return hex((hash ^ (hash >> 32)) & 0xFFFFFFFF, 8);
}

// The copy of the card file `original` whose bytes are `card`: the stem, so
// the player can tell it, and a hash of the stem and the bytes, so that two
// originals never share a copy: not two of one name in different folders,
// not `a.bin` beside `a.card` (unless they hold the same card), not `A.card`
// beside `a.card` on a file system that ignores case. The same original
// finds its copy again in every session, and a replaced one starts afresh.
CardOwner copy_owner(const CardDeck& deck, const CardImage& image, const Card& card) {
  std::string stem = image.path.stem().native();
  const auto stem_bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(stem.data()), stem.size());
  const std::string hash = short_hash(card.memory, fnv1a(stem_bytes));
  if (stem.size() > kMaxCopyStemBytes) {
    std::size_t cut = kMaxCopyStemBytes;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
      --cut;
    stem.resize(cut);
  }
  return CardOwner{deck.written_directory / (stem + "-" + hash + kCardExtension), image.label,
                   false};
}

// The owner of a card from a save state that is no one else's: a file named
// by the card's UID (bytes 0-6 of an NFC Forum Type 1 tag) and a hash of its
// bytes, in a folder of its own.
CardOwner restored_owner(const CardDeck& deck, const Card& card) {
  std::string uid;
  for (std::size_t i = 0; i < 7; ++i)
    uid += hex(card.memory[i], 2);
  std::string name = uid + "-" + short_hash(card.memory) + kCardExtension;
  return CardOwner{deck.written_directory / kRestoredCardsName / name, std::move(name), true};
}

bool has_file(const CardDeck& deck, unsigned index) {
  return index < deck.images.size() && !deck.images[index].path.empty();
}

std::string cannot_put(const CardImage& image, const MediaError& error) {
  return "HyperScan: cannot put the card " + image.label + " on the reader.\n" + error.message();
}

// The card of an image index as it goes on the reader, with its owner: one
// that could not be written back, else the written-back copy, else the
// original file. The original is read every time, since it names the copy.
Expected<std::pair<Card, CardOwner>, std::string> fetch_card(CardDeck& deck, unsigned index) {
  const CardImage& image = deck.images[index];
  const auto original = read_card_file(image.path);
  if (!original) return cannot_put(image, original.error());
  const CardOwner owner = copy_owner(deck, image, *original);
  const auto unsaved =
      std::find_if(deck.unsaved.begin(), deck.unsaved.end(),
                   [&](const auto& entry) { return entry.first.copy == owner.copy; });
  if (unsaved != deck.unsaved.end()) return std::pair{unsaved->second, owner};
  // A copy that cannot even be looked for is reported rather than passed
  // over for the original.
  std::error_code ec;
  const bool has_copy = fs::exists(owner.copy, ec);
  if (ec) return cannot_put(image, io_error(owner.copy, ec.value()));
  if (!has_copy) {
    deck.known[owner.copy] = std::nullopt;
    return std::pair{*original, owner};
  }
  const auto copy = read_card_file(owner.copy);
  if (!copy) return cannot_put(image, copy.error());
  deck.known[owner.copy] = copy->memory;
  return std::pair{*copy, owner};
}

void put_card(CardDeck& deck, Machine& machine, unsigned index, const Card& card,
              const CardOwner& owner) {
  std::erase_if(deck.unsaved, [&](const auto& entry) { return entry.first.copy == owner.copy; });
  machine.insert_card(card);
  deck.selected = index;
  deck.ejected = false;
  deck.owner = owner;
  log_message(RETRO_LOG_INFO, "Quillon: card " + owner.label + " on the reader");
}

// Whether the file at `path` still holds `expected` (no value: no file).
// A file that cannot be read, or holds no card, holds something else.
bool still_holds(const fs::path& path, const std::optional<CardMemory>& expected) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return false;
  if (!exists) return !expected;
  if (!expected) return false;
  const auto card = read_card_file(path);
  return card && card->memory == *expected;
}

// The first `<copy's stem>-conflict-N.card` beside the copy that is free.
fs::path conflict_path(const fs::path& copy) {
  for (unsigned n = 1;; ++n) {
    fs::path path = copy;
    path.replace_filename(copy.stem().native() + "-conflict-" + std::to_string(n) + kCardExtension);
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return path;
  }
}

// Writes the card to its owner's copy; on failure keeps it among the unsaved
// cards. A copy that another program changed since this core last read or
// wrote it is left alone, and the card goes to a conflict file beside it.
void write_back(CardDeck& deck, const CardOwner& owner, const Card& card, CardReports& reports) {
  std::erase_if(deck.unsaved, [&](const auto& entry) { return entry.first.copy == owner.copy; });
  const auto known = deck.known.find(owner.copy);
  const std::optional<CardMemory> expected =
      known != deck.known.end() ? known->second : std::nullopt;
  fs::path target = owner.copy;
  if (!still_holds(owner.copy, expected)) {
    if (still_holds(owner.copy, card.memory)) {
      deck.known[owner.copy] = card.memory;
      log_message(RETRO_LOG_INFO,
                  "Quillon: card " + owner.label + " is already in " + display_path(owner.copy));
      if (owner.from_state) {
        reports.add("HyperScan: the card from the save state is in " + display_path(owner.copy) +
                        ", in no card list.",
                    RETRO_LOG_INFO);
      }
      return;
    }
    target = conflict_path(owner.copy);
  }
  const auto written = write_card_file(target, card);
  if (!written) {
    deck.unsaved.emplace_back(owner, card);
    reports.add("HyperScan: cannot write back the card " + owner.label + "; it stays in memory.\n" +
                written.error().message());
    return;
  }
  deck.known[target] = card.memory;
  log_message(RETRO_LOG_INFO,
              "Quillon: card " + owner.label + " written back to " + display_path(target));
  if (target != owner.copy) {
    reports.add("HyperScan: another program changed " + display_path(owner.copy) + "; the card " +
                    owner.label + " is written to " + display_path(target) + " instead.",
                RETRO_LOG_WARN);
  } else if (owner.from_state) {
    reports.add("HyperScan: the card from the save state is written to " + display_path(target) +
                    ", in no card list.",
                RETRO_LOG_INFO);
  }
}

// The card on the reader left it: a modified card is written back to its
// owner, and the reader has no owner any more.
void card_left(CardDeck& deck, const std::optional<Card>& card, CardReports& reports) {
  const std::optional<CardOwner> owner = std::exchange(deck.owner, std::nullopt);
  if (!card || !owner) return;
  log_message(RETRO_LOG_INFO, "Quillon: card " + owner->label + " off the reader");
  if (card->modified) write_back(deck, *owner, *card, reports);
}

// Runs a disk control call under the context lock. retro_run holds the lock
// for the whole frame, so a card goes on or off the reader only between
// frames.
template <typename Result, typename Body>
Result with_deck(Result refused, Body body) {
  return run_guarded(refused, [&] {
    CardReports reports;
    Result result = refused;
    {
      CoreContext& context = core_context();
      std::scoped_lock lock(context.lock);
      if (context.cards) result = body(*context.cards, context.machine.get(), reports);
    }
    reports.show_all();
    return result;
  });
}

bool insert_selected(CardDeck& deck, Machine& machine, CardReports& reports) {
  if (!has_file(deck, deck.selected)) return false;
  auto card = fetch_card(deck, deck.selected);
  if (!card) {
    reports.add(card.error());
    return false;
  }
  put_card(deck, machine, deck.selected, card->first, card->second);
  return true;
}

bool RETRO_CALLCONV set_eject_state(bool ejected) {
  return with_deck(false, [&](CardDeck& deck, Machine* machine, CardReports& reports) {
    if (machine == nullptr) return false;
    if (ejected == deck.ejected) return true;
    if (!ejected) return insert_selected(deck, *machine, reports);
    release_card(deck, *machine, reports);
    return true;
  });
}

bool RETRO_CALLCONV get_eject_state() {
  return with_deck(true, [](CardDeck& deck, Machine*, CardReports&) { return deck.ejected; });
}

unsigned RETRO_CALLCONV get_image_index() {
  return with_deck(0u, [](CardDeck& deck, Machine*, CardReports&) { return deck.selected; });
}

// Choosing another card while one is on the reader swaps them; an index
// past the last takes the card away.
bool RETRO_CALLCONV set_image_index(unsigned index) {
  return with_deck(false, [&](CardDeck& deck, Machine* machine, CardReports& reports) {
    if (machine == nullptr) return false;
    if (index == deck.selected) return true;
    if (deck.ejected) {
      deck.selected = index;
      return true;
    }
    std::optional<std::pair<Card, CardOwner>> next;
    if (index < deck.images.size()) {
      if (!has_file(deck, index)) return false;
      auto card = fetch_card(deck, index);
      if (!card) {
        reports.add(card.error());
        return false;
      }
      next = std::move(*card);
    }
    release_card(deck, *machine, reports);
    deck.selected = index;
    if (next) put_card(deck, *machine, index, next->first, next->second);
    return true;
  });
}

unsigned RETRO_CALLCONV get_num_images() {
  return with_deck(0u, [](CardDeck& deck, Machine*, CardReports&) {
    return static_cast<unsigned>(deck.images.size());
  });
}

// A new file for an index, or none to remove the index. The card on the
// reader keeps its index; a file that is no card is refused, and an index
// added for it goes again, so the list is as it was.
bool RETRO_CALLCONV replace_image_index(unsigned index, const retro_game_info* info) {
  return with_deck(false, [&](CardDeck& deck, Machine* machine, CardReports& reports) {
    if (machine == nullptr || index >= deck.images.size()) return false;
    if (!deck.ejected && index == deck.selected) return false;
    if (info == nullptr) {
      deck.images.erase(deck.images.begin() + index);
      if (deck.selected > index) --deck.selected;
      return true;
    }
    if (info->path == nullptr) return false;
    const fs::path path(info->path);
    const std::string label = label_of(path);
    const auto card = read_card_file(path);
    if (!card) {
      reports.add("HyperScan: cannot use the card " + label + ".\n" + card.error().message());
      if (deck.images[index].path.empty()) {
        deck.images.erase(deck.images.begin() + index);
        if (deck.selected > index) --deck.selected;
      }
      return false;
    }
    deck.images[index] = CardImage{label, path};
    return true;
  });
}

bool RETRO_CALLCONV add_image_index() {
  return with_deck(false, [](CardDeck& deck, Machine* machine, CardReports&) {
    if (machine == nullptr) return false;
    deck.images.emplace_back();
    return true;
  });
}

bool copy_text(const std::string& text, char* out, std::size_t length) {
  if (out == nullptr || length == 0 || text.empty()) return false;
  const std::size_t count = std::min(text.size(), length - 1);
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return true;
}

bool RETRO_CALLCONV get_image_path(unsigned index, char* path, std::size_t length) {
  return with_deck(false, [&](CardDeck& deck, Machine*, CardReports&) {
    return index < deck.images.size() && copy_text(deck.images[index].path.native(), path, length);
  });
}

bool RETRO_CALLCONV get_image_label(unsigned index, char* label, std::size_t length) {
  return with_deck(false, [&](CardDeck& deck, Machine*, CardReports&) {
    return index < deck.images.size() && copy_text(deck.images[index].label, label, length);
  });
}

// The same folder, whether or not it exists yet.
bool same_directory(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path canonical_a = fs::weakly_canonical(a, ec_a);
  const fs::path canonical_b = fs::weakly_canonical(b, ec_b);
  if (ec_a || ec_b) return a.lexically_normal() == b.lexically_normal();
  return canonical_a == canonical_b;
}

}  // namespace

void CardReports::show_all() const {
  for (const auto& [level, text] : texts_)
    show_message(level, text);
}

CardDeck open_card_deck(const std::string& system_directory, CardReports& reports) {
  CardDeck deck;
  const fs::path box = fs::path(system_directory) / kFirmwareDirectoryName / kCardBoxName;
  const std::optional<std::string> save_directory = query_save_directory();
  deck.written_directory =
      fs::path(save_directory.value_or(system_directory)) / kFirmwareDirectoryName / kCardBoxName;
  if (same_directory(deck.written_directory, box)) deck.written_directory /= kSavedCardsName;

  std::error_code ec;
  fs::directory_iterator it(box, ec);
  // A player without cards has no card box.
  if (ec == std::errc::no_such_file_or_directory) return deck;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error) || !has_card_extension(it->path())) continue;
    deck.images.push_back(CardImage{label_of(it->path()), it->path()});
  }
  if (ec) {
    deck.images.clear();
    reports.add("HyperScan: cannot read the card box.\n" + io_error(box, ec.value()).message());
    return deck;
  }
  std::sort(deck.images.begin(), deck.images.end(), [](const CardImage& a, const CardImage& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
  return deck;
}

void release_card(CardDeck& deck, Machine& machine, CardReports& reports) {
  const std::optional<Card> card = machine.take_card();
  deck.ejected = true;
  card_left(deck, card, reports);
}

void write_unsaved_cards(CardDeck& deck, CardReports& reports) {
  const auto pending = deck.unsaved;
  for (const auto& [owner, card] : pending)
    write_back(deck, owner, card, reports);
}

void note_saved_card(CardDeck& deck, const Machine& machine) {
  const std::optional<Card>& card = machine.card();
  if (!card || !deck.owner) return;
  const auto same_card = [&](const NotedCard& noted) {
    return noted.modified == card->modified && noted.memory == card->memory;
  };
  // Run-ahead saves a state every frame, mostly with the card of the last.
  if (!deck.noted.empty() && same_card(deck.noted.back())) {
    std::vector<CardOwner>& owners = deck.noted.back().owners;
    if (std::find(owners.begin(), owners.end(), *deck.owner) == owners.end())
      owners.push_back(*deck.owner);
    return;
  }
  NotedCard noted{card->memory, card->modified, {*deck.owner}};
  const auto earlier = std::find_if(deck.noted.begin(), deck.noted.end(), same_card);
  if (earlier != deck.noted.end()) {
    noted.owners = std::move(earlier->owners);
    if (std::find(noted.owners.begin(), noted.owners.end(), *deck.owner) == noted.owners.end())
      noted.owners.push_back(*deck.owner);
    deck.noted.erase(earlier);
  }
  deck.noted.push_back(std::move(noted));
  if (deck.noted.size() > kMaxNotedCards) deck.noted.erase(deck.noted.begin());
}

void settle_restored_card(CardDeck& deck, const Machine& machine, std::optional<Card> previous,
                          CardReports& reports) {
  const std::optional<Card>& restored = machine.card();
  std::optional<CardOwner> owner;
  if (restored) {
    const auto noted = std::find_if(deck.noted.begin(), deck.noted.end(), [&](const NotedCard& n) {
      return n.modified == restored->modified && n.memory == restored->memory;
    });
    // The same bytes may have been noted for several owners (two copies of
    // one blank card): the owner on the reader keeps its card, and any other
    // choice among them would be a guess.
    if (noted != deck.noted.end()) {
      const std::vector<CardOwner>& owners = noted->owners;
      if (deck.owner && std::find(owners.begin(), owners.end(), *deck.owner) != owners.end()) {
        owner = deck.owner;
      } else if (owners.size() == 1) {
        owner = owners.front();
      }
    }
    if (!owner) owner = restored_owner(deck, *restored);
  }
  // A card of the same owner comes back as it was when the state was saved:
  // nothing is written until the card leaves the reader, and nothing is
  // logged, since run-ahead restores a state every frame. A card of another
  // owner, or none, takes the place of the one on the reader, which leaves.
  const bool same_owner = owner && deck.owner == owner;
  if (!same_owner) card_left(deck, previous, reports);
  deck.owner = owner;
  deck.ejected = !restored;
  if (owner && !same_owner) {
    log_message(RETRO_LOG_INFO, "Quillon: card " + owner->label + " on the reader");
  }
}

void offer_disk_control(retro_environment_t environment) {
  static const retro_disk_control_ext_callback interface {
    set_eject_state, get_eject_state, get_image_index, set_image_index, get_num_images,
        replace_image_index, add_image_index, nullptr, get_image_path, get_image_label,
  };
  environment(RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE,
              const_cast<retro_disk_control_ext_callback*>(&interface));
}

}  // namespace quillon
