// The files of a network description, read whole: regular files only, of a
// bounded size, so that a device, a pipe or a huge file neither blocks the
// process nor exhausts its memory.
#pragma once

#include <cstddef>
#include <string>

namespace vzplat::sim {

// The most one description file (or one section file of a folder) may hold.
constexpr size_t kMaxDescriptionFileBytes = size_t{16} << 20;

// The text of the regular file at path. Throws std::runtime_error naming the
// file when it cannot be opened, is not a regular file (refused without
// waiting for a writer) or holds more than kMaxDescriptionFileBytes.
std::string ReadDescriptionFile(const std::string& path);

}  // namespace vzplat::sim
