// The bytes that frame the master's requests and the modules' replies.
#pragma once

#include <cstdint>

namespace vak {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kEndOfData = 0xF0;  // ends the data; the two LRC digits follow
inline constexpr uint8_t kMarkPump = 0xF7;   // a pump character (and nozzle digit) follows

}  // namespace vak
