/*
 * Builds a disc image and its CUE sheet, or a zip package of the two, from a folder of files.
 * make_disc drives it: it settles the names, has read_folder check and load the files, and lays
 * out the disc to learn its size before any output is created. The outputs are then written to
 * temporary files held by StagedFile objects and renamed into place at the end. An early return at
 * any point lets their destructors remove what was not renamed.
 */
#include "mkdisc.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace quillon::mkdisc {
namespace {

namespace fs = std::filesystem;

// ISO 9660 level 2: a file's name and extension together, and a folder's
// name.
constexpr std::size_t kMaxFileNameLength = 30;
constexpr std::size_t kMaxFolderNameLength = 31;
// The primary volume descriptor's volume identifier field.
constexpr std::size_t kMaxVolumeLength = 32;

MkdiscError error_at(const fs::path& path, std::string_view text) {
  std::string message = display_path(path);
  message += ": ";
  message += text;
  return MkdiscError{std::move(message)};
}

// Takes an errno value, or the value of a filesystem error_code, which on POSIX systems uses the
// same numbers.
MkdiscError error_at(const fs::path& path, int error) {
  return error_at(path, std::generic_category().message(error));
}

// 943718400 as "943,718,400".
std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string shown;
  for (std::size_t at = 0; at < digits.size(); ++at) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // (6 left) and one before the 5 (3 left). The test of at keeps 123456 from starting with a
    // comma.
    if (at != 0 && (digits.size() - at) % 3 == 0) shown += ',';
    shown += digits[at];
  }
  return shown;
}

std::string more_than_an_image(std::uint64_t max_image_bytes) {
  return "more than the " + grouped(max_image_bytes) + " bytes a disc image may hold";
}

bool is_d_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool all_d_characters(std::string_view text) {
  // True for empty text, so callers that need at least one character test for that themselves.
  return std::all_of(text.begin(), text.end(), is_d_character);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  // Upper case is folded in the text but not in the suffix, so the suffix must be given in lower
  // case.
  const std::string_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// `extension` (".bin") in the case of the letters of `given` (".CUE"),
// letter by letter.
std::string in_case_of(std::string_view given, std::string_view extension) {
  std::string out(extension);
  for (std::size_t i = 0; i < out.size() && i < given.size(); ++i) {
    // The dot is no letter and stays as it is: ".Cue" with ".bin" gives ".Bin".
    if (given[i] >= 'A' && given[i] <= 'Z' && out[i] >= 'a' && out[i] <= 'z') {
      out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  }
  return out;
}

// An entry of the folder: its name, and its path as the messages show it.
struct Entry {
  std::string name;
  fs::path path;
};

// The entries of `folder`, in byte order of their names, so that problems
// are found in the same order every time.
Expected<std::vector<Entry>, MkdiscError> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return error_at(folder, ec.value());
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back({it->path().filename().string(), it->path()});
  }
  // When increment fails, it sets the iterator to the end, so the loop may stop on its own
  // condition with ec set. Without this test a partly read folder would pass for a complete one.
  if (ec) return error_at(folder, ec.value());
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Reads a regular file whole, never past `cap` bytes. The buffer holds the
// `size` bytes listed; a file that grew since is read on in chunks.
Expected<std::vector<std::uint8_t>, MkdiscError> read_file(const fs::path& path, std::uint64_t size,
                                                           std::uint64_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_at(path, errno);
  // The size comes from an earlier look at the file and may be stale by now, so it serves as a
  // first guess for the buffer and not as the length.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, cap)));
  std::size_t got = 0;
  std::uint8_t chunk[65536];
  while (got < cap) {
    // Once the listed bytes are in, the vector grows in step with got, so this stays false and the
    // remaining reads go through chunk. With 10 bytes listed and a cap of 100, the first read asks
    // for 10 bytes and the next for up to 90. That extra read also finds the end of a file that
    // did not grow.
    const bool listed = got < bytes.size();
    std::uint8_t* into = listed ? bytes.data() + got : chunk;
    const std::size_t room =
        listed ? bytes.size() - got
               : static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, cap - got));
    const ssize_t n = ::read(fd, into, room);
    // A signal that interrupts the read before any data arrived is no failure, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int error = errno;
      ::close(fd);
      return error_at(path, error);
    }
    if (n == 0) break;
    if (!listed) bytes.insert(bytes.end(), chunk, chunk + n);
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that shrank since it was listed leaves unused zeros at the end of the buffer; they are
  // cut off here.
  bytes.resize(got);
  return bytes;
}

