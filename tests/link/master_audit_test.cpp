// The audit of the master against a scripted master with known timing: every
// figure is worked out from the script by hand.
#include <gtest/gtest.h>

#include <string>

#include "master_rig.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::BytesOf;
using testing_support::kModule;
using testing_support::PumpBody;
using testing_support::RequestFrame;
using testing_support::Rig;

// Plays the master by hand against one module in software mode and compares the audit's figures
// with sums worked out from the script. Time moves through Wait and Second, and automatic polling
// starts switched off, so the counts hold just what a test sends. Module() looks into the snapshot
// kept in figures, so a test must assign figures = Figures() after the traffic, and again after a
// Reset.
class Audit : public ::testing::Test, public Rig {
 protected:
  void SetUp() override {
    SwitchOn(kModeItemSoftware);
    masterPolls = false;
    // SwitchOn has run a Second with masterPolls still true, so the module has been polled
    // already. The reset must come after it, or those polls would add to the counts.
    station.Audit.Reset(now);
  }
  AuditFigures Figures() { return station.Audit.Read(now); }
  const ModuleFigures& Module() { return figures.Modules[kModule]; }
  void Raw(const std::string& datagram) { AnswerDatagram(station, BytesOf(datagram), {}, &faults); }

  AuditFigures figures;
};

TEST_F(Audit, PollsTheirIntervalsAndTheLongestSilence) {
  for (int k = 0; k < 10; ++k) {
    Wait(200);
    Poll();
  }
  Wait(3000);
  Poll();
  Wait(700);
  figures = Figures();
  EXPECT_EQ(Module().Polls, 11u);
  EXPECT_EQ(Module().Requests, 11u);
  EXPECT_EQ(Module().ByCommand.at(kCommandStatusPoll), 11u);
  // Eleven polls have ten gaps between them; the 200 ms before the first poll is not one. The mean
  // is (1800 + 3000) / 10 = 480 ms, and 99 % of ten values rounds up to the tenth, the longest.
  EXPECT_EQ(Module().PollIntervals.Count, 10u);
  EXPECT_DOUBLE_EQ(Module().PollIntervals.MeanMs, (9 * 200 + 3000) / 10.0);
  EXPECT_EQ(Module().PollIntervals.P99Ms, 3000);
  EXPECT_EQ(Module().PollIntervals.MaxMs, 3000);
  EXPECT_EQ(Module().LongestSilenceMs, 3000);
  Wait(2400);  // a silence still running counts
  // 700 ms had passed since the last poll and 2400 more make 3100, which now beats the 3000 ms
  // gap.
  EXPECT_EQ(Figures().Modules[kModule].LongestSilenceMs, 3100);

  // The reset forgets the last poll too, so the silence of 3100 ms that was running does not carry
  // over.
  station.Audit.Reset(now);
  figures = Figures();
  EXPECT_EQ(Module().Polls, 0u);
  EXPECT_EQ(Module().LongestSilenceMs, 0);
  EXPECT_EQ(FormatLocalTime(figures.Since), FormatLocalTime(now));
}

