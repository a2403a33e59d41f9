// docs/protocol.md, the reference for a master's developer, checked against
// the core: every example in it runs here, so the document cannot drift from
// what the modules do.
//
// - An `exchange` block plays a session on a station of its own, started as
//   the program starts it, on the manual clock at 10:00:00 on 15 December
//   2026. Its `operator:` and `clock:` lines set the scene through the
//   operator desk and the scheduler; each `>` datagram is answered by the
//   function that answers the link's datagrams, and the `<` line after it
//   must be that answer byte for byte. A `>` line's `key=value` words are the
//   fields the request must decode to.
// - An `lrc` block line, `bytes -> LRC -> digits`, must add up by the frame's
//   own LRC functions.
// - A `sale-sequence` block line, `sale N: XX`, must be the sequence
//   character of the Nth sale report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link/answer.h"
#include "protocol/frame.h"
#include "protocol/replies.h"
#include "protocol/request.h"
#include "scenario/station_names.h"
#include "simulation/module_switches.h"
#include "simulation/operator_desk.h"
#include "simulation/scheduler.h"
#include "simulation/station.h"
#include "support/bytes.h"
#include "support/frame_builders.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::BytesOf;
using testing_support::Hex;

// The path is built from the VAK_SOURCE_DIR macro, so the test reads the document out of the
// source tree while it runs. If the file can't be opened, no block is found, and
// HasExamplesOfEveryKind reports that with this path.
const std::string kDocument = std::string(VAK_SOURCE_DIR) + "/docs/protocol.md";
// MoveClockTo subtracts the hour, minute and second given here, but not the milliseconds, so the
// last value has to stay 0 for its sums to hold.
constexpr LocalTime kSessionStart{2026, 12, 15, 10, 0, 0, 0};
constexpr int64_t kMsPerSecond = 1000;

// One fenced block of the document: its tag, and its lines with their
// numbers in the file.
struct Line {
  int number = 0;
  std::string text;
};
struct Block {
  std::string tag;
  std::vector<Line> lines;
  // The first `#` line names the example in failure messages.
  std::string Name() const {
    for (const Line& line : lines) {
      // Hashes and spaces are both stripped from the front, so "## A sale" gives "A sale".
      if (line.text.rfind('#', 0) == 0) return line.text.substr(line.text.find_first_not_of("# "));
    }
    return "the block at line " + std::to_string(lines.empty() ? 0 : lines.front().number - 1);
  }
};

// Walks the file once and flips `inside` at each line that starts with three backticks. Text
// between blocks is counted but not kept, so line numbers stay those of the file, from 1. An
// indented fence is not recognised, and a block left open runs to the end of the file.
std::vector<Block> ReadBlocks(const std::string& path) {
  std::ifstream in(path);
  std::vector<Block> blocks;
  std::string text;
  int number = 0;
  bool inside = false;
  while (std::getline(in, text)) {
    ++number;
    if (text.rfind("```", 0) == 0) {
      if (inside) {
        inside = false;
      } else {
        inside = true;
        // The tag is all that follows the backticks, taken exactly, so a trailing space would
        // already make it a different tag to BlocksTagged.
        blocks.push_back({text.substr(3), {}});
      }
      continue;
    }
    if (inside) blocks.back().lines.push_back({number, text});
  }
  return blocks;
}

const std::vector<Block>& Blocks() {
  // Read once, at the first call, and never changed afterwards. The pointers BlocksTagged hands
  // out point into this vector and stay valid for that reason.
  static const std::vector<Block> blocks = ReadBlocks(kDocument);
  return blocks;
}

std::vector<const Block*> BlocksTagged(const std::string& tag) {
  std::vector<const Block*> tagged;
  for (const Block& block : Blocks()) {
    if (block.tag == tag) tagged.push_back(&block);
  }
  return tagged;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool IsHexByte(const std::string& word) {
  // Only upper-case digits count, so "A5" is a byte and "a5" is not. A two-digit decimal such as
  // "10" also passes, which is why StepsOf applies this test only where bytes may stand.
  return word.size() == 2 && std::all_of(word.begin(), word.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
         });
}

