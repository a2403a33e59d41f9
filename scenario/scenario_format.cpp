/*
 * Converts operator actions to JSON Lines and back. One table of action kinds drives both
 * directions: ScenarioLine writes the common fields a kind's row flags, ReadAction demands the
 * same ones, and the fields peculiar to a kind are handled by matching conditions in both. A
 * refusal while reading is thrown as a LineFault and caught in ParseScenario, which adds the line
 * number and gives up the whole scenario. The file overloads end in ParseScenario too, after
 * bounding the size. Modules and pumps are indices from 0 in memory and numbers from 1 in the
 * file; nozzles count from 1 in both.
 */
#include "scenario/scenario_format.h"

#include <array>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>

#include "scenario/station_names.h"
#include "simulation/fault_settings.h"
#include "simulation/station_model.h"
#include "storage/folder_file.h"

namespace vak {

namespace {

using Json = nlohmann::ordered_json;
using Names = std::span<const char* const>;
using K = OperatorActionKind;

// By tag kind.
constexpr std::array<const char*, 2> kTagKinds = {"attendant", "customer"};
// The position of "customer" in kTagKinds; reading and writing both go through it, so the array's
// order and this index must change together.
constexpr int kCustomerTagItem = 1;

// This is 31,622,400,000 ms, more than 32 bits hold, so the product has to start as a 64-bit
// figure.
constexpr int64_t kLongestScenarioMs = 366LL * 24 * 3600 * 1000;  // a year and a day
// The refusal in LoadScenario spells this bound out as 16 MiB, so the two change together.
constexpr size_t kLargestScenarioFile = 16 << 20;

// Each kind's name and which of the common fields it carries; the fields
// of its own are read and written by kind below.
struct KindShape {
  K kind;
  const char* name;
  bool module, pump, nozzle, on;
};
// A new kind needs a row here: ShapeOf falls back to the first row, so an unlisted kind would be
// written as "switch". Fields outside the four flags also need a condition in both ReadAction and
// ScenarioLine.
constexpr KindShape kKinds[] = {
    {K::Switch, "switch", true, false, false, true},
    {K::CloseWindow, "close_window", true, false, false, false},
    {K::Model, "model", true, false, false, false},
    {K::Mode, "mode", false, false, false, false},
    {K::OffLineBox, "offline", true, false, false, true},
    {K::FastBox, "fast", true, false, false, true},
    {K::Lift, "lift", true, true, true, false},
    {K::HangUp, "hang_up", true, true, true, false},
    {K::Tag, "tag", true, true, false, false},
    {K::Defaults, "defaults", false, false, false, false},
    {K::Faults, "faults", true, false, false, false},
    {K::ClearFaults, "clear_faults", true, false, false, false},
};

const KindShape& ShapeOf(K kind) {
  for (const KindShape& shape : kKinds) {
    if (shape.kind == kind) return shape;
  }
  return kKinds[0];  // every kind is listed
}

// Any item outside the list becomes null. A mode of -1 is thus written as null, which
// LineReader::Item reads back as -1.
Json ItemName(int item, Names names) {
  return item >= 0 && item < static_cast<int>(names.size()) ? Json(names[item]) : Json(nullptr);
}

// A line refused; caught where the line number is known.
struct LineFault {
  std::string reason;
};

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Reads the fields of one line, each once, and refuses any it was not
// asked for: a misspelt field is never silently ignored.
class LineReader {
 public:
  // Only a reference is kept, so the parsed line must outlive the reader.
  explicit LineReader(const Json& line) : line_(line) {}

  bool Has(const char* name) const { return line_.contains(name); }

  // Gives nothing only for an absent optional field; with `required` set it returns a number or
  // throws, which is why callers dereference the result unchecked.
  std::optional<int64_t> Integer(const char* name, bool required, int64_t least, int64_t most) {
    const Json* value = Take(name, required);
    if (value == nullptr) return std::nullopt;
    const bool integer = value->is_number_integer();
    // The library holds large positive figures as unsigned: 9223372036854775808 would turn
    // negative when read as int64_t, so it is caught before the conversion.
    const bool tooLarge = value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX);
    const int64_t number = integer && !tooLarge ? value->get<int64_t>() : 0;
    if (!integer || tooLarge || number < least || number > most) {
      throw LineFault{Quoted(name) + " must be a whole number from " + std::to_string(least) +
                      " to " + std::to_string(most)};
    }
    return number;
  }

  // A module, pump or nozzle number, 1..`most`.
  int Number(const char* name, int most) {
    return static_cast<int>(*Integer(name, true, 1, most));
  }

  std::optional<bool> Bool(const char* name, bool required) {
    const Json* value = Take(name, required);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) throw LineFault{Quoted(name) + " must be true or false"};
    return value->get<bool>();
  }

