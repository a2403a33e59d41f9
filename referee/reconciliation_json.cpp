/*
 * Turns the master's books from JSON text into Books, and a finished Reconciliation back into
 * JSON. ReadBooks parses the body with a handler that keeps fractional numbers as text; Read then
 * walks the two lists, and small readers check the fields one by one. A reader that meets a bad
 * value throws Refused with a message naming the field's path, and ReadBooks catches it, so a
 * caller gets a reason and no partly filled books. Module and pump become 0-based indexes on the
 * way in and get their 1 back on the way out, while nozzle stays as given.
 */
#include "referee/reconciliation_json.h"

#include <cstdint>
#include <initializer_list>

#include "referee/sale_record_json.h"
#include "simulation/display_format.h"
#include "simulation/station.h"

namespace vak {

namespace {

using nlohmann::json;

constexpr size_t kTimeLength = 19;  // YYYY-MM-DDTHH:MM:SS
// Thirteen digits keep the largest amount, 9999999999999999999 millionths, inside 64 unsigned bits
// (about 1.8e19). A fourteenth could overflow the multiplication in AmountOfText.
constexpr size_t kLongestWholeAmount = 13;  // digits before the decimal point
constexpr size_t kMostDecimals = 6;
constexpr uint64_t kMillionths = 1'000'000;
// A reading equal to kTotalizerRollover is already out of range; the highest one accepted is 1 ml
// below it.
constexpr int64_t kLargestTotalizerMl = static_cast<int64_t>(kTotalizerRollover) - 1;

// Parses JSON keeping each number with a fraction or an exponent as its
// text, so an amount written as 3.782 is read from its digits, never from
// the binary fraction nearest to it. The standard DOM builder does the
// rest.
class DecimalTextParser : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;
  // json::sax_parse is a template on the handler's type, so it calls this function without any
  // virtual dispatch. The number ends up as a JSON string, which means that whole-number fields
  // refuse 1.0 and 1e3: Whole sees text. Integers too large for 64 bits come through here as well.
  bool number_float(number_float_t /*value*/, const string_t& text) {
    // The base's string() takes a non-const reference, so the const text has to be copied first.
    string_t copy = text;
    return string(copy);
  }
};

// A refusal, thrown while reading and turned into the reason.
struct Refused {
  std::string message;
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Member(const std::string& path, const std::string& name) { return path.empty() ? name : path + "." + name; }

// Looks at the keys present, not the keys expected, so a misspelt optional field is refused
// instead of passing for an absent one.
void OnlyFields(const json& object, const std::string& path, std::initializer_list<const char*> known) {
  for (const auto& [key, value] : object.items()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (!found) throw Refused{"unknown field " + Quoted(Member(path, key))};
  }
}

// The field, or nothing when absent (or null, where null is allowed).
const json* FieldOf(const json& object, const std::string& path, const char* name, bool required,
                    bool nullable = false) {
  // The pointer leads into `object` and is good only as long as that value lives. With `nullable`,
  // null counts as absent; without it, the null itself is returned and the caller's type check
  // refuses it.
  const auto found = object.find(name);
  if (found != object.end() && !(nullable && found->is_null())) return &*found;
  if (required) throw Refused{Quoted(Member(path, name)) + " is required"};
  return nullptr;
}

// `most` must not be negative, as it is cast to unsigned for the comparison. The unsigned branch
// tests the upper bound before casting the value to signed: 2^64-1 stops there, where the cast
// alone would make it -1.
int64_t Whole(const json& value, const std::string& path, int64_t least, int64_t most) {
  const bool whole = value.is_number_integer();
  // Non-negative numbers are read as unsigned, up to 2^64-1.
  const bool inRange = whole && (value.is_number_unsigned()
                                     ? value.get<uint64_t>() <= static_cast<uint64_t>(most) &&
                                           static_cast<int64_t>(value.get<uint64_t>()) >= least
                                     : value.get<int64_t>() >= least && value.get<int64_t>() <= most);
  if (!inRange) {
    throw Refused{Quoted(path) + " must be a whole number from " + std::to_string(least) + " to " +
                  std::to_string(most)};
  }
  return value.get<int64_t>();
}

// FieldOf can be dereferenced unchecked because, with `required` set, it throws instead of
// returning null.
int64_t WholeField(const json& object, const std::string& path, const char* name, int64_t least, int64_t most) {
  return Whole(*FieldOf(object, path, name, true), Member(path, name), least, most);
}

// "3", "3.7", "3.782000": at most 13 digits, then at most six decimals.
std::optional<uint64_t> AmountOfText(const std::string& text) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  // The digit test is true for empty text, so emptiness is tested separately: ".5" fails here and
  // "3." in the next check. Signs, spaces and exponents fail as non-digits, and so does a second
  // point, which lands in the fraction.
  if (whole.empty() || whole.size() > kLongestWholeAmount || !digits(whole)) return std::nullopt;
  if (point != std::string::npos && (fraction.empty() || fraction.size() > kMostDecimals || !digits(fraction))) {
    return std::nullopt;
  }
  uint64_t amount = std::stoull(whole) * kMillionths;
  uint64_t scale = kMillionths;
  // For "3.782" the amount starts at 3000000, then gains 7 x 100000, 8 x 10000 and 2 x 1000,
  // giving 3782000 millionths. Six decimals at most keep `scale` from reaching 0.
  for (char c : fraction) {
    scale /= 10;
    amount += static_cast<uint64_t>(c - '0') * scale;
  }
  return amount;
}

uint64_t Amount(const json& value, const std::string& path) {
  std::optional<uint64_t> amount;
  if (value.is_string()) amount = AmountOfText(value.get<std::string>());
  // A whole number goes through its own text, so the 13-digit limit holds for it too. A negative
  // integer matches neither branch and is refused.
  if (value.is_number_unsigned()) amount = AmountOfText(std::to_string(value.get<uint64_t>()));
  if (!amount) {
    throw Refused{Quoted(path) + " must be decimal text with at most 6 decimals, like \"3.782\""};
  }
  return *amount;
}

LocalTime Time(const json& value, const std::string& path) {
  std::optional<LocalTime> time;
  // The length is fixed before parsing, so a time with milliseconds is refused whatever
  // ParseLocalTime itself accepts.
  if (value.is_string() && value.get<std::string>().size() == kTimeLength) {
    time = ParseLocalTime(value.get<std::string>());
  }
  if (!time) throw Refused{Quoted(path) + " must be a time, YYYY-MM-DDTHH:MM:SS"};
  return *time;
}

// module, pump and nozzle, numbered from 1, as indexes (nozzle stays 1..4).
struct Place {
  int module = 0, pump = 0, nozzle = 1;
};

Place PlaceOf(const json& entry, const std::string& path, int moduleCount) {
  Place place;
  const int64_t module = WholeField(entry, path, "module", 1, kModuleCount);
  // The range check above uses the fixed kModuleCount; this one uses the count of the station at
  // hand, to give a message that says how many modules it has.
  if (module > moduleCount) {
    throw Refused{Quoted(path + ".module") + " is " + std::to_string(module) + ": the station has " +
                  std::to_string(moduleCount) + (moduleCount == 1 ? " module" : " modules")};
  }
  place.module = static_cast<int>(module) - 1;
  place.pump = static_cast<int>(WholeField(entry, path, "pump", 1, kPumpsPerModule)) - 1;
  place.nozzle = static_cast<int>(WholeField(entry, path, "nozzle", 1, kNozzlesPerPump));
  return place;
}

// Runs before ReadBooking or ReadReading gets the entry, since both look fields up by name and
// need an object.
const json& Entry(const json& list, size_t index, const std::string& path) {
  const json& entry = list[index];
  if (!entry.is_object()) throw Refused{Quoted(path) + " must be an object"};
  return entry;
}

Booking ReadBooking(const json& entry, const std::string& path, int moduleCount) {
  OnlyFields(entry, path, {"module", "pump", "nozzle", "volume_ml", "amount", "sequence", "time"});
  const Place place = PlaceOf(entry, path, moduleCount);
  Booking booking;
  booking.Module = place.module;
  booking.Pump = place.pump;
  booking.Nozzle = place.nozzle;
  // The cast cannot lose digits, because WholeField has already limited the value to UINT32_MAX.
  booking.VolumeMl = static_cast<uint32_t>(WholeField(entry, path, "volume_ml", 0, UINT32_MAX));
  booking.Amount = Amount(*FieldOf(entry, path, "amount", true), path + ".amount");
  // Absent and null both leave Sequence unset; 0 is refused, not taken as "none".
  if (const json* sequence = FieldOf(entry, path, "sequence", false, true)) {
    booking.Sequence = static_cast<uint8_t>(Whole(*sequence, path + ".sequence", 1, UINT8_MAX));
  }
  if (const json* time = FieldOf(entry, path, "time", false, true)) booking.Time = Time(*time, path + ".time");
  return booking;
}

TotalizerReading ReadReading(const json& entry, const std::string& path, int moduleCount) {
  OnlyFields(entry, path, {"module", "pump", "nozzle", "totalizer_ml"});
  const Place place = PlaceOf(entry, path, moduleCount);
  TotalizerReading reading;
  reading.Module = place.module;
  reading.Pump = place.pump;
  reading.Nozzle = place.nozzle;
  reading.TotalizerMl = static_cast<uint32_t>(WholeField(entry, path, "totalizer_ml", 0, kLargestTotalizerMl));
  return reading;
}

// `none` is returned by reference when the list is absent, so it must outlive the result. Null is
// not accepted as absent here: it fails the array check.
const json& List(const json& body, const char* name, bool required, const json& none) {
  const json* list = FieldOf(body, "", name, required);
  if (list == nullptr) return none;
  if (!list->is_array()) throw Refused{Quoted(name) + " must be an array"};
  return *list;
}

Books Read(const json& body, int moduleCount) {
  OnlyFields(body, "", {"sales", "totalizers"});
  Books books;
  const json none = json::array();
  const json& sales = List(body, "sales", true, none);
  for (size_t i = 0; i < sales.size(); ++i) {
    const std::string path = "sales[" + std::to_string(i) + "]";
    books.Sales.push_back(ReadBooking(Entry(sales, i, path), path, moduleCount));
  }
  const json& totalizers = List(body, "totalizers", false, none);
  for (size_t i = 0; i < totalizers.size(); ++i) {
    const std::string path = "totalizers[" + std::to_string(i) + "]";
    const TotalizerReading reading = ReadReading(Entry(totalizers, i, path), path, moduleCount);
    // One reading per nozzle is the rule, checked against those already kept. Bookings get no such
    // check: equal entries under "sales" are all passed on.
    for (const TotalizerReading& other : books.Totalizers) {
      if (other.Module == reading.Module && other.Pump == reading.Pump && other.Nozzle == reading.Nozzle) {
        throw Refused{Quoted(path) + " reads module " + std::to_string(reading.Module + 1) + ", pump " +
                      std::to_string(reading.Pump + 1) + ", nozzle " + std::to_string(reading.Nozzle) +
                      " a second time"};
      }
    }
    books.Totalizers.push_back(reading);
  }
  return books;
}

json OptionalJson(const std::optional<int64_t>& value) { return value ? json(*value) : json(nullptr); }

json AccountJson(const NozzleAccount& a) {
  // Both arms of each conditional must have the type json, hence the explicit json(...) around
  // values and null.
  return {{"module", a.Reading.Module + 1},
          {"pump", a.Reading.Pump + 1},
          {"nozzle", a.Reading.Nozzle},
          {"totalizer_ml", a.Reading.TotalizerMl},
          {"sales", a.Sales},
          {"bookings", a.Bookings},
          {"start_ml", a.StartMl ? json(*a.StartMl) : json(nullptr)},
          {"end_ml", a.EndMl ? json(*a.EndMl) : json(nullptr)},
          {"accounted_ml", OptionalJson(a.AccountedMl)},
          {"booked_ml", a.BookedMl},
          {"dispensed_ml", a.DispensedMl},
          {"continuous", a.Continuous},
          {"reading_agrees", a.ReadingAgrees ? json(*a.ReadingAgrees) : json(nullptr)},
          {"balanced", a.Balanced()}};
}

json MismatchJson(const Reconciliation::Mismatch& m) {
  // Volumes are written as JSON numbers but amounts as decimal text, so the type of "booked" and
  // "dispensed" follows "field".
  const bool volume = m.Of == Reconciliation::Field::Volume;
  return {{"index", m.Index},
          {"id", m.Sale.Id},
          {"field", volume ? "volume_ml" : "amount"},
          {"booked", volume ? json(m.Entry.VolumeMl) : json(AmountText(m.Entry.Amount))},
          {"dispensed", volume ? json(m.Sale.VolumeMl) : json(AmountText(m.Sale.Amount))},
          {"booking", BookingJson(m.Entry)},
          {"sale", SaleRecordJson(m.Sale)}};
}

}  // namespace