// The word must have passed IsHexByte first, because std::stoi throws on text that holds no
// number.
uint8_t HexByte(const std::string& word) { return static_cast<uint8_t>(std::stoi(word, nullptr, 16)); }

std::string Where(const Block& block, const Line& line) {
  return "\"" + block.Name() + "\", line " + std::to_string(line.number) + ": " + line.text;
}

// One step of an exchange block: a datagram with its stated fields, an
// expected answer, or a scene-setting line. A line of hex bytes alone
// continues the datagram or answer above it.
struct Step {
  // The kind decides how the words of the line are read, and which of the members below carry a
  // meaning.
  enum Kind { Request, Answer, Operator, Clock } kind;
  Line line;
  std::string bytes;                          // the datagram, or the framed answer
  std::optional<std::string> text;            // an unframed answer ("Erro LRC1")
  bool nothing = false;                       // no answer
  std::map<std::string, std::string> fields;  // a request's key=value words; an operator's settings
  std::vector<std::string> words;             // an operator's or the clock's words
};

// Reads an exchange block into steps; a line it cannot read fails the test.
std::vector<Step> StepsOf(const Block& block) {
  std::vector<Step> steps;
  for (const Line& line : block.lines) {
    const std::vector<std::string> words = Words(line.text);
    // Blank and `#` lines make no step, so a remark between a `>` line and its `<` line doesn't
    // part them: PlayExchange still finds the answer right after the request.
    if (words.empty() || words[0].rfind('#', 0) == 0) continue;
    // Sorts the words from index `from` on into the step: bytes, fields or plain words. It goes by
    // the step's kind, so the kind has to be set before this is called.
    const auto keyValues = [&](Step& step, size_t from) {
      for (size_t k = from; k < words.size(); ++k) {
        const size_t eq = words[k].find('=');
        if (IsHexByte(words[k]) && (step.kind == Step::Request || step.kind == Step::Answer)) {
          // Bytes must come before fields, across continuation lines too: once a `>` line has
          // stated a field, a line of hex below it can no longer extend the datagram.
          if (!step.fields.empty()) ADD_FAILURE() << Where(block, line) << "\n  bytes after the fields";
          step.bytes += static_cast<char>(HexByte(words[k]));
        } else if (eq != std::string::npos && eq > 0) {
          step.fields[words[k].substr(0, eq)] = words[k].substr(eq + 1);
        } else if (step.kind == Step::Operator || step.kind == Step::Clock) {
          step.words.push_back(words[k]);
        } else {
          ADD_FAILURE() << Where(block, line) << "\n  unreadable word: " << words[k];
        }
      }
    };
    if (IsHexByte(words[0])) {
      if (steps.empty() || (steps.back().kind != Step::Request && steps.back().kind != Step::Answer)) {
        ADD_FAILURE() << Where(block, line) << "\n  hex bytes continue no datagram";
        continue;
      }
      // The bytes go to the step above, which keeps its own first line. A failure in a datagram of
      // several lines therefore quotes the line with the `>` or `<`.
      keyValues(steps.back(), 0);
      continue;
    }
    Step step{Step::Operator, line, {}, std::nullopt, false, {}, {}};
    if (words[0] == ">") {
      step.kind = Step::Request;
      keyValues(step, 1);
    } else if (words[0] == "<") {
      step.kind = Step::Answer;
      // The quoted text is cut from the line itself and not from `words`, which would lose its
      // exact spacing. It runs from the first quote to the last, so `< "Erro LRC1"` gives Erro
      // LRC1.
      const std::string rest = line.text.substr(line.text.find('<') + 1);
      const size_t quote = rest.find('"');
      if (words.size() == 2 && words[1] == "nothing") {
        step.nothing = true;
      } else if (quote != std::string::npos && rest.rfind('"') > quote) {
        step.text = rest.substr(quote + 1, rest.rfind('"') - quote - 1);
      } else {
        keyValues(step, 1);
      }
    } else if (words[0] == "operator:") {
      keyValues(step, 1);
    } else if (words[0] == "clock:") {
      step.kind = Step::Clock;
      keyValues(step, 1);
    } else {
      ADD_FAILURE() << Where(block, line) << "\n  a line an exchange cannot have";
      continue;
    }
    steps.push_back(step);
  }
  return steps;
}

