#include "content_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cue_sheet.hpp"

namespace quillon {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
template <typename T>
using MediaResult = Expected<T, MediaError>;

// A system error names the file it concerns as the user wrote it, so that a
// missing track reads "disc.bin: No such file or directory".
MediaError io_error(std::string_view file, std::string text) {
  return MediaError{MediaError::Io{std::move(text), to_utf8_lossy(file)}};
}
MediaError io_error(std::string_view file, const std::error_code& error) {
  return io_error(file, error.message());
}
MediaError last_io_error(std::string_view file) {
  return io_error(file, std::error_code(errno, std::system_category()));
}
MediaError size_limit_error() {
  return MediaError{MediaError::Io{"media entry exceeds the size limit", ""}};
}
MediaError image_too_large() {
  return MediaError{
      MediaError::Core{CoreError{CoreError::InvalidDiscImage{"image exceeds the size limit"}}}};
}
MediaError zip_error(zip_error_t* error) {
  return MediaError{MediaError::Zip{zip_error_strerror(error)}};
}

enum class Kind { Bin, Cue, Zip, Unsupported };

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The extension is what follows the last "." of the name, unless that "." is
// the name's first character (a hidden file has no extension).
Kind kind_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return Kind::Unsupported;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return Kind::Unsupported;
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "bin") return Kind::Bin;
  if (lower == "cue") return Kind::Cue;
  if (lower == "zip") return Kind::Zip;
  return Kind::Unsupported;
}

std::string_view content_file_name(const fs::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/')
    text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Archive entry names use "/", but archives made on Windows may use "\".
std::size_t last_separator(std::string_view name) {
  for (std::size_t i = name.size(); i-- > 0;) {
    if (is_separator(name[i])) return i;
  }
  return std::string_view::npos;
}

// The entry's name as a relative path, if it stays inside the archive's root.
std::optional<std::string_view> enclosed_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || is_separator(name.front())) {
    return std::nullopt;
  }
  const char first = name.front();
  if (name.size() >= 2 && name[1] == ':' &&
      ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    return std::nullopt;
  }
  std::size_t depth = 0;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = at;
    while (end < name.size() && !is_separator(name[end]))
      ++end;
    const std::string_view component = name.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else {
      ++depth;
    }
  }
  return name;
}

bool same_archive_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '\\' ? '/' : a[i];
    char y = b[i] == '\\' ? '/' : b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads until the end or until `cap` bytes, whichever comes first. The buffer
