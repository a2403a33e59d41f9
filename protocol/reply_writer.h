// Writes a reply frame into a buffer of fixed size. A write that would pass
// the end writes nothing and marks the reply as failed, so no layout, however
// long, can write past the buffer; a failed reply is not sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/frame.h"

namespace vak {

class ReplyWriter {
 public:
  // Writes from `at` on in `buffer` of `capacity` bytes; the frame starts at
  // buffer[0] with its STX.
  ReplyWriter(uint8_t* buffer, size_t capacity, size_t at)
      : buffer_(buffer), capacity_(capacity), at_(at) {}

  ReplyWriter& Byte(uint8_t b) {
    if (Room(1)) buffer_[at_++] = b;
    return *this;
  }
  ReplyWriter& Text(const char* s, size_t n) {
    if (Room(n)) {
      std::memcpy(buffer_ + at_, s, n);
      at_ += n;
    }
    return *this;
  }
  ReplyWriter& Digits(uint32_t value, int width) {
    if (width >= 0 && Room(static_cast<size_t>(width))) {
      WriteDigits(buffer_ + at_, value, width);
      at_ += static_cast<size_t>(width);
    }
    return *this;
  }
  // 0xF0, the LRC over the whole frame, ETX.
  void Close() {
    if (!Room(kClosingBytes)) return;
    buffer_[at_] = kEndOfData;
    const uint8_t lrc = Lrc(std::span<const uint8_t>(buffer_, at_ + 1));
    buffer_[at_ + 1] = LrcDigit(lrc >> 4);
    buffer_[at_ + 2] = LrcDigit(lrc & 0x0F);
    buffer_[at_ + 3] = kEtx;
    at_ += kClosingBytes;
  }

  // False once any write did not fit.
  bool Ok() const { return ok_; }
  size_t Size() const { return at_; }

 private:
  static constexpr size_t kClosingBytes = 4;  // 0xF0, two LRC digits, ETX

  bool Room(size_t n) {
    ok_ = ok_ && at_ <= capacity_ && n <= capacity_ - at_;
    return ok_;
  }

  uint8_t* buffer_;
  size_t capacity_;
  size_t at_;
  bool ok_ = true;
};

}  // namespace vak
