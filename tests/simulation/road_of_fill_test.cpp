// Whole fills as the master, the two clocks and the operator play them:
// every report code is read from a real status reply to a real request.
#include <gtest/gtest.h>

#include <string>

#include "forecourt_fixture.h"
#include "support/frames.h"

namespace vak {
namespace {

using testing_support::Exchange;
using testing_support::Forecourt;
using testing_support::PumpBody;
using testing_support::StatusCode;

// The report a poll carries: the code of a status reply, 7 for a sale
// report (of a fill closed on-line or stored off-line), 0 for the no-report
// reply, -1 for no answer or another layout.

std::string Digits6(uint32_t value) {
  uint8_t digits[6];
  WriteDigits(digits, value, 6);
  return std::string(digits, digits + 6);
}

class Road : public Forecourt {
 protected:
  int Poll(int module = kModule) {
    last = testing_support::Poll(station, module);
    if (last.size() == 100 && last.compare(3, 2, "09") == 0) {
      return StateSaleFinished;
    }
    if (last.size() == 14 && last.compare(3, 2, "01") == 0) return 0;
    return StatusCode(last);
  }
  // A command with a pump; nothing is answered at once.
  void Command(const std::string& command, int pump, char nozzle = '1',
               const std::string& data = "") {
    EXPECT_EQ(Exchange(station, PumpBody(kModule, command, pump, nozzle, data)), "")
        << "command " << command;
  }
  // Switch-on, the first main tick and the idle reports of the four pumps.
  void SwitchOnAndSettle(uint8_t mode, uint8_t model = ModelGilbarco) {
    SwitchOn(mode, model);
    station.MainTick();
    for (int p = 0; p < kPumpsPerModule; ++p) ASSERT_EQ(Poll(), StateIdle);
    ASSERT_EQ(Poll(), 0);
  }
  std::string Field(size_t at, size_t count) const { return last.substr(at, count); }

  std::string last;
};

TEST_F(Road, SoftwareAuthorisedFillFromSwitchOnToTheSaleReport) {
  Nozzle(0, 1).PricePerLitre = 4599;
  Nozzle(0, 1).Totalizer = 1000004;
  SwitchOn(ModeSoftware);
  station.MainTick();
  EXPECT_TRUE(view.windows[kModule].Visible);
  for (int p = 0; p < kPumpsPerModule; ++p) EXPECT_EQ(Poll(), StateIdle) << "pump " << p;
  EXPECT_EQ(last.substr(5, 2), "\xF7" "4");
  EXPECT_EQ(Poll(), 0);

  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Poll(), StateAwaitingAuth);

  Command("10", 0, '1');
  EXPECT_EQ(Pump().Phase, PhaseAuthorised);
  PumpTicks(5);  // not before the main tick starts the fill
  EXPECT_EQ(Nozzle(0, 1).Volume, 0u);
  EXPECT_EQ(Poll(), StateAuthorised);

  station.MainTick();  // the fill starts
  EXPECT_EQ(Poll(), 0);
  station.MainTick();
  EXPECT_EQ(Poll(), StateDispensing);
  PumpTicks(10);
  station.MainTick();
  EXPECT_EQ(Poll(), 0);

  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Field(8, 1), "1");                  // first sale since switch-on
  EXPECT_EQ(Field(9, 3), "\xF7" "11");          // pump 1, nozzle 1
  EXPECT_EQ(Field(13, 7), "0012203");           // 1.220 litres
  EXPECT_EQ(Field(21, 9), "001000002");         // start, hundredths
  EXPECT_EQ(Field(31, 9), "001001222");         // end, hundredths
  EXPECT_EQ(Field(41, 7), "0045993");
  EXPECT_EQ(Field(60, 32), std::string(32, '0'));  // no tags outside card mode
  EXPECT_EQ(Nozzle(0, 1).Totalizer, 1001224u);
  EXPECT_EQ(Pump().Phase, PhaseIdle);
  EXPECT_EQ(Pump().ActiveNozzle, 0);

  station.MainTick();
  EXPECT_EQ(Poll(), StateIdle);
  EXPECT_EQ(Poll(), 0);
}

