// The operator desk: each operation made, found as it was, or refused by
// the forecourt's rules with its kind and message; told to the listeners
// once when made, never when refused.
#include "simulation/operator_desk.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulation/module_switches.h"
#include "simulation/station.h"

namespace vak {
namespace {

// The operator actions told, and the message boxes shown.
class ActionLog : public NullStationView {
 public:
  // Keeps the kind alone, in the order told, so the tests can check how many actions were told and
  // in which order, but not at which module or pump.
  void OperatorAction(const OperatorActionRecord& action) override { actions.push_back(action.Kind); }
  void ShowMessage(const std::string&, const std::string& text, MessageIcon) override {
    messages.push_back(text);
  }
  std::vector<OperatorActionKind> actions;
  std::vector<std::string> messages;
};

// Records the link faults the desk sets and clears.
class FakeFaults : public FaultControl {
 public:
  // Records the call and then succeeds whatever the settings, so a refusal seen in these tests
  // comes from the desk and not from this fake.
  Outcome SetFaults(int module, const FaultSettings&) override {
    calls.push_back("set " + std::to_string(module));
    return Outcome::Done();
  }
  Outcome ClearFaults(int module) override {
    calls.push_back("clear " + std::to_string(module));
    return Outcome::Done();
  }
  std::vector<std::string> calls;
};

// These are indexes from 0, so index 16 in the table below stands for module seventeen. What each
// comment says of pumps and nozzles is set up by the fixture's constructor and must change with
// it.
constexpr int kSoftware = 0;    // on, software mode, Gilbarco, 3 pumps laid out; pump 2 nozzle 1 up
constexpr int kCard = 1;        // on, card mode, Gilbarco; pump 1 nozzle 1 up
constexpr int kOff = 2;         // switched off
constexpr int kMechanical = 3;  // on, automatic, Mecânica

using Operation = std::function<Outcome(OperatorDesk&)>;

// One row of the table. The fields together pick one of three expected outcomes: refused set means
// a refusal with that kind and message; refused empty with a message means success with nothing
// changed; both empty means the operation was made.
struct DeskCase {
  const char* name;
  DeskUser user;
  Operation operation;
  std::optional<Refusal::Kind> refused;  // nothing: made
  std::string message = "";              // the refusal's, or what was already so
  // Left empty, it demands that no action at all is told. The "faults" row relies on this: the
  // operation is made, yet no operator action goes with it.
  std::optional<OperatorActionKind> told = std::nullopt;  // the one action told, if any
};

// GoogleTest prints a failing parameter through this operator, so a failure shows the row's name
// instead of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const DeskCase& c) { return out << c.name; }

constexpr auto W = DeskUser::Windows;
constexpr auto R = DeskUser::Remote;
using K = OperatorActionKind;
constexpr auto NotFound = Refusal::NotFound;
constexpr auto NotNow = Refusal::NotNow;
constexpr auto Invalid = Refusal::Invalid;
const char* const kBusy = "the pump is busy: its last fill waits to be read by the master";
const char* const kLocked = "the module is on: switch it off before changing its model or mode";

// Each row runs on a freshly built station, so rows do not affect one another and their order is
// free. The desk counts pumps from 0 and nozzles from 1: LiftNozzle(kSoftware, 1, 2) is pump 2,
// nozzle 2. Pump index 3 exists but lies beyond the 3 pumps laid out, hence NotNow; index 4 does
// not exist, hence NotFound.
const DeskCase kCases[] = {
    // The panel's switch.
    {"switch_on", R, [](OperatorDesk& d) { return d.SwitchModule(kOff, true); }, std::nullopt, "", K::Switch},
    {"switch_off", R, [](OperatorDesk& d) { return d.SwitchModule(kCard, false); }, std::nullopt, "", K::Switch},
    {"switch_on_when_on", R, [](OperatorDesk& d) { return d.SwitchModule(kSoftware, true); }, std::nullopt,
     "the module is already on", std::nullopt},
    {"switch_on_with_the_same_choices", R,
     [](OperatorDesk& d) { return d.SwitchModule(kSoftware, true, kModelItemGilbarco, kModeItemSoftware); },
     std::nullopt, "the module is already on", std::nullopt},
    {"switch_off_when_off", R, [](OperatorDesk& d) { return d.SwitchModule(kOff, false); }, std::nullopt,
     "the module is already off", std::nullopt},
    {"switch_on_with_another_model", R,
     [](OperatorDesk& d) { return d.SwitchModule(kSoftware, true, kModelItemWayne); }, NotNow, kLocked},
    {"switch_on_with_another_mode", R,
     [](OperatorDesk& d) { return d.SwitchModule(kSoftware, true, std::nullopt, kModeItemCard); }, NotNow,
     kLocked},
    {"switch_off_with_a_model", R, [](OperatorDesk& d) { return d.SwitchModule(kCard, false, kModelItemWayne); },
     Invalid, "\"model\" goes with \"on\": true"},
    {"switch_off_with_a_mode", R,
     [](OperatorDesk& d) { return d.SwitchModule(kCard, false, std::nullopt, kModeItemCard); }, Invalid,
     "\"mode\" goes with \"on\": true"},
    {"switch_with_no_such_model", R, [](OperatorDesk& d) { return d.SwitchModule(kOff, true, 3); }, Invalid,
     "\"model\" must be gilbarco, wayne or mecanica"},
    {"switch_of_module_seventeen", R, [](OperatorDesk& d) { return d.SwitchModule(16, true); }, NotFound,
     "unknown module"},
    {"press_switch", W, [](OperatorDesk& d) { return d.PressModuleSwitch(kOff); }, std::nullopt, "", K::Switch},
    {"close_window", W, [](OperatorDesk& d) { return d.CloseModuleWindow(kCard); }, std::nullopt, "",
     K::CloseWindow},
    // The choices and the boxes.
    {"model_of_a_module_off", W, [](OperatorDesk& d) { return d.ChooseModel(kOff, kModelItemMecanica); },
     std::nullopt, "", K::Model},
    {"model_of_a_module_on", W, [](OperatorDesk& d) { return d.ChooseModel(kSoftware, kModelItemWayne); },
     NotNow, kLocked},
    {"model_as_chosen", W, [](OperatorDesk& d) { return d.ChooseModel(kSoftware, kModelItemGilbarco); },
     std::nullopt, "the model is chosen already"},
    {"model_beyond_the_items", W, [](OperatorDesk& d) { return d.ChooseModel(kOff, -1); }, Invalid,
     "\"model\" must be gilbarco, wayne or mecanica"},
    {"mode", W, [](OperatorDesk& d) { return d.ChooseMode(kModeItemAutomatic); }, std::nullopt, "", K::Mode},
    {"mode_beyond_the_items", W, [](OperatorDesk& d) { return d.ChooseMode(3); }, Invalid,
     "\"mode\" must be automatic, software or card or null"},
    {"offline_box", R, [](OperatorDesk& d) { return d.SetOffLine(kCard, true); }, std::nullopt, "",
     K::OffLineBox},
    {"offline_box_as_it_is", R, [](OperatorDesk& d) { return d.SetOffLine(kCard, false); }, std::nullopt,
     "the box is so already"},
    {"fast_box", R, [](OperatorDesk& d) { return d.SetFast(kOff, true); }, std::nullopt, "", K::FastBox},
    {"fast_box_of_module_seventeen", R, [](OperatorDesk& d) { return d.SetFast(16, true); }, NotFound,
     "unknown module"},
    // The nozzles.
    {"lift", R, [](OperatorDesk& d) { return d.LiftNozzle(kSoftware, 0, 2); }, std::nullopt, "", K::Lift},
    {"hang_up", R, [](OperatorDesk& d) { return d.HangUpNozzle(kSoftware, 1, 1); }, std::nullopt, "", K::HangUp},
    {"lift_of_a_lifted_nozzle", R, [](OperatorDesk& d) { return d.LiftNozzle(kSoftware, 1, 1); }, NotNow,
     "the nozzle is already lifted"},
    {"lift_beside_a_lifted_nozzle", R, [](OperatorDesk& d) { return d.LiftNozzle(kSoftware, 1, 2); }, NotNow,
     "another nozzle of the pump is lifted"},
    {"hang_up_of_a_nozzle_down", R, [](OperatorDesk& d) { return d.HangUpNozzle(kSoftware, 0, 1); }, NotNow,
     "the nozzle is not lifted"},
    {"lift_while_the_sale_waits", R, [](OperatorDesk& d) { return d.LiftNozzle(kSoftware, 2, 1); }, NotNow,
     kBusy},
    {"lift_of_a_mechanical_pumps_second_nozzle", R,
     [](OperatorDesk& d) { return d.LiftNozzle(kMechanical, 0, 2); }, NotNow,
     "a mechanical pump has only nozzle 1"},
    {"lift_at_a_pump_not_laid_out", R, [](OperatorDesk& d) { return d.LiftNozzle(kSoftware, 3, 1); }, NotNow,
     "the pump is disabled: the module has 3 pumps"},
    {"remote_lift_at_a_module_off", R, [](OperatorDesk& d) { return d.LiftNozzle(kOff, 0, 1); }, NotNow,
     "the module is switched off"},
    {"lift_at_the_window_of_a_module_off", W, [](OperatorDesk& d) { return d.LiftNozzle(kOff, 0, 1); },
     std::nullopt, "", K::Lift},
    {"lift_of_pump_five", R, [](OperatorDesk& d) { return d.LiftNozzle(kSoftware, 4, 1); }, NotFound,
     "unknown pump"},
    {"hang_up_of_nozzle_five", R, [](OperatorDesk& d) { return d.HangUpNozzle(kSoftware, 1, 5); }, NotFound,
     "unknown nozzle"},
    {"press_of_a_lifted_nozzle", W, [](OperatorDesk& d) { return d.PressNozzle(kSoftware, 1, 1); },
     std::nullopt, "", K::HangUp},
    {"press_while_the_sale_waits", W, [](OperatorDesk& d) { return d.PressNozzle(kSoftware, 2, 1); }, NotNow,
     kBusy},
    // The tags.
    {"tag", R, [](OperatorDesk& d) { return d.ReadTag(kCard, 0, false, "0123456789ABCDEF"); }, std::nullopt, "",
     K::Tag},
    {"tag_in_software_mode", R, [](OperatorDesk& d) { return d.ReadTag(kSoftware, 1, false, "0123456789abcdef"); },
     NotNow, "tags are read only in card mode"},
    {"tag_with_no_nozzle_lifted", R, [](OperatorDesk& d) { return d.ReadTag(kCard, 1, true, "0123456789abcdef"); },
     NotNow, "a tag is read only while a nozzle of the pump is lifted"},
    {"remote_tag_too_short", R, [](OperatorDesk& d) { return d.ReadTag(kCard, 0, true, "0123"); }, Invalid,
     "Tag Invalida! A Tag deve conter 16 caracteres!"},
    {"tag_too_short_at_the_window", W, [](OperatorDesk& d) { return d.ReadTag(kCard, 0, true, "0123"); },
     std::nullopt, "", K::Tag},
    // The defaults and the link faults.
    {"defaults", W, [](OperatorDesk& d) { return d.RestoreDefaults(); }, std::nullopt, "", K::Defaults},
    {"faults", R, [](OperatorDesk& d) { return d.SetFaults(kCard, FaultSettings{.Drop = 0.5}); }, std::nullopt,
     ""},
    {"unsound_faults", R, [](OperatorDesk& d) { return d.SetFaults(kCard, FaultSettings{.Drop = 2}); }, Invalid,
     "\"drop\" must be a probability from 0 to 1"},
    {"faults_of_module_seventeen", R, [](OperatorDesk& d) { return d.ClearFaults(16); }, NotFound,
     "unknown module"},
};

// Builds the forecourt that the table's rows assume: a nozzle up in two modules, one sale waiting,
// one module left off. Changing this setup changes which rows should be refused.
class OperatorDeskTest : public testing::Test {
 protected:
  OperatorDeskTest() {
    SwitchModuleOn(station, kSoftware, kModeItemSoftware, kModelItemGilbarco);
    SwitchModuleOn(station, kCard, kModeItemCard, kModelItemGilbarco);
    SwitchModuleOn(station, kMechanical, kModeItemAutomatic, kModelItemMecanica);
    // Leaves pump index 3 of this module disabled, which the row for a pump not laid out needs.
    station.LayoutPumps(kSoftware, 3);
    // ToggleNozzle counts pumps from 1, unlike the desk, so this lifts the nozzle the rows address
    // as pump index 1. It flips the state: a second call would hang the nozzle up again.
    station.ToggleNozzle(kSoftware, 2, 1);
    station.ToggleNozzle(kCard, 1, 1);
    // Pump 3 of the software module: a fill hung up, waiting to be read.
    PumpRecord& waiting = station.Modules[kSoftware].Pumps[2];
    // The phase and nozzle are written straight into the record instead of playing a whole fill.
    // This state is what makes lifts and presses at pump index 2 answer with kBusy.
    waiting.Phase = PhaseFinished;
    waiting.ActiveNozzle = 1;
    // Registered last, so nothing the setup above does can reach the log and each test starts with
    // it empty.
    station.AddListener(&log);
  }
  // This body runs before the members are destroyed. The log is declared after the station and so
  // goes first; removing it here keeps the station from holding a pointer to a dead listener.
  ~OperatorDeskTest() override { station.RemoveListener(&log); }