// `refusal` must not be null; it is written only when nothing is returned.
std::optional<Books> ReadBooks(std::string_view body, int moduleCount, std::string* refusal) {
  // An empty body stays this empty object, and Read then refuses it because "sales" is required.
  json parsed = json::object();
  if (!body.empty()) {
    // The false turns the parser's exceptions off, so malformed JSON comes back as a false result.
    DecimalTextParser parser(parsed, false);
    if (!json::sax_parse(body, &parser)) {
      *refusal = "the body is not valid JSON";
      return std::nullopt;
    }
  }
  if (!parsed.is_object()) {
    *refusal = "the body must be a JSON object";
    return std::nullopt;
  }
  try {
    return Read(parsed, moduleCount);
  } catch (const Refused& refused) {
    *refusal = refused.message;
    return std::nullopt;
  }
}

json BookingJson(const Booking& b) {
  // The time is cut to 19 characters, which drops the milliseconds and leaves the same form that
  // Time accepts.
  return {{"module", b.Module + 1},
          {"pump", b.Pump + 1},
          {"nozzle", b.Nozzle},
          {"volume_ml", b.VolumeMl},
          {"amount", AmountText(b.Amount)},
          {"sequence", b.Sequence ? json(*b.Sequence) : json(nullptr)},
          {"time", b.Time ? json(FormatLocalTime(*b.Time).substr(0, kTimeLength)) : json(nullptr)}};
}

