// Numbers written as decimal text, read as the C library's atol reads them:
// leading white space, an optional sign, then digits up to the first other
// character; no digits gives 0. The value wraps modulo 2^32 with no overflow
// check, so every unsigned 32-bit value written in decimal reads back unchanged.
#pragma once

#include <cstdint>
#include <string_view>

namespace vak {

inline uint32_t DecimalValue(std::string_view text) {
  constexpr uint32_t kDecimalBase = 10;
  const auto isWhiteSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  size_t i = 0;
  while (i < text.size() && isWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * kDecimalBase + static_cast<uint32_t>(text[i] - '0');
  }
  return negative ? 0u - value : value;
}

}  // namespace vak