  std::optional<std::string> String(const char* name, bool required) {
    const Json* value = Take(name, required);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) throw LineFault{Quoted(name) + " must be a string"};
    return value->get<std::string>();
  }

  // The item of `names` a string names, or -1 for null when `nullable`;
  // nothing when absent.
  std::optional<int> Item(const char* name, Names names, bool required, bool nullable) {
    const Json* value = Take(name, required);
    if (value == nullptr) return std::nullopt;
    // Null gives -1, which stays distinct from an absent field; ReadAction turns the latter into
    // kChoiceAsItIs (-2).
    if (nullable && value->is_null()) return -1;
    const int count = static_cast<int>(names.size());
    // The type test stands in the loop condition so that a number or an object falls through to
    // the refusal below; get<std::string>() on it would throw the library's own exception, which
    // ParseScenario does not catch.
    for (int i = 0; value->is_string() && i < count; ++i) {
      if (value->get<std::string>() == names[i]) return i;
    }
    std::string choices;
    for (int i = 0; i < count; ++i) {
      // Two names read "attendant or customer", three read "a, b or c".
      choices += (i == 0 ? "" : i == count - 1 ? " or " : ", ") + std::string(names[i]);
    }
    throw LineFault{Quoted(name) + " must be " + choices + (nullable ? " or null" : "")};
  }

  // The fields `names` were read by a reader of their own.
  void CountAsRead(std::span<const char* const> names) {
    for (const char* name : names) read_.emplace_back(name);
  }

  // Refuses every field not read.
  void CheckAllRead() const {
    // Must run after all the reads, since it knows only the names taken so far. It also refuses
    // known fields in the wrong place, such as "model" on a switch with "on" false or "nozzle" on
    // a tag.
    for (const auto& [key, value] : line_.items()) {
      bool read = false;
      for (const std::string& name : read_) read = read || name == key;
      if (!read) throw LineFault{"unknown field " + Quoted(key)};
    }
  }

 private:
  const Json* Take(const char* name, bool required) {
    read_.emplace_back(name);
    if (!line_.contains(name)) {
      if (required) throw LineFault{Quoted(name) + " is required"};
      return nullptr;
    }
    // The presence test above is needed first: operator[] on a const object must not be given a
    // missing key. The pointer leads into the line itself.
    return &line_[name];
  }

  const Json& line_;
  std::vector<std::string> read_;
};

// The fault settings a "faults" line holds, read by the reader the control
// API reads them with.
FaultSettings ReadFaults(const Json& line, LineReader& reader) {
  // Without this, CheckAllRead would refuse the fault fields as unknown, because ReadFaultSettings
  // takes them from the line without going through this reader.
  reader.CountAsRead(kFaultSettingsFields);
  std::string refused;
  const std::optional<FaultSettings> settings = ReadFaultSettings(line, &refused);
  if (!settings) throw LineFault{refused};
  return *settings;
}

const KindShape& ShapeOfName(const std::string& name) {
  for (const KindShape& shape : kKinds) {
    if (name == shape.name) return shape;
  }
  throw LineFault{"unknown action " + Quoted(name)};
}

// The action of one line; `atMs` is its time.
OperatorActionRecord ReadAction(const Json& line, int moduleCount, int64_t* atMs) {
  // Tested first so that a line such as [1, 2] is named for what it is, not refused for lacking
  // "at_ms".
  if (!line.is_object()) throw LineFault{"not a JSON object"};
  LineReader reader(line);
  *atMs = *reader.Integer("at_ms", true, 0, kLongestScenarioMs);
  // Both are read only to check their type and mark them as known; the values are dropped.
  reader.String("time", false);
  reader.String("note", false);
  const KindShape& shape = ShapeOfName(*reader.String("action", true));
  OperatorActionRecord action;
  const K kind = action.Kind = shape.kind;
  // The file's module 16 becomes index 15, and pumps shift the same way; the nozzle below keeps
  // its number.
  if (shape.module) action.Module = reader.Number("module", moduleCount) - 1;
  if (shape.pump) action.Pump = reader.Number("pump", kPumpsPerModule) - 1;
  if (shape.nozzle) action.Nozzle = reader.Number("nozzle", kNozzlesPerPump);
  if (shape.on) action.On = *reader.Bool("on", true);
  // A switch-on may leave out either choice, which then stays kChoiceAsItIs until the line is
  // played.
  if (kind == K::Switch && action.On) {
    action.ModelItem = reader.Item("model", kModelNames, false, false).value_or(kChoiceAsItIs);
    action.ModeItem = reader.Item("mode", kModeNames, false, true).value_or(kChoiceAsItIs);
  }
  if (kind == K::Model) action.ModelItem = *reader.Item("model", kModelNames, true, false);
  if (kind == K::Mode) action.ModeItem = *reader.Item("mode", kModeNames, true, true);
  if (kind == K::Tag) {
    action.Customer = *reader.Item("kind", kTagKinds, true, false) == kCustomerTagItem;
    action.Text = *reader.String("text", true);
  }
  if (kind == K::Faults) {
    const FaultSettings settings = ReadFaults(line, reader);
    // Checked while parsing, so unsound settings refuse the scenario before any of its actions is
    // made.
    if (const std::string problem = FaultSettingsProblem(settings); !problem.empty()) {
      throw LineFault{"unsound faults: " + problem};
    }
    action.Faults = std::make_shared<const FaultSettings>(settings);
  }
  reader.CheckAllRead();
  return action;
}

}  // namespace

