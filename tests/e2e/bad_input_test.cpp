// Bad input from the master, end to end: datagrams that are empty, too long,
// badly framed, addressed to nobody, or carrying commands, pumps, nozzles
// and numbers no master should send. Each gets exactly the answer (or the
// silence) the decoding and command rules give it, and afterwards the
// station still answers a status poll byte for byte, its records changed
// only as the rules say.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/exchange_rig.h"
#include "protocol/frame.h"
#include "simulation/module_switches.h"
#include "support/bytes.h"
#include "support/frames.h"

namespace vak {
namespace {

using namespace testing_support;

constexpr int kFirstModule = 0;  // address '1'
constexpr int kLastModule = 15;  // address '@'

// Distinct values in every nozzle of the switched-on modules, so a write to
// the wrong nozzle or pump shows.
uint32_t PriceOf(int pump, int nozzle) {
  return 1000u + 111u * static_cast<uint32_t>(4 * pump + nozzle);
}
uint32_t TotalizerOf(int pump, int nozzle) {
  return 12345670u + 1001u * static_cast<uint32_t>(4 * pump + nozzle);
}

// Modules 1 and 16 on, automatic, Gilbarco, four idle pumps, both already
// polled once (waiting for the master's acknowledgement); the rest off.
void PrepareStation(Station& s) {
  std::lock_guard g(s.Lock());
  s.WriteDefaults(false);
  for (int module : {kFirstModule, kLastModule}) {
    for (int p = 0; p < kPumpsPerModule; ++p) {
      for (int n = 1; n <= kNozzlesPerPump; ++n) {
        NozzleRecord& nozzle = s.Modules[module].Pumps[p].Nozzles[n - 1];
        nozzle.PricePerLitre = PriceOf(p, n);
        nozzle.Totalizer = TotalizerOf(p, n);
      }
    }
    SwitchModuleOn(s, module, kModeItemAutomatic, kModelItemGilbarco);
    for (PumpRecord& pump : s.Modules[module].Pumps) pump.State = StateIdle;
    s.Modules[module].AwaitingAck = 1;
  }
}

// ---- expected replies ----

// A reply of the module at `address`: STX, address, `body` from 0xF6 on,
// 0xF0, LRC, ETX. The LRC rule is the request's.
std::string ModuleReply(char address, const std::string& body) {
  return RequestFrame(std::string(1, address) + body) + "\x03";
}
std::string Reply1(const std::string& body) { return ModuleReply('1', body); }

std::string StateReply(char pump, char nozzle, const char* code) {
  return Reply1(std::string("\xF6" "02\xF7") + pump + nozzle + "\xF8" + code);
}

std::string Digits(uint32_t value, size_t width) {
  std::string text = std::to_string(value);
  return std::string(width - text.size(), '0') + text;
}

std::string PriceReply(char pump, char nozzle, uint32_t price) {
  return Reply1(std::string("\xF6" "05\xF7") + pump + nozzle + "\xFC" + Digits(price, 6) + "3");
}

const std::string kNoReport16 = ModuleReply('@', "\xF6" "01\xF4" "3100");

// ---- the cases ----

// One datagram and what comes back for it: nothing, a reply frame or an
// error text.
struct Step {
  std::string datagram;
  std::optional<std::string> answer;
};

Step Silent(const std::string& datagram) { return {datagram, std::nullopt}; }
Step Answered(const std::string& datagram, const std::string& answer) { return {datagram, answer}; }

using Records = std::array<ModuleRecord, kModuleCount>;

struct BadInputCase {
  const char* name;
  std::vector<Step> steps;
  // What the datagrams change in the records; nothing when empty.
  std::function<void(Records&)> change = {};
  // The replies to the status polls of module 1 sent after the datagrams:
  // the reports the datagrams left, in order, then "no report".
  std::vector<std::string> polls = {kNoReport1};
  std::function<void(Station&)> setup = {};
};

std::string Repeated(const std::string& unit, size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

std::string WithZero(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

// Every byte as the address of a well-formed status poll: only the two
// switched-on modules answer; 0xF0 ends the data at once, so the poll's own
// bytes are taken for the LRC digits; a zero byte ends the datagram there.
std::vector<Step> EveryAddressByte() {
  std::vector<Step> steps;
  for (int byte = 0x00; byte <= 0xFF; ++byte) {
    const std::string poll = RequestFrame(std::string(1, static_cast<char>(byte)) + "\xF6" "01");
    if (byte == '1') {
      steps.push_back(Answered(poll, kNoReport1));
    } else if (byte == '@') {
      steps.push_back(Answered(poll, kNoReport16));
    } else if (byte == kEndOfData) {
      steps.push_back(Answered(poll, kLrc1Error));
    } else {
      steps.push_back(Silent(poll));
    }
  }
  return steps;
}

// Pairs that name no command. Each carries a pump, a nozzle and a price, so a
// pair taken for a command by mistake leaves a mark.
std::vector<Step> UnknownCommandPairs() {
  std::vector<Step> steps;
  for (const char* pair :
       {"00", "02", "03", "04", "14", "15", "19", "22", "24", "99", "FF", "ZZ", "  "}) {
    steps.push_back(Silent(RequestFrame(Body(kFirstModule, pair, "\xF7" "12x001500"))));
  }
  // Frames that stop before the command is whole.
  for (const char* body : {"1", "10", "100"}) steps.push_back(Silent(RequestFrame(body)));
  return steps;
}

// Commands that take a nozzle, with digits that name none: each is dropped
// whole. The price and the software mode make every one of them leave a
// mark if it were carried out.
std::vector<Step> NozzleDigitsOutside1To4() {
  std::vector<Step> steps;
  for (const char* command : {"06", "07", "08", "10"}) {
    for (char digit : {'0', '5', '9', ':', 'A', '\xFF'}) {
      const std::string rest = std::string("\xF7" "1") + digit + "x001500";
      steps.push_back(Silent(RequestFrame(Body(kFirstModule, command, rest))));
    }
  }
  return steps;
}

// Set price, pump 1 nozzle 2: positions 8 to 13 hold the price.
std::string SetPrice(const std::string& field) {
  return RequestFrame(Body(kFirstModule, "08", "\xF7" "12x" + field));
}
BadInputCase PriceCase(const char* name, const std::string& field, uint32_t price) {
  return {name,
          {Silent(SetPrice(field))},
          [price](Records& r) {
            PumpRecord& p = r[kFirstModule].Pumps[0];
            p.Nozzles[1].PricePerLitre = price;
            p.ReportNozzle = 2;
            p.ReportCode = StatePriceAccepted;
          },
          {StateReply('1', '2', "13"), kNoReport1}};
}

// Preset, pump 1: positions 9 to 14 hold the millilitres.
BadInputCase PresetCase(const char* name, const std::string& field, uint32_t preset) {
  return {name,
          {Silent(RequestFrame(Body(kFirstModule, "09", "\xF7" "11xx" + field)))},
          [preset](Records& r) {
            PumpRecord& p = r[kFirstModule].Pumps[0];
            p.PresetValue = preset;
            p.PresetActive = 1;
            p.ReportCode = StatePresetAccepted;
          },
          {StateReply('1', '1', "05"), kNoReport1}};
}

// Set totalizer of a mechanical module, pump 1 nozzle 1: without 0xF7 at
// position 4, positions 5 to 12 hold the hundredths of a litre.
void Mechanical(Station& s) {
  s.Modules[kFirstModule].Model = ModelMecanica;
  s.Modules[kFirstModule].ModelCode = ModelCodeMecanica;
}
BadInputCase TotalizerCase(const char* name, const std::string& rest, uint32_t millilitres) {
  return {name,
          {Silent(RequestFrame(Body(kFirstModule, "21", rest)))},
          [millilitres](Records& r) {
            r[kFirstModule].Pumps[0].Nozzles[0].Totalizer = millilitres;
            r[kFirstModule].Pumps[0].ReportCode = StateCommandAccepted;
          },
          {StateReply('1', '1', "24"), kNoReport1},
          Mechanical};
}

// What command 16 leaves when it is taken: every pump reconfigured with its
// reports cleared; the acknowledgement it put in pump 1 went out at once.
void Reconfigured(Records& r) {
  for (PumpRecord& p : r[kFirstModule].Pumps) {
    p.State = StateReconfigured;
    p.ReportCode = 0;
  }
}

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

std::vector<BadInputCase> AllCases() {
  std::vector<BadInputCase> cases = {
      // ---- framing ----
      {"empty_datagram", {Silent("")}},
      {"one_stx", {Silent("\x02")}},
      {"one_zero_byte", {Silent(std::string(1, '\0'))}},
      {"4096_bytes_without_stx", {Silent(Repeated(kPoll1.substr(1), kLongestDatagram))}},
      {"stx_and_4095_bytes_without_end", {Silent("\x02" + std::string(kLongestDatagram - 1, '1'))}},
      // The receive buffer holds 4096 bytes: what lies beyond is never read.
      {"over_4096_frame_within_the_first_4096",
       {Answered(kPoll1 + std::string(5000 - kPoll1.size(), 'x'), kNoReport1)}},
      {"over_4096_frame_cut_at_byte_4096",
       {Silent(std::string(kLongestDatagram - 5, 'x') + kPoll1 + std::string(100, 'y'))}},
      {"over_4096_stx_and_no_end", {Silent("\x02" + std::string(6000, '1'))}},
      // Only the first STX starts a frame; a later one is a body byte.
      {"stx_as_the_free_byte", {Answered(RequestFrame("1\x02" "01"), kNoReport1)}},
      {"stx_in_the_command", {Silent(RequestFrame("1\xF6" "0\x02"))}},
      {"poll_sent_again_inside_a_cut_frame", {Answered("\x02" "1\xF6" "0" + kPoll1, kLrc1Error)}},

      // ---- addresses ----
      {"every_address_byte", EveryAddressByte()},

      // ---- commands ----
      {"unknown_command_pairs", UnknownCommandPairs()},
      // The pair is read as two digits' distances from '0': "0A" is 0x11, the
      // block, and '@' is 16 places after '0', so "@1" is 0x101, that is 0x01.
      {"pair_0A_blocks_like_11",
       {Silent(RequestFrame(Body(kFirstModule, "0A", "\xF7" "1")))},
       [](Records& r) { r[kFirstModule].Pumps[0].Phase = PhaseBlocked; }},
      {"pair_at_1_polls_like_01", {Answered(RequestFrame(Body(kFirstModule, "@1")), kNoReport1)}},

      // ---- pumps: any character but '1'..'4' selects pump 1 ----
      {"price_request_pump_0",
       {Silent(RequestFrame(Body(kFirstModule, "07", "\xF7" "02")))},
       [](Records& r) {
         r[kFirstModule].Pumps[0].ReportNozzle = 2;
         r[kFirstModule].Pumps[0].ReportCode = StatePriceReport;
       },
       {PriceReply('1', '2', PriceOf(0, 2)), kNoReport1}},
      {"price_request_pump_5",
       {Silent(RequestFrame(Body(kFirstModule, "07", "\xF7" "54")))},
       [](Records& r) {
         r[kFirstModule].Pumps[0].ReportNozzle = 4;
         r[kFirstModule].Pumps[0].ReportCode = StatePriceReport;
       },
       {PriceReply('1', '4', PriceOf(0, 4)), kNoReport1}},
      // ... except in the status request, where '0' asks for all four.
      {"status_request_pump_0_asks_for_all_four",
       {Silent(RequestFrame(Body(kFirstModule, "13", "\xF7" "0")))},
       [](Records& r) {
         for (PumpRecord& p : r[kFirstModule].Pumps) p.ReportCode = StateIdle;
       },
       {StateReply('1', '1', "12"), StateReply('2', '1', "12"), StateReply('3', '1', "12"),
        StateReply('4', '1', "12"), kNoReport1}},
      {"status_request_pump_5",
       {Silent(RequestFrame(Body(kFirstModule, "13", "\xF7" "5")))},
       [](Records& r) { r[kFirstModule].Pumps[0].ReportCode = StateIdle; },
       {StateReply('1', '1', "12"), kNoReport1}},

      // ---- nozzles ----
      {"nozzle_digits_outside_1_to_4", NozzleDigitsOutside1To4(), nullptr, {kNoReport1},
       [](Station& s) { s.Modules[kFirstModule].OperationMode = ModeSoftware; }},

      // ---- pump counts in the configuration: only a byte 1..4 is taken ----
      // A zero byte ends the datagram before the frame is whole.
      {"configure_pump_count_zero_byte",
       {Silent(RequestFrame(Body(kFirstModule, "16", WithZero("\xFD", "\x0A" "1"))))}},
      {"configure_pump_count_255",
       {Answered(RequestFrame(Body(kFirstModule, "16", "\xFD\xFF\x0A" "1")), kAckReply1)},
       Reconfigured},
      {"configure_pump_count_character_0",
       {Answered(RequestFrame(Body(kFirstModule, "16", "\xFD" "0\x0A" "1")), kAckReply1)},
       Reconfigured},

      // ---- number fields: read as atol reads them, from their own positions ----
      PriceCase("price_plus_sign", "+01500", 1500),
      PriceCase("price_minus_sign_wraps", "-00001", 4294967295u),
      PriceCase("price_two_signs", "--0015", 0),
      PriceCase("price_leading_blanks_and_sign", "  +150", 150),
      PriceCase("price_blank_inside", "015 00", 15),
      PriceCase("price_letter_inside", "0015A0", 15),
      PriceCase("price_letters_only", "ABCDEF", 0),
      {"price_zero_byte", {Silent(SetPrice(WithZero("00", "150")))}},
      PresetCase("preset_minus_sign_wraps", "-00001", 4294967295u),
      PresetCase("preset_blank_inside", " 5 000", 5),
      TotalizerCase("totalizer_plus_sign", "x+0001234", 12340),
      // -1 hundredth wraps to 2^32 - 1, and ten times that wraps again.
      TotalizerCase("totalizer_minus_sign_wraps", "x-0000001", 4294967286u),
      TotalizerCase("totalizer_leading_blank", "x 0001234", 12340),
      TotalizerCase("totalizer_blank_inside", "x0012 345", 120),
      TotalizerCase("totalizer_letters_inside", "x12AB5678", 120),
      TotalizerCase("totalizer_letters_only", "xZZZZZZZZ", 0),
      // With 0xF7 the pump character is the field's first digit.
      TotalizerCase("totalizer_after_pump_mark_blank_inside", "\xF7" "10012 34", 100120),
      {"totalizer_zero_byte",
       {Silent(RequestFrame(Body(kFirstModule, "21", WithZero("x0001", "234"))))},
       nullptr,
       {kNoReport1},
       Mechanical},
  };
  return cases;
}

// ---- comparing the records ----

std::string Describe(const PumpRecord& p) {
  std::string out = std::string("phase ") + p.Phase + " saved " + p.SavedPhase + " report " +
                    std::to_string(p.ReportCode) + " state " + std::to_string(p.State) +
                    " report nozzle " + std::to_string(p.ReportNozzle) + " active " +
                    std::to_string(p.ActiveNozzle) + " preset " +
                    std::to_string(p.PresetActive) + "/" + std::to_string(p.PresetValue) +
                    " nozzles";
  for (const NozzleRecord& n : p.Nozzles) {
    out += " [" + std::to_string(n.Totalizer) + " " + std::to_string(n.PricePerLitre) + " " +
           std::to_string(n.Volume) + "]";
  }
  return out;
}

void ExpectSameRecords(const Records& expected, const Records& actual) {
  for (int m = 0; m < kModuleCount; ++m) {
    SCOPED_TRACE("module index " + std::to_string(m));
    const ModuleRecord& e = expected[m];
    const ModuleRecord& a = actual[m];
    for (int p = 0; p < kPumpsPerModule; ++p) {
      EXPECT_TRUE(e.Pumps[p] == a.Pumps[p])
          << "pump " << p + 1 << "\n expected " << Describe(e.Pumps[p]) << "\n actual   "
          << Describe(a.Pumps[p]);
    }
    EXPECT_EQ(e.Model, a.Model);
    EXPECT_EQ(e.ModelCode, a.ModelCode);
    EXPECT_EQ(e.PumpCount, a.PumpCount);
    EXPECT_EQ(e.OperationMode, a.OperationMode);
    EXPECT_EQ(e.SwitchedOn, a.SwitchedOn);
    EXPECT_EQ(e.OffLine, a.OffLine);
    EXPECT_EQ(e.AwaitingAck, a.AwaitingAck);
    EXPECT_EQ(e.SilenceTicks, a.SilenceTicks);
    EXPECT_EQ(e.OfflineUnread, a.OfflineUnread);
    EXPECT_EQ(e.OfflineReadIndex, a.OfflineReadIndex);
    EXPECT_EQ(e.OfflineWriteIndex, a.OfflineWriteIndex);
    EXPECT_EQ(e.SaleSequence, a.SaleSequence);
  }
}

void ExpectSamePending(const PendingAuthRecord& e, const PendingAuthRecord& a) {
  EXPECT_EQ(e.Pending, a.Pending);
  EXPECT_EQ(e.NozzleLifted, a.NozzleLifted);
  EXPECT_EQ(e.Module, a.Module);
  EXPECT_EQ(e.Pump, a.Pump);
  EXPECT_EQ(e.Nozzle, a.Nozzle);
}

// ---- the test ----

class BadInput : public testing::TestWithParam<BadInputCase> {
 protected:
  // The next datagram the master gets, or a text saying none came.
  std::string Next() { return rig.master.Receive().value_or("<nothing came back>"); }

  ExchangeRig rig;
};

TEST_P(BadInput, AnsweredByTheRulesAndTheStationUnharmed) {
  const BadInputCase& c = GetParam();
  PrepareStation(rig.station);
  Records expected;
  PendingAuthRecord expectedPending;
  {
    std::lock_guard g(rig.station.Lock());
    if (c.setup) c.setup(rig.station);
    expected = rig.station.Modules;
    expectedPending = rig.station.PendingAuth;
  }
  if (c.change) c.change(expected);
  ASSERT_TRUE(rig.Start());

  for (size_t k = 0; k < c.steps.size(); ++k) {
    const Step& step = c.steps[k];
    SCOPED_TRACE("datagram " + std::to_string(k) + ": " + Hex(step.datagram.substr(0, 24)));
    ASSERT_TRUE(rig.Send(step.datagram));
    if (step.answer) {
      const std::string answer = Next();
      EXPECT_EQ(Hex(answer), Hex(*step.answer));
      EXPECT_LE(answer.size(), kLongestReply);
    }
    // Handled, its reply (if any) sent, before the next one goes: a run of
    // datagrams never overflows the socket's queue, and a reply to a
    // datagram that should get none is already waiting here.
    rig.Monitor();
    EXPECT_FALSE(rig.master.HasPending()) << "a reply nobody expected: " << Hex(Next());
  }

  {
    std::lock_guard g(rig.station.Lock());
    ExpectSameRecords(expected, rig.station.Modules);
    ExpectSamePending(expectedPending, rig.station.PendingAuth);
  }
  for (size_t k = 0; k < c.polls.size(); ++k) {
    SCOPED_TRACE("poll " + std::to_string(k + 1));
    ASSERT_TRUE(rig.Send(kPoll1));
    EXPECT_EQ(Hex(Next()), Hex(c.polls[k]));
  }
  rig.Monitor();
  EXPECT_FALSE(rig.master.HasPending());
  {
    std::lock_guard g(rig.view.mutex);
    EXPECT_TRUE(rig.view.messages.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Datagrams, BadInput, testing::ValuesIn(AllCases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vak