// ---------------------------------------------------------------------------
// The fields a request line states, checked against the decoder.

std::optional<int> Number(const std::string& text) {
  // Digits only: an empty text, a sign or a space gives nothing, while "0050" reads as 50. The
  // number must fit an int, since std::stoi throws beyond that.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoi(text);
}

// The byte values a model is sent as in the configuration command.
std::set<int> ModelBytes(const std::string& name) {
  // Two bytes are accepted for a model: its code, and that code less '0', which for a digit
  // character is the digit's own value. An unknown name gives an empty set, which no byte matches,
  // so the stated field fails.
  if (name == "gilbarco") return {ModelCodeGilbarco, ModelCodeGilbarco - '0'};
  if (name == "wayne") return {ModelCodeWayne, ModelCodeWayne - '0'};
  if (name == "mecanica") return {ModelCodeMecanica, ModelCodeMecanica - '0'};
  return {};
}

std::optional<int> ModeValue(const std::string& name) {
  if (name == "automatic") return ModeAutomatic;
  if (name == "software") return ModeSoftware;
  if (name == "card") return ModeCard;
  return std::nullopt;
}

// What is wrong with `datagram` against the fields stated for it; "" when
// it decodes to every one of them.
std::string FieldFaults(const std::string& datagram, const std::map<std::string, std::string>& fields) {
  // A datagram that fails the frame check is reported at once, as its body can't be judged. After
  // that each wrong field adds its own piece, such as " pump reads 3;", so one run shows them
  // together.
  const ReceivedFrame frame = DecodeRequestFrame(BytesOf(datagram));
  if (frame.Check != FrameCheck::Ok) return "not a whole frame with a right LRC";
  const MasterRequest r = ParseRequest(frame.Body);
  std::string faults;
  const auto expect = [&faults](const std::string& key, bool ok, const std::string& found) {
    if (!ok) faults += " " + key + " reads " + found + ";";
  };
  for (const auto& [key, value] : fields) {
    const std::optional<int> number = Number(value);
    if (key == "module") {
      // The document counts modules from 1 and the decoder from 0: `module=2` wants r.Module to be
      // 1. The value found is raised by 1 again for the message.
      expect(key, number && r.Module == *number - 1, std::to_string(r.Module + 1));
    } else if (key == "command") {
      const bool twoCharacters = value.size() == 2;
      // The two characters are packed as the two halves of one byte: "17" becomes 0x17, not
      // decimal 17. A value of another length fails whatever the request holds.
      const auto code = twoCharacters ? static_cast<uint8_t>(((value[0] - '0') << 4) | (value[1] - '0')) : 0;
      expect(key, twoCharacters && r.Code == code, Hex(std::vector<uint8_t>{r.Code}));
    } else if (key == "pump") {
      // `pump=all` needs the AllPumps flag. A number needs the flag clear as well as the right
      // index, so `pump=3` passes only for a single pump with index 2.
      const bool ok = value == "all" ? r.AllPumps : (number && !r.AllPumps && r.Pump == *number - 1);
      expect(key, ok, r.AllPumps ? "all" : std::to_string(r.Pump + 1));
    } else if (key == "nozzle") {
      // Unlike module and pump, the nozzle is compared as written, with no step down by 1.
      expect(key, number && r.Nozzle == *number, std::to_string(r.Nozzle));
    } else if (key == "price") {
      expect(key, number && r.Price == static_cast<uint32_t>(*number), std::to_string(r.Price));
    } else if (key == "preset") {
      expect(key, number && r.Preset == static_cast<uint32_t>(*number), std::to_string(r.Preset));
    } else if (key == "totalizer") {
      expect(key, number && r.Totalizer == static_cast<uint32_t>(*number), std::to_string(r.Totalizer));
    } else if (key == "pumps") {
      // Configuration fields also need Config.Present; otherwise a value left in Config by a
      // request without a configuration could pass as a decoded one.
      expect(key, r.Config.Present && number && r.Config.PumpCount == *number,
             std::to_string(r.Config.PumpCount));
    } else if (key == "mode") {
      const std::optional<int> mode = ModeValue(value);
      expect(key, r.Config.Present && mode && r.Config.Mode == *mode, std::to_string(r.Config.Mode));
    } else if (key == "model") {
      expect(key, r.Config.Present && ModelBytes(value).count(r.Config.Model) == 1,
             std::to_string(r.Config.Model));
    } else if (key == "ack") {
      // The acknowledgement is read from the datagram's sixth byte.
      constexpr size_t kAckAt = 5;
      // This field is taken from the raw datagram, not from the parsed request. Index 5 is the
      // sixth byte, and the size is checked before it is read.
      const bool ack = datagram.size() > kAckAt && static_cast<uint8_t>(datagram[kAckAt]) == kAck;
      expect(key, (value == "yes") == ack, ack ? "yes" : "no");
    } else {
      // A key not listed above is a fault, so a misspelt field in the document fails instead of
      // going unchecked.
      faults += " no field is called " + key + ";";
    }
  }
  return faults;
}

