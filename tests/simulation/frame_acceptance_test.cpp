/*
 * Pins down which datagrams the station accepts as request frames and what verdict the others get.
 * Bytes pass through DecodeRequestFrame, which yields a body and a check result, and then through
 * Station::ReceiveFrame, which turns these into a DecodeResult using the module switches. A table
 * covers single datagrams, each against a fresh station; separate tests cover the extracted body,
 * the module state a frame leaves behind, a full buffer and the LRC arithmetic.
 */
#include <gtest/gtest.h>

#include "simulation/station.h"
#include "support/bytes.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;
using testing_support::RequestFrame;

// Module 1 is switched on, module 2 is switched on with its Off-Line box
// checked, module 3 is off.
class DecodeFixture : public testing::Test {
 protected:
  DecodeFixture() : station(view) {
    station.Modules[0].SwitchedOn = 1;
    station.Modules[1].SwitchedOn = 1;
    // This is the box in the panel state, not the module's own OffLine flag, which changes only
    // when a frame arrives.
    station.Switches[1].OffLine = true;
  }
  DecodeResult DecodeDatagram(const std::string& datagram) {
    return station.ReceiveFrame(DecodeRequestFrame(testing_support::BytesOf(datagram)));
  }
  // Must stay declared before station, whose constructor takes it by reference.
  RecordingView view;
  Station station;
};

struct DecodeCase {
  // Becomes the test name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string datagram;
  DecodeResult expected;
};

// The LRC is the XOR from 0x02 through 0xF0. The four digits cancel out here, leaving 0x02 ^ 0xF0
// = 0xF2, so the frame ends in "F2".
const std::string kPoll1 = RequestFrame("10" "01");  // module 1: '1', filler, "01"
// Literals are split after a hex escape because "\xF000" would be read as one oversized escape.
// The rows that trim kPoll1 rely on its last two bytes being the LRC digits.
const DecodeCase kCases[] = {
    {"poll_ok", kPoll1, DecodeOk},
    {"bytes_before_stx_skipped", "xx" + kPoll1, DecodeOk},
    {"trailing_etx_and_second_frame_ignored", kPoll1 + "\x03" + RequestFrame("3001"), DecodeOk},
    {"no_stx", "10" "01\xF0" "00", DecodeNoFrame},
    {"empty", "", DecodeNoFrame},
    {"no_end_of_data", "\x02" "1001", DecodeNoFrame},
    {"cut_after_end_of_data", kPoll1.substr(0, kPoll1.size() - 2), DecodeNoFrame},
    {"cut_after_one_digit", kPoll1.substr(0, kPoll1.size() - 1), DecodeNoFrame},
    {"wrong_high_digit", kPoll1.substr(0, kPoll1.size() - 2) + "0" + kPoll1.back(), DecodeLrc1},
    {"wrong_low_digit", kPoll1.substr(0, kPoll1.size() - 1) + "X", DecodeLrc2},
    {"switched_off_module", RequestFrame("30" "01"), DecodeIgnored},
    {"switched_off_module_wrong_lrc", "\x02" "3001\xF0" "00", DecodeLrc1},
    {"off_line_module", RequestFrame("20" "01"), DecodeIgnored},
    {"address_outside_modules", RequestFrame("A0" "01"), DecodeIgnored},
    {"address_below_modules", RequestFrame("00" "01"), DecodeIgnored},
    {"stx_inside_body_is_data", RequestFrame("1\x02" "01"), DecodeOk},
    // LRC 0x37: digits other than '0'..'9' count from 'A', so ':' is 3 and '>' is 7.
    {"colon_to_at_sign_worth_three_to_nine", "\x02" "1001\xC5\xF0" ":>", DecodeOk},
};

class DecodeTable : public DecodeFixture, public testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeTable, Verdict) {
  EXPECT_EQ(DecodeDatagram(GetParam().datagram), GetParam().expected)
      << testing_support::Hex(GetParam().datagram);
}

INSTANTIATE_TEST_SUITE_P(All, DecodeTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodeFixture, LowerCaseLrcDigitsNeverMatch) {
  std::string frame = RequestFrame("1007");
  const char high = frame[frame.size() - 2];
  const char low = frame[frame.size() - 1];
  // Without a letter among the digits, lowering the case would change nothing. Body "1007" gives
  // 0xF4, so the high digit is 'F'.
  ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(high)) ||
              std::isalpha(static_cast<unsigned char>(low)));
  EXPECT_EQ(DecodeDatagram(frame), DecodeOk);
  for (char& c : frame) {
    // Only the last two characters, the LRC digits, are touched.
    if (&c >= &frame[frame.size() - 2]) c = static_cast<char>(std::tolower(c));
  }
  EXPECT_NE(DecodeDatagram(frame), DecodeOk);
}

