/*
 * Checks which fields WriteDefaults replaces and which it leaves alone, by filling one pump with
 * unusual values and writing defaults twice: with true the nozzle's totalizer and price survive,
 * with false they are reset too.
 */
#include <gtest/gtest.h>

#include "simulation/station.h"
#include "support/recording_view.h"

namespace vak {
namespace {

TEST(StationDefaults, KeepOrResetNozzleValuesAndLeaveRunState) {
  testing_support::RecordingView view;
  Station station(view);
  ModuleRecord& m = station.Modules[15];
  m.Pumps[3].Nozzles[3].Totalizer = 4000000000u;
  m.Pumps[3].Nozzles[3].PricePerLitre = 4599;
  m.Pumps[3].Nozzles[3].StartTotalizer = 77;
  m.Pumps[3].Nozzles[3].Volume = 5;
  m.Pumps[3].ReportCode = StateSaleFinished;
  m.Pumps[3].Phase = PhaseFinished;
  m.OffLine = 1;
  m.SaleSequence = 9;
  station.PendingAuth.Pending = 1;

  station.WriteDefaults(true);
  EXPECT_EQ(m.Pumps[3].Nozzles[3].Totalizer, 4000000000u);
  EXPECT_EQ(m.Pumps[3].Nozzles[3].PricePerLitre, 4599u);
  EXPECT_EQ(m.Pumps[3].Nozzles[3].Volume, 0u);
  EXPECT_EQ(m.Pumps[3].ReportCode, 0);
  EXPECT_EQ(m.Pumps[3].State, StatePriceAccepted);
  EXPECT_EQ(m.Pumps[3].Phase, PhaseIdle);
  EXPECT_EQ(m.PumpCount, 4);
  EXPECT_EQ(m.ModelCode, ModelCodeGilbarco);
  EXPECT_EQ(m.OperationMode, ModeCard);
  // Left as they were.
  EXPECT_EQ(m.Pumps[3].Nozzles[3].StartTotalizer, 77u);
  EXPECT_EQ(m.OffLine, 1);
  EXPECT_EQ(m.SaleSequence, 9);
  EXPECT_EQ(station.PendingAuth.Pending, 1);

  // This call works on the record the first one left. The totalizer and price checked above are
  // still unusual here, which is what makes the two checks below proof of a reset.
  station.WriteDefaults(false);
  EXPECT_EQ(m.Pumps[3].Nozzles[3].Totalizer, 0u);
  EXPECT_EQ(m.Pumps[3].Nozzles[3].PricePerLitre, kDefaultPricePerLitre);
}

}  // namespace
}  // namespace vak