// ---------------------------------------------------------------------------
// A station of its own for each exchange block.

class Session {
 public:
  // The members are built in the order they are declared, each from those before it: the station
  // needs the view and the clock, the scheduler and the desk need the station. Changing the
  // declarations' order would hand out references to members not yet built.
  Session()
      : time_(kSessionStart),
        station_(view_, time_.LocalClock()),
        scheduler_(station_, time_),
        desk_(station_, nullptr, DeskUser::Remote) {
    RestoreStartDefaults(station_, {});
    {
      // ModuleCount is written under the station's lock. The inner braces release it before the
      // scheduler starts, so Start is not called with the lock held.
      std::lock_guard guard(station_.Lock());
      station_.ModuleCount = kModuleCount;
    }
    scheduler_.Start();
  }

  std::optional<Answer> Send(const std::string& datagram) { return AnswerDatagram(station_, BytesOf(datagram)); }

  // "" when made, else why not.
  std::string Operate(const Step& step) {
    const std::vector<std::string>& w = step.words;
    const auto field = [&step](const std::string& key) -> std::optional<int> {
      const auto it = step.fields.find(key);
      // A missing field and one that isn't a plain number look the same from here on: both give
      // nothing.
      return it == step.fields.end() ? std::nullopt : Number(it->second);
    };
    const std::optional<int> module = field("module");
    if (!module) return "no module=";
    const int m = *module - 1;
    const std::optional<int> pump = field("pump");
    const std::optional<int> nozzle = field("nozzle");
    // Without `b` only the first word is compared; with it the second must match too, as in "hang
    // up".
    const auto verb = [&w](const std::string& a, const std::string& b = "") {
      return !w.empty() && w[0] == a && (b.empty() || (w.size() > 1 && w[1] == b));
    };
    // This refusal stands unless a branch below replaces it. A known verb that lacks a needed
    // field falls through as well: "lift" without a nozzle ends as "unknown operation".
    Outcome outcome = Refusal{Refusal::Invalid, "unknown operation"};
    if (verb("switch", "on")) {
      const auto setting = [&step](const std::string& key) {
        const auto it = step.fields.find(key);
        return it == step.fields.end() ? std::string() : it->second;
      };
      const std::optional<int> mode = ModeItemOfName(setting("mode"));
      // Only the model has a default: a line without `model=` switches on a gilbarco.
      const std::optional<int> model = ModelItemOfName(setting("model").empty() ? "gilbarco" : setting("model"));
      if (!mode || !model) return "switch on wants mode= and a known model=";
      outcome = desk_.SwitchModule(m, true, model, mode);
    } else if (verb("switch", "off")) {
      outcome = desk_.SwitchModule(m, false);
    } else if (verb("lift") && pump && nozzle) {
      outcome = desk_.LiftNozzle(m, *pump - 1, *nozzle);
    } else if (verb("hang", "up") && pump && nozzle) {
      outcome = desk_.HangUpNozzle(m, *pump - 1, *nozzle);
    } else if (verb("tag") && pump) {
      // If a line gives both fields, `customer` is the one used.
      const bool customer = step.fields.count("customer") == 1;
      const auto text = step.fields.find(customer ? "customer" : "attendant");
      if (text == step.fields.end()) return "tag wants attendant= or customer=";
      outcome = desk_.ReadTag(m, *pump - 1, customer, text->second);
    } else if (verb("fast", "on") || verb("fast", "off")) {
      // Reading w[1] is sound here because either form of the test has already required a second
      // word.
      outcome = desk_.SetFast(m, w[1] == "on");
    } else if (verb("off-line", "on") || verb("off-line", "off")) {
      outcome = desk_.SetOffLine(m, w[1] == "on");
    }
    return outcome.ok() ? "" : outcome.refusal().message;
  }

