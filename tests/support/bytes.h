// Byte helpers for frame tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vak::testing_support {

// The bytes of a string literal; write protocol bytes as "\xF0" and split
// the literal ("\xF0" "30") where a hex escape would swallow a digit.
inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

inline std::string Hex(const std::string& s) { return Hex(Bytes(s)); }

}  // namespace vak::testing_support