  // The view must stay declared before the station, which is built from it: members are
  // constructed in declaration order.
  NullStationView view;
  Station station{view};
  ActionLog log;
};

class Desk : public OperatorDeskTest, public testing::WithParamInterface<DeskCase> {};

// Runs one row through a desk of its own and checks both the outcome and what was told. The
// refused branch returns early, because the checks after it read a successful outcome.
TEST_P(Desk, MakesOrRefusesAndTellsOnlyWhatItMade) {
  const DeskCase& c = GetParam();
  // Handed to the desk in every row, so the fault rows have something to act on and a refused one
  // can be seen not to have reached it.
  FakeFaults faults;
  OperatorDesk desk(station, &faults, c.user);
  const Outcome outcome = c.operation(desk);
  if (c.refused) {
    // ASSERT rather than EXPECT, since the next line reads the refusal, which only a failed
    // outcome has to give.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.refusal(), (Refusal{*c.refused, c.message}));
    EXPECT_TRUE(log.actions.empty());
    EXPECT_TRUE(faults.calls.empty());
    return;
  }
  ASSERT_TRUE(outcome.ok()) << outcome.refusal().message;
  // An empty message in the row means a real change is expected. For "switch_on_when_on" the
  // message is "the module is already on", so changed() must be false and asItWas() must return
  // that text.
  EXPECT_EQ(outcome.changed(), c.message.empty());
  EXPECT_EQ(outcome.asItWas(), c.message);
  if (c.told) {
    // The whole list is compared, so an action told twice, or a second one beside it, fails as
    // surely as one missing.
    EXPECT_EQ(log.actions, std::vector<OperatorActionKind>{*c.told});
  } else {
    // Reached by rows found as they were, and by "faults", which succeeds without an operator
    // action.
    EXPECT_TRUE(log.actions.empty());
  }
}

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and needs the names unique, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(All, Desk, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a made operation did, beyond being told.
TEST_F(OperatorDeskTest, SwitchingOnTakesTheChoicesGivenBeforeThePress) {
  OperatorDesk desk(station, nullptr, DeskUser::Remote);
  // The module is off, so both choices may still change; the table shows the same call refused
  // with kLocked once a module is on.
  ASSERT_TRUE(desk.SwitchModule(kOff, true, kModelItemWayne, kModeItemCard).ok());
  EXPECT_EQ(station.Modules[kOff].Model, ModelWayne);
  EXPECT_EQ(station.Modules[kOff].OperationMode, ModeCard);
  // The order matters: model and mode are told before the switch, as they could no longer be
  // chosen after it. With no choices given, the table expects the switch alone.
  EXPECT_EQ(log.actions, (std::vector<OperatorActionKind>{K::Model, K::Mode, K::Switch}));
}

TEST_F(OperatorDeskTest, ATagRefusedAtTheWindowShowsItsMessageAndTheDefaultTag) {
  OperatorDesk desk(station);
  // The call succeeds although the tag has 2 characters instead of 16: at the window the press
  // itself is made, and the tag is turned down afterwards with a message box.
  ASSERT_TRUE(desk.ReadTag(kCard, 0, false, "12").ok());
  EXPECT_EQ(log.messages, std::vector<std::string>{"Tag Invalida! A Tag deve conter 16 caracteres!"});
  EXPECT_EQ(station.Console.Windows[kCard].Pumps[0].AttendantText, DefaultAttendantTag);

  // A remote operator's is refused before the press: nothing shown or changed.
  OperatorDesk remote(station, nullptr, DeskUser::Remote);
  EXPECT_EQ(remote.ReadTag(kCard, 0, false, "12").refusal().kind, Refusal::Invalid);
  // Both desks share the station and so this one log. The counts of 1 are left from the window's
  // press above, which proves the remote call added nothing.
  EXPECT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.actions.size(), 1u);
}

TEST_F(OperatorDeskTest, LinkFaultsNeedTheSimulatorsFaults) {
  // No fault control is given to this desk. Module kCard does exist, so the NotNow refusals below
  // come from that lack and not from an unknown module.
  OperatorDesk desk(station);
  EXPECT_EQ(desk.SetFaults(kCard, FaultSettings{}).refusal(),
            (Refusal{Refusal::NotNow, "link faults cannot be set here"}));
  EXPECT_EQ(desk.ClearFaults(kCard).refusal(),
            (Refusal{Refusal::NotNow, "link faults cannot be cleared here"}));

  FakeFaults faults;
  OperatorDesk withFaults(station, &faults);
  EXPECT_TRUE(withFaults.SetFaults(kCard, FaultSettings{.Seed = 4}).ok());
  // Clearing is allowed even at a module that is switched off.
  EXPECT_TRUE(withFaults.ClearFaults(kOff).ok());
  // The numbers are the module indexes passed on unchanged: kCard is 1 and kOff is 2.
  EXPECT_EQ(faults.calls, (std::vector<std::string>{"set 1", "clear 2"}));
}

}  // namespace
}  // namespace vak