// A file written beside `target` under a temporary name and renamed over
// it once complete; removed when it goes away without that.
class StagedFile {
 public:
  static Expected<StagedFile, MkdiscError> create(const fs::path& target) {
    // A folder in the way is found now rather than when renaming.
    std::error_code ec;
    if (fs::is_directory(target, ec)) return error_at(target, EISDIR);
    // The temporary file lies in the target's own folder, so the later rename stays within one
    // file system, where it can replace the target in one step.
    std::string temporary = target.native() + ".XXXXXX";
    // mkstemp puts the real name over the six X's in the string itself, so temporary holds the
    // file's name from here on.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return error_at(target, errno);
    // From here the object owns the file, so the error returns below remove it through the
    // destructor.
    StagedFile staged(target, temporary);
    // mkstemp makes files that only their owner can read; the finished output should be readable
    // by others too.
    if (::fchmod(fd, 0644) != 0) {
      const int error = errno;
      ::close(fd);
      return error_at(target, error);
    }
    if (::close(fd) != 0) return error_at(target, errno);
    return staged;
  }

  // The source's temporary path is emptied, or its destructor would delete the file that now
  // belongs to the new object. Being noexcept also suits the vector in make_disc, which moves its
  // elements when it grows.
  StagedFile(StagedFile&& other) noexcept
      : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  const fs::path& target() const { return target_; }
  const fs::path& temporary() const { return temporary_; }

  // Fills the temporary file through a stream.
  template <typename Write>
  Expected<void, MkdiscError> write(Write write_to) const {
    // Streams do not say why they failed, so errno is cleared first and read afterwards as the
    // likely cause. If it is still 0, a general message is used.
    errno = 0;
    std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
    const bool written = out && write_to(out);
    // Closing flushes the last buffered bytes, and a full disk may show itself only here, so the
    // stream is tested again afterwards.
    out.close();
    if (!written || !out) {
      if (errno != 0) return error_at(target_, errno);
      return error_at(target_, "cannot be written");
    }
    return {};
  }

  Expected<void, MkdiscError> commit() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return error_at(target_, errno);
    // Cleared only after the rename has worked: the destructor then leaves the finished file
    // alone, while after a failed rename it still removes the temporary one.
    temporary_.clear();
    return {};
  }

 private:
  StagedFile(fs::path target, fs::path temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}

  fs::path target_;
  fs::path temporary_;
};

// Two files whose symbols would be the same name, found before anything is
// written.
std::optional<MkdiscError> symbol_clash(const fs::path& folder,
                                        const discimage::DiscLayout& layout) {
  // For example, A.B and A_B both become FILE_A_B. Two definitions of one name would make the
  // symbol file unreadable to Symbols::parse, which refuses duplicates.
  std::map<std::string, std::string> owners;
  for (const discimage::PlacedFile& f : layout.files) {
    const std::string stem = symbol_stem(f.path);
    const auto [at, fresh] = owners.emplace(stem, f.path);
    if (fresh) continue;
    // Ordered by name, so the message does not depend on the order of files in the layout.
    const auto [first, second] = std::minmax(at->second, f.path);
    return MkdiscError{display_path(folder / first) + " and " + display_path(folder / second) +
                       " would both be " + stem + " in the symbols"};
  }
  return std::nullopt;
}

}  // namespace

