// The sales ledger against fills of every kind, each driven as the program
// drives it: the master's datagrams through AnswerDatagram (acknowledgements
// and faults included), the operator through the station, the clocks by
// hand, the time of day moved on by a second at every main tick.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "master_rig.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::BytesOf;
using testing_support::kModule;
using testing_support::kSaleLength;
using testing_support::PumpBody;
using testing_support::RequestFrame;
using testing_support::Rig;

// Drives whole fills and checks the record each one leaves. The rig's master polls by itself
// inside Second and acknowledges what it reads, so a sale is normally made, read and closed within
// one tick; a test that has to see a stage in between clears masterPolls first and then polls by
// hand. Only() is for moments with a single lift on record, and fails the test when the ledger
// holds another number.
class Ledger : public ::testing::Test, public Rig {
 protected:
  const SaleRecord& Only() {
    EXPECT_EQ(station.Ledger.Records().size(), 1u);
    return station.Ledger.Records().front();
  }
};

// Cuts the clock part out of the full stamp: 2026-12-31T23:59:56.250 gives 23:59:56. The date and
// the milliseconds are lost, so tests that need them compare the whole text.
std::string At(const std::optional<LocalTime>& time) {
  return time ? FormatLocalTime(*time).substr(11, 8) : "null";
}

// How each kind of fill is authorised, as the record says.
struct AuthorisedCase {
  const char* name;
  int modeItem;
  Authorisation expected;
};

TEST_F(Ledger, EveryStepOfASoftwareFillIsTimedAndTheRecordClosesOnTheAcknowledgement) {
  station.Modules[kModule].Pumps[0].Nozzles[0].PricePerLitre = 4599;
  station.Modules[kModule].Pumps[0].Nozzles[0].Totalizer = 1'000'004;
  SwitchOn(kModeItemSoftware);  // 23:59:51
  Press();
  Second();
  Send(PumpBody(kModule, "10", 0, '1'));  // the master authorises at 23:59:52
  Second();                                // the authorisation is reported
  Second();                                // the fill starts at 23:59:54
  PumpTicks(10);
  Second();
  Press();  // hung up at 23:59:55
  // Stops the master before the sale is ready. Left on, Second would read and acknowledge it at
  // once, and the record could not be seen read but still open.
  masterPolls = false;
  Second();  // 23:59:56: the sale is ready
  ASSERT_EQ(Poll().value_or("").size(), kSaleLength);
  {
    const SaleRecord& r = Only();
    EXPECT_EQ(r.End, FillEnd::Open);  // read, waiting for the master's next frame
    EXPECT_EQ(At(r.ReadAt), "23:59:56");
    EXPECT_EQ(At(r.AcknowledgedAt), "null");
    EXPECT_TRUE(view.closed.empty());
  }
  // Moves the time of day without a tick, so the acknowledgement gets a stamp of its own, 250 ms
  // after the reading.
  now = AddMilliseconds(now, 250);
  Acknowledge();
  const SaleRecord& r = Only();
  EXPECT_EQ(r.End, FillEnd::Read);
  EXPECT_EQ(r.Module, kModule);
  // The record counts pumps from 0, while Press takes them from 1; nozzles count from 1 in both.
  EXPECT_EQ(r.Pump, 0);
  EXPECT_EQ(r.Nozzle, 1);
  EXPECT_EQ(r.Mode, ModeSoftware);
  EXPECT_EQ(r.AuthorisedBy, Authorisation::Master);
  EXPECT_EQ(r.VolumeMl, 1220u);
  EXPECT_EQ(r.Amount, 1220u * 4599u);
  EXPECT_EQ(r.PricePerLitre, 4599u);
  EXPECT_EQ(r.TotalizerStartMl, 1'000'004u);
  // Ten ticks of 122 ml on top of the start: 1,000,004 + 1,220.
  EXPECT_EQ(r.TotalizerEndMl, 1'001'224u);
  EXPECT_EQ(r.Sequence, '1');
  EXPECT_FALSE(r.Offline);
  EXPECT_EQ(At(r.LiftedAt), "23:59:51");
  EXPECT_EQ(At(r.AuthorisedAt), "23:59:52");
  EXPECT_EQ(At(r.FirstFuelAt), "23:59:54");
  EXPECT_EQ(At(r.HungUpAt), "23:59:55");
  EXPECT_EQ(At(r.SaleReadyAt), "23:59:56");
  EXPECT_EQ(FormatLocalTime(*r.AcknowledgedAt), "2026-12-31T23:59:56.250");
  ASSERT_EQ(r.Sent.size(), 1u);
  EXPECT_EQ(r.Sent[0].Fault, "");
  ASSERT_EQ(view.closed.size(), 1u);
  EXPECT_EQ(view.closed[0].Id, r.Id);
}

