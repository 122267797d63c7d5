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

#include "context.hpp"
#include "base/errors.hpp"
#include "memory/firmware.hpp"
#include "logging.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCardBoxName = "cards";
// Written-back cards go here when the save directory would put them into
// the card box itself, whose originals are never overwritten.
constexpr const char* kSavedCardsName = "saved";
constexpr const char* kCardExtension = ".card";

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

// The file a card is written back to: its name with the card extension.
fs::path written_path(const CardDeck& deck, const CardImage& image) {
  fs::path name = image.path.filename();
  name.replace_extension(kCardExtension);
  return deck.written_directory / name;
}

bool has_file(const CardDeck& deck, unsigned index) {
  return index < deck.images.size() && !deck.images[index].path.empty();
}

// The card of an image index as it goes on the reader: one that could not
// be written back, else the written-back copy, else the original file.
Expected<Card, std::string> fetch_card(CardDeck& deck, unsigned index) {
  const CardImage& image = deck.images[index];
  const fs::path written = written_path(deck, image);
  const auto unsaved = std::find_if(deck.unsaved.begin(), deck.unsaved.end(),
                                    [&](const auto& entry) { return entry.first == written; });
  if (unsaved != deck.unsaved.end()) return unsaved->second;
  // A copy that cannot even be looked for is reported rather than passed
  // over for an older original.
  std::error_code ec;
  const bool has_copy = fs::exists(written, ec) || ec;
  const auto card = read_card_file(has_copy ? written : image.path);
  if (!card) {
    return "HyperScan: cannot put the card " + image.label + " on the reader.\n" +
           card.error().message();
  }
  return *card;
}

void put_card(CardDeck& deck, Machine& machine, unsigned index, const Card& card) {
  const fs::path written = written_path(deck, deck.images[index]);
  std::erase_if(deck.unsaved, [&](const auto& entry) { return entry.first == written; });
  machine.insert_card(card);
  deck.selected = index;
  deck.ejected = false;
  log_message(RETRO_LOG_INFO, "Quillon: card " + deck.images[index].label + " on the reader");
}

// Writes the card to `target`; on failure keeps it among the unsaved cards.
void write_back(CardDeck& deck, const fs::path& target, const std::string& label, const Card& card,
                CardReports& reports) {
  std::erase_if(deck.unsaved, [&](const auto& entry) { return entry.first == target; });
  const auto written = write_card_file(target, card);
  if (written) {
    log_message(RETRO_LOG_INFO,
                "Quillon: card " + label + " written back to " + display_path(target));
    return;
  }
  deck.unsaved.emplace_back(target, card);
  reports.add("HyperScan: cannot write back the card " + label + "; it stays in memory.\n" +
              written.error().message());
}

// The card on the reader left it: a modified card with a file of its own is
// written back. A card restored from a state with no image selected has no
// file; it lives on in the states that carry it.
void card_left(CardDeck& deck, const std::optional<Card>& card, CardReports& reports) {
  if (!card || !has_file(deck, deck.selected)) return;
  const CardImage& image = deck.images[deck.selected];
  log_message(RETRO_LOG_INFO, "Quillon: card " + image.label + " off the reader");
  if (card->modified) write_back(deck, written_path(deck, image), image.label, *card, reports);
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
  put_card(deck, machine, deck.selected, *card);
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
    std::optional<Card> next;
    if (index < deck.images.size()) {
      if (!has_file(deck, index)) return false;
      auto card = fetch_card(deck, index);
      if (!card) {
        reports.add(card.error());
        return false;
      }
      next = *card;
    }
    release_card(deck, *machine, reports);
    deck.selected = index;
    if (next) put_card(deck, *machine, index, *next);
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
  for (const std::string& text : texts_)
    show_error(text);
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
  for (const auto& [target, card] : pending) {
    write_back(deck, target, label_of(target), card, reports);
  }
}

void settle_restored_card(CardDeck& deck, const Machine& machine, std::optional<Card> previous,
                          CardReports& reports) {
  card_left(deck, previous, reports);
  deck.ejected = !machine.card().has_value();
  if (!deck.ejected && has_file(deck, deck.selected)) {
    log_message(RETRO_LOG_INFO,
                "Quillon: card " + deck.images[deck.selected].label + " on the reader");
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