Expected<OutputPaths, std::string> output_paths(const fs::path& output, bool zip) {
  const std::string name = output.filename().string();
  std::string shown = "'";
  shown += to_utf8_lossy(output.native());
  shown += '\'';
  // A name ending in .zip is accepted only when a package is asked for; .cue is accepted either
  // way.
  const bool cue = ends_with_ignoring_case(name, ".cue");
  if (!cue && !(zip && ends_with_ignoring_case(name, ".zip"))) {
    return shown + ": the disc's name must end in " + (zip ? ".cue or .zip" : ".cue");
  }
  // The name is known to end in one of two suffixes of four characters, so the subtraction cannot
  // go below zero.
  const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
  const std::string_view extension = std::string_view(name).substr(name.size() - 4);
  if (stem.empty()) return shown + ": the disc needs a name before " + std::string(extension);
  if (!is_valid_utf8(stem)) return shown + ": the disc's name must be UTF-8, as its sheet is";
  const bool nameable = std::none_of(stem.begin(), stem.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (!nameable) {
    return shown + ": a CUE sheet cannot name a track with '\"', '\\' or control characters";
  }
  const fs::path folder = output.parent_path();
  const std::string base(stem);
  OutputPaths paths;
  // The sheet and image paths are set for a package too, where their file names become the names
  // of its entries. From GAME.ZIP come GAME.CUE and GAME.BIN.
  paths.cue = folder / (base + in_case_of(extension, ".cue"));
  paths.bin = folder / (base + in_case_of(extension, ".bin"));
  if (zip) paths.zip = folder / (base + in_case_of(extension, ".zip"));
  return paths;
}

std::string default_volume(const OutputPaths& paths) {
  const std::string name = paths.cue.stem().string();
  std::string volume;
  for (const char c : name) {
    if (volume.size() == kMaxVolumeLength) break;
    // One "_" for every character of a UTF-8 name, not for every byte.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    volume += is_d_character(upper) ? upper : '_';
  }
  return volume;
}

std::optional<std::string> volume_problem(std::string_view name) {
  // The length is tested in bytes, which equals characters for any name that passes the character
  // test.
  if (name.empty() || name.size() > kMaxVolumeLength || !all_d_characters(name)) {
    return "--volume takes 1 to 32 of A-Z, 0-9 and _, not '" + to_utf8_lossy(name) + "'";
  }
  return std::nullopt;
}

std::optional<std::string> file_name_problem(std::string_view name) {
  // The split is at the first dot, so in A.B.C the extension is B.C, whose dot is not an allowed
  // character, and the name is refused. README. fails for its empty extension and .TXT for its
  // empty base. Lower case is refused and not converted.
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || (dot != std::string_view::npos && extension.empty()) ||
      !all_d_characters(base) || !all_d_characters(extension)) {
    return "a file on the disc is named NAME or NAME.EXT, of A-Z, 0-9 and _ only";
  }
  // The dot is not counted: a base of 27 characters with an extension of 3 just fits.
  if (base.size() + extension.size() > kMaxFileNameLength) {
    return "a file's name and extension on the disc take at most 30 characters";
  }
  return std::nullopt;
}

std::optional<std::string> folder_name_problem(std::string_view name) {
  if (name.empty() || !all_d_characters(name)) {
    return "a folder on the disc is named of A-Z, 0-9 and _ only";
  }
  if (name.size() > kMaxFolderNameLength) {
    return "a folder's name on the disc takes at most 31 characters";
  }
  return std::nullopt;
}

std::string symbol_stem(std::string_view disc_path) {
  // DATA/LEVEL1.BIN becomes FILE_DATA_LEVEL1_BIN. The prefix keeps a file name that starts with a
  // digit from making a symbol that does.
  std::string stem = "FILE_";
  for (const char c : disc_path) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    stem += (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') ? upper : '_';
  }
  return stem;
}

std::string symbols_text(const discimage::DiscLayout& layout) {
  std::string text;
  for (const discimage::PlacedFile& f : layout.files) {
    const std::string stem = symbol_stem(f.path);
    // The sector and size are written in decimal, one pair of lines for each file.
    text += ".equ " + stem + "_SECTOR, " + std::to_string(f.extent.lba) + "\n";
    text += ".equ " + stem + "_SIZE, " + std::to_string(f.extent.size) + "\n";
  }
  return text;
}

