/*
 * Turns plain values into complete reply frames. Each encoder makes its own ReplyBuilder, which
 * starts the frame, then chains fields onto the writer and ends with Close. Field writes go
 * unchecked along the way, because one that does not fit makes Close return nothing. No state
 * passes from one reply to the next.
 */
#include "protocol/replies.h"

#include <algorithm>
#include <cstdio>

#include "protocol/codes.h"
#include "protocol/reply_writer.h"

namespace vak {

// Writes one reply into a ReplyFrame: STX and the address first, then the
// body through a ReplyWriter.
class ReplyBuilder {
 public:
  explicit ReplyBuilder(int module)
      : writer_(frame_.bytes_.data(), frame_.bytes_.size(), kBodyStart) {
    frame_.bytes_[0] = kStx;
    frame_.bytes_[1] = static_cast<uint8_t>(AddressOf(module));
  }
  ReplyWriter& Body() { return writer_; }
  // Closes the frame; nothing when any write did not fit.
  std::optional<ReplyFrame> Close() {
    // The closing bytes must go in before the check, as they too may not fit, and before the size
    // is taken, which counts them.
    writer_.Close();
    if (!writer_.Ok()) return std::nullopt;
    frame_.size_ = writer_.Size();
    return frame_;
  }

 private:
  static constexpr size_t kBodyStart = 2;  // after the STX and the address
  ReplyFrame frame_;
  // Must stay declared after frame_: it holds a pointer into that frame's bytes, and members are
  // constructed in declaration order.
  ReplyWriter writer_;
};

namespace {

constexpr uint32_t kLargestPrice = 999999;        // six digits
constexpr uint32_t kLargestThousandths = 999999;  // volumes above go out in hundredths

// Capped because six digits of a larger number would keep only its low part: 1000000 would go out
// as 000000, not 999999.
uint32_t SentPrice(uint32_t price) { return std::min(price, kLargestPrice); }

uint8_t PumpChar(int pump) { return static_cast<uint8_t>('1' + pump); }
uint8_t NozzleDigit(int nozzle) { return static_cast<uint8_t>('0' + nozzle); }

// A volume in thousandths while it fits in six digits, else in hundredths.
void WriteVolume(ReplyWriter& w, uint32_t volume) {
  if (volume <= kLargestThousandths) {
    w.Digits(volume, 6).Byte('3');
  } else {
    // The last digit is cut, not rounded: 1234567 ml goes out as 123456 and '2'. The closing
    // character tells the number of decimals.
    w.Digits(volume / 10, 6).Byte('2');
  }
}

uint8_t ModeLetter(uint8_t mode) {
  switch (mode) {
    case ModeAutomatic: return 'A';
    case ModeSoftware: return 'B';
    case ModeCard: return 'C';
    default: return '1';
  }
}

// A report's body: its mark and the two digits of its layout.
ReplyWriter& Layout(ReplyBuilder& b, char high, char low) {
  return b.Body().Byte(kMarkBody).Byte(static_cast<uint8_t>(high)).Byte(static_cast<uint8_t>(low));
}

}  // namespace

uint8_t SequenceChar(int32_t sequence) {
  constexpr uint32_t kUsableBytes = 254;
  // Sequence 0 gives '0'. The remainder keeps the value in 1..254, and those from 0xF0 up move one
  // higher: 191 gives 0xEF, 192 gives 0xF1, 206 gives 0xFF and 207 starts again at 1.
  const uint32_t value = 1 + (('0' - 1) + static_cast<uint32_t>(sequence)) % kUsableBytes;
  return static_cast<uint8_t>(value < kEndOfData ? value : value + 1);
}

uint32_t Hundredths(uint32_t millilitres) {
  // Rounding after the division cannot overflow, as adding 5 first could near 2^32. 1234 gives
  // 123, 1235 gives 124.
  return millilitres / 10 + (millilitres % 10 >= 5 ? 1 : 0);
}

std::optional<ReplyFrame> EncodeNoReport(int module) {
  ReplyBuilder b(module);
  Layout(b, '0', '1').Byte(kMarkDetails).Byte('3').Byte('1').Byte('0').Byte('0');
  return b.Close();
}

std::optional<ReplyFrame> EncodeStateReport(int module, int pump, int nozzle, int code) {
  ReplyBuilder b(module);
  Layout(b, '0', '2').Byte(kMarkPump).Byte(PumpChar(pump)).Byte(NozzleDigit(nozzle));
  // Needs a code in 0..99; from 100 on the first character would no longer be a digit.
  b.Body().Byte(kMarkState).Byte(static_cast<uint8_t>('0' + code / 10)).Byte(static_cast<uint8_t>('0' + code % 10));
  return b.Close();
}

std::optional<ReplyFrame> EncodePriceReport(int module, int pump, int nozzle, uint32_t price) {
  ReplyBuilder b(module);
  Layout(b, '0', '5').Byte(kMarkPump).Byte(PumpChar(pump)).Byte(NozzleDigit(nozzle));
  b.Body().Byte(kMarkPrice).Digits(SentPrice(price), 6).Byte('3');
  return b.Close();
}

std::optional<ReplyFrame> EncodeTotalizerReport(int module, int pump, int nozzle, uint32_t millilitres) {
  ReplyBuilder b(module);
  Layout(b, '0', '4').Byte(kMarkPump).Byte(PumpChar(pump)).Byte(NozzleDigit(nozzle));
  // A total too wide for eight digits keeps its low eight.
  b.Body().Byte(kMarkTotalizer).Digits(Hundredths(millilitres), 8).Byte('2');
  return b.Close();
}

std::optional<ReplyFrame> EncodeVolumeReport(int module, int pump, int nozzle, uint32_t millilitres) {
  ReplyBuilder b(module);
  Layout(b, '0', '3').Byte(kMarkPump).Byte(PumpChar(pump)).Byte(NozzleDigit(nozzle));
  b.Body().Byte(kMarkVolume);
  WriteVolume(b.Body(), millilitres);
  return b.Close();
}

std::optional<ReplyFrame> EncodePresetReport(int module, uint32_t volume) {
  ReplyBuilder b(module);
  // Unlike the other volumes, this one always goes out with '3', with no switch to hundredths.
  Layout(b, '0', '2').Byte(kMarkPump).Digits(volume, 6).Byte('3');
  return b.Close();
}

std::optional<ReplyFrame> EncodeConfigReport(int module, int pumpCount, uint8_t mode, char modelCode) {
  ReplyBuilder b(module);
  Layout(b, '0', '7').Byte(kMarkConfig).Byte(static_cast<uint8_t>('0' + pumpCount)).Byte(ModeLetter(mode));
  b.Body().Byte(static_cast<uint8_t>(modelCode));
  return b.Close();
}

std::optional<ReplyFrame> EncodeModelReport(int module, char modelCode) {
  ReplyBuilder b(module);
  Layout(b, '0', '2').Byte(kMarkPump).Byte(static_cast<uint8_t>(modelCode)).Byte('1').Byte('0').Byte('0');
  return b.Close();
}

std::optional<ReplyFrame> EncodeAcknowledge(int module) {
  ReplyBuilder b(module);
  Layout(b, '1', '2').Byte(kAck);
  return b.Close();
}

// The fields add up to 96 bytes and the closing to 4, which is all of kLongestReply; one more byte
// here and no sale report would be produced.
std::optional<ReplyFrame> EncodeSaleReport(int module, const SaleReportData& s) {
  char clock[32];
  // Time comes before date, two digits each: 14:05:09 on 3 February 2031 gives 140509030231.
  std::snprintf(clock, sizeof clock, "%02d%02d%02d%02d%02d%02d", s.Time.Hour % 100, s.Time.Minute % 100,
                s.Time.Second % 100, s.Time.Day % 100, s.Time.Month % 100, s.Time.Year % 100);
  ReplyBuilder b(module);
  ReplyWriter& w = Layout(b, '0', '9');
  w.Byte(kMarkSale).Byte('0').Byte('0').Byte(s.SequenceChar);
  w.Byte(kMarkPump).Byte(PumpChar(s.Pump)).Byte(NozzleDigit(s.Nozzle));
  w.Byte(kMarkVolume);
  WriteVolume(w, s.Volume);
  w.Byte(kMarkTotalizer).Digits(Hundredths(s.StartTotalizer), 8).Byte('2');
  w.Byte(kMarkTotalizer).Digits(Hundredths(s.EndTotalizer), 8).Byte('2');
  w.Byte(kMarkPrice).Digits(SentPrice(s.PricePerLitre), 6).Byte('3');
  w.Text(clock, 12);
  // Sixteen bytes are copied whatever the tag holds, so a non-null tag must have at least that
  // many.
  w.Text(s.AttendantTag != nullptr ? s.AttendantTag : kNoTag, kTagLength);
  w.Text(s.CustomerTag != nullptr ? s.CustomerTag : kNoTag, kTagLength);
  // The mode goes out as the byte given, without the ModeLetter mapping the configuration report
  // uses.
  w.Byte('0').Byte('2').Byte(s.Mode).Byte('1');
  return b.Close();
}

}  // namespace vak
