// Request frames: STX, body (address first), 0xF0, two LRC digits. The LRC
// is the exclusive-or of every byte from the STX through the 0xF0.
#include "link/frame.h"
#include "simulation/station.h"

namespace vak {
namespace {

// A digit character's value: '0'..'9' by their code, anything else as if it
// were 'A'..'F', so lower-case letters never match.
uint8_t DigitValue(uint8_t c) {
  return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : static_cast<uint8_t>(c - 0x37);
}

uint8_t DigitChar(uint8_t nibble) {
  return nibble < 10 ? static_cast<uint8_t>('0' + nibble) : static_cast<uint8_t>('A' + nibble - 10);
}

}  // namespace

void AppendLrc(uint8_t* frame) {
  // The 0xF0 must leave room for the two digits and the ETX in the reply buffer.
  constexpr size_t kLastEndOfData = kTxBufferSize - 3;
  uint8_t lrc = 0;
  for (size_t k = 0; k <= kLastEndOfData; ++k) {
    lrc ^= frame[k];
    if (frame[k] == kEndOfData) {
      frame[k + 1] = DigitChar(lrc >> 4);
      frame[k + 2] = DigitChar(lrc & 0x0F);
      return;
    }
  }
}

DecodeResult Station::DecodeFrame() {
  std::lock_guard guard(lock_);
  enum class Expect { Stx, Body, HighDigit, LowDigit };
  FrameBody.fill(0);
  Expect expect = Expect::Stx;
  size_t length = 0;
  uint8_t lrc = 0;
  for (size_t k = 0; k < kRxBufferSize && RxBuffer[k] != 0; ++k) {
    const uint8_t byte = RxBuffer[k];
    switch (expect) {
      case Expect::Stx:
        if (byte == kStx) {
          lrc = kStx;
          length = 0;
          expect = Expect::Body;
        }
        break;
      case Expect::Body:
        FrameBody[length++] = byte;
        lrc ^= byte;
        if (byte == kEndOfData) expect = Expect::HighDigit;
        break;
      case Expect::HighDigit:
        if (DigitValue(byte) != (lrc >> 4)) return DecodeLrc1;
        expect = Expect::LowDigit;
        break;
      case Expect::LowDigit: {
        if (DigitValue(byte) != (lrc & 0x0F)) return DecodeLrc2;
        // A correct frame: does its module answer?
        const int module = ModuleOfAddress(FrameBody[0]);
        if (module < 0) return DecodeIgnored;
        ModuleRecord& record = Modules[module];
        if (!record.SwitchedOn) return DecodeIgnored;
        if (Switches[module].OffLine) {
          record.OffLine = 1;
          return DecodeIgnored;
        }
        record.SilenceTicks = 0;
        record.OffLine = 0;
        return DecodeOk;
      }
    }
  }
  return DecodeNoFrame;
}

}  // namespace vak