TEST(LedgerAuthorisation, WhoLetTheFuelRun) {
  const AuthorisedCase cases[] = {
      {"automatic", kModeItemAutomatic, Authorisation::Automatic},
      {"software", kModeItemSoftware, Authorisation::Master},
      {"card", kModeItemCard, Authorisation::Tag},
  };
  for (const AuthorisedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so that its ledger starts empty and record 0 is the fill just
    // driven.
    Rig rig;
    rig.SwitchOn(c.modeItem);
    rig.Press();
    rig.Second();
    // Automatic mode lets the fuel run by itself; the other two modes need the master's command or
    // a tag before the fill can start two ticks later.
    if (c.modeItem == kModeItemSoftware) rig.Send(PumpBody(kModule, "10", 0, '1'));
    if (c.modeItem == kModeItemCard) {
      rig.station.ReadAttendantTagField(kModule, 1, DefaultAttendantTag);
    }
    rig.Second();
    rig.Second();
    rig.PumpTicks(1);
    rig.Press();
    rig.Second();
    ASSERT_EQ(rig.station.Ledger.Records().size(), 1u);
    const SaleRecord& r = rig.station.Ledger.Records()[0];
    EXPECT_EQ(r.AuthorisedBy, c.expected);
    EXPECT_TRUE(r.AuthorisedAt.has_value());
    EXPECT_EQ(r.End, FillEnd::Read);
    EXPECT_EQ(r.VolumeMl, kVolumePerTick);
  }
}

TEST_F(Ledger, APresetAuthorisesAndIsKept) {
  SwitchOn(kModeItemSoftware);
  Send(PumpBody(kModule, "09", 0, '1', "001500"));  // 1500 ml
  Second();
  Press();
  Second();
  Second();
  // 30 ticks of 122 ml would give 3660 ml. The pump stops at the preset: twelve ticks make 1464 ml
  // and the thirteenth adds the last 36.
  PumpTicks(30);
  Second();
  Press();
  Second();
  const SaleRecord& r = Only();
  EXPECT_EQ(r.AuthorisedBy, Authorisation::Preset);
  ASSERT_TRUE(r.PresetMl.has_value());
  EXPECT_EQ(*r.PresetMl, 1500u);
  EXPECT_EQ(r.VolumeMl, 1500u);
  EXPECT_EQ(r.End, FillEnd::Read);
}

TEST_F(Ledger, ALiftHungUpBeforeTheFillStartsIsARecordWithoutASale) {
  SwitchOn(kModeItemSoftware);
  Press();
  Second();
  Press();
  // No tick runs between hanging up and this check: the record closes in the Press itself, which
  // is why both times agree.
  const SaleRecord& r = Only();
  EXPECT_EQ(r.End, FillEnd::NoFuel);
  EXPECT_EQ(r.AuthorisedBy, Authorisation::None);
  EXPECT_EQ(At(r.HungUpAt), At(r.ClosedAt));
  EXPECT_EQ(view.closed.size(), 1u);
}

