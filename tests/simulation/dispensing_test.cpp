// The main tick and the pump tick, driven directly: phases, report codes,
// volumes, amounts, totalizers and the off-line ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "forecourt_fixture.h"

namespace vak {
namespace {

using testing_support::Forecourt;

TEST_F(Forecourt, FirstTickShowsWindowAndPostsIdleOncePerPumpInUse) {
  SwitchOn(ModeSoftware);
  Mod().PumpCount = 2;
  station.MainTick();

  EXPECT_TRUE(station.Console.Windows[kModule].Visible);
  EXPECT_TRUE(view.windows[kModule].Visible);
  EXPECT_EQ(Pump(0).ReportCode, StateIdle);
  EXPECT_EQ(Pump(1).ReportCode, StateIdle);
  EXPECT_EQ(Pump(2).ReportCode, StateNone);  // beyond the pump count
  EXPECT_EQ(Pump(2).State, StatePriceAccepted);
  EXPECT_EQ(station.Modules[1].Pumps[0].ReportCode, StateNone);  // switched off
  EXPECT_FALSE(station.Console.Windows[1].Visible);

  // Collected once, idle is not posted again.
  Take(0);
  station.MainTick();
  EXPECT_EQ(Pump(0).ReportCode, StateNone);
  // A window closed while the module is on is shown again.
  station.Console.Windows[kModule].Visible = false;
  station.MainTick();
  EXPECT_TRUE(view.windows[kModule].Visible);
}

TEST_F(Forecourt, AutomaticFillFromLiftToClosedSale) {
  SwitchOn(ModeAutomatic);
  Nozzle(0, 1).PricePerLitre = 4599;
  Nozzle(0, 1).Totalizer = 100000;
  Nozzle(0, 1).Volume = 777;  // left over from an earlier fill
  station.MainTick();
  Take(0);

  station.ToggleNozzle(kModule, 1, 1);
  EXPECT_EQ(Pump().Phase, PhaseAuthorised);
  PumpTicks(3);  // fuel does not run before the main tick starts the fill
  EXPECT_EQ(Nozzle(0, 1).Volume, 777u);

  station.MainTick();
  EXPECT_EQ(Pump().Phase, PhaseDispensing);
  EXPECT_EQ(Nozzle(0, 1).Volume, 0u);
  EXPECT_EQ(Nozzle(0, 1).StartTotalizer, 100000u);
  EXPECT_EQ(Take(0), StateAuthorised);
  EXPECT_EQ(Pump().ReportNozzle, 1);

  PumpTicks(10);
  EXPECT_EQ(Nozzle(0, 1).Volume, 1220u);
  EXPECT_EQ(Nozzle(0, 1).Amount, 5610780u);
  EXPECT_EQ(view.Field(kModule, 0, 1, FieldVolume), 1220);
  EXPECT_EQ(view.Field(kModule, 0, 1, FieldValor), 5610780);

  station.MainTick();
  EXPECT_EQ(Take(0), StateDispensing);
  station.MainTick();
  EXPECT_EQ(Pump().ReportCode, StateNone);  // 6 is posted once

  station.ToggleNozzle(kModule, 1, 1);
  EXPECT_EQ(Pump().Phase, PhaseFinished);
  PumpTicks(5);
  EXPECT_EQ(Nozzle(0, 1).Volume, 1220u);
  station.PendingAuth.Pending = 1;
  station.PendingAuth.NozzleLifted = 1;
  station.MainTick();
  EXPECT_EQ(Pump().SaleVolume, 1220u);
  EXPECT_EQ(Pump().SaleAmount, 5610780u);
  EXPECT_EQ(Nozzle(0, 1).Totalizer, 101220u);
  EXPECT_EQ(view.Field(kModule, 0, 1, FieldTot), 101220);
  EXPECT_EQ(Pump().ReportCode, StateSaleFinished);
  EXPECT_EQ(Mod().SaleSequence, 1);
  EXPECT_EQ(station.PendingAuth.Pending, 0);
  EXPECT_EQ(station.PendingAuth.NozzleLifted, 0);

  // Until the sale is read the pump stays where it is, however many ticks.
  for (int k = 0; k < 5; ++k) station.MainTick();
  EXPECT_EQ(Pump().Phase, PhaseFinished);
  EXPECT_EQ(Pump().ActiveNozzle, 1);
  EXPECT_EQ(Pump().ReportCode, StateSaleFinished);
  EXPECT_EQ(Nozzle(0, 1).Totalizer, 101220u);
  EXPECT_EQ(Mod().SaleSequence, 1);
}

TEST_F(Forecourt, LiftNeverAuthorisedAsksAgainAfterEveryCollection) {
  SwitchOn(ModeSoftware);
  station.MainTick();
  Take(0);
  station.ToggleNozzle(kModule, 1, 2);
  EXPECT_EQ(Pump().Phase, PhaseLifted);

  for (int poll = 0; poll < 3; ++poll) {
    station.MainTick();
    station.MainTick();  // not stepped while the code waits
    EXPECT_EQ(Take(0), StateAwaitingAuth) << "poll " << poll;
    EXPECT_EQ(Pump().ReportNozzle, 2);
    PumpTicks(10);
  }
  EXPECT_EQ(Nozzle(0, 2).Volume, 0u);
  EXPECT_EQ(Pump().Phase, PhaseLifted);
  EXPECT_EQ(Pump().State, StateIdle);

  // Hung up unauthorised: no sale, idle is posted at the next step.
  station.MainTick();
  station.ToggleNozzle(kModule, 1, 2);
  EXPECT_EQ(Pump().Phase, PhaseIdle);
  EXPECT_EQ(Pump().ActiveNozzle, 0);
  station.MainTick();
  EXPECT_EQ(Take(0), StateAwaitingAuth);  // collected only now
  station.MainTick();
  EXPECT_EQ(Take(0), StateIdle);
  EXPECT_EQ(Mod().SaleSequence, 0);
}

TEST_F(Forecourt, PresetAuthorisesAndStopsTheFillAtExactlyItsVolume) {
  SwitchOn(ModeSoftware);
  Pump().PresetValue = 5000;
  Pump().PresetActive = 1;
  station.MainTick();
  Take(0);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Pump().Phase, PhaseAuthorised);
  EXPECT_EQ(Pump().ReportCode, StateNone);  // the preset authorises silently
  station.MainTick();
  EXPECT_EQ(Take(0), StateAuthorised);