// starts at `vouched` bytes, the size of a regular file, which the file
// system stands for, so that an image never exists twice in memory while it
// is read. Past that it follows the bytes that actually arrive, never more
// than twice as many: `hint`, a size an archive merely announces, only
// stops the growth from overshooting an entry that keeps its word.
template <typename Read>
MediaResult<Bytes> read_bounded(Read read, std::uint64_t cap, std::uint64_t vouched,
                                std::uint64_t hint) {
  Bytes bytes(static_cast<std::size_t>(std::min(vouched, cap)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    QUILLON_TRY_ASSIGN(const std::size_t n, read(bytes.data() + got, bytes.size() - got));
    if (n == 0) {
      bytes.resize(got);
      return bytes;
    }
    got += n;
  }
  std::uint8_t chunk[65536];
  while (bytes.size() < cap) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, cap - bytes.size()));
    QUILLON_TRY_ASSIGN(const std::size_t n, read(chunk, want));
    if (n == 0) break;
    const std::uint64_t needed = bytes.size() + n;
    if (needed > bytes.capacity()) {
      std::uint64_t next = std::max<std::uint64_t>(needed, 2 * std::uint64_t{bytes.size()});
      if (needed <= hint) next = std::min(next, hint);
      bytes.reserve(static_cast<std::size_t>(std::min(next, cap)));
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

// An open file and the name its errors give it.
class File {
 public:
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

  // Content is only ever a regular file. Anything else is refused before a
  // byte is read: the open does not wait for a writer of a named pipe, and
  // no device or socket is read as if it were a disc.
  static MediaResult<File> open(const fs::path& path, std::string_view name) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return last_io_error(name);
    File file(fd, std::string(name));
    struct stat info;
    if (::fstat(fd, &info) != 0) return last_io_error(name);
    if (S_ISDIR(info.st_mode))
      return io_error(name, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode)) return io_error(name, "not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_io_error(name);
    file.size_ = static_cast<std::uint64_t>(info.st_size);
    return MediaResult<File>(std::move(file));
  }
  File(File&& other) noexcept
      : fd_(other.release()), size_(other.size_), name_(std::move(other.name_)) {}

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads the file whole, never past `cap` bytes.
  MediaResult<Bytes> read_all(std::uint64_t cap) {
    return read_bounded(
        [this](std::uint8_t* out, std::size_t n) -> MediaResult<std::size_t> {
          while (true) {
            const ssize_t got = ::read(fd_, out, n);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return last_io_error(name_);
          }
        },
        cap, size_, size_);
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::string name_;
};

MediaResult<DiscImage> validate(Bytes bytes) {
  auto image = DiscImage::from_bytes(std::move(bytes));
  if (!image) return MediaError{MediaError::Core{image.error()}};
  return std::move(image).value();
}

MediaResult<DiscImage> load_bin(const fs::path& path, std::string_view name,
                                const MediaLimits& limits) {
  QUILLON_TRY_ASSIGN(File file, File::open(path, name));
  // A file that is too large is refused without reading a byte of it.
  if (file.size() > limits.max_image_bytes) return image_too_large();
  QUILLON_TRY_ASSIGN(Bytes bytes, file.read_all(limits.max_image_bytes + 1));
  if (bytes.size() > limits.max_image_bytes) return size_limit_error();
  return validate(std::move(bytes));
}

MediaResult<CueSheet> parse_sheet_bytes(const Bytes& bytes, const MediaLimits& limits) {
  if (bytes.size() > limits.max_cue_bytes) return size_limit_error();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) return cue_error("sheet is not UTF-8");
  return parse_cue_sheet(text);
}

MediaResult<DiscImage> load_cue(const fs::path& path, std::string_view name,
                                const MediaLimits& limits) {
  QUILLON_TRY_ASSIGN(File file, File::open(path, name));
  QUILLON_TRY_ASSIGN(const Bytes bytes, file.read_all(limits.max_cue_bytes + 1));
  QUILLON_TRY_ASSIGN(const CueSheet sheet, parse_sheet_bytes(bytes, limits));
  // Sheets written on Windows separate folders with "\".
  std::string track = sheet.track_path;
  std::replace(track.begin(), track.end(), '\\', '/');
  return load_bin(path.parent_path() / track, sheet.track_path, limits);
}

class Archive {
 public:
  explicit Archive(zip_t* archive) : archive_(archive) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  Archive(Archive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
  ~Archive() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  static MediaResult<Archive> open(const fs::path& path, std::string_view name) {
    QUILLON_TRY_ASSIGN(File file, File::open(path, name));
    int code = 0;
    zip_t* archive = zip_fdopen(file.get(), 0, &code);
    if (archive == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      MediaError failure = zip_error(&error);
      zip_error_fini(&error);
      return failure;
    }
    // libzip owns the descriptor from here on.
    file.release();
    return MediaResult<Archive>(Archive(archive));
  }

  std::uint64_t entry_count() const {
    return static_cast<std::uint64_t>(std::max<zip_int64_t>(0, zip_get_num_entries(archive_, 0)));
  }

  MediaResult<zip_stat_t> stat(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return zip_error(zip_get_error(archive_));
    }
    return st;
  }

  zip_t* get() const { return archive_; }

 private:
  zip_t* archive_;
};