TEST_F(Road, AutomaticFillNeedsNoCommand) {
  SwitchOnAndSettle(ModeAutomatic);
  station.ToggleNozzle(kModule, 2, 4);
  station.MainTick();
  EXPECT_EQ(Poll(), StateAuthorised);
  EXPECT_EQ(Field(6, 1), "2");
  station.MainTick();
  EXPECT_EQ(Poll(), StateDispensing);
  PumpTicks(3, 1);
  station.ToggleNozzle(kModule, 2, 4);
  station.MainTick();
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Field(9, 3), "\xF7" "24");
  EXPECT_EQ(Field(13, 7), "0003663");
}

TEST_F(Road, LiftNeverAuthorisedIsReportedAgainAfterEveryPoll) {
  SwitchOnAndSettle(ModeSoftware);
  station.ToggleNozzle(kModule, 1, 1);
  for (int round = 0; round < 3; ++round) {
    station.MainTick();
    EXPECT_EQ(Poll(), StateAwaitingAuth) << "round " << round;
    EXPECT_EQ(Poll(), 0);
    PumpTicks(10);
  }
  EXPECT_EQ(Nozzle(0, 1).Volume, 0u);
}

TEST_F(Road, CardFillWithTagsAndANewTagForTheNextFill) {
  SwitchOnAndSettle(ModeCard);
  station.EnableTagEntry(kModule);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Poll(), StateAwaitingAuth);
  Command("10", 0, '1');  // the master cannot authorise without a card
  station.MainTick();
  EXPECT_EQ(Poll(), StateAwaitingAuth);

  station.ReadCustomerTagField(kModule, 1, "00000000000000AB");
  station.ReadAttendantTagField(kModule, 1, " 3B5D7F9A2C4E6081 ");
  station.MainTick();
  EXPECT_EQ(Poll(), StateAuthorised);
  station.MainTick();
  station.MainTick();
  EXPECT_EQ(Poll(), StateDispensing);
  PumpTicks(2);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Field(60, 16), "3b5d7f9a2c4e6081");
  EXPECT_EQ(Field(76, 16), "00000000000000ab");
  EXPECT_EQ(last[94], static_cast<char>(ModeCard));
  EXPECT_EQ(Pump().CardAccepted, 0);

  // The tags stay, but the card has been used: the next lift waits.
  station.MainTick();
  EXPECT_EQ(Poll(), StateIdle);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Poll(), StateAwaitingAuth);
  EXPECT_STREQ(Pump().AttendantTag, "3b5d7f9a2c4e6081");
}

TEST_F(Road, FinishedFillWaitsInPhase4UntilItsSaleIsRead) {
  SwitchOnAndSettle(ModeAutomatic);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Poll(), StateAuthorised);
  station.ToggleNozzle(kModule, 1, 1);  // hung up before any fuel ran
  station.MainTick();
  for (int k = 0; k < 3; ++k) {
    station.MainTick();
    station.ToggleNozzle(kModule, 1, 1);
    Command("10", 0, '1');
  }
  EXPECT_EQ(Pump().Phase, PhaseFinished);
  EXPECT_EQ(Pump().ReportCode, StateSaleFinished);
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Field(9, 3), "\xF7" "11");
  EXPECT_EQ(Field(13, 7), "0000003");  // a fill of 0 ml is still a sale
  EXPECT_EQ(Pump().Phase, PhaseIdle);
  station.MainTick();
  EXPECT_EQ(Poll(), StateIdle);
}

TEST_F(Road, BlockedDuringAFillAndUnblocked) {
  SwitchOnAndSettle(ModeAutomatic);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Poll(), StateAuthorised);
  station.MainTick();
  EXPECT_EQ(Poll(), StateDispensing);
  PumpTicks(10);

  Command("11", 0);
  station.MainTick();
  EXPECT_EQ(Poll(), StateBlocked);
  PumpTicks(10);
  EXPECT_EQ(Nozzle(0, 1).Volume, 1220u);

  Command("11", 0);
  EXPECT_EQ(Poll(), StateUnblocked);
  station.MainTick();
  EXPECT_EQ(Poll(), StateDispensing);
  PumpTicks(10);
  EXPECT_EQ(Nozzle(0, 1).Volume, 2440u);

  // Hung up while blocked: the fill is finished all the same.
  Command("12", 0);
  station.MainTick();
  EXPECT_EQ(Poll(), StateBlocked);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Field(13, 7), "0024403");
}

