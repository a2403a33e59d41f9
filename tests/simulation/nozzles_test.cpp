// The nozzle buttons and the tag readers of a module window, as state the
// window shows, and what they do to the pump.
#include <gtest/gtest.h>

#include <string>

#include "forecourt_fixture.h"

namespace vak {
namespace {

using testing_support::Forecourt;

// The tag cases point at these two strings and the tests compare the whole text, so any change of
// wording must be made here as well.
const std::string kLengthMessage = "Tag Invalida! A Tag deve conter 16 caracteres!";
const std::string kCharacterMessage =
    "Tag Invalida! Utilize apenas números e caracteres entre 'a' e 'f'!";

// One button both lifts and hangs up. While a nozzle is up only its own button stays enabled, so a
// second nozzle of the same pump can't be lifted.
TEST_F(Forecourt, LiftAndHangUpSetTheButtonsTimerAndReaders) {
  SwitchOn(ModeSoftware);
  // A reference into the station, so it shows the controls after each press. ToggleNozzle's pump 2
  // is index 1 here.
  const PumpControls& c = station.Console.Windows[kModule].Pumps[1];

  station.ToggleNozzle(kModule, 2, 3);
  EXPECT_EQ(Pump(1).ActiveNozzle, 3);
  EXPECT_EQ(Pump(1).Phase, PhaseLifted);
  EXPECT_EQ(station.PendingAuth.NozzleLifted, 1);
  EXPECT_TRUE(station.PumpTimerRunning[kModule][1]);
  EXPECT_EQ(c.NozzleUp, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_EQ(c.NozzleEnabled, (std::array<bool, 4>{false, false, true, false}));
  EXPECT_FALSE(c.ReadAttendantEnabled);  // only card mode reads tags
  EXPECT_TRUE(view.windows[kModule].Pumps[1].TimerRunning);

  station.ToggleNozzle(kModule, 2, 3);
  EXPECT_EQ(Pump(1).ActiveNozzle, 0);
  EXPECT_EQ(Pump(1).Phase, PhaseIdle);
  EXPECT_EQ(Pump(1).State, StateNone);
  EXPECT_FALSE(station.PumpTimerRunning[kModule][1]);
  EXPECT_EQ(c.NozzleUp, (std::array<bool, 4>{}));
  EXPECT_EQ(c.NozzleEnabled, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_FALSE(view.windows[kModule].Pumps[1].TimerRunning);
}

// The blocked phase alone stops the press, since no nozzle is up. An unchanged sync count shows
// that the window isn't even redrawn.
TEST_F(Forecourt, BusyPumpWithoutANozzleUpIgnoresTheButtons) {
  SwitchOn(ModeSoftware);
  Pump().Phase = PhaseBlocked;
  const int syncs = view.windowSyncs;
  station.ToggleNozzle(kModule, 1, 1);
  EXPECT_EQ(Pump().ActiveNozzle, 0);
  EXPECT_EQ(Pump().Phase, PhaseBlocked);
  EXPECT_EQ(view.windowSyncs, syncs);
}

// A finished fill waits to be closed and read; a press on its pump must
// neither drop its volume from the totalizer nor take its nozzle away.
TEST_F(Forecourt, PressOnAPumpWhoseFillIsFinishedIsIgnored) {
  SwitchOn(ModeAutomatic);
  Nozzle(0, 1).Totalizer = 1000;
  // This fill delivers 1220, which the main tick adds to the totalizer when it closes the sale:
  // 1000 + 1220 = 2220.
  FillAndHangUp(1, 10);
  ASSERT_EQ(Pump().Phase, PhaseFinished);

  station.ToggleNozzle(kModule, 1, 1);
  // A press on a different nozzle must not become the active one, or the volume would be booked to
  // the wrong totalizer.
  station.ToggleNozzle(kModule, 1, 2);
  EXPECT_EQ(Pump().Phase, PhaseFinished);
  EXPECT_EQ(Pump().ActiveNozzle, 1);
  EXPECT_FALSE(station.PumpTimerRunning[kModule][0]);

  station.MainTick();
  EXPECT_EQ(Nozzle(0, 1).Totalizer, 2220u);
  EXPECT_EQ(Pump().ReportCode, StateSaleFinished);
}

struct PendingCase {
  const char* name;
  uint8_t model;
  uint8_t mode;
  // Module and pump are indexes, the nozzle is a number from 1.
  int pendingModule, pendingPump, pendingNozzle;
  int liftNozzle;
  char phase;
  // Expected after the lift: 0 when the pending authorisation matched and was applied, 1 when the
  // lifted nozzle still waits for one.
  uint8_t nozzleLifted;
};

// A match needs the same module and pump, and on a Wayne the same nozzle too. In the last case
// automatic mode authorises by itself, so the flag stays 1 although the phase is authorised.
const PendingCase kPendingCases[] = {
    {"gilbarco_any_nozzle_of_the_pump", ModelGilbarco, ModeSoftware, 0, 0, 2, 1, PhaseAuthorised, 0},
    {"wayne_other_nozzle_waits", ModelWayne, ModeSoftware, 0, 0, 2, 1, PhaseLifted, 1},
    {"wayne_same_nozzle", ModelWayne, ModeSoftware, 0, 0, 2, 2, PhaseAuthorised, 0},
    {"card_mode_too", ModelGilbarco, ModeCard, 0, 0, 3, 1, PhaseAuthorised, 0},
    {"other_pump", ModelGilbarco, ModeSoftware, 0, 1, 1, 1, PhaseLifted, 1},
    {"other_module", ModelGilbarco, ModeSoftware, 1, 0, 1, 1, PhaseLifted, 1},
    {"automatic_without_match", ModelGilbarco, ModeAutomatic, 1, 0, 1, 1, PhaseAuthorised, 1},
};

// Forecourt is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PendingLift : public Forecourt, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingLift, PhaseAfterTheLift) {
  const PendingCase& c = GetParam();
  SwitchOn(c.mode, c.model);
  // The record takes pump before module, the reverse of the case table. Swapping them would still
  // compile, as both are ints.
  station.PendingAuth = PendingAuthRecord{1, 0, c.pendingPump, c.pendingModule, c.pendingNozzle};
  station.ToggleNozzle(kModule, 1, c.liftNozzle);
  EXPECT_EQ(Pump().Phase, c.phase);
  EXPECT_EQ(station.PendingAuth.NozzleLifted, c.nozzleLifted);
  EXPECT_EQ(station.PendingAuth.Pending, 1);  // a lift does not use it up
}

INSTANTIATE_TEST_SUITE_P(All, PendingLift, ::testing::ValuesIn(kPendingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The press is accepted although the pump is blocked, because a nozzle is up. The block stays, but
// the saved phase becomes idle, so unblocking won't bring back a lifted nozzle that has been hung
// up.
TEST_F(Forecourt, BlockedPumpHungUpBeforeItsFillStartedMakesNoSale) {
  SwitchOn(ModeSoftware);
  Nozzle(0, 1).Volume = 3000;  // the last fill of this nozzle, already counted
  Nozzle(0, 1).Totalizer = 9000;
  station.ToggleNozzle(kModule, 1, 1);
  Pump().SavedPhase = Pump().Phase;  // blocked by the master while waiting
  Pump().Phase = PhaseBlocked;

  station.ToggleNozzle(kModule, 1, 1);
  EXPECT_EQ(Pump().Phase, PhaseBlocked);
  EXPECT_EQ(Pump().SavedPhase, PhaseIdle);
  EXPECT_EQ(Pump().ActiveNozzle, 0);
  // Several ticks give a wrongly closed sale time to appear. It would add the old 3000 again and
  // make the totalizer 12000.
  for (int k = 0; k < 3; ++k) {
    station.MainTick();
    Take(0);
  }
  EXPECT_EQ(Nozzle(0, 1).Totalizer, 9000u);
  EXPECT_EQ(Mod().SaleSequence, 0);
}

// The number of rows comes from the window's InitialPumpCount. With 2 rows the third pump is left
// alone, down to the "x" planted in its field.
TEST_F(Forecourt, TagEntryFollowsTheWindowsPumpRows) {
  station.Console.Windows[kModule].InitialPumpCount = 2;
  station.Console.Windows[kModule].Pumps[2].AttendantText = "x";
  station.EnableTagEntry(kModule);
  for (int p = 0; p < 2; ++p) {
    const PumpControls& c = view.windows[kModule].Pumps[p];
    EXPECT_TRUE(c.TagFieldsEnabled);
    EXPECT_EQ(c.AttendantText, DefaultAttendantTag);
    EXPECT_EQ(c.CustomerText, "");
    EXPECT_FALSE(c.ReadAttendantEnabled);
  }
  EXPECT_FALSE(view.windows[kModule].Pumps[2].TagFieldsEnabled);
  EXPECT_EQ(view.windows[kModule].Pumps[2].AttendantText, "x");

  // Set by hand, so that the false below proves the call disabled it.
  station.Console.Windows[kModule].Pumps[1].ReadCustomerEnabled = true;
  station.DisableTagEntry(kModule);
  const PumpControls& c = view.windows[kModule].Pumps[1];
  EXPECT_FALSE(c.TagFieldsEnabled);
  EXPECT_EQ(c.AttendantText, "");
  EXPECT_EQ(c.CustomerText, "");
  EXPECT_FALSE(c.ReadCustomerEnabled);
}

struct TagCase {
  const char* name;
  std::string text;
  // Null here goes with a message, and a stored tag goes with a null message; the tests
  // dereference message only on refusal.
  const char* stored;   // nullptr: refused
  const std::string* message;
};

// Outer blanks are removed before the length is checked, so " 0123456789abcde" counts as 15
// although it has 16 characters. The length is checked before the characters, and it counts
// characters, not bytes: the ç takes two bytes in UTF-8, yet the complaint is about the character.
const TagCase kTagCases[] = {
    {"lower_case", "0123456789abcdef", "0123456789abcdef", nullptr},
    {"capitals_stored_lower", "3B5D7F9A2C4E6081", "3b5d7f9a2c4e6081", nullptr},
    {"blanks_around", "  0123456789ABCDEF \t", "0123456789abcdef", nullptr},
    {"fifteen_after_blanks", " 0123456789abcde", nullptr, &kLengthMessage},
    {"seventeen", "0123456789abcdef0", nullptr, &kLengthMessage},
    {"all_blank", std::string(16, ' '), nullptr, &kLengthMessage},
    {"blank_inside", "0123456 89abcdef", nullptr, &kCharacterMessage},
    {"letter_past_f", "0123456789abcdeg", nullptr, &kCharacterMessage},
    {"accented_letter_counts_once", "0123456789abcdeç", nullptr, &kCharacterMessage},
};

class TagReading : public Forecourt, public ::testing::WithParamInterface<TagCase> {
 protected:
  void SetUp() override { SwitchOn(ModeCard); }
};

TEST_P(TagReading, AttendantTag) {
  const TagCase& c = GetParam();
  // Fills the tag with 16 letters plus the terminating zero, so a refused reading can be seen to
  // leave the earlier tag in place.
  std::copy_n("ffffffffffffffff", kTagLength + 1, Pump(2).AttendantTag);
  station.ReadAttendantTagField(kModule, 3, c.text);
  const PumpControls& field = view.windows[kModule].Pumps[2];
  if (c.stored != nullptr) {
    EXPECT_STREQ(Pump(2).AttendantTag, c.stored);
    EXPECT_EQ(Pump(2).CardAccepted, 1);
    EXPECT_EQ(field.AttendantText, c.text);  // the field keeps what was typed
    EXPECT_TRUE(view.messages.empty());
  } else {
    EXPECT_STREQ(Pump(2).AttendantTag, "ffffffffffffffff");
    EXPECT_EQ(Pump(2).CardAccepted, 0);
    // A refusal puts the default tag back in the attendant field, while the customer field is
    // emptied.
    EXPECT_EQ(field.AttendantText, DefaultAttendantTag);
    // ASSERT, because the lines below index the first message.
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].title, "Simulador de Bombas");
    EXPECT_EQ(view.messages[0].text, *c.message);
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Warning);
  }
}

TEST_P(TagReading, CustomerTag) {
  const TagCase& c = GetParam();
  // With a nozzle up in card mode, an accepted card is what the pump is waiting for. If a customer
  // tag counted as one, the main tick could authorise it.
  station.ToggleNozzle(kModule, 3, 1);
  station.ReadCustomerTagField(kModule, 3, c.text);
  const PumpControls& field = view.windows[kModule].Pumps[2];
  EXPECT_EQ(Pump(2).CardAccepted, 0);  // a customer tag never authorises
  EXPECT_EQ(station.PendingAuth.Pending, 0);
  station.MainTick();
  EXPECT_EQ(Pump(2).Phase, PhaseLifted);
  if (c.stored != nullptr) {
    EXPECT_STREQ(Pump(2).CustomerTag, c.stored);
    EXPECT_EQ(field.CustomerText, c.text);
  } else {
    EXPECT_STREQ(Pump(2).CustomerTag, "");
    EXPECT_EQ(field.CustomerText, "");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, *c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(All, TagReading, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tag text itself is valid, so the refusal comes from kind 7 alone, and neither tag is stored.
TEST_F(Forecourt, TagOfAnUnknownKindIsRefused) {
  EXPECT_FALSE(station.ReadTag(kModule, "0123456789abcdef", 0, 7));
  EXPECT_STREQ(Pump().AttendantTag, "");
  EXPECT_STREQ(Pump().CustomerTag, "");
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, "Erro ao Identificar Tag!");
}

}  // namespace
}  // namespace vak