  PumpTicks(40);
  EXPECT_EQ(Nozzle(0, 1).Volume, 4880u);
  PumpTicks(1);
  EXPECT_EQ(Nozzle(0, 1).Volume, 5000u);
  EXPECT_EQ(Nozzle(0, 1).Amount, 5000u * kDefaultPricePerLitre);
  PumpTicks(100);
  EXPECT_EQ(Nozzle(0, 1).Volume, 5000u);
  EXPECT_EQ(Pump().Phase, PhaseDispensing);

  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  station.MainTick();
  EXPECT_EQ(Pump().SaleVolume, 5000u);
  EXPECT_EQ(Pump().PresetActive, 0);
  EXPECT_EQ(Pump().PresetValue, 0u);
}

TEST_F(Forecourt, FastFillReachesTheCeilingAtThe1640thTickWithAnExactAmount) {
  SwitchOn(ModeAutomatic);
  station.Switches[kModule].Fast = true;
  Nozzle(0, 1).PricePerLitre = 999999;
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  Take(0);

  PumpTicks(1639);
  EXPECT_EQ(Nozzle(0, 1).Volume, 9997900u);
  PumpTicks(1);
  EXPECT_EQ(Nozzle(0, 1).Volume, kVolumeCeiling);
  PumpTicks(1);
  EXPECT_EQ(Nozzle(0, 1).Volume, kVolumeCeiling);
  // Far beyond 32 bits, and never wrapped.
  EXPECT_EQ(Nozzle(0, 1).Amount, 9999999ull * 999999ull);
  EXPECT_EQ(view.Field(kModule, 0, 1, FieldValor), 9999999ll * 999999ll);

  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Pump().SaleAmount, 9999999ull * 999999ull);
}

TEST_F(Forecourt, PriceChangedDuringAFillRepricesTheWholeFill) {
  SwitchOn(ModeAutomatic);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  PumpTicks(5);
  Nozzle(0, 1).PricePerLitre = 2000;
  PumpTicks(1);
  EXPECT_EQ(Nozzle(0, 1).Amount, 732u * 2000u);
}