TEST(DecodeRequestFrame, BodyHoldsAddressThroughEndOfData) {
  const std::string datagram = "zz" + RequestFrame("10" "10\xF7" "23") + "tail";
  const ReceivedFrame frame = DecodeRequestFrame(testing_support::BytesOf(datagram));
  ASSERT_EQ(frame.Check, FrameCheck::Ok);
  // The leading "zz", the STX, the LRC digits and the tail are left out, while 0xF0 is kept.
  EXPECT_EQ(std::string(frame.Body.begin(), frame.Body.end()), std::string("10" "10\xF7" "23\xF0"));
  EXPECT_EQ(frame.Address(), '1');
}

TEST(DecodeRequestFrame, ReadsNothingFromTheFirstZeroByteOn) {
  // The frame after a zero byte is not read, nor a frame cut by one.
  EXPECT_EQ(DecodeRequestFrame(testing_support::BytesOf(std::string("x\0", 2) + RequestFrame("1001"))).Check,
            FrameCheck::NoFrame);
  std::string cut = RequestFrame("1001");
  // Index 3 is the third body byte, after STX, '1' and '0', so "10" is what remains.
  cut[3] = '\0';
  const ReceivedFrame frame = DecodeRequestFrame(testing_support::BytesOf(cut));
  EXPECT_EQ(frame.Check, FrameCheck::NoFrame);
  EXPECT_EQ(std::string(frame.Body.begin(), frame.Body.end()), "10");
}

TEST_F(DecodeFixture, OffLineFlagFollowsTheBoxAndSilenceIsReset) {
  EXPECT_EQ(DecodeDatagram(RequestFrame("20" "01")), DecodeIgnored);
  EXPECT_EQ(station.Modules[1].OffLine, 1);
  // The flag stays while the box stays checked and until a frame is accepted.
  station.Switches[1].OffLine = false;
  // Unchecking the box does not clear the flag by itself; the accepted frame below does.
  EXPECT_EQ(station.Modules[1].OffLine, 1);
  station.Modules[1].SilenceTicks = 49;
  EXPECT_EQ(DecodeDatagram(RequestFrame("20" "01")), DecodeOk);
  EXPECT_EQ(station.Modules[1].OffLine, 0);
  EXPECT_EQ(station.Modules[1].SilenceTicks, 0);
}

TEST_F(DecodeFixture, WrongLrcChangesNoModuleState) {
  station.Modules[0].SilenceTicks = 7;
  station.Modules[1].OffLine = 0;
  EXPECT_EQ(DecodeDatagram("\x02" "1001\xF0" "00"), DecodeLrc1);
  // Module 2 has its box checked, yet its flag stays 0 because the LRC is judged first.
  EXPECT_EQ(DecodeDatagram("\x02" "2001\xF0" "00"), DecodeLrc1);
  EXPECT_EQ(station.Modules[0].SilenceTicks, 7);
  EXPECT_EQ(station.Modules[1].OffLine, 0);
}

TEST_F(DecodeFixture, FullBufferWithoutTerminatorStopsAtItsEnd) {
  std::string datagram(kLongestDatagram, 'x');
  EXPECT_EQ(DecodeDatagram(datagram), DecodeNoFrame);
  // A frame right at the end of a full buffer still decodes.
  const std::string frame = RequestFrame("1001");
  // Replacing as many bytes as the frame has keeps the length, so the last LRC digit is the
  // buffer's final byte.
  datagram.replace(kLongestDatagram - frame.size(), frame.size(), frame);
  EXPECT_EQ(DecodeDatagram(datagram), DecodeOk);
}

TEST(Lrc, WorkedExamples) {
  const uint8_t ack[] = {0x02, 0x31, 0xF6, 0x31, 0x32, 0x06, 0xF0};
  // The running XOR goes 0x02, 0x33, 0xC5, 0xF4, 0xC6, 0xC0, 0x30.
  EXPECT_EQ(Lrc(ack), 0x30);
  EXPECT_EQ(LrcDigit(Lrc(ack) >> 4), '3');
  EXPECT_EQ(LrcDigit(Lrc(ack) & 0x0F), '0');
  const uint8_t status[] = {0x02, 0x31, 0xF6, 0x30, 0x32, 0xF7, 0x31, 0x31, 0xF8, 0x31, 0x32, 0xF0};
  EXPECT_EQ(LrcDigit(Lrc(status) >> 4), '3');
  // The XOR is 0x3B; digits above nine are written as upper-case letters.
  EXPECT_EQ(LrcDigit(Lrc(status) & 0x0F), 'B');
}

}  // namespace
}  // namespace vak
