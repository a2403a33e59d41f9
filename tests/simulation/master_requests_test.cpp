/*
 * Feeds request bodies to a Station through Exchange and checks two things: whether a reply came
 * back, and what the pump records, panels and display fields hold afterwards. A table of
 * independent cases covers the effect of one command on module index 0, with a setup before the
 * request and a check after it. The Dispatch tests then cover what a single request can't show:
 * which report goes out first, how a finished sale holds other commands back, and what a poll
 * clears. Most results are read from ReportCode, which a command sets and a reply that carries the
 * report resets to 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include "simulation/station.h"
#include "support/bytes.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::Exchange;
using testing_support::PumpBody;

// Every case runs on module 1 (index 0), switched on, Gilbarco, software
// mode, after the defaults.
struct CommandCase {
  // Becomes part of the test's name, so GoogleTest accepts only letters, digits and underscores
  // here and needs each name to be unique. That is why the command "0@" is spelled code_0at.
  const char* name;
  // Runs after the fixture's constructor, so a case can replace the software mode or the Gilbarco
  // model set up there.
  std::function<void(Station&)> setup;
  std::string body;
  // True when the same exchange brings back a reply. Most commands only leave a ReportCode behind,
  // while configure (16) and acknowledge (23) are answered at once.
  bool replied;
  // Sees the station after the reply has gone out. Where replied is true, the report just sent has
  // already been cleared: command 23 leaves ReportCode at 0, not at StateAcknowledge.
  std::function<void(Station&)> check;
};

// The pump index counts from 0 while nozzle numbers in requests and records count from 1, so
// nozzle '2' of pump 0 is P(s, 0).Nozzles[1].
PumpRecord& P(Station& s, int pump) { return s.Modules[0].Pumps[pump]; }

// Writes the record directly and bypasses ToggleNozzle, so PendingAuth.NozzleLifted, the pump
// timer and the window controls don't follow. A case that depends on one of them must set it
// itself.
void Lifted(Station& s, int pump, int nozzle) {
  P(s, pump).Phase = PhaseLifted;
  P(s, pump).ActiveNozzle = nozzle;
}

// The active nozzle is fixed at 1, so cases that give the running fill a volume put it in
// Nozzles[0].
void Dispensing(Station& s, int pump) {
  P(s, pump).Phase = PhaseDispensing;
  P(s, pump).State = StateDispensing;
  P(s, pump).ActiveNozzle = 1;
}

// For cases that start from the fixture's state unchanged.
const auto kNothing = [](Station&) {};

// PumpBody takes the module index, the command, the pump index, the nozzle character and the data.
// Literals are split after an escape, as in "\xF7" "0", because a hex escape swallows all hex
// digits that follow it. Number fields tolerate blanks and a plus sign and stop at the first other
// character: "x  +12x" gives 12.
const CommandCase kCases[] = {
    {"authorise_lifted_nozzle", [](Station& s) { Lifted(s, 1, 3); }, PumpBody(0, "10", 1, '3'), false,
     [](Station& s) {
       EXPECT_EQ(P(s, 1).Phase, PhaseAuthorised);
       EXPECT_EQ(P(s, 1).ReportCode, StateAuthorised);
       EXPECT_EQ(P(s, 1).State, StateAuthorised);
     }},
    {"gilbarco_authorises_whatever_nozzle", [](Station& s) { Lifted(s, 0, 2); }, PumpBody(0, "10", 0, '1'),
     false, [](Station& s) { EXPECT_EQ(P(s, 0).Phase, PhaseAuthorised); }},
    {"wayne_refuses_other_nozzle",
     [](Station& s) { s.Modules[0].Model = ModelWayne; Lifted(s, 0, 2); s.PendingAuth.NozzleLifted = 1; },
     PumpBody(0, "10", 0, '1'), false,
     [](Station& s) {
       // Nozzle 1 was authorised while nozzle 2 is up. On a Wayne the numbers must agree, so the
       // pump stays lifted and the authorisation is only recorded.
       EXPECT_EQ(P(s, 0).Phase, PhaseLifted);
       EXPECT_EQ(s.PendingAuth.Pending, 1);  // kept for a later lift of that nozzle
       EXPECT_EQ(s.PendingAuth.Nozzle, 1);
     }},
    {"wayne_authorises_lifted_nozzle",
     [](Station& s) { s.Modules[0].Model = ModelWayne; Lifted(s, 0, 2); }, PumpBody(0, "10", 0, '2'), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).Phase, PhaseAuthorised); }},
    {"automatic_mode_idle_pump_unchanged", [](Station& s) { s.Modules[0].OperationMode = ModeAutomatic; },
     PumpBody(0, "10", 0, '1'), false,
     [](Station& s) {
       // In automatic mode the master's authorisation leaves no trace, neither on the idle pump
       // nor as a pending record that a later lift could match.
       EXPECT_EQ(P(s, 0).Phase, PhaseIdle);
       EXPECT_EQ(s.PendingAuth.Pending, 0);
     }},
    {"software_mode_no_nozzle_up_only_records", kNothing, PumpBody(0, "10", 2, '4'), false,
     [](Station& s) {
       // With no nozzle up the request is only remembered. PendingAuth keeps module and pump
       // counted from 0 but the nozzle counted from 1, so the character '4' is stored as 4.
       EXPECT_EQ(P(s, 2).Phase, PhaseIdle);
       EXPECT_EQ(P(s, 2).ReportCode, 0);
       EXPECT_EQ(s.PendingAuth.Pending, 1);
       EXPECT_EQ(s.PendingAuth.Module, 0);
       EXPECT_EQ(s.PendingAuth.Pump, 2);
       EXPECT_EQ(s.PendingAuth.Nozzle, 4);
     }},
    {"repeated_authorise_never_restarts_a_fill",
     [](Station& s) { Dispensing(s, 0); P(s, 0).Nozzles[0].Volume = 5000; }, PumpBody(0, "10", 0, '1'),
     false,
     [](Station& s) {
       // Going back to authorised would start the fill again and lose the 5000 already delivered,
       // so phase, report and volume must all stay as they were.
       EXPECT_EQ(P(s, 0).Phase, PhaseDispensing);
       EXPECT_EQ(P(s, 0).ReportCode, 0);
       EXPECT_EQ(P(s, 0).Nozzles[0].Volume, 5000u);
     }},
    {"card_mode_without_tag_ignored", [](Station& s) { s.Modules[0].OperationMode = ModeCard; Lifted(s, 0, 2); },
     PumpBody(0, "10", 0, '1'), false,
     [](Station& s) {
       // CardAccepted is still 0, so the command is dropped before anything is recorded. A pending
       // entry here would let a later lift authorise the pump without a tag.
       EXPECT_EQ(P(s, 0).Phase, PhaseLifted);
       EXPECT_EQ(s.PendingAuth.Pending, 0);
     }},
    {"card_mode_with_tag_uses_the_lifted_nozzle",
     [](Station& s) { s.Modules[0].OperationMode = ModeCard; Lifted(s, 0, 2); P(s, 0).CardAccepted = 1; },
     PumpBody(0, "10", 0, '4'), false,
     [](Station& s) {
       // The request names nozzle 4 but nozzle 2 is up. In card mode the lifted nozzle replaces
       // the requested one, also in the pending record.
       EXPECT_EQ(s.PendingAuth.Nozzle, 2);
       EXPECT_EQ(P(s, 0).Phase, PhaseAuthorised);
     }},
    {"set_price", kNothing, PumpBody(0, "08", 0, '2', "x001500"), false,
     [](Station& s) {
       // The first character of the data is skipped and the six digits after it are the price:
       // "x001500" gives 1500.
       EXPECT_EQ(P(s, 0).Nozzles[1].PricePerLitre, 1500u);
       EXPECT_EQ(P(s, 0).ReportCode, StatePriceAccepted);
       EXPECT_EQ(P(s, 0).ReportNozzle, 2);
     }},
    {"set_price_while_dispensing_does_nothing", [](Station& s) { Dispensing(s, 0); },
     PumpBody(0, "08", 0, '1', "x001500"), false,
     [](Station& s) {
       // No report is queued either, unlike a preset sent during a fill, which answers with
       // StateDispensing.
       EXPECT_EQ(P(s, 0).Nozzles[0].PricePerLitre, kDefaultPricePerLitre);
       EXPECT_EQ(P(s, 0).ReportCode, 0);
     }},
    {"mecanica_keeps_its_prices", [](Station& s) { s.Modules[0].Model = ModelMecanica; P(s, 0).State = StateIdle; },
     PumpBody(0, "08", 0, '1', "x001500"), false,
     [](Station& s) {
       // The report echoes State. The setup changes State to StateIdle because the defaults leave
       // it at StatePriceAccepted, which would look the same as a price that had been taken.
       EXPECT_EQ(P(s, 0).Nozzles[0].PricePerLitre, kDefaultPricePerLitre);
       EXPECT_EQ(P(s, 0).ReportCode, StateIdle);
     }},
    {"price_request", kNothing, PumpBody(0, "07", 3, '4'), false,
     [](Station& s) {
       // The last pump and the last nozzle, index 3 and number 4, are still in range.
       EXPECT_EQ(P(s, 3).ReportCode, StatePriceReport);
       EXPECT_EQ(P(s, 3).ReportNozzle, 4);
     }},
    {"price_request_dispensing_gilbarco", [](Station& s) { Dispensing(s, 0); }, PumpBody(0, "07", 0, '1'),
     false, [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StateDispensing); }},
    {"price_request_dispensing_wayne", [](Station& s) { s.Modules[0].Model = ModelWayne; Dispensing(s, 0); },
     PumpBody(0, "07", 0, '1'), false, [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StatePriceReport); }},
    {"price_request_mecanica_echoes_state",
     [](Station& s) { s.Modules[0].Model = ModelMecanica; P(s, 0).State = StateIdle; },
     PumpBody(0, "07", 0, '1'), false, [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StateIdle); }},
    {"totalizer_request", kNothing, PumpBody(0, "06", 0, '3'), false,
     [](Station& s) {
       // ReportNozzle keeps the number from the request, since no nozzle is up that could supply
       // it.
       EXPECT_EQ(P(s, 0).ReportCode, StateTotalizerReport);
       EXPECT_EQ(P(s, 0).ReportNozzle, 3);
     }},
    {"totalizer_request_dispensing_gilbarco", [](Station& s) { Dispensing(s, 0); }, PumpBody(0, "06", 0, '1'),
     false, [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StateDispensing); }},
    {"volume_request_copies_running_volume",
     [](Station& s) { s.Modules[0].Model = ModelWayne; Dispensing(s, 0); P(s, 0).Nozzles[0].Volume = 1220; },
     PumpBody(0, "05", 0), false,
     [](Station& s) {
       // The volume comes from the active nozzle, number 1, and is copied to SaleVolume, so the
       // report has its own figure while the fill goes on.
       EXPECT_EQ(P(s, 0).SaleVolume, 1220u);
       EXPECT_EQ(P(s, 0).ReportCode, StateVolumeReport);
     }},
    {"volume_request_reports_preset",
     [](Station& s) { P(s, 0).PresetActive = 1; P(s, 0).PresetValue = 5000; }, PumpBody(0, "05", 0), false,
     [](Station& s) {
       // Asking for the volume uses the preset up: it is reported once, then both the flag and the
       // value are cleared. A second request would no longer find it.
       EXPECT_EQ(P(s, 0).ReportCode, StatePresetReport);
       EXPECT_EQ(P(s, 0).PresetActive, 0);
       EXPECT_EQ(P(s, 0).PresetValue, 0u);
     }},
    {"preset", kNothing, PumpBody(0, "09", 1, '1', "xx005000"), false,
     [](Station& s) {
       // Preset data has two characters ahead of the digits where price data has one: "xx005000"
       // gives 5000.
       EXPECT_EQ(P(s, 1).PresetValue, 5000u);
       EXPECT_EQ(P(s, 1).PresetActive, 1);
       EXPECT_EQ(P(s, 1).ReportCode, StatePresetAccepted);
     }},
    {"preset_ignored_in_card_mode", [](Station& s) { s.Modules[0].OperationMode = ModeCard; },
     PumpBody(0, "09", 1, '1', "xx005000"), false,
     [](Station& s) {
       // Refused without a report, so the master sees no answer to it in card mode.
       EXPECT_EQ(P(s, 1).PresetActive, 0);
       EXPECT_EQ(P(s, 1).ReportCode, 0);
     }},
    {"preset_while_dispensing", [](Station& s) { Dispensing(s, 1); }, PumpBody(0, "09", 1, '1', "xx005000"),
     false, [](Station& s) {
       // The preset is refused, but the pump reports that it is dispensing.
       EXPECT_EQ(P(s, 1).ReportCode, StateDispensing);
       EXPECT_EQ(P(s, 1).PresetActive, 0);
     }},
    {"block", [](Station& s) { P(s, 2).Phase = PhaseDispensing; }, PumpBody(0, "11", 2), false,
     [](Station& s) {
       // SavedPhase remembers what the block interrupted. Command 12 relies on it to put the pump
       // back.
       EXPECT_EQ(P(s, 2).Phase, PhaseBlocked);
       EXPECT_EQ(P(s, 2).SavedPhase, PhaseDispensing);
       EXPECT_EQ(P(s, 2).ReportCode, 0);
     }},
    {"unblock_with_12", [](Station& s) { P(s, 2).Phase = PhaseBlocked; P(s, 2).SavedPhase = PhaseLifted; },
     PumpBody(0, "12", 2), false,
     [](Station& s) {
       // The phase returns to the saved one, here lifted, and not to idle, so a nozzle that was up
       // when the block came still counts as up.
       EXPECT_EQ(P(s, 2).Phase, PhaseLifted);
       EXPECT_EQ(P(s, 2).ReportCode, StateUnblocked);
       EXPECT_EQ(P(s, 2).State, StateUnblocked);
     }},
    {"code_0A_acts_as_11", kNothing, PumpBody(0, "0A", 0), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).Phase, PhaseBlocked); }},
    {"code_0at_acts_as_10", [](Station& s) { Lifted(s, 0, 1); }, PumpBody(0, "0@", 0), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).Phase, PhaseAuthorised); }},
    {"status_of_all_pumps",
     [](Station& s) { for (int p = 0; p < 4; ++p) P(s, p).State = 12 - p; },
     Body(0, "13", "\xF7" "0"), false,
     [](Station& s) { for (int p = 0; p < 4; ++p) EXPECT_EQ(P(s, p).ReportCode, 12 - p); }},
    {"status_of_all_pumps_keeps_a_waiting_sale",
     [](Station& s) { P(s, 2).State = StateDispensing; P(s, 2).ReportCode = StateSaleFinished; },
     Body(0, "13", "\xF7" "0"), false,
     [](Station& s) {
       // Overwriting this code would lose a sale the master hasn't read yet, so the status request
       // skips the pump.
       EXPECT_EQ(P(s, 2).ReportCode, StateSaleFinished);
       // The setup doesn't touch pump 1, so its report is the State left by the defaults.
       EXPECT_EQ(P(s, 1).ReportCode, StatePriceAccepted);
     }},
    {"status_of_one_pump", [](Station& s) { P(s, 2).State = StateDispensing; }, PumpBody(0, "13", 2), false,
     [](Station& s) {
       EXPECT_EQ(P(s, 2).ReportCode, StateDispensing);
       EXPECT_EQ(P(s, 0).ReportCode, 0);
     }},
    {"configure_module",
     [](Station& s) { P(s, 3).ReportCode = StateSaleFinished; },
     Body(0, "16", "\xFD\x02\x0B" "6"), true,
     [](Station& s) {
       // After \xFD the data holds the pump count, the mode and the model: 2 pumps, \x0B for
       // software mode, '6' for Mecanica.
       const ModuleRecord& m = s.Modules[0];
       EXPECT_EQ(m.PumpCount, 2);
       EXPECT_EQ(m.OperationMode, ModeSoftware);
       EXPECT_EQ(m.Model, ModelMecanica);
       EXPECT_EQ(m.ModelCode, ModelCodeMecanica);
       EXPECT_EQ(P(s, 1).State, StateReconfigured);
       EXPECT_EQ(P(s, 3).ReportCode, StateSaleFinished);  // a waiting sale survives
       EXPECT_EQ(P(s, 0).ReportCode, 0);                  // its acknowledgement went out
     }},
    {"configure_out_of_range_keeps_count_and_model",
     [](Station& s) { s.Modules[0].PumpCount = 3; }, Body(0, "16", "\xFD\x05\x0A" "X"), true,
     [](Station& s) {
       // Each field is judged alone. Five pumps is too many, so the count stays 3, and 'X' is no
       // known model, so Gilbarco stays, yet the mode byte \x0A is still applied.
       EXPECT_EQ(s.Modules[0].PumpCount, 3);
       EXPECT_EQ(s.Modules[0].OperationMode, ModeAutomatic);
       EXPECT_EQ(s.Modules[0].Model, ModelGilbarco);
     }},
    {"configure_binary_model", kNothing, Body(0, "16", "\xFD\x04\x0C\x02"), true,
     [](Station& s) {
       // The model may also arrive as a plain byte, \x02 here, instead of a digit character.
       EXPECT_EQ(s.Modules[0].Model, ModelWayne);
       EXPECT_EQ(s.Modules[0].ModelCode, ModelCodeWayne);
     }},
    {"configuration_request", kNothing, Body(0, "17"), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StateConfigReport); }},
    {"command_accepted_request", kNothing, Body(0, "18"), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StateCommandAccepted); }},
    {"model_request", kNothing, Body(0, "20"), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StateModelReport); }},
    {"set_totalizer_mecanica", [](Station& s) { s.Modules[0].Model = ModelMecanica; },
     Body(0, "21", "\xF8" "00012345"), false,
     [](Station& s) {
       // The digits are stored times ten: "00012345" becomes 123450.
       EXPECT_EQ(P(s, 0).Nozzles[0].Totalizer, 123450u);
       EXPECT_EQ(P(s, 0).ReportCode, StateCommandAccepted);
     }},
    {"set_totalizer_other_models_ignored", kNothing, Body(0, "21", "\xF8" "00012345"), false,
     [](Station& s) {
       EXPECT_EQ(P(s, 0).Nozzles[0].Totalizer, 0u);
       EXPECT_EQ(P(s, 0).ReportCode, 0);
     }},
    {"acknowledge_request", kNothing, PumpBody(0, "23", 2), true,
     [](Station& s) { EXPECT_EQ(P(s, 2).ReportCode, 0); }},
    {"unknown_99", kNothing, PumpBody(0, "99", 0), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, 0); }},
    {"unknown_00", kNothing, PumpBody(0, "00", 0), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, 0); }},
    {"pump_5_acts_on_first_pump", kNothing, PumpBody(0, "07", 4, '1'), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).ReportCode, StatePriceReport); }},
    {"nozzle_5_dropped", kNothing, PumpBody(0, "08", 0, '5', "x001500"), false,
     [](Station& s) {
       // Nozzles[3] is checked to show that number 5 isn't pulled back to the last nozzle. A pump
       // number out of range behaves differently and falls on the first pump.
       EXPECT_EQ(P(s, 0).ReportCode, 0);
       EXPECT_EQ(P(s, 0).Nozzles[3].PricePerLitre, kDefaultPricePerLitre);
     }},
    {"nozzle_0_dropped", [](Station& s) { Lifted(s, 0, 1); }, PumpBody(0, "10", 0, '0'), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).Phase, PhaseLifted); }},
    {"price_field_with_sign_and_blanks", kNothing, PumpBody(0, "08", 0, '1', "x  +12x"), false,
     [](Station& s) { EXPECT_EQ(P(s, 0).Nozzles[0].PricePerLitre, 12u); }},
};

// GoogleTest builds a new fixture for each case, so nothing a case changes in the station reaches
// the next one.
class Command : public testing::TestWithParam<CommandCase> {
 protected:
  Command() : station(view) {
    station.Modules[0].SwitchedOn = 1;
    station.Modules[0].OperationMode = ModeSoftware;
  }
  // Must stay above station: members are built in declaration order, and the station is
  // constructed from the view.
  testing_support::RecordingView view;
  Station station;
};

// The reply is judged only by being empty or not; its bytes appear in hex when that fails. The
// check still runs then, because EXPECT doesn't end the test.
TEST_P(Command, Effect) {
  GetParam().setup(station);
  const std::string reply = Exchange(station, GetParam().body);
  EXPECT_EQ(!reply.empty(), GetParam().replied) << testing_support::Hex(reply);
  GetParam().check(station);
}

INSTANTIATE_TEST_SUITE_P(All, Command, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// All modules are switched on so that requests can name any of them. Mode and model stay at their
// defaults, unlike in Command.
class Dispatch : public testing::Test {
 protected:
  Dispatch() : station(view) {
    for (ModuleRecord& m : station.Modules) m.SwitchedOn = 1;
  }
  testing_support::RecordingView view;
  Station station;
};

// Module index 3 appears as the digit 4 in the reply, while LastPolledModule keeps the index.
TEST_F(Dispatch, PollRepliesAndRemembersTheModule) {
  const std::string reply = Exchange(station, Body(3, "01"));
  EXPECT_EQ(reply.substr(0, 2), "\x02" "4");
  EXPECT_EQ(station.LastPolledModule, 3);
  // Only a poll moves it.
  Exchange(station, Body(5, "23"));
  EXPECT_EQ(station.LastPolledModule, 3);
}

// The commands run one after another on the same station with no reset between them, so the sale
// has to survive the whole series. The 100-byte poll reply then carries it out and clears the
// code, after which a block takes effect again.
TEST_F(Dispatch, FinishedSaleBlocksEveryCommandButThePoll) {
  PumpRecord& pump = station.Modules[0].Pumps[0];
  pump.ReportCode = StateSaleFinished;
  pump.Phase = PhaseFinished;
  pump.ActiveNozzle = 1;
  for (const char* command : {"05", "06", "07", "08", "09", "10", "11", "13", "16", "17", "18", "20", "21", "23"}) {
    EXPECT_EQ(Exchange(station, PumpBody(0, command, 0, '1', "x001500")), "") << command;
    EXPECT_EQ(pump.ReportCode, StateSaleFinished) << command;
    EXPECT_EQ(pump.Phase, PhaseFinished) << command;
  }
  // Command 08 carried a valid price of 1500 in the loop, so the default price shows it was really
  // held back.
  EXPECT_EQ(station.Modules[0].Pumps[0].Nozzles[0].PricePerLitre, kDefaultPricePerLitre);
  // Module commands without a pump character fall on the first pump too.
  EXPECT_EQ(Exchange(station, Body(0, "17")), "");
  EXPECT_EQ(Exchange(station, Body(0, "01")).size(), 100u);
  EXPECT_EQ(pump.ReportCode, 0);
  // Other pumps of the module take commands meanwhile... and now pump 1 does too.
  Exchange(station, PumpBody(0, "11", 0));
  EXPECT_EQ(pump.Phase, PhaseBlocked);
}

// These commands report through the first pump whatever pump the request names. Checking only pump
// index 2 for a waiting sale would let them overwrite the one on pump 0.
TEST_F(Dispatch, ModuleReportsNamingAnotherPumpKeepTheFirstPumpsSale) {
  ModuleRecord& m = station.Modules[0];
  // Command 21 is ignored on other models, so without Mecanica its turn in the loop would prove
  // nothing.
  m.Model = ModelMecanica;
  m.Pumps[0].ReportCode = StateSaleFinished;
  for (const char* command : {"17", "18", "20", "21"}) {
    Exchange(station, PumpBody(0, command, 2, '1', "00012345"));
    EXPECT_EQ(m.Pumps[0].ReportCode, StateSaleFinished) << command;
  }
}

// One exchange sends one report. Pump 0 is found first, so its idle state goes out and the
// acknowledgement on pump 2 waits for the next poll.
TEST_F(Dispatch, AcknowledgeReportsTheLowestPumpFirst) {
  station.Modules[0].Pumps[0].ReportCode = StateIdle;
  std::string reply = Exchange(station, PumpBody(0, "23", 2));
  EXPECT_EQ(testing_support::StatusCode(reply), StateIdle);
  EXPECT_EQ(station.Modules[0].Pumps[2].ReportCode, StateAcknowledge);
  reply = Exchange(station, Body(0, "01"));
  EXPECT_EQ(reply, "\x02" "1\xF6" "12\x06\xF0" "30\x03");
}

// The mode byte \x0B shows as the letter B. The reply has the same shape as the acknowledgement
// above; the module digit and the two characters before \x03 differ, 1 with 30 there and 5 with 34
// here.
TEST_F(Dispatch, ConfigureShowsCountAndModeAndLaysOutPumps) {
  const std::string reply = Exchange(station, Body(4, "16", "\xFD\x02\x0B" "1"));
  EXPECT_EQ(reply, "\x02" "5\xF6" "12\x06\xF0" "34\x03");
  EXPECT_EQ(view.panels[4].PumpCountText, "2");
  EXPECT_EQ(view.panels[4].ModeLetter, "B");
  EXPECT_EQ(view.windows[4].LaidOutPumps, 2);
  // Without configuration data the module is only shown and reset.
  Exchange(station, Body(4, "16", "\xF7" "1"));
  // The data begins with \xF7 instead of \xFD, so the count of 2 from the first request stands.
  EXPECT_EQ(station.Modules[4].PumpCount, 2);
}

// Field takes module and pump as indexes and the nozzle as a number, the same mix as PumpBody.
TEST_F(Dispatch, PriceChangeRefreshesTheNozzleDisplay) {
  Exchange(station, PumpBody(2, "08", 1, '3', "x004599"));
  EXPECT_EQ(view.Field(2, 1, 3, FieldPpl), 4599);
}

// The module is switched on, so OffLine alone accounts for the silence. AnswerRequest is called
// directly because it tells no answer apart from an empty one.
TEST_F(Dispatch, OffLineModuleIsNeverAnswered) {
  station.Modules[0].OffLine = 1;
  const std::string body = "10" "01\xF0";
  EXPECT_FALSE(station.AnswerRequest(ParseRequest(testing_support::BytesOf(body))).has_value());
}

}  // namespace
}  // namespace vak
