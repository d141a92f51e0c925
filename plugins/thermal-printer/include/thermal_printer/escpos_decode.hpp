#pragma once
// ESC/POS bytes back into a readable command list, and raster images into PNG pictures, so tests
// compare commands rather than opaque bytes and a person can look at a ticket.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/result.hpp"

namespace thermal_printer::capture {

using Bytes = std::vector<std::uint8_t>;

// A raster bit image: rows of width_bytes, most significant bit leftmost, 1 = black dot.
struct Raster {
  std::uint32_t width_bytes = 0;
  std::uint32_t height = 0;
  std::uint8_t mode = 0;
  Bytes bits;
  std::uint32_t width_dots() const { return width_bytes * 8; }
  bool dot(std::uint32_t x, std::uint32_t y) const {
    return (bits[std::size_t(y) * width_bytes + x / 8] >> (7 - x % 8)) & 1;
  }
};

struct Command {
  // The command as written, parameters in decimal: "ESC a 1", "GS ! 17", "TEXT \"Total\"", "LF".
  std::string text;
  // What it does, for people: "align center", "size: width x2, height x2".
  std::string note;
  Bytes raw;
  std::optional<Raster> raster;
};

std::vector<Command> decode(std::span<const std::uint8_t> bytes);

// The command texts alone (what tests compare).
std::vector<std::string> command_texts(const std::vector<Command>& commands);
// One command a line, with its note.
std::string listing(const std::vector<Command>& commands);

// The rasters of a job in order.
std::vector<Raster> rasters(const std::vector<Command>& commands);

// A PNG of the raster (grey, black dots on white).
Bytes raster_png(const Raster& raster);
shell::Result<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A grey picture, 0 black .. 255 white, rows top to bottom.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> grey;
};
Bytes png(const Picture& picture);

// The whole ticket as a picture: text in a plain font by size and alignment, rasters as printed,
// codes as labelled boxes. paper_dots: the paper's printable width (576 for 80 mm).
Picture ticket_picture(const std::vector<Command>& commands, std::uint32_t paper_dots = 576);
Bytes ticket_png(const std::vector<Command>& commands, std::uint32_t paper_dots = 576);

}  // namespace thermal_printer::capture
