/*
 * Assembles one source and puts its results on disk in two passes. run() first builds the bytes of
 * the outputs in memory, then has one StagedFile per output write a temporary file, and starts
 * renaming only when all those writes have succeeded. An early return destroys the staged files,
 * and their destructors delete the temporaries that were not renamed.
 */
#include "as_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillon::as {
namespace {

namespace fs = std::filesystem;

std::string failure(const fs::path& path, int error) {
  return "quillon-as: cannot write " + path.string() + ": " +
         std::error_code(error, std::generic_category()).message();
}

// A file written beside its target under a temporary name; removed unless
// it was moved into place.
class StagedFile {
 public:
  explicit StagedFile(fs::path target) : target_(std::move(target)) {}
  // exchange empties the source's name, so the destructor of the moved-from object deletes
  // nothing; a plain move would not promise an empty string.
  StagedFile(StagedFile&& other) noexcept
      : target_(std::move(other.target_)), temporary_(std::exchange(other.temporary_, {})) {}
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  std::optional<std::string> write(std::string_view bytes) {
    std::error_code ec;
    if (fs::is_directory(target_, ec)) return failure(target_, EISDIR);
    // The temporary sits in the target's folder, so the later rename stays within one file system.
    std::string name = target_.native() + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return failure(target_, errno);
    temporary_ = name;
    // mkstemp creates the file as 0600, so it is opened up to 0644. errno is saved before close
    // can change it.
    const bool opened = ::fchmod(fd, 0644) == 0;
    const int error = errno;
    ::close(fd);
    if (!opened) return failure(target_, error);
    // Cleared so that an old error is not reported, with EIO as the fallback when the stream fails
    // without setting errno. The stream is checked after close, as buffered bytes may fail only
    // then.
    errno = 0;
    std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return failure(target_, errno != 0 ? errno : EIO);
    return std::nullopt;
  }

  std::optional<std::string> commit() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failure(target_, errno);
    temporary_.clear();
    return std::nullopt;
  }

 private:
  fs::path target_;
  std::string temporary_;
};

}  // namespace

Expected<void, std::vector<std::string>> run(const Request& request) {
  auto assembled = assemble_file(request.source, request.base, request.include_dirs);
  if (!assembled) {
    std::vector<std::string> lines;
    for (const Diagnostic& diagnostic : assembled.error()) {
      // A mistake without a line is about the source file as a whole.
      lines.push_back((diagnostic.line == 0 ? "quillon-as: " : "") + format_diagnostic(diagnostic));
    }
    return lines;
  }
  std::vector<std::uint8_t>& image = assembled->image;
  if (request.pad) {
    if (image.size() > *request.pad) {
      return std::vector<std::string>{
          "quillon-as: image larger than --pad: " + std::to_string(image.size()) +
          " bytes, more than " + std::to_string(*request.pad)};
    }
    // With --pad 4096, an image of 3000 bytes gains 1096 zeros, and one of exactly 4096 stays as
    // it is.
    image.resize(static_cast<std::size_t>(*request.pad), 0);
  }
  std::vector<std::pair<fs::path, std::string>> outputs;
  outputs.emplace_back(request.output, std::string(image.begin(), image.end()));
  if (!request.listing.empty()) outputs.emplace_back(request.listing, assembled->listing);
  if (!request.symbols.empty()) outputs.emplace_back(request.symbols, symbols_text(*assembled));
  std::vector<StagedFile> staged;
  staged.reserve(outputs.size());
  for (const auto& [path, bytes] : outputs) {
    staged.emplace_back(path);
    if (auto error = staged.back().write(bytes)) return std::vector<std::string>{*error};
  }
  for (StagedFile& file : staged) {
    if (auto error = file.commit()) return std::vector<std::string>{*error};
  }
  return {};
}

}  // namespace quillon::as
