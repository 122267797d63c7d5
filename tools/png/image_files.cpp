#include "image_files.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace quillon {
namespace {

// Larger pictures than this are refused when reading, so a damaged or hostile
// header cannot make us allocate gigabytes.
constexpr std::uint32_t kMaxReadSide = 16384;
constexpr std::uint64_t kMaxReadPixels = std::uint64_t{1} << 26;

// Closes the file on every path; the result of a closing write is checked
// separately by the writers.
class File {
 public:
  File(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
  ~File() {
    if (file_ != nullptr) std::fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::FILE* get() const { return file_; }

  // Flushes and closes; false when anything written was lost.
  bool close() {
    if (file_ == nullptr) return false;
    const bool failed = std::ferror(file_) != 0;
    const bool close_failed = std::fclose(file_) != 0;
    file_ = nullptr;
    return !failed && !close_failed;
  }

  // Closes and deletes a file that could not be written completely, so no
  // truncated picture or sound is left behind; returns `reason`. Devices and
  // links stay where they are.
  std::string discard(const std::string& path, std::string reason) {
    close();
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
      std::filesystem::remove(path, error);
    }
    return reason;
  }

 private:
  std::FILE* file_;
};

std::string system_reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// libpng reports failures through a callback that must not return; the text
// is kept here and control goes back to the setjmp of the caller.
struct PngErrors {
  char message[256] = {};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings (such as a bad ancillary chunk) do not stop the work, and the
// library prints nothing.
void on_png_warning(png_structp, png_const_charp) {}

// Everything between setjmp and a possible longjmp lives in these two
// functions with trivially destructible locals only.
bool encode_rgb(png_structp png, png_infop info, std::FILE* file, const png_bytep rgb,
                std::uint32_t width, std::uint32_t height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 3;
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, rgb + stride * y);
  png_write_end(png, info);
  return true;
}

// Reads the header and sets up the conversions that turn any 8- or 16-bit
// palette, grey, RGB or RGBA picture into 8-bit RGB rows.
bool decode_header(png_structp png, png_infop info, std::FILE* file, std::uint32_t& width,
                   std::uint32_t& height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kMaxReadSide, kMaxReadSide);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  return true;
}

bool decode_rows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

}  // namespace

std::string write_png(const std::string& path, std::span<const std::uint32_t> pixels,
                      std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return "a PNG picture needs at least one pixel";
  if (std::uint64_t{width} * height != pixels.size()) {
    return "the pixel count does not match " + std::to_string(width) + " x " +
           std::to_string(height);
  }
  std::vector<png_byte> rgb(pixels.size() * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    rgb[i * 3] = static_cast<png_byte>(pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<png_byte>(pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<png_byte>(pixels[i]);
  }

  File file(path, "wb");
  if (file.get() == nullptr) return system_reason("cannot create", path);
  PngErrors errors;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
  if (png == nullptr) return "cannot start the PNG encoder";
  png_infop info = png_create_info_struct(png);
  const bool encoded =
      info != nullptr && encode_rgb(png, info, file.get(), rgb.data(), width, height);
  png_destroy_write_struct(&png, &info);
  if (!encoded) return file.discard(path, "cannot encode " + path + ": " + errors.message);
  if (!file.close()) return file.discard(path, system_reason("cannot write", path));
  return {};
}

std::string read_png(const std::string& path, std::vector<std::uint32_t>& pixels,
                     std::uint32_t& width, std::uint32_t& height) {
  File file(path, "rb");
  if (file.get() == nullptr) return system_reason("cannot open", path);
  png_byte signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return path + " is not a PNG file";
  }

  PngErrors errors;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
  if (png == nullptr) return "cannot start the PNG decoder";
  png_infop info = png_create_info_struct(png);
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::string reason;
  if (info == nullptr || !decode_header(png, info, file.get(), w, h)) {
    reason = "cannot decode " + path + ": " + errors.message;
  } else if (std::uint64_t{w} * h > kMaxReadPixels) {
    reason = path + " is too large to read";
  } else if (png_get_rowbytes(png, info) != std::size_t{w} * 3) {
    reason = path + " does not convert to 8-bit RGB";
  } else {
    const std::size_t stride = std::size_t{w} * 3;
    std::vector<png_byte> rgb(stride * h);
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y)
      rows[y] = rgb.data() + stride * y;
    if (!decode_rows(png, info, rows.data())) {
      reason = "cannot decode " + path + ": " + errors.message;
    } else {
      pixels.resize(std::size_t{w} * h);
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = 0xFF000000u | std::uint32_t{rgb[i * 3]} << 16 |
                    std::uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
      }
      width = w;
      height = h;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return reason;
}

std::string write_wav(const std::string& path, std::span<const std::int16_t> samples,
                      std::uint32_t sample_rate) {
  if (samples.size() % 2 != 0) return "stereo samples come in pairs; the count is odd";
  constexpr std::uint64_t kHeaderBytes = 44;
  const std::uint64_t data_bytes = std::uint64_t{samples.size()} * 2;
  if (data_bytes + kHeaderBytes - 8 > std::numeric_limits<std::uint32_t>::max()) {
    return "too many samples for one WAV file";
  }
  if (sample_rate == 0 || sample_rate > std::numeric_limits<std::uint32_t>::max() / 4) {
    return "unsupported sample rate " + std::to_string(sample_rate);
  }

  std::vector<std::uint8_t> bytes;
  bytes.reserve(kHeaderBytes + data_bytes);
  const auto text = [&bytes](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
  const auto u16 = [&bytes](std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  const auto u32 = [&u16](std::uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  };
  constexpr std::uint32_t kChannels = 2;
  constexpr std::uint32_t kBytesPerFrame = kChannels * 2;
  text("RIFF");
  u32(static_cast<std::uint32_t>(data_bytes + kHeaderBytes - 8));
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // integer PCM
  u16(kChannels);
  u32(sample_rate);
  u32(sample_rate * kBytesPerFrame);
  u16(kBytesPerFrame);
  u16(16);
  text("data");
  u32(static_cast<std::uint32_t>(data_bytes));
  for (const std::int16_t sample : samples)
    u16(static_cast<std::uint16_t>(sample));

  File file(path, "wb");
  if (file.get() == nullptr) return system_reason("cannot create", path);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || !file.close()) {
    return file.discard(path, system_reason("cannot write", path));
  }
  return {};
}

}  // namespace quillon