json ReconciliationJson(const Reconciliation& r) {
  // Created as arrays so that a list without entries is written as [] and not as null.
  json matched = json::array(), missing = json::array(), unknown = json::array(), twice = json::array(),
       mismatched = json::array(), totalizers = json::array();
  for (const Reconciliation::Pair& p : r.Matched) {
    // "index" is the booking's position in the books and "id" the ledger's sale.
    matched.push_back({{"index", p.Index}, {"id", p.Id}, {"by", p.By == MatchedBy::Report ? "report" : "order"}});
  }
  for (const SaleRecord& sale : r.Missing) missing.push_back({{"id", sale.Id}, {"sale", SaleRecordJson(sale)}});
  for (const Reconciliation::Unknown& u : r.Unknowns) {
    unknown.push_back({{"index", u.Index}, {"booking", BookingJson(u.Entry)}});
  }
  for (const Reconciliation::BookedTwice& t : r.Twice) {
    twice.push_back(
        {{"index", t.Index}, {"id", t.Id}, {"matched_index", t.MatchedIndex}, {"booking", BookingJson(t.Entry)}});
  }
  for (const Reconciliation::Mismatch& m : r.Mismatched) mismatched.push_back(MismatchJson(m));
  for (const NozzleAccount& a : r.Totalizers) totalizers.push_back(AccountJson(a));
  // The arrays are moved into the result and must not be used after this.
  return {{"clean", r.Clean()},
          {"bookings", r.Bookings},
          {"sales", r.Sales},
          {"ledger_dropped", r.LedgerDropped},
          {"matched", std::move(matched)},
          {"missing", std::move(missing)},
          {"unknown", std::move(unknown)},
          {"booked_twice", std::move(twice)},
          {"mismatched", std::move(mismatched)},
          {"totalizers", std::move(totalizers)}};
}

}  // namespace vak