Expected<discimage::DiscOptions, MkdiscError> read_folder(const fs::path& folder,
                                                          std::uint64_t max_image_bytes) {
  // Every name, kind and size is checked before a byte is read. The files
  // are listed with their sizes first, beside the builder's entries that
  // their bytes will fill.
  struct Listed {
    fs::path path;
    std::uint64_t size;
  };
  // Two sets of lists run in parallel: root[i] describes options.files[i], and folders[d][i]
  // describes options.directories[d].files[i]. They must be filled in the same order, because
  // read_all pairs them by index.
  discimage::DiscOptions options;
  std::vector<Listed> root;
  std::vector<std::vector<Listed>> folders;
  std::uint64_t total = 0;
  std::size_t count = 0;

  auto add_file = [&](const Entry& entry, const fs::file_status& status,
                      std::vector<discimage::File>& files,
                      std::vector<Listed>& listed) -> Expected<void, MkdiscError> {
    if (!fs::is_regular_file(status)) return error_at(entry.path, "not a regular file or folder");
    if (auto problem = file_name_problem(entry.name)) return error_at(entry.path, *problem);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(entry.path, ec);
    if (ec) return error_at(entry.path, ec.value());
    if (size > max_image_bytes) {
      return error_at(entry.path, grouped(size) + " bytes, " + more_than_an_image(max_image_bytes));
    }
    total += size;
    ++count;
    // The bytes stay empty until read_all loads them, after the whole folder has passed its
    // checks.
    files.push_back({entry.name, {}});
    listed.push_back({entry.path, size});
    return {};
  };
  // A link is followed: what it leads to counts.
  auto status_of = [](const Entry& entry) -> Expected<fs::file_status, MkdiscError> {
    std::error_code ec;
    const fs::file_status status = fs::status(entry.path, ec);
    if (ec) return error_at(entry.path, ec.value());
    // A link that leads nowhere, or an entry deleted since the listing, is reported as missing and
    // not as a wrong kind of file.
    if (status.type() == fs::file_type::not_found) return error_at(entry.path, ENOENT);
    return status;
  };

  QUILLON_TRY_ASSIGN(const std::vector<Entry> entries, list_folder(folder));
  for (const Entry& entry : entries) {
    QUILLON_TRY_ASSIGN(const fs::file_status status, status_of(entry));
    if (!fs::is_directory(status)) {
      QUILLON_TRY(add_file(entry, status, options.files, root));
      continue;
    }
    if (auto problem = folder_name_problem(entry.name)) return error_at(entry.path, *problem);
    discimage::Directory& directory = options.directories.emplace_back();
    directory.name = entry.name;
    // This list is added together with the directory above, even for an empty folder, so the two
    // indexes stay equal.
    std::vector<Listed>& listed = folders.emplace_back();
    QUILLON_TRY_ASSIGN(const std::vector<Entry> inner, list_folder(entry.path));
    for (const Entry& file : inner) {
      QUILLON_TRY_ASSIGN(const fs::file_status inner_status, status_of(file));
      if (fs::is_directory(inner_status)) {
        return error_at(file.path,
                        "a folder within a folder: the disc holds files in its root and in "
                        "folders one level below it");
      }
      QUILLON_TRY(add_file(file, inner_status, directory.files, listed));
    }
  }
  // Files are counted, not folders, so a tree of empty folders is refused as well.
  if (count == 0) return error_at(folder, "holds no files to put on the disc");
  // An early test on the contents alone, which spares reading files that cannot fit. make_disc
  // tests the size of the laid-out image later.
  if (total > max_image_bytes) {
    return error_at(folder, "the files hold " + grouped(total) + " bytes, " +
                                more_than_an_image(max_image_bytes));
  }

  auto read_all = [&](std::vector<discimage::File>& files,
                      const std::vector<Listed>& listed) -> Expected<void, MkdiscError> {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // One byte more than the limit is allowed in, so growth past it can be noticed without
      // reading the rest. With a limit of 100, a file that grew to 250 bytes is read up to 101,
      // and 101 > 100 is reported below.
      QUILLON_TRY_ASSIGN(files[i].bytes,
                         read_file(listed[i].path, listed[i].size, max_image_bytes + 1));
      if (files[i].bytes.size() > max_image_bytes) {
        return error_at(listed[i].path,
                        "grew while it was read to " + more_than_an_image(max_image_bytes));
      }
    }
    return {};
  };
  QUILLON_TRY(read_all(options.files, root));
  for (std::size_t d = 0; d < folders.size(); ++d)
    QUILLON_TRY(read_all(options.directories[d].files, folders[d]));
  return options;
}

