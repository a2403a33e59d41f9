/*
 * Checks, byte by byte, what a module answers to a status poll. The tests set fields in the
 * station's records by hand, poll, and read the reply at fixed offsets: the address at 1, the
 * status code at 3 and 4, then fields that depend on the report, and at the end 0xF0, two check
 * digits and 0x03. A poll also changes state: it sends one waiting report and clears it, so a test
 * sets the report code again before it expects another. Pump reports go out before stored sales.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "simulation/station.h"
#include "support/bytes.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::Hex;
using testing_support::Poll;
using testing_support::StatusCode;

// Stands in for the clock so that sale reports carry a known time: 14:05:09 on 28 October 2013 is
// sent as "140509" and "281013". The milliseconds do not appear in those digits.
LocalTime FixedTime() {
  LocalTime t;
  t.Year = 2013; t.Month = 10; t.Day = 28;
  t.Hour = 14; t.Minute = 5; t.Second = 9; t.Millisecond = 47;
  return t;
}

// True when the reply ends in 0xF0, the right LRC digits and ETX.
bool WellClosed(const std::string& reply) {
  // The size test comes first because size() - 4 would wrap round on a shorter reply. The cast is
  // needed where char is signed, as the byte 0xF0 would then be negative and never equal 0xF0.
  if (reply.size() < 4 || static_cast<uint8_t>(reply[reply.size() - 4]) != 0xF0 ||
      reply.back() != '\x03') {
    return false;
  }
  return testing_support::ReplyLrcOk(reply);
}

class StatusReply : public testing::Test {
 protected:
  StatusReply() : station(view, FixedTime) {
    for (int m = 0; m < kModuleCount; ++m) station.Modules[m].SwitchedOn = 1;
  }
  // Both indexes count from 0, while the reply counts pumps from 1: Pump(0) is sent as '1'.
  PumpRecord& Pump(int p, int module = 0) { return station.Modules[module].Pumps[p]; }

  // Declared before station because members are built in this order and station's constructor is
  // given view.
  testing_support::RecordingView view;
  Station station;
};

// The check digits are the XOR of the bytes from 0x02 up to and including 0xF0, as two hex digits.
// In the acknowledge reply 02^31^F6^31^32^06^F0 is 30, sent as the characters 33 30.
TEST_F(StatusReply, WorkedExamplesToTheByte) {
  EXPECT_EQ(Hex(Poll(station, 0)), "02 31 F6 30 31 F4 33 31 30 30 F0 43 32 03");
  Pump(0).ReportCode = StateIdle;
  EXPECT_EQ(Hex(Poll(station, 0)), "02 31 F6 30 32 F7 31 31 F8 31 32 F0 33 42 03");
  Pump(0).ReportCode = StateAcknowledge;
  EXPECT_EQ(Hex(Poll(station, 0)), "02 31 F6 31 32 06 F0 33 30 03");
}

// The address character is '1' plus the module index: 0x31 + 15 is 0x40, '@', and 0x31 + 9 is
// 0x3A, ':'.
TEST_F(StatusReply, ReplyCarriesTheModuleAddress) {
  Pump(2, 15).ReportCode = StateIdle;
  const std::string reply = Poll(station, 15);
  EXPECT_EQ(reply[1], '@');
  EXPECT_EQ(reply[6], '3');
  EXPECT_TRUE(WellClosed(reply));
  EXPECT_EQ(Poll(station, 9)[1], ':');
}

TEST_F(StatusReply, OneReportPerPollLowestPumpFirstWithinPumpCount) {
  station.Modules[0].PumpCount = 3;
  Pump(3).ReportCode = StateIdle;  // beyond the pump count: never reported
  Pump(2).ReportCode = StateDispensing;
  Pump(1).ReportCode = StateAwaitingAuth;
  std::string reply = Poll(station, 0);
  EXPECT_EQ(reply[6], '2');
  EXPECT_EQ(StatusCode(reply), StateAwaitingAuth);
  reply = Poll(station, 0);
  EXPECT_EQ(reply[6], '3');
  EXPECT_EQ(StatusCode(reply), StateDispensing);
  EXPECT_EQ(Poll(station, 0).size(), 14u);  // no report
  EXPECT_EQ(Pump(3).ReportCode, StateIdle);
}

// In the other cases the digit is '1' although ReportNozzle holds 3, so a caller cannot rely on it
// to find the nozzle.
TEST_F(StatusReply, NozzleDigitOnlyForWayneFillCodesAndPriceAccepted) {
  struct Case { uint8_t model; int code; char expected; };
  const Case cases[] = {
      {ModelWayne, StateAwaitingAuth, '3'}, {ModelWayne, StateAuthorised, '3'},
      {ModelWayne, StateDispensing, '3'},   {ModelWayne, StateIdle, '1'},
      {ModelGilbarco, StateAuthorised, '1'}, {ModelGilbarco, StatePriceAccepted, '3'},
      {ModelMecanica, StatePriceAccepted, '3'},
  };
  for (const Case& c : cases) {
    station.Modules[0].Model = c.model;
    Pump(0).ReportNozzle = 3;
    Pump(0).ReportCode = c.code;
    const std::string reply = Poll(station, 0);
    EXPECT_EQ(reply[7], c.expected) << int(c.model) << " code " << c.code;
    EXPECT_TRUE(WellClosed(reply));
  }
}

// The last digit of a value tells how many decimals it has: 4599 goes out as 004599 and 3. Volumes
// above 999999 ml lose their last digit to fit six places, without rounding: 1234567 becomes
// 123456 and 2. Totalizers, in contrast, are rounded.
TEST_F(StatusReply, PriceTotalizerAndVolumeReports) {
  NozzleRecord& nozzle = Pump(1).Nozzles[2];
  nozzle.PricePerLitre = 4599;
  nozzle.Totalizer = 1012345;  // 101234.5 hundredths, rounded up
  Pump(1).SaleVolume = 1234567;

  Pump(1).ReportNozzle = 3;
  Pump(1).ReportCode = StatePriceReport;
  // The literals are split because a hex escape takes in every hex digit after it: "\x021" would
  // be read as one character.
  EXPECT_EQ(Poll(station, 0), "\x02" "1\xF6" "05\xF7" "23\xFC" "0045993\xF0" "08\x03");
  EXPECT_EQ(Pump(1).ReportNozzle, 0);

  Pump(1).ReportNozzle = 3;
  Pump(1).ReportCode = StateTotalizerReport;
  std::string reply = Poll(station, 0);
  EXPECT_EQ(reply.substr(2, 16), "\xF6" "04\xF7" "23\xFB" "001012352");
  EXPECT_EQ(reply.size(), 22u);
  EXPECT_TRUE(WellClosed(reply));

  Pump(1).ReportNozzle = 3;
  Pump(1).ReportCode = StateVolumeReport;
  reply = Poll(station, 0);
  EXPECT_EQ(reply.substr(2, 14), "\xF6" "03\xF7" "23\xFA" "1234562");
  EXPECT_EQ(reply.size(), 20u);
  EXPECT_TRUE(WellClosed(reply));

  // The largest volume that still goes out in millilitres, with 3 decimals.
  Pump(1).SaleVolume = 999999;
  Pump(1).ReportCode = StateVolumeReport;
  EXPECT_EQ(Poll(station, 0).substr(9, 7), "9999993");
}

// The two fields overflow differently. A price is held at 999999, while a totalizer keeps its low
// eight digits, 29496730. Rounding must not wrap in 32 bits either: 4294967295 + 5 would become 4
// and send zeros.
TEST_F(StatusReply, ValuesWiderThanTheirFields) {
  NozzleRecord& nozzle = Pump(0).Nozzles[0];
  nozzle.PricePerLitre = 1000000;
  nozzle.Totalizer = 4294967295u;  // 429496730 hundredths: the low 8 digits go out
  Pump(0).ReportNozzle = 1;
  Pump(0).ReportCode = StatePriceReport;
  EXPECT_EQ(Poll(station, 0).substr(9, 7), "9999993");
  Pump(0).ReportNozzle = 1;
  Pump(0).ReportCode = StateTotalizerReport;
  EXPECT_EQ(Poll(station, 0).substr(9, 9), "294967302");
}

// The last case is the largest totalizer that fits: one millilitre more would round up to
// 100000000, which has nine digits.
TEST_F(StatusReply, TotalizerRoundsHalfUp) {
  const std::pair<uint32_t, const char*> cases[] = {{0, "00000000"}, {4, "00000000"},
                                                    {5, "00000001"}, {14, "00000001"},
                                                    {15, "00000002"}, {999999994, "99999999"}};
  for (const auto& [millilitres, sent] : cases) {
    Pump(0).Nozzles[0].Totalizer = millilitres;
    Pump(0).ReportNozzle = 1;
    Pump(0).ReportCode = StateTotalizerReport;
    EXPECT_EQ(Poll(station, 0).substr(9, 8), sent) << millilitres;
  }
}

TEST_F(StatusReply, ModuleReports) {
  ModuleRecord& m = station.Modules[0];
  m.PumpCount = 2;
  m.OperationMode = ModeSoftware;
  m.ModelCode = ModelCodeWayne;
  Pump(0).ReportCode = StateConfigReport;
  std::string reply = Poll(station, 0);
  EXPECT_EQ(reply.substr(0, 9), "\x02" "1\xF6" "07\xFD" "2B2");
  EXPECT_EQ(reply.size(), 13u);
  EXPECT_TRUE(WellClosed(reply));

  // A mode of 0 is still sent as '1', so the field is never empty.
  m.OperationMode = 0;
  Pump(0).ReportCode = StateConfigReport;
  EXPECT_EQ(Poll(station, 0)[7], '1');

  // Model and preset reports both go out under code 02, the one an idle report uses, so the code
  // alone does not tell them apart.
  Pump(0).ReportCode = StateModelReport;
  reply = Poll(station, 0);
  EXPECT_EQ(reply.substr(0, 10), "\x02" "1\xF6" "02\xF7" "2100");
  EXPECT_EQ(reply.size(), 14u);
  EXPECT_TRUE(WellClosed(reply));

  Pump(0).SaleVolume = 5000;
  Pump(0).ReportCode = StatePresetReport;
  reply = Poll(station, 0);
  EXPECT_EQ(reply.substr(0, 13), "\x02" "1\xF6" "02\xF7" "0050003");
  EXPECT_EQ(reply.size(), 17u);
  EXPECT_TRUE(WellClosed(reply));
}

// ActiveNozzle counts from 1 and the Nozzles array from 0, so nozzle 2 is Nozzles[1]. The
// totalizers differ by exactly the sale volume, 12345 ml, but each is rounded by itself: 1000004
// gives 100000 hundredths and 1012349 gives 101235.
class SaleReport : public StatusReply {
 protected:
  // 12.345 l on nozzle 2 of pump 1, start totalizer 1000004 ml, end 1012349.
  void FinishedFill(int pump = 0) {
    PumpRecord& p = Pump(pump);
    p.Phase = PhaseFinished;
    p.ActiveNozzle = 2;
    p.SaleVolume = 12345;
    p.Nozzles[1].StartTotalizer = 1000004;
    p.Nozzles[1].Totalizer = 1012349;
    p.Nozzles[1].PricePerLitre = 1500;
    p.ReportCode = StateSaleFinished;
  }
};

// The 96 bytes compared here and the four closing ones make up the 100. A customer tag that was
// not set goes out as sixteen zeros. Sending the report also frees the pump: phase, active nozzle
// and card flag are cleared.
TEST_F(SaleReport, WorkedExampleFillsTheWholeBuffer) {
  ModuleRecord& m = station.Modules[0];
  m.OperationMode = ModeCard;
  m.SaleSequence = 1;
  FinishedFill();
  Pump(0).CardAccepted = 1;
  std::strcpy(Pump(0).AttendantTag, "3b5d7f9a2c4e6081");
  const std::string reply = Poll(station, 0);
  ASSERT_EQ(reply.size(), 100u);
  EXPECT_EQ(reply.substr(0, 96),
            std::string("\x02" "1\xF6" "09\xFE" "001\xF7" "12\xFA" "0123453\xFB" "001000002\xFB"
                        "001012352\xFC" "0015003" "140509" "281013"
                        "3b5d7f9a2c4e6081" "0000000000000000" "02") +
                "\x0C" "1");
  EXPECT_TRUE(WellClosed(reply));
  EXPECT_EQ(Pump(0).Phase, PhaseIdle);
  EXPECT_EQ(Pump(0).ActiveNozzle, 0);
  EXPECT_EQ(Pump(0).CardAccepted, 0);
  EXPECT_EQ(Pump(0).ReportCode, 0);
  // Tags stay stored after the report.
  EXPECT_STREQ(Pump(0).AttendantTag, "3b5d7f9a2c4e6081");
}

// Both tags are stored, yet the 32 characters from offset 60 are zeros, because the mode is not
// ModeCard.
TEST_F(SaleReport, LargeVolumeInHundredthsAndTagsOnlyInCardMode) {
  station.Modules[0].OperationMode = ModeAutomatic;
  FinishedFill();
  Pump(0).SaleVolume = 1234567;
  std::strcpy(Pump(0).AttendantTag, "3b5d7f9a2c4e6081");
  std::strcpy(Pump(0).CustomerTag, "0123456789abcdef");
  const std::string reply = Poll(station, 0);
  EXPECT_EQ(reply.substr(13, 7), "1234562");
  EXPECT_EQ(reply.substr(60, 32), std::string(32, '0'));
  EXPECT_EQ(static_cast<uint8_t>(reply[94]), ModeAutomatic);
}

// The character is '0' plus the sequence, with two byte values skipped: 191 gives 0xEF, 192 would
// give 0xF0 and so moves on to 0xF1, and 207 passes over zero to 0x01. That leaves 254 characters,
// so 254 starts again at '0'.
TEST_F(SaleReport, SequenceCharacterNeverEndsTheDatagram) {
  FinishedFill();
  // Neither a zero byte (end of the datagram) nor 0xF0 (end of the data,
  // before the sale's fields) is ever sent.
  const std::pair<int32_t, uint8_t> cases[] = {{0, '0'},    {9, '9'},    {191, 0xEF}, {192, 0xF1},
                                               {206, 0xFF}, {207, 0x01}, {208, 0x02}, {253, 0x2F},
                                               {254, '0'}};
  for (const auto& [sequence, expected] : cases) {
    FinishedFill();
    station.Modules[0].SaleSequence = sequence;
    const std::string reply = Poll(station, 0);
    ASSERT_EQ(reply.size(), 100u) << sequence;
    EXPECT_EQ(static_cast<uint8_t>(reply[8]), expected) << sequence;
    EXPECT_TRUE(WellClosed(reply)) << sequence;
  }
}

// 512 sequences cover the cycle of 254 twice over. The 0xF7 at offset 9 shows that the sequence
// takes one byte and does not shift the fields behind it.
TEST_F(SaleReport, EverySequenceCharacterGivesAWellClosedReply) {
  for (int32_t sequence = 0; sequence < 2 * 256; ++sequence) {
    FinishedFill();
    station.Modules[0].SaleSequence = sequence;
    const std::string reply = Poll(station, 0);
    ASSERT_EQ(reply.size(), 100u) << sequence;
    ASSERT_TRUE(WellClosed(reply)) << sequence;
    ASSERT_EQ(static_cast<uint8_t>(reply[9]), 0xF7) << sequence;
  }
}

// Only a finished phase goes back to idle. A pump blocked in the meantime stays blocked, though
// its active nozzle is cleared.
TEST_F(SaleReport, PhaseOtherThanFinishedIsKept) {
  FinishedFill();
  Pump(0).Phase = PhaseBlocked;
  Poll(station, 0);
  EXPECT_EQ(Pump(0).Phase, PhaseBlocked);
  EXPECT_EQ(Pump(0).ActiveNozzle, 0);
}

// With no active nozzle there is no record to read, since nozzle n lives at index n - 1. The
// report keeps its full length and sends zeros for the nozzle and the start totalizer.
TEST_F(SaleReport, HungUpBeforeTheReportSendsNozzleZeroSafely) {
  FinishedFill();
  Pump(0).ActiveNozzle = 0;
  Pump(0).Phase = PhaseIdle;
  const std::string reply = Poll(station, 0);
  ASSERT_EQ(reply.size(), 100u);
  EXPECT_EQ(reply[11], '0');
  EXPECT_EQ(reply.substr(21, 8), "00000000");
}

// Pump counts from 0 and nozzle from 1, so StoredFill(1, 3, 2000, 1) is sent as "23". Its
// totalizers, 1000 and 3000 ml, go out as 100 and 300 hundredths, and the year 2026 as 26.
OfflineSale StoredFill(int pump, int nozzle, uint32_t volume, int minute) {
  OfflineSale e;
  e.Pump = pump; e.Nozzle = nozzle; e.SaleVolume = volume;
  e.StartTotalizer = 1000; e.EndTotalizer = 1000 + volume; e.PricePerLitre = 4599;
  e.Year = 2026; e.Month = 12; e.Day = 15; e.Hour = 3; e.Minute = static_cast<uint16_t>(minute);
  e.Second = 7;
  return e;
}

TEST_F(SaleReport, StoredSalesGoOutOldestFirstWhenNoPumpReports) {
  ModuleRecord& m = station.Modules[0];
  m.OfflineSales[0] = StoredFill(1, 3, 2000, 1);
  m.OfflineSales[1] = StoredFill(0, 1, 3000, 2);
  m.OfflineWriteIndex = 2;
  m.OfflineUnread = 2;
  Pump(3).ReportCode = StateIdle;

  EXPECT_EQ(StatusCode(Poll(station, 0)), StateIdle);  // a pump's report goes first
  std::string reply = Poll(station, 0);
  ASSERT_EQ(reply.size(), 100u);
  EXPECT_EQ(reply[8], '1');
  EXPECT_EQ(reply.substr(9, 11), "\xF7" "23\xFA" "0020003");
  EXPECT_EQ(reply.substr(21, 8), "00000100");
  EXPECT_EQ(reply.substr(31, 8), "00000300");
  EXPECT_EQ(reply.substr(48, 12), "030107151226");
  EXPECT_TRUE(WellClosed(reply));
  reply = Poll(station, 0);
  EXPECT_EQ(reply.substr(10, 2), "11");
  EXPECT_EQ(Poll(station, 0).size(), 14u);
  EXPECT_EQ(m.OfflineReadIndex, 2);
}

// The write index stands one past the last slot, as after filling the ring without wrapping. Each
// sale has its own volume, 100 + k, so a skipped, repeated or reordered one shows up.
TEST_F(SaleReport, FullRingGivesFiftyReports) {
  ModuleRecord& m = station.Modules[0];
  for (int k = 0; k < kOfflineRingSize; ++k) m.OfflineSales[k] = StoredFill(0, 1, 100 + k, 0);
  m.OfflineWriteIndex = kOfflineRingSize;
  m.OfflineReadIndex = 0;
  m.OfflineUnread = kOfflineRingSize;
  for (int k = 0; k < kOfflineRingSize; ++k) {
    const std::string reply = Poll(station, 0);
    ASSERT_EQ(reply.size(), 100u) << k;
    EXPECT_EQ(reply.substr(13, 6), "000" + std::to_string(100 + k)) << k;
  }
  EXPECT_EQ(Poll(station, 0).size(), 14u);
}

// Too wide a number loses its leading digits, and no terminator is written: the 'x' behind the
// field must survive. A limit such as the price's has to be applied before the call.
TEST(WriteDigits, PadsAndKeepsToItsWidth) {
  uint8_t out[12];
  std::fill(std::begin(out), std::end(out), 'x');
  WriteDigits(out, 42, 6);
  EXPECT_EQ(std::string(out, out + 7), "000042x");
  WriteDigits(out, 1234567, 6);
  EXPECT_EQ(std::string(out, out + 7), "234567x");
  WriteDigits(out, 4294967295u, 10);
  EXPECT_EQ(std::string(out, out + 11), "4294967295x");
}

}  // namespace
}  // namespace vak