// An archive entry opened for reading. libzip inflates it and checks its
// CRC-32 when the end is reached; a mismatch is a read error.
class Entry {
 public:
  explicit Entry(zip_file_t* file) : file_(file) {}
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  Entry(Entry&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  ~Entry() {
    if (file_ != nullptr) zip_fclose(file_);
  }

  static MediaResult<Entry> open(const Archive& archive, std::uint64_t index) {
    zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
    if (file == nullptr) return zip_error(zip_get_error(archive.get()));
    return MediaResult<Entry>(Entry(file));
  }

  // Reads the entry whole, never past `cap` bytes. `announced` is the size
  // the archive records, which nothing checks before the bytes arrive.
  MediaResult<Bytes> read_all(std::uint64_t cap, std::uint64_t announced) {
    return read_bounded(
        [this](std::uint8_t* out, std::size_t n) -> MediaResult<std::size_t> {
          const zip_int64_t got = zip_fread(file_, out, n);
          if (got < 0) return MediaError{MediaError::Io{zip_file_strerror(file_), ""}};
          return static_cast<std::size_t>(got);
        },
        cap, 0, announced);
  }

 private:
  zip_file_t* file_;
};

MediaResult<DiscImage> load_zip(const fs::path& path, std::string_view name,
                                const MediaLimits& limits) {
  QUILLON_TRY_ASSIGN(const Archive archive, Archive::open(path, name));
  const std::uint64_t count = archive.entry_count();

  std::optional<std::uint64_t> sheet_index;
  std::size_t sheets = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    QUILLON_TRY_ASSIGN(const zip_stat_t st, archive.stat(i));
    const std::string_view name = st.name;
    const std::size_t slash = last_separator(name);
    if (kind_of(slash == std::string_view::npos ? name : name.substr(slash + 1)) == Kind::Cue) {
      sheet_index = i;
      ++sheets;
    }
  }
  if (sheets != 1) return cue_error("ZIP must contain exactly one CUE sheet");

  QUILLON_TRY_ASSIGN(const zip_stat_t sheet_stat, archive.stat(*sheet_index));
  QUILLON_TRY_ASSIGN(Entry sheet_entry, Entry::open(archive, *sheet_index));
  const std::string sheet_name = sheet_stat.name;
  const auto sheet_path = enclosed_path(sheet_name);
  if (!sheet_path) return cue_error("unsafe CUE path");
  QUILLON_TRY_ASSIGN(const Bytes sheet_bytes, sheet_entry.read_all(limits.max_cue_bytes + 1, 0));
  QUILLON_TRY_ASSIGN(const CueSheet sheet, parse_sheet_bytes(sheet_bytes, limits));

  const std::size_t slash = last_separator(*sheet_path);
  std::string track_path;
  if (slash != std::string_view::npos) {
    track_path = std::string(sheet_path->substr(0, slash)) + "/";
  }
  track_path += sheet.track_path;
  if (!is_safe_relative_path(track_path)) return cue_error("unsafe track path");

  std::optional<std::uint64_t> track_index;
  std::uint64_t track_size = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    QUILLON_TRY_ASSIGN(const zip_stat_t st, archive.stat(i));
    const auto entry_path = enclosed_path(st.name);
    if (!entry_path || !same_archive_path(*entry_path, track_path)) continue;
    if (track_index) return cue_error("duplicate track entry");
    track_index = i;
    track_size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  }
  if (!track_index) return cue_error("referenced track is missing");

  QUILLON_TRY_ASSIGN(Entry track, Entry::open(archive, *track_index));
  if (track_size > limits.max_image_bytes) return image_too_large();
  QUILLON_TRY_ASSIGN(Bytes bytes, track.read_all(limits.max_image_bytes + 1, track_size));
  if (bytes.size() > limits.max_image_bytes) return size_limit_error();
  return validate(std::move(bytes));
}

}  // namespace

Expected<DiscImage, MediaError> load_media(const fs::path& path) {
  return load_media(path, MediaLimits{});
}

Expected<DiscImage, MediaError> load_media(const fs::path& path, const MediaLimits& limits) {
  const std::string_view name = content_file_name(path);
  switch (kind_of(name)) {
    case Kind::Bin:
      return load_bin(path, name, limits);
    case Kind::Cue:
      return load_cue(path, name, limits);
    case Kind::Zip:
      return load_zip(path, name, limits);
    case Kind::Unsupported:
      break;
  }
  return MediaError{MediaError::UnsupportedExtension{}};
}

}  // namespace quillon