TEST_F(Ledger, AZeroFillIsStillASaleRead) {
  SwitchOn(kModeItemAutomatic);
  Fill(0);
  ASSERT_EQ(salesRead, 1);
  const SaleRecord& r = Only();
  EXPECT_EQ(r.End, FillEnd::Read);
  EXPECT_EQ(r.VolumeMl, 0u);
  EXPECT_FALSE(r.FirstFuelAt.has_value());
  EXPECT_TRUE(r.SaleReadyAt.has_value());
}

TEST_F(Ledger, StoredOffLineSalesAreMarkedAndReadFromTheRingInOrder) {
  SwitchOn(kModeItemSoftware);
  masterPolls = false;
  station.Modules[kModule].OffLine = 1;
  Fill(5);
  {
    const SaleRecord& r = Only();
    EXPECT_TRUE(r.Offline);
    // The module is in software mode with no master polling, and off-line it authorises the fill
    // itself.
    EXPECT_EQ(r.AuthorisedBy, Authorisation::OffLine);
    EXPECT_TRUE(r.StoredAt.has_value());
    EXPECT_EQ(r.End, FillEnd::Open);
  }
  Fill(2);  // the same pump again while the first waits in the ring
  ASSERT_EQ(station.Ledger.Records().size(), 2u);
  ASSERT_EQ(station.Modules[kModule].OfflineUnread, 2);

  masterPolls = true;  // the master is back: the oldest first
  now = AddMilliseconds(now, 500);
  Drain();
  ASSERT_EQ(salesRead, 2);
  const SaleRecord& first = station.Ledger.Records()[0];
  const SaleRecord& second = station.Ledger.Records()[1];
  EXPECT_EQ(first.Sequence, '1');
  EXPECT_EQ(first.VolumeMl, 5 * kVolumePerTick);
  EXPECT_EQ(second.VolumeMl, 2 * kVolumePerTick);
  EXPECT_EQ(FormatLocalTime(*first.ReadAt), FormatLocalTime(now));
  EXPECT_EQ(first.End, FillEnd::Read);
  EXPECT_EQ(second.End, FillEnd::Read);
  EXPECT_TRUE(second.AcknowledgedAt.has_value());
}

TEST_F(Ledger, AnUnreadSaleMovedToTheRingByTheSilenceStaysOneRecord) {
  SwitchOn(kModeItemAutomatic);
  Press();
  Second();
  Second();
  PumpTicks(5);
  Second();
  Press();
  masterPolls = false;
  Second();  // ready on-line, never polled
  for (int k = 0; k < kSilenceLimit; ++k) Second();
  ASSERT_EQ(station.Modules[kModule].OfflineUnread, 1);
  EXPECT_TRUE(Only().Offline);
  // Whole stamps are compared as text, which works since they run from year to millisecond in
  // fixed width. Clock times alone could fail, as the rig starts at 23:59:50 and the silence may
  // run past midnight.
  EXPECT_LT(FormatLocalTime(*Only().SaleReadyAt), FormatLocalTime(*Only().StoredAt));
  masterPolls = true;
  Drain();
  EXPECT_EQ(salesRead, 1);
  EXPECT_EQ(Only().End, FillEnd::Read);
}

TEST_F(Ledger, ASaleNeverAcknowledgedClosesOnTheMastersNextFrameToItsModule) {
  SwitchOn(kModeItemAutomatic);
  Fill(1, false);
  // Other reports may come before the sale. The loop stops as soon as the sale is read, since one
  // more poll would be the next frame that closes the record.
  for (int k = 0; k < 8 && salesRead == 0; ++k) {
    if (Poll()->size() == kSaleLength) ++salesRead;
  }
  ASSERT_EQ(salesRead, 1);
  Send(Body(kModule + 1, "01", "\x06"));  // another module's frame changes nothing
  EXPECT_EQ(Only().End, FillEnd::Open);
  Poll();
  EXPECT_EQ(Only().End, FillEnd::Read);
  EXPECT_FALSE(Only().AcknowledgedAt.has_value());
}