  // "" when the clock was moved to the time in `words` (HH:MM:SS or
  // HH:MM:SS.mmm of the session's day), running every tick due by then.
  std::string MoveClockTo(const std::vector<std::string>& words) {
    int hour = 0, minute = 0, second = 0, ms = 0;
    char end = 0;
    if (words.size() != 1) return "one time wanted";
    // The count tells the forms apart: "10:00:05" reads 3 values and "10:00:05.250" reads 4. The
    // final %c catches a character after the milliseconds, which makes it 5 and is refused.
    const int read = std::sscanf(words[0].c_str(), "%d:%d:%d.%d%c", &hour, &minute, &second, &ms, &end);
    const size_t dot = words[0].find('.');
    // The fraction is read as a whole number, so ".5" would mean 5 ms and not 500. Exactly three
    // digits are wanted: in "10:00:05.250" the size is 12 and the dot is at 8, which leaves 4.
    const bool threeDigits = dot == std::string::npos || words[0].size() - dot == 4;
    if (read < 3 || read > 4 || !threeDigits) return "HH:MM:SS or HH:MM:SS.mmm wanted";
    // The target is in milliseconds from the session's start: "10:01:05.250" gives (60 + 5) * 1000
    // + 250 = 65250. The present moment is allowed, an earlier one is refused.
    const int64_t target = ((hour - kSessionStart.Hour) * 3600 + (minute - kSessionStart.Minute) * 60 +
                            (second - kSessionStart.Second)) * kMsPerSecond + ms;
    if (target < time_.NowMs()) return "the clock cannot go back";
    scheduler_.AdvanceTo(target);
    return "";
  }

 private:
  testing_support::RecordingView view_;
  TimeSource time_;
  Station station_;
  Scheduler scheduler_;
  OperatorDesk desk_;
};

// What a station answered, written as the document writes an answer.
std::string AnswerText(const std::optional<Answer>& answer) {
  if (!answer) return "nothing";
  if (!answer->frame) return "\"" + answer->bytes + "\"";
  return Hex(answer->bytes);
}

