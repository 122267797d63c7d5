// The error vocabulary of the whole system. Every failure message the user
// can ever see is rendered here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/expected.hpp"

namespace quillon {

// Static texts used in the access field of bus and MMIO errors.
inline constexpr const char* kRead = "read";
inline constexpr const char* kWrite = "write";

// A failure of the emulated machine. It owns no heap memory: every text field
// points at a string constant of the program, so it is cheap to return from
// the hot path.
struct CoreError {
  struct InvalidRomSize {
    const char* name;
    std::uint32_t expected;
    std::uint32_t actual;
  };
  struct BlankRom {
    const char* name;
  };
  struct InvalidAccess {
    const char* access;
    std::uint8_t size;
    std::uint32_t address;
  };
  struct InvalidDiscImage {
    const char* reason;
  };
  struct InvalidDiscSector {
    std::uint32_t lba;
    const char* reason;
  };
  struct InvalidCardSize {
    std::uint32_t expected;
    std::uint32_t actual;
  };
  struct InvalidCdSectorSize {
    std::uint32_t size;
    std::uint32_t maximum;
  };
  struct CdAudioUnsupported {};
  struct SectorOutOfRange {
    std::uint32_t lba;
    std::uint32_t count;
  };
  struct InvalidRegister {
    std::uint32_t index;
  };
  struct InvalidControlRegister {
    std::uint32_t index;
  };
  struct InvalidInterruptSource {
    std::uint8_t source;
  };
  struct UnsupportedInstruction {
    std::uint8_t width;
    std::uint32_t word;
    std::uint32_t pc;
  };
  struct DivisionByZero {
    std::uint32_t pc;
  };
  struct UnknownMmio {
    const char* access;
    std::uint32_t address;
  };
  struct UnsupportedTimerMode {
    std::uint8_t mode;
  };
  struct InvalidState {
    const char* reason;
  };
  struct TargetExecutionUnsupported {};
  // A whole state's header: too short, or not a state of this core.
  struct InvalidStateHeader {
    const char* reason;
  };
  struct UnsupportedStateVersion {
    std::uint32_t version;
    std::uint32_t supported;
  };

  // Alternatives in tag order.
  using Variant =
      std::variant<InvalidRomSize, BlankRom, InvalidAccess, InvalidDiscImage, InvalidDiscSector,
                   InvalidCardSize, InvalidCdSectorSize, CdAudioUnsupported, SectorOutOfRange,
                   InvalidRegister, InvalidControlRegister, InvalidInterruptSource,
                   UnsupportedInstruction, DivisionByZero, UnknownMmio, UnsupportedTimerMode,
                   InvalidState, TargetExecutionUnsupported, InvalidStateHeader,
                   UnsupportedStateVersion>;

  Variant value;

  template <typename V>
  CoreError(V v) : value(v) {}

  std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <typename V>
  const V& as() const {
    return std::get<V>(value);
  }

  // Appends the message to `out`.
  void render(std::string& out) const;
  std::string message() const;
};

template <typename T>
using CoreResult = Expected<T, CoreError>;
using CoreStatus = Expected<void, CoreError>;

// Failure to load the firmware set from the system directory.
struct FirmwareError {
  struct DirectoryNotFound {
    std::filesystem::path path;
  };
  struct Incomplete {
    std::filesystem::path directory;
    std::vector<const char*> missing;
  };
  struct Unreadable {
    std::filesystem::path path;
    std::error_code error;
  };
  struct Core {
    CoreError error;
  };

  std::variant<DirectoryNotFound, Incomplete, Unreadable, Core> value;

  template <typename V>
  FirmwareError(V v) : value(std::move(v)) {}

  void render(std::string& out) const;
  std::string message() const;
};

// Failure to turn a content path into a disc image.
struct MediaError {
  // A system I/O error (or the size limit), as the platform renders it, and
  // the file it concerns, named as the user wrote it: the content file's name
  // or the track's name in the CUE sheet. Empty for the size limit and for
  // the bytes of an archive entry.
  struct Io {
    std::string error;
    std::string file;
  };
  // An error reported by the ZIP archive reader.
  struct Zip {
    std::string error;
  };
  struct Core {
    CoreError error;
  };
  struct Cue {
    const char* reason;
  };
  struct UnsupportedExtension {};

  std::variant<Io, Zip, Core, Cue, UnsupportedExtension> value;

  template <typename V>
  MediaError(V v) : value(std::move(v)) {}

  void render(std::string& out) const;
  std::string message() const;
};

// Converts bytes to UTF-8, replacing every invalid sequence by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// A path in the platform's display form, with invalid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace quillon
