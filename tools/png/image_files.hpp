// Writes frames as PNG files and sound as WAV files, for looking at and
// listening to what the core produced.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quillon {

// Writes `width` x `height` pixels 0xXXRRGGBB (row-major, no padding) as an
// 8-bit RGB PNG. Returns an empty string on success, else the reason.
std::string write_png(const std::string& path, std::span<const std::uint32_t> pixels,
                      std::uint32_t width, std::uint32_t height);

// Reads an 8-bit RGB or RGBA PNG into 0xFFRRGGBB pixels. Returns an empty
// string on success, else the reason.
std::string read_png(const std::string& path, std::vector<std::uint32_t>& pixels,
                     std::uint32_t& width, std::uint32_t& height);

// Writes interleaved signed 16-bit stereo samples as a PCM WAV file.
std::string write_wav(const std::string& path, std::span<const std::int16_t> samples,
                      std::uint32_t sample_rate);

}  // namespace quillon