TEST_F(Forecourt, MechanicalPumpHasOneNozzleAndNoAmount) {
  SwitchOn(ModeAutomatic, ModelMecanica);
  Nozzle(0, 1).PricePerLitre = 4599;
  station.ToggleNozzle(kModule, 1, 2);
  EXPECT_EQ(Pump().Phase, PhaseIdle);
  EXPECT_EQ(Pump().ActiveNozzle, 0);
  EXPECT_EQ(station.PumpTimerRunning[kModule][0], false);

  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  Take(0);
  PumpTicks(10);
  EXPECT_EQ(Nozzle(0, 1).Volume, 1220u);
  EXPECT_EQ(Nozzle(0, 1).Amount, 0u);
  EXPECT_EQ(view.Field(kModule, 0, 1, FieldValor), 0);
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Pump().SaleAmount, 0u);
  EXPECT_EQ(view.Field(kModule, 0, 1, FieldPpl), 0);  // shown with the closed fill
  EXPECT_EQ(view.Field(kModule, 0, 1, FieldTot), 1220);
}

TEST_F(Forecourt, EmptyFillStillPostsItsSaleAndLeavesTheTotalizer) {
  SwitchOn(ModeAutomatic);
  Nozzle(0, 3).Totalizer = 5555;
  FillAndHangUp(3, 0);
  const int writesBefore = view.fieldWrites;
  station.MainTick();
  EXPECT_EQ(Pump().SaleVolume, 0u);
  EXPECT_EQ(Nozzle(0, 3).Totalizer, 5555u);
  EXPECT_EQ(view.fieldWrites, writesBefore);  // nothing to refresh
  EXPECT_EQ(Pump().ReportCode, StateSaleFinished);
}

TEST_F(Forecourt, PhaseOutsideTheMachineIsReportedAsOtherAndKept) {
  SwitchOn(ModeAutomatic);
  Pump().Phase = '9';
  station.MainTick();
  EXPECT_EQ(Pump().ReportCode, StateOther);
  EXPECT_EQ(Pump().Phase, '9');
}

TEST_F(Forecourt, CardModeAuthorisesOnlyAnAcceptedCard) {
  SwitchOn(ModeCard);
  station.MainTick();
  Take(0);
  station.ToggleNozzle(kModule, 1, 1);
  EXPECT_TRUE(station.Console.Windows[kModule].Pumps[0].ReadAttendantEnabled);
  EXPECT_TRUE(station.Console.Windows[kModule].Pumps[0].ReadCustomerEnabled);
  station.MainTick();
  EXPECT_EQ(Take(0), StateAwaitingAuth);

  Pump().CardAccepted = 1;
  station.MainTick();
  EXPECT_EQ(Pump().Phase, PhaseAuthorised);
  EXPECT_EQ(Take(0), StateAuthorised);
  EXPECT_EQ(Pump().CardAccepted, 1);  // on-line the sale report clears it

  // Hung up before the fill started: the card still counts for the next lift.
  station.ToggleNozzle(kModule, 1, 1);
  EXPECT_FALSE(station.Console.Windows[kModule].Pumps[0].ReadAttendantEnabled);
  station.MainTick();
  Take(0);
  station.ToggleNozzle(kModule, 1, 2);
  station.MainTick();
  EXPECT_EQ(Pump().Phase, PhaseAuthorised);
  EXPECT_EQ(Take(0), StateAuthorised);
}

TEST_F(Forecourt, OffLineCardIsUsedUpByOneAuthorisation) {
  SwitchOn(ModeCard);
  Mod().OffLine = 1;
  station.ToggleNozzle(kModule, 1, 1);
  station.MainTick();
  EXPECT_EQ(Pump().Phase, PhaseLifted);
  Pump().CardAccepted = 1;
  station.MainTick();
  EXPECT_EQ(Pump().Phase, PhaseAuthorised);
  EXPECT_EQ(Pump().CardAccepted, 0);
}