TEST_F(Road, PresetFromTheMasterStopsTheFillAtItsVolume) {
  SwitchOnAndSettle(ModeSoftware);
  Command("09", 0, '1', "00005000");  // volume at positions 9..14
  EXPECT_EQ(Poll(), StatePresetAccepted);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  station.MainTick();
  EXPECT_EQ(Poll(), StateAuthorised);
  PumpTicks(60);
  EXPECT_EQ(Nozzle(0, 1).Volume, 5000u);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Field(13, 7), "0050003");
  EXPECT_EQ(Pump().PresetActive, 0);
}

// The master's preset is taken while the fill has started but 6 is not yet
// posted; it lies below what has already run. The volume stops where it is:
// fuel already delivered is never taken back from the sale or the totalizer.
TEST_F(Road, PresetBelowTheVolumeAlreadyDeliveredStopsTheFillWhereItIs) {
  Nozzle(0, 1).Totalizer = 10000;
  SwitchOnAndSettle(ModeAutomatic);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Poll(), StateAuthorised);
  PumpTicks(10);
  ASSERT_EQ(Nozzle(0, 1).Volume, 1220u);

  Command("09", 0, '1', "00000500");
  ASSERT_EQ(Poll(), StatePresetAccepted);
  PumpTicks(5);
  EXPECT_EQ(Nozzle(0, 1).Volume, 1220u);
  EXPECT_EQ(Nozzle(0, 1).Amount, 1220u * kDefaultPricePerLitre);

  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Field(13, 7), "0012203");
  EXPECT_EQ(Nozzle(0, 1).Totalizer, 11220u);
}

TEST_F(Road, SilentMasterLeavesTheModuleOffLineAndReadsItsStoredSalesLater) {
  SwitchOnAndSettle(ModeSoftware);
  for (int k = 0; k < kSilenceLimit; ++k) station.MainTick();
  ASSERT_EQ(Mod().OffLine, 1);

  Nozzle(0, 2).Totalizer = 500;
  station.ToggleNozzle(kModule, 1, 2);
  station.MainTick();  // authorised by the module
  station.MainTick();  // the fill starts
  PumpTicks(4);
  station.ToggleNozzle(kModule, 1, 2);
  station.MainTick();
  EXPECT_EQ(Mod().OfflineUnread, 1);
  EXPECT_EQ(Pump().Phase, PhaseIdle);

  // The master is back: its first accepted poll brings the module on-line
  // and reads the stored sale.
  ASSERT_EQ(Poll(), StateSaleFinished);
  EXPECT_EQ(Mod().OffLine, 0);
  EXPECT_EQ(Mod().OfflineUnread, 0);
  EXPECT_EQ(Field(8, 1), "1");  // a stored sale
  EXPECT_EQ(Field(9, 3), "\xF7" "12");
  EXPECT_EQ(Field(13, 7), "0004883");
  EXPECT_EQ(Field(21, 9), "000000502");
  EXPECT_EQ(Field(31, 9), "000000992");
  EXPECT_EQ(Field(48, 12), "150926140326");  // when the fill ended
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(Mod().SaleSequence, 0);
  station.MainTick();
  EXPECT_EQ(Poll(), StateIdle);
}

TEST_F(Road, OffLineBoxKeepsFillsInTheRingUntilTheMasterReadsThem) {
  SwitchOnAndSettle(ModeAutomatic);
  station.Switches[kModule].OffLine = true;
  EXPECT_EQ(Poll(), -1);  // not answered, and now off-line
  for (int k = 1; k <= kOfflineRingSize + 1; ++k) {
    station.ToggleNozzle(kModule, 1, 1);
    station.MainTick();
    PumpTicks(k);
    station.ToggleNozzle(kModule, 1, 1);
    station.MainTick();
  }
  station.Switches[kModule].OffLine = false;
  // The first fill was overwritten: the oldest left is the second.
  for (int k = 2; k <= kOfflineRingSize + 1; ++k) {
    ASSERT_EQ(Poll(), StateSaleFinished) << "fill " << k;
    EXPECT_EQ(Mod().OfflineUnread, kOfflineRingSize + 1 - k);
    EXPECT_EQ(Field(13, 6), Digits6(k * kVolumePerTick)) << "fill " << k;
  }
  EXPECT_EQ(Poll(), 0);
}

}  // namespace
}  // namespace vak