TEST_F(Ledger, AFaultOnTheSaleReplyIsWrittenBesideItsSending) {
  SwitchOn(kModeItemAutomatic);
  Fill(1, false);
  FaultSettings settings;
  settings.Drop = 1.0;
  faults.Modules[kModule].Set(settings, ms);
  // Watches the record and not the replies: with the drop at 1.0, Poll has nothing to return.
  for (int k = 0; k < 8 && Only().Sent.empty(); ++k) Poll();
  const SaleRecord& r = Only();
  ASSERT_EQ(r.Sent.size(), 1u);
  EXPECT_EQ(r.Sent[0].Fault, "drop");
  EXPECT_TRUE(r.ReadAt.has_value());  // taken by the poll, lost on the wire
}

TEST_F(Ledger, DefaultsRestoredUnderAFillInterruptItAndOverwrittenStoredSalesAreSaid) {
  SwitchOn(kModeItemAutomatic);
  Press();
  Second();
  Second();
  PumpTicks(3);
  SwitchModuleOff(station, kModule);  // the fill stands still, still open
  EXPECT_EQ(Only().End, FillEnd::Open);
  RestoreDefaults(station);
  EXPECT_EQ(Only().End, FillEnd::Interrupted);

  // A ring of stored sales, one more than it holds: the oldest is lost.
  SwitchOn(kModeItemAutomatic);
  masterPolls = false;
  station.Modules[kModule].OffLine = 1;
  for (int fill = 0; fill <= kOfflineRingSize; ++fill) Fill(1);
  const auto& records = station.Ledger.Records();
  // The interrupted fill is record 0, then come kOfflineRingSize + 1 stored ones. Record 1 is the
  // one pushed out, and record 2 the oldest still waiting in the ring.
  ASSERT_EQ(records.size(), 2u + kOfflineRingSize);
  EXPECT_EQ(records[1].End, FillEnd::Overwritten);
  EXPECT_EQ(records[2].End, FillEnd::Open);
}

TEST(SalesLedgerBound, TheOldestRecordsAreDroppedAndCountedAndTheCursorFollowsOpenOnes) {
  SalesLedger ledger(3);
  const LocalTime t{};
  for (int k = 0; k < 5; ++k) {
    // Gives the lifts Ids 1 to 5 on pumps 0, 1, 2, 3 and 0. Skipping NoSale for k = 3 leaves
    // record 4 open, and no later lift touches its pump.
    ledger.Lifted(0, k % 4, 1, ModeAutomatic, 1000, std::nullopt, t);
    if (k != 3) ledger.NoSale(0, k % 4, t);
  }
  EXPECT_EQ(ledger.Records().size(), 3u);
  EXPECT_EQ(ledger.Dropped(), 2u);
  EXPECT_EQ(ledger.Records().front().Id, 3u);

  // Next stays at the oldest open record and does not move on to 6, so a caller that passes it
  // back gets record 4 again once it has closed, and record 5 a second time.
  const SalesLedger::Page all = ledger.Since(1);
  ASSERT_EQ(all.Records.size(), 3u);
  EXPECT_EQ(all.Next, 4u);  // record 4 is still open
  EXPECT_EQ(ledger.Since(4).Records.size(), 2u);
  EXPECT_EQ(ledger.Since(6).Records.size(), 0u);
  EXPECT_EQ(ledger.Since(6).Next, 6u);
  EXPECT_EQ(ledger.Since(1, 1).Records.size(), 0u);  // no record of module 2
  // Here -1 takes records of any module, and the limit of 1 leaves record 3 alone on the page, so
  // the next page starts at 4.
  const SalesLedger::Page limited = ledger.Since(1, -1, 1);
  EXPECT_EQ(limited.Records.size(), 1u);
  EXPECT_EQ(limited.Next, 4u);
}

}  // namespace
}  // namespace vak