void PlayExchange(const Block& block) {
  const std::vector<Step> steps = StepsOf(block);
  // A block without a datagram would pass while checking nothing, so it counts as a failure.
  if (std::none_of(steps.begin(), steps.end(), [](const Step& s) { return s.kind == Step::Request; })) {
    ADD_FAILURE() << "\"" << block.Name() << "\" sends no datagram";
  }
  Session session;
  for (size_t k = 0; k < steps.size(); ++k) {
    const Step& step = steps[k];
    switch (step.kind) {
      case Step::Operator:
        if (const std::string why = session.Operate(step); !why.empty()) {
          ADD_FAILURE() << Where(block, step.line) << "\n  not made: " << why;
        }
        break;
      case Step::Clock:
        if (const std::string why = session.MoveClockTo(step.words); !why.empty()) {
          ADD_FAILURE() << Where(block, step.line) << "\n  " << why;
        }
        break;
      case Step::Answer:
        // A request takes the answer after it, so this is reached only when the step before was
        // something else. A `clock:` line between `>` and `<` fails twice: at the request, then
        // here.
        ADD_FAILURE() << Where(block, step.line) << "\n  an answer to no request";
        break;
      case Step::Request: {
        // The datagram is sent before looking for its `<` line, so that the failure message can
        // show what the module answers.
        const std::optional<Answer> answer = session.Send(step.bytes);
        if (k + 1 == steps.size() || steps[k + 1].kind != Step::Answer) {
          ADD_FAILURE() << Where(block, step.line) << "\n  no `<` line follows; the module answers "
                        << AnswerText(answer);
          // Leaves only the switch: the steps that follow are still played on the same session, as
          // they are after any other failure here.
          break;
        }
        const Step& expected = steps[++k];
        // The form has to match as well as the bytes: a quoted text wants an answer without a
        // frame, hex bytes want one with a frame, and `nothing` wants no answer at all.
        const bool same = expected.nothing ? !answer
                          : expected.text  ? answer && !answer->frame && answer->bytes == *expected.text
                                           : answer && answer->frame && answer->bytes == expected.bytes;
        if (!same) {
          ADD_FAILURE() << Where(block, expected.line) << "\n  the module answers " << AnswerText(answer);
        }
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------

TEST(ProtocolDocument, HasExamplesOfEveryKind) {
  ASSERT_FALSE(Blocks().empty()) << "no example found in " << kDocument;
  EXPECT_GE(BlocksTagged("exchange").size(), 1u);
  EXPECT_GE(BlocksTagged("lrc").size(), 1u);
  EXPECT_GE(BlocksTagged("sale-sequence").size(), 1u);
}

TEST(ProtocolDocument, EveryRequestDecodesToTheFieldsItStates) {
  int stated = 0;
  for (const Block* block : BlocksTagged("exchange")) {
    for (const Step& step : StepsOf(*block)) {
      if (step.kind != Step::Request || step.fields.empty()) continue;
      ++stated;
      const std::string faults = FieldFaults(step.bytes, step.fields);
      EXPECT_EQ(faults, "") << Where(*block, step.line);
    }
  }
  // Requests without fields are skipped above, so without this count a document that states none
  // would pass unchecked.
  EXPECT_GT(stated, 0) << "no request states its fields";
}

TEST(ProtocolDocument, EveryExchangeIsWhatAStationAnswers) {
  const std::vector<const Block*> exchanges = BlocksTagged("exchange");
  ASSERT_FALSE(exchanges.empty());
  for (const Block* block : exchanges) {
    SCOPED_TRACE(block->Name());
    PlayExchange(*block);
  }
}

// The document shows every command the modules act on and every reply
// layout they send.
TEST(ProtocolDocument, ShowsEveryCommandAndEveryReplyLayout) {
  std::set<std::string> commands;
  std::set<std::string> layouts;
  for (const Block* block : BlocksTagged("exchange")) {
    for (const Step& step : StepsOf(*block)) {
      // This takes the command from the words of the line alone. That the bytes really carry it is
      // checked by EveryRequestDecodesToTheFieldsItStates.
      if (step.kind == Step::Request && step.fields.count("command") == 1) {
        commands.insert(step.fields.at("command"));
      }
      constexpr size_t kLayoutAt = 3;  // after STX, address and 0xF6
      constexpr size_t kStateMarkAt = 8;
      // The state mark at index 8 is read below, so shorter answers are passed over, as are quoted
      // texts and `nothing`, which leave `bytes` empty.
      if (step.kind == Step::Answer && step.bytes.size() > kStateMarkAt) {
        std::string layout = step.bytes.substr(kLayoutAt, 2);
        // The model and preset reports share the status reply's "02".
        if (layout == "02" && static_cast<uint8_t>(step.bytes[kStateMarkAt]) != kMarkState) {
          layout += step.bytes.size() == testing_support::kModelReportLength ? " model" : " preset";
        }
        layouts.insert(layout);
      }
    }
  }
  // The lists are what must appear at least once; a command or layout beyond them doesn't fail the
  // test.
  for (const char* command :
       {"01", "05", "06", "07", "08", "09", "10", "11", "12", "13", "16", "17", "18", "20", "21", "23"}) {
    EXPECT_EQ(commands.count(command), 1u) << "no request states command=" << command;
  }
  for (const char* layout : {"01", "02", "02 model", "02 preset", "03", "04", "05", "07", "09", "12"}) {
    EXPECT_EQ(layouts.count(layout), 1u) << "no reply of layout " << layout;
  }
}

TEST(ProtocolDocument, LrcExamplesAddUp) {
  const std::vector<const Block*> blocks = BlocksTagged("lrc");
  ASSERT_FALSE(blocks.empty());
  for (const Block* block : blocks) {
    for (const Line& line : block->lines) {
      const std::vector<std::string> words = Words(line.text);
      if (words.empty() || words[0].rfind('#', 0) == 0) continue;
      const auto firstArrow = std::find(words.begin(), words.end(), "->");
      const auto secondArrow = firstArrow == words.end() ? words.end() : std::find(firstArrow + 1, words.end(), "->");
      // The distances fix the shape: 2 from arrow to arrow leaves one word between them, and 3
      // from the second arrow to the end leaves two after it. They are tested first, so the
      // iterators read afterwards are within the line.
      const bool shaped = secondArrow != words.end() && secondArrow - firstArrow == 2 &&
                          words.end() - secondArrow == 3 &&
                          std::all_of(words.begin(), firstArrow, IsHexByte) && IsHexByte(*(firstArrow + 1)) &&
                          IsHexByte(*(secondArrow + 1)) && IsHexByte(*(secondArrow + 2));
      if (!shaped) {
        ADD_FAILURE() << Where(*block, line) << "\n  not `bytes -> LRC -> digit digit`";
        continue;
      }
      std::vector<uint8_t> bytes;
      for (auto w = words.begin(); w != firstArrow; ++w) bytes.push_back(HexByte(*w));
      const uint8_t lrc = Lrc(bytes);
      EXPECT_EQ(HexByte(*(firstArrow + 1)), lrc) << Where(*block, line);
      // The high half of the LRC comes first: for 0x5A the digits are those of 5 and then of 0xA.
      EXPECT_EQ(HexByte(*(secondArrow + 1)), LrcDigit(lrc >> 4)) << Where(*block, line);
      EXPECT_EQ(HexByte(*(secondArrow + 2)), LrcDigit(lrc & 0x0F)) << Where(*block, line);
    }
  }
}

TEST(ProtocolDocument, SaleSequenceCharacters) {
  const std::vector<const Block*> blocks = BlocksTagged("sale-sequence");
  ASSERT_FALSE(blocks.empty());
  for (const Block* block : blocks) {
    for (const Line& line : block->lines) {
      int sale = 0;
      char hex[3] = {};
      char end = 0;
      if (line.text.empty() || line.text[0] == '#') continue;
      // Exactly two conversions are wanted. The %c succeeds only if something follows the two
      // characters, so "sale 3: 33 x" gives 3 and is refused; %2s keeps the text within `hex` and
      // its closing zero.
      if (std::sscanf(line.text.c_str(), " sale %d: %2s %c", &sale, hex, &end) != 2 || !IsHexByte(hex)) {
        ADD_FAILURE() << Where(*block, line) << "\n  not `sale N: XX`";
        continue;
      }
      EXPECT_EQ(HexByte(hex), SequenceChar(sale)) << Where(*block, line);
    }
  }
}

}  // namespace
}  // namespace vak