// Off-line fills go into the ring with the time of their end and the tags.
class OffLineFills : public Forecourt {
 protected:
  void SetUp() override {
    SwitchOn(ModeSoftware);
    Mod().OffLine = 1;
    std::copy_n("0123456789abcdef", kTagLength + 1, Pump().AttendantTag);
  }
  void Fill(int ticks, int nozzle = 1) {
    station.ToggleNozzle(kModule, 1, nozzle);
    station.MainTick();  // authorised by the module itself
    station.MainTick();  // the fill starts
    PumpTicks(ticks);
    station.ToggleNozzle(kModule, 1, nozzle);
    station.MainTick();  // closed into the ring
  }
};

TEST_F(OffLineFills, SoftwareModeAuthorisesByItselfAndStoresTheSale) {
  Nozzle(0, 2).PricePerLitre = 4599;
  Nozzle(0, 2).Totalizer = 1000;
  Fill(10, 2);

  EXPECT_EQ(Pump().Phase, PhaseIdle);
  EXPECT_EQ(Pump().ActiveNozzle, 0);
  EXPECT_EQ(Pump().ReportCode, StateNone);
  EXPECT_EQ(Mod().SaleSequence, 0);
  EXPECT_EQ(Nozzle(0, 2).Totalizer, 2220u);
  EXPECT_EQ(Mod().OfflineWriteIndex, 1);
  EXPECT_EQ(Mod().OfflineUnread, 1);
  EXPECT_EQ(Mod().OfflineReadIndex, 0);

  const OfflineSale& e = Mod().OfflineSales[0];
  EXPECT_EQ(e.Pump, 0);
  EXPECT_EQ(e.Nozzle, 2);
  EXPECT_EQ(e.SaleVolume, 1220u);
  EXPECT_EQ(e.StartTotalizer, 1000u);
  EXPECT_EQ(e.EndTotalizer, 2220u);
  EXPECT_EQ(e.PricePerLitre, 4599u);
  EXPECT_EQ(std::tie(e.Year, e.Month, e.Day), std::make_tuple(2026, 3, 14));
  EXPECT_EQ(std::tie(e.Hour, e.Minute, e.Second, e.Millisecond),
            std::make_tuple(15, 9, 26, 535));
  EXPECT_STREQ(e.AttendantTag, "0123456789abcdef");
  EXPECT_STREQ(e.CustomerTag, "");

  // Back to idle by itself, and the next lift works without a master.
  station.MainTick();
  EXPECT_EQ(Pump().State, StateIdle);
  Fill(1);
  EXPECT_EQ(Mod().OfflineUnread, 2);
}

TEST_F(OffLineFills, The51stSaleOverwritesTheOldestAndMovesTheReadPosition) {
  for (int k = 1; k <= 51; ++k) Fill(k);
  EXPECT_EQ(Mod().OfflineSales[0].SaleVolume, 51u * kVolumePerTick);
  EXPECT_EQ(Mod().OfflineSales[1].SaleVolume, 2u * kVolumePerTick);
  EXPECT_EQ(Mod().OfflineSales[49].SaleVolume, 50u * kVolumePerTick);
  EXPECT_EQ(Mod().OfflineWriteIndex, 1);
  EXPECT_EQ(Mod().OfflineUnread, kOfflineRingSize);
  EXPECT_EQ(Mod().OfflineReadIndex, 1);  // the oldest left is the 2nd fill

  // Once the master has read a few, new fills only fill the freed places.
  Mod().OfflineReadIndex = 4;
  Mod().OfflineUnread = 47;
  Fill(7);
  EXPECT_EQ(Mod().OfflineUnread, 48);
  EXPECT_EQ(Mod().OfflineReadIndex, 4);
  EXPECT_EQ(Mod().OfflineSales[1].SaleVolume, 7u * kVolumePerTick);
}

TEST_F(Forecourt, WriteIndexOutOfTheRingStartsAgainAtZero) {
  SwitchOn(ModeAutomatic);
  Mod().OfflineWriteIndex = kOfflineRingSize;
  Pump().ActiveNozzle = 1;
  Pump().Phase = PhaseFinished;
  station.StoreOfflineSale(kModule, 0, 1);
  EXPECT_EQ(Mod().OfflineWriteIndex, 1);
  EXPECT_EQ(Mod().OfflineSales[0].Nozzle, 1);
}