TEST_F(Audit, FramesRefusedOrIgnoredAreCountedWithTheModulesReason) {
  std::string badLrc = RequestFrame(Body(kModule, "01"));
  // Swaps the last character for a different digit whatever it was, so the checksum cannot match
  // by chance.
  badLrc.back() = badLrc.back() == '0' ? '1' : '0';
  Raw(badLrc);
  Raw(RequestFrame(Body(1, "01")));   // module 2 is off
  Raw(RequestFrame(Body(10, "01")));  // module 11: beyond the four played
  Send(PumpBody(kModule, "21", 0, '1', "0001000"));  // a totalizer for a Gilbarco pump
  Send(PumpBody(kModule, "10", 1, '9'));              // nozzle 9
  Send(Body(kModule, "99"));
  station.Switches[kModule].OffLine = true;
  Poll();
  station.Switches[kModule].OffLine = false;

  figures = Figures();
  EXPECT_EQ(Module().LrcErrors, 1u);
  EXPECT_EQ(figures.Modules[1].WhileOff, 1u);
  EXPECT_EQ(figures.UnknownModule, 1u);
  EXPECT_EQ(Module().WhileOffLine, 1u);
  // These are the three Send calls. The frames stopped by checksum, module or off-line switch go
  // to their own counters and not to this one.
  EXPECT_EQ(Module().Ignored, 3u);
  ASSERT_EQ(figures.IgnoredCommands.size(), 3u);
  const struct {
    uint8_t command;
    int pump;
    const char* reason;
  } expected[] = {
      {kCommandSetTotalizer, 0, "only a mechanical pump takes a totalizer"},
      {kCommandAuthorize, 1, "the nozzle digit names no nozzle"},
      {0x99, 0, "no such command"},
  };
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(figures.IgnoredCommands[k].Module, kModule);
    EXPECT_EQ(figures.IgnoredCommands[k].Command, expected[k].command);
    EXPECT_EQ(figures.IgnoredCommands[k].Pump, expected[k].pump);
    EXPECT_EQ(figures.IgnoredCommands[k].Reason, expected[k].reason);
    EXPECT_EQ(figures.IgnoredByReason.at(expected[k].reason), 1u);
  }
}

TEST_F(Audit, ARunOfFaultsEndsAtTheNextSoundExchangeAndIsTimedFromItsLastFault) {
  FaultSettings drop;
  drop.Drop = 1.0;
  faults.Modules[kModule].Set(drop, ms);
  Wait(100);
  Poll();
  Wait(100);
  Poll();
  faults.Modules[kModule].Clear();
  Wait(400);
  Poll();
  Wait(100);
  Poll();
  figures = Figures();
  ASSERT_EQ(figures.Recoveries.size(), 1u);
  const FaultRecovery& run = figures.Recoveries[0];
  EXPECT_EQ(run.Module, kModule);
  EXPECT_EQ(run.Fault, "drop");
  EXPECT_EQ(run.Faults, 2u);
  ASSERT_TRUE(run.RecoveredAfterMs.has_value());
  // Counted from the start of the script, the drops fall at 100 and 200 ms and the sound poll at
  // 600, so 600 - 200 = 400. Timed from the first drop it would be 500.
  EXPECT_EQ(*run.RecoveredAfterMs, 400);
  EXPECT_EQ(figures.RecoveryTimes.Count, 1u);
  EXPECT_EQ(figures.RecoveryTimes.MaxMs, 400);
}

TEST_F(Audit, TheMastersReactionTimesToEachFill) {
  Press();
  Wait(1500);
  Send(PumpBody(kModule, "10", 0, '1'));  // authorised 1.5 s after the lift
  masterPolls = true;
  Second();
  Second();  // the fill starts
  PumpTicks(3);
  Second();
  Press();
  // With polling on, the next Second would read and acknowledge the sale in the tick that makes it
  // ready, and both waits would be zero.
  masterPolls = false;
  Second();  // the sale is ready
  Wait(300);
  Poll();  // read 300 ms later
  Wait(100);
  Acknowledge();  // acknowledged 100 ms after that

  figures = Figures();
  EXPECT_EQ(figures.LiftToAuthorisation.Count, 1u);
  EXPECT_EQ(figures.LiftToAuthorisation.MaxMs, 1500);
  EXPECT_EQ(figures.SaleReadyToRead.MaxMs, 300);
  EXPECT_EQ(figures.ReadToAcknowledgement.MaxMs, 100);
  EXPECT_EQ(Module().SalesUnacknowledged, 0u);
}

TEST(DurationSeries, FiguresOfAKnownSeries) {
  DurationSeries series;
  EXPECT_EQ(series.Figures().Count, 0u);
  for (int ms = 1; ms <= 200; ++ms) series.Add(ms);
  const DurationFigures f = series.Figures();
  EXPECT_EQ(f.Count, 200u);
  EXPECT_DOUBLE_EQ(f.MeanMs, 100.5);
  EXPECT_EQ(f.P99Ms, 198);  // the 198th of 200 in order
  EXPECT_EQ(f.MaxMs, 200);
}

}  // namespace
}  // namespace vak
