/*
 * Checksum and digit helpers for the frames, each working only on its arguments.
 */
#include "protocol/frame.h"

namespace vak {

uint8_t Lrc(std::span<const uint8_t> bytes) {
  uint8_t lrc = 0;
  for (const uint8_t byte : bytes) lrc ^= byte;
  return lrc;
}

uint8_t LrcDigit(uint8_t nibble) {
  nibble &= 0x0F;
  return nibble < 10 ? static_cast<uint8_t>('0' + nibble) : static_cast<uint8_t>('A' + nibble - 10);
}

uint8_t LrcDigitValue(uint8_t character) {
  // 0x37 is 'A' - 10, so 'A' gives 10 while 'a' gives 42, more than four bits hold.
  return character >= '0' && character <= '9' ? static_cast<uint8_t>(character - '0')
                                               : static_cast<uint8_t>(character - 0x37);
}

void WriteDigits(uint8_t* destination, uint32_t value, int width) {
  // Filled from the right: 1234 in width 3 leaves 234.
  for (int k = width - 1; k >= 0; --k) {
    destination[k] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace vak