// The order of the steps matters: names and volume are checked before the folder is read, and the
// layout is computed from the loaded bytes before any temporary file is made. A failure therefore
// comes as early as it can, and existing outputs stay untouched until the commits at the end.
Expected<void, MkdiscError> make_disc(const Request& request) {
  auto paths = output_paths(request.output, request.zip);
  if (!paths) return MkdiscError{std::move(paths).error()};
  // An empty volume in the request means that none was given. The default goes through the same
  // check as a given one.
  std::string volume = request.volume.empty() ? default_volume(*paths) : request.volume;
  if (auto problem = volume_problem(volume)) return MkdiscError{*problem};

  QUILLON_TRY_ASSIGN(discimage::DiscOptions options,
                     read_folder(request.folder, request.max_image_bytes));
  options.volume_id = volume;
  const discimage::DiscLayout layout = discimage::lay_out_disc(options);
  // Widened before multiplying, so that a large sector count cannot overflow 32 bits and slip
  // under the limit.
  const std::uint64_t image_bytes = std::uint64_t{layout.sectors} * discimage::kRawSectorBytes;
  if (image_bytes > request.max_image_bytes) {
    return MkdiscError{"the disc would be " + grouped(image_bytes) + " bytes (" +
                       grouped(layout.sectors) + " sectors), " +
                       more_than_an_image(request.max_image_bytes)};
  }
  if (!request.symbols.empty()) {
    // Clashing names matter only to the symbol file, so the disc is made without this check when
    // none is wanted.
    if (auto clash = symbol_clash(request.folder, layout)) return *clash;
  }

  // Every output's temporary file exists before the long writing starts, so
  // a place that cannot be written to is found first.
  std::vector<StagedFile> outputs;
  // The order of the calls to stage fixes the positions in outputs, and the writing below walks
  // through them in the same order: the package, or the sheet and then the image, with the symbols
  // last.
  const auto stage = [&](const fs::path& target) -> Expected<void, MkdiscError> {
    QUILLON_TRY_ASSIGN(StagedFile staged, StagedFile::create(target));
    outputs.push_back(std::move(staged));
    return {};
  };
  if (request.zip) {
    QUILLON_TRY(stage(paths->zip));
  } else {
    QUILLON_TRY(stage(paths->cue));
    QUILLON_TRY(stage(paths->bin));
  }
  if (!request.symbols.empty()) QUILLON_TRY(stage(request.symbols));
  // The package's image is written beside it first and never renamed.
  std::optional<StagedFile> packed_image;
  if (request.zip) {
    // Starts from the same target as the package but gets a temporary name of its own. As it is
    // never committed, its destructor deletes it when make_disc returns.
    QUILLON_TRY_ASSIGN(StagedFile staged, StagedFile::create(paths->zip));
    packed_image.emplace(std::move(staged));
  }

  // The sheet names the image without its folder, so the pair can be moved together.
  const std::string sheet = discimage::cue_sheet_text(paths->bin.filename().string());
  const auto write_text = [](std::string text) {
    // The text is moved into the returned function, which outlives the call to write_text.
    return [text = std::move(text)](std::ofstream& out) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      return static_cast<bool>(out);
    };
  };
  const auto write_image = [&options](std::ofstream& out) {
    return discimage::write_disc(options, out);
  };
  std::size_t next = 0;
  if (request.zip) {
    const StagedFile& zip = outputs[next++];
    // The raw image must be complete before write_zip is called, since the package reads it back
    // from this temporary file.
    QUILLON_TRY(packed_image->write(write_image));
    // As the open demo's package: the sheet stored, the image deflated.
    const auto failed = discimage::write_zip(
        zip.temporary(), {{paths->cue.filename().string(), {sheet.begin(), sheet.end()}, false},
                          {paths->bin.filename().string(), {}, true, packed_image->temporary()}});
    // Reported against the final path, as the temporary name would mean nothing to the user.
    if (failed) return error_at(zip.target(), *failed);
  } else {
    QUILLON_TRY(outputs[next++].write(write_text(sheet)));
    QUILLON_TRY(outputs[next++].write(write_image));
  }
  if (!request.symbols.empty()) {
    QUILLON_TRY(outputs[next++].write(write_text(symbols_text(layout))));
  }

  // Renaming begins once every output has been written in full, so a failed write cannot replace
  // an older disc.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (auto committed = outputs[i].commit(); !committed) {
      // The outputs already in place go too: a disc is all there or not at all.
      for (std::size_t j = 0; j < i; ++j)
        ::unlink(outputs[j].target().c_str());
      // The output that failed and those after it still own their temporary files, which go when
      // outputs is destroyed.
      return committed.error();
    }
  }
  return {};
}

}  // namespace quillon::mkdisc
