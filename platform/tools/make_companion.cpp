// Writes the stand-in companion library: a Windows library file whose only
// content is its version record. Usage: make_companion OUTPUT MAJOR MINOR RELEASE BUILD
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/companion_file.h"

namespace {
constexpr int kArgumentCount = 6;
constexpr int kMaxVersionPart = 0xFFFF;
}  // namespace

int main(int argc, char** argv) {
  if (argc != kArgumentCount) {
    std::cerr << "usage: " << argv[0] << " OUTPUT MAJOR MINOR RELEASE BUILD\n";
    return EXIT_FAILURE;
  }
  int parts[4];
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    const long value = std::strtol(argv[2 + i], &end, 10);
    if (end == argv[2 + i] || *end != '\0' || value < 0 || value > kMaxVersionPart) {
      std::cerr << "version part out of range 0.." << kMaxVersionPart << ": " << argv[2 + i] << "\n";
      return EXIT_FAILURE;
    }
    parts[i] = static_cast<int>(value);
  }
  const std::string image = vak::MakeWindowsVersionFile(parts[0], parts[1], parts[2], parts[3]);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