const char* ActionName(OperatorActionKind kind) { return ShapeOf(kind).name; }

// The settings are copied, so the pointer need only hold during the call.
OperatorActionRecord FaultsAction(int module, const FaultSettings* settings) {
  OperatorActionRecord action{.Kind = settings != nullptr ? OperatorActionKind::Faults
                                                          : OperatorActionKind::ClearFaults,
                              .Module = module};
  if (settings != nullptr) action.Faults = std::make_shared<const FaultSettings>(*settings);
  return action;
}

std::string ScenarioLine(const OperatorActionRecord& action, int64_t atMs, const LocalTime& time) {
  // The ordered JSON type keeps fields in the order they are put, so each line begins with its
  // time and action.
  Json line;
  line["at_ms"] = atMs;
  line["time"] = FormatLocalTime(time);
  const KindShape& shape = ShapeOf(action.Kind);
  const K kind = shape.kind;
  line["action"] = shape.name;
  if (shape.module) line["module"] = action.Module + 1;
  if (shape.pump) line["pump"] = action.Pump + 1;
  if (shape.nozzle) line["nozzle"] = action.Nozzle;
  if (shape.on) line["on"] = action.On;
  if (kind == K::Switch && action.On) {
    // A choice left as it is must be omitted, not written: ItemName would make it null, and a null
    // mode reads back as -1, a different choice.
    if (action.ModelItem != kChoiceAsItIs) line["model"] = ItemName(action.ModelItem, kModelNames);
    if (action.ModeItem != kChoiceAsItIs) line["mode"] = ItemName(action.ModeItem, kModeNames);
  }
  if (kind == K::Model) line["model"] = ItemName(action.ModelItem, kModelNames);
  if (kind == K::Mode) line["mode"] = ItemName(action.ModeItem, kModeNames);
  if (kind == K::Tag) {
    line["kind"] = kTagKinds[action.Customer ? kCustomerTagItem : 0];
    line["text"] = action.Text;
  }
  if (kind == K::Faults && action.Faults) PutFaultSettings(line, *action.Faults);
  // A tag field's text that is not UTF-8 is written with replacement
  // characters rather than lose the line.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ScenarioError::Text() const {
  return Line > 0 ? "line " + std::to_string(Line) + ": " + Reason : Reason;
}

std::optional<std::vector<ScenarioStep>> ParseScenario(const std::string& text, int moduleCount,
                                                       ScenarioError* error) {
  std::vector<ScenarioStep> steps;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  int64_t previousMs = 0;
  while (std::getline(lines, line)) {
    // Blank lines are counted too, so the number matches what an editor shows.
    ++number;
    // Files with CRLF line ends leave a carriage return here, as getline removes only the newline.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      // With exceptions turned off, bad JSON comes back as a discarded value, which becomes an
      // ordinary LineFault.
      const Json object = Json::parse(line, nullptr, false);
      if (object.is_discarded()) throw LineFault{"not valid JSON"};
      ScenarioStep step;
      step.Line = number;
      step.Action = ReadAction(object, moduleCount, &step.AtMs);
      // Equal times pass and keep their order in the file: after 500, another 500 is accepted and
      // 499 is refused.
      if (step.AtMs < previousMs) {
        throw LineFault{"\"at_ms\" " + std::to_string(step.AtMs) + " comes before the line above it (" +
                        std::to_string(previousMs) + ")"};
      }
      previousMs = step.AtMs;
      steps.push_back(std::move(step));
    } catch (const LineFault& fault) {
      // The steps already read are dropped with the return: a scenario is accepted whole or not at
      // all.
      if (error != nullptr) *error = ScenarioError{number, fault.reason};
      return std::nullopt;
    }
  }
  return steps;
}

std::optional<std::vector<ScenarioStep>> LoadScenario(const std::string& path, int moduleCount,
                                                      ScenarioError* error) {
  const OpenedFile opened = OpenGivenFile(path, FilePurpose::Read);
  if (opened.refusal) {
    if (error != nullptr) {
      const bool notRegular = opened.refusal->kind == FileRefusal::NotRegular;
      *error = ScenarioError{0, path + (notRegular ? ": not a regular file" : ": cannot be read")};
    }
    return std::nullopt;
  }
  // `opened` keeps the descriptor open until this call has returned.
  return LoadScenario(opened.file.Fd(), path, moduleCount, error);
}

std::optional<std::vector<ScenarioStep>> LoadScenario(int fd, const std::string& name, int moduleCount,
                                                      ScenarioError* error) {
  // Read with a hard bound, so no file can make memory grow past it.
  const BoundedRead read = ReadBounded(fd, kLargestScenarioFile);
  // Asked before Ok() so that an oversized file gets its own reason.
  if (read.tooLarge) {
    if (error != nullptr) *error = ScenarioError{0, name + ": larger than 16 MiB"};
    return std::nullopt;
  }
  if (!read.Ok()) {
    if (error != nullptr) *error = ScenarioError{0, name + ": cannot be read"};
    return std::nullopt;
  }
  return ParseScenario(read.bytes, moduleCount, error);
}

}  // namespace vak