TEST_F(Forecourt, ModuleSilentForFiftyTicksGoesOffLineAndDropsItsReports) {
  SwitchOn(ModeSoftware);
  for (int k = 1; k < kSilenceLimit; ++k) station.MainTick();
  EXPECT_EQ(Mod().OffLine, 0);
  EXPECT_EQ(Pump().ReportCode, StateIdle);  // never collected

  station.MainTick();
  EXPECT_EQ(Mod().OffLine, 1);
  EXPECT_EQ(Pump().ReportCode, StateNone);
  EXPECT_EQ(station.Modules[1].SilenceTicks, 0);  // switched off: not counted

  // An accepted frame sets the count back and clears the flag; the count
  // then starts again from zero.
  Mod().SilenceTicks = 0;
  Mod().OffLine = 0;
  for (int k = 1; k < kSilenceLimit; ++k) station.MainTick();
  EXPECT_EQ(Mod().OffLine, 0);
}

TEST_F(Forecourt, SaleClosedOnLineButUnreadWhenTheModuleGoesOffLineIsCountedOnce) {
  SwitchOn(ModeAutomatic);
  Nozzle(0, 1).Totalizer = 1000;
  FillAndHangUp(1, 10);
  station.MainTick();
  station.MainTick();
  ASSERT_EQ(Pump().ReportCode, StateSaleFinished);
  ASSERT_EQ(Nozzle(0, 1).Totalizer, 2220u);

  Mod().OffLine = 1;
  station.MainTick();
  station.MainTick();
  EXPECT_EQ(Nozzle(0, 1).Totalizer, 2220u);
  EXPECT_EQ(Pump().Phase, PhaseIdle);
  EXPECT_EQ(Pump().ActiveNozzle, 0);
  EXPECT_EQ(Mod().OfflineUnread, 1);
  EXPECT_EQ(Mod().OfflineSales[0].SaleVolume, 1220u);
  EXPECT_EQ(Mod().OfflineSales[0].StartTotalizer, 1000u);
  EXPECT_EQ(Mod().OfflineSales[0].EndTotalizer, 2220u);
}

TEST_F(Forecourt, MonitorIsClearedOnlyAfterPassingItsLimit) {
  for (size_t k = 0; k < kMonitorLineLimit; ++k) station.AddMonitorLine("RX: x");
  station.MainTick();
  EXPECT_EQ(station.Console.MemoLog.size(), kMonitorLineLimit);
  EXPECT_EQ(view.monitorClears, 0);
  station.AddMonitorLine("RX: y");
  station.MainTick();
  EXPECT_TRUE(station.Console.MemoLog.empty());
  EXPECT_EQ(view.monitorClears, 1);
}

}  // namespace
}  // namespace vak

namespace vak {
namespace {

// A totalizer near the top of what it can hold rolls over as a meter does,
// at a multiple of what the master's eight digits of hundredths show, never
// wrapping at 32 bits to some other value: the master still reads start plus
// volume.
struct RolloverCase {
  const char* name;
  uint32_t start;
  uint32_t expected;
};

const RolloverCase kRollovers[] = {
    {"far_below", 100000, 100000 + 1220},
    {"just_below_the_rollover", 3999999000u, 220},
    {"above_the_rollover_set_by_the_master", 4294967286u, 294968506u},
    {"largest_value", 0xFFFFFFFFu, 294968515u},
};

class Rollover : public testing_support::Forecourt,
                 public testing::WithParamInterface<RolloverCase> {};

TEST_P(Rollover, FillAddsModuloTheRollover) {
  SwitchOn(ModeAutomatic);
  Nozzle(0, 1).Totalizer = GetParam().start;
  FillAndHangUp(1, 10);  // 1220 ml
  station.MainTick();
  EXPECT_EQ(Nozzle(0, 1).Totalizer, GetParam().expected);
  EXPECT_EQ((uint64_t{Nozzle(0, 1).Totalizer} + kTotalizerRollover - GetParam().start) %
                kTotalizerRollover,
            1220u);
}

INSTANTIATE_TEST_SUITE_P(All, Rollover, testing::ValuesIn(kRollovers),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vak
