/*
 * Counts what passes over the station's link, the sales it closes and the answers of its control
 * port, and writes the counts as Prometheus text for a scrape. Frames enter through TrafficFrame,
 * which sorts them into requests and replies; closed sales and HTTP statuses have entry points of
 * their own. Snapshot copies the counts, and RenderMetrics turns that copy into text without
 * touching the station. The link and sale counters are plain numbers read under the station lock,
 * so they must be changed under it too; the API answers are atomics and need no lock. Frames must
 * arrive in wire order, since a duplicate is recognised by the reply before it.
 */
#include "control/metrics.h"

#include <charconv>
#include <mutex>
#include <string_view>

#include "app/startup.h"
#include "link/faults.h"
#include "protocol/request.h"
#include "simulation/station.h"

namespace vak {

namespace {

// Where a reply frame's fields lie, the STX at 0.
constexpr size_t kReplyBodyMarkAt = 2;  // 0xF6
constexpr size_t kReplyTypeAt = 3;      // two type characters
constexpr size_t kReplyPumpMarkAt = 5;  // 0xF7, for the layouts that name a pump
constexpr size_t kReplyStateMarkAt = 8;  // 0xF8 of a state report
// Byte 6, between the 0xF7 and this text, is the model byte, so the text fills bytes 7 to 9.
constexpr size_t kModelTextAt = 7;       // "100" after the model byte
constexpr size_t kModelEndAt = 10;       // the 0xF0 right after it

// Negative, so that a first poll at clock reading 0 still counts as a poll.
constexpr int64_t kNoPollYet = -1;

// A kind's position here is its index in the Faults counters. The list must fill the array: a
// missing entry would be a null pointer, which FaultKindOf would then compare as text.
constexpr std::array<const char*, kFaultKindCount> kFaultKinds{
    kFaultDrop, kFaultDelay, kFaultBadLrc, kFaultDuplicate, kFaultTruncate, kFaultWrongAddress, kFaultSilent};

// Indexed by the numeric value of ReplyKind, so the names must stay in the enumerators' order.
constexpr std::array<const char*, kReplyKindCount> kReplyKindNames{
    "status", "sale", "price", "totalizer", "volume", "config", "ack", "model", "preset", "no_report", "error",
    "unknown"};

// Borrows the string's bytes, so the text must outlive the span. They are read as unsigned, so
// marks such as 0xF6 compare correctly even where char is signed.
std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A reply of the "02" layout: a state report, the model, or the preset.
ReplyKind LayoutTwoKind(std::span<const uint8_t> r) {
  // Tested first because a state report can be recognised from 9 bytes, while telling a model from
  // a preset takes 11.
  if (r.size() > kReplyStateMarkAt && r[kReplyStateMarkAt] == kMarkState) return ReplyKind::Status;
  if (r.size() <= kModelEndAt) return ReplyKind::Unknown;
  // All three signs must agree: 0xF7 at 5, "100" at 7 to 9 and 0xF0 at 10. One mismatch makes the
  // reply a preset.
  if (r[kReplyPumpMarkAt] == kMarkPump && r[kModelTextAt] == '1' && r[kModelTextAt + 1] == '0' &&
      r[kModelTextAt + 2] == '0' && r[kModelEndAt] == kEndOfData) {
    return ReplyKind::Model;
  }
  return ReplyKind::Preset;
}

}  // namespace

// Classifies a reply by its bytes alone, so a frame altered by a link fault is judged as it was
// sent. For example STX, any byte, 0xF6, '0', '9' is a sale, whatever follows.
ReplyKind ReplyKindOf(std::span<const uint8_t> r) {
  if (r.empty()) return ReplyKind::Unknown;
  // Every reply frame starts with the STX; anything else is one of the two
  // checksum error texts, whole or cut.
  if (r[0] != kStx) return ReplyKind::Error;
  // Both type characters must be present: a frame cut to 4 bytes has only the first and is
  // unknown.
  if (r.size() <= kReplyTypeAt + 1 || r[kReplyBodyMarkAt] != kMarkBody) return ReplyKind::Unknown;
  const uint8_t high = r[kReplyTypeAt], low = r[kReplyTypeAt + 1];
  if (high == '0') {
    switch (low) {
      case '1': return ReplyKind::NoReport;
      case '2': return LayoutTwoKind(r);
      case '3': return ReplyKind::Volume;
      case '4': return ReplyKind::Totalizer;
      case '5': return ReplyKind::Price;
      case '7': return ReplyKind::Config;
      case '9': return ReplyKind::Sale;
      default: break;
    }
  } else if (high == '1' && low == '2') {
    return ReplyKind::Ack;
  }
  return ReplyKind::Unknown;
}

// Does no range check: the kind must be one of the named enumerators.
const char* ReplyKindName(ReplyKind kind) { return kReplyKindNames[static_cast<size_t>(kind)]; }

// Matches the bare kind exactly, so the caller strips any argument first: "delay", not "delay 120
// ms". Returns -1 for a mark it does not know.
int FaultKindOf(std::string_view mark) {
  for (size_t k = 0; k < kFaultKinds.size(); ++k) {
    if (mark == kFaultKinds[k]) return static_cast<int>(k);
  }
  return -1;
}

// Takes an index into the table; the -1 of FaultKindOf must be filtered out before.
const char* FaultKindName(int kind) { return kFaultKinds[static_cast<size_t>(kind)]; }

// The clock is called once for each status poll counted. Without the fill, a module's first poll
// would be measured from whatever value the slot held.
MetricsRecorder::MetricsRecorder(std::function<int64_t()> nowMs) : nowMs_(std::move(nowMs)) {
  lastPollMs_.fill(kNoPollYet);
}

// Takes no lock of its own, so the caller must hold the one under which Snapshot copies the
// counters.
void MetricsRecorder::TrafficFrame(const TrafficEntry& entry) {
  if (entry.Received) {
    Received(entry);
  } else {
    Sent(entry);
  }
}

void MetricsRecorder::Received(const TrafficEntry& entry) {
  // Cleared before any check: even a damaged request means that the next reply is a new one, not
  // the copy of a duplicate.
  copyDue_ = false;
  const ReceivedFrame frame = DecodeRequestFrame(BytesOf(entry.Bytes));
  // With a failed check neither the module nor the command can be relied on, so the frame is not
  // counted at all.
  if (frame.Check != FrameCheck::Ok) return;
  const MasterRequest request = ParseRequest(frame.Body);
  if (!IsModule(request.Module)) return;
  const auto m = static_cast<size_t>(request.Module);
  // A status poll is counted here as well as in Polls below.
  ++counters_.Requests[m][request.Code];
  if (request.Code != kCommandStatusPoll) return;
  ++counters_.Polls[m];
  const int64_t now = nowMs_();
  const int64_t last = lastPollMs_[m];
  // Stored before the test below, so that after a clock set back the next interval runs from this
  // poll.
  lastPollMs_[m] = now;
  // A first poll has nothing to be measured from, and a negative interval would wrap to a huge
  // number when added to the unsigned sum.
  if (last == kNoPollYet || now < last) return;
  const int64_t interval = now - last;
  MetricsCounters::Interval& histogram = counters_.PollIntervals[m];
  // Bounds are inclusive: an interval equal to a bound stays in that bucket. One above the last
  // bound ends at index size(), so Buckets needs one slot more than there are bounds.
  size_t bucket = 0;
  while (bucket < kPollIntervalBuckets.size() && interval > kPollIntervalBuckets[bucket].Ms) ++bucket;
  ++histogram.Buckets[bucket];
  ++histogram.Count;
  histogram.SumMs += static_cast<uint64_t>(interval);
}

// Counts a reply under its module and kind, then the faults named in its marks.
void MetricsRecorder::Sent(const TrafficEntry& entry) {
  if (!IsModule(entry.Module)) return;
  const auto m = static_cast<size_t>(entry.Module);
  const std::string_view marks = entry.Fault;
  // The copy of a duplicated reply arrives as an entry of its own marked with the duplicate kind
  // alone. After "delay 120 ms, duplicate", the next entry "duplicate" is skipped, but a further
  // "duplicate" is counted as a new reply.
  if (copyDue_ && marks == kFaultDuplicate) {
    copyDue_ = false;
    return;
  }
  copyDue_ = false;
  ++counters_.Replies[m][static_cast<size_t>(ReplyKindOf(BytesOf(entry.Bytes)))];
  // "delay 120 ms, bad_lrc": each mark up to its comma, its kind up to the
  // first space.
  size_t at = 0;
  // For "delay 120 ms, bad_lrc" the comma is at 12, giving "delay"; the space at 13 is skipped and
  // "bad_lrc" runs from 14 to the end at 21. The position then becomes 22 and the loop ends.
  while (at < marks.size()) {
    // The last mark has no comma: find gives npos, which min turns into the end of the text.
    const size_t comma = std::min(marks.find(',', at), marks.size());
    std::string_view mark = marks.substr(at, comma - at);
    mark = mark.substr(0, mark.find(' '));
    const int kind = FaultKindOf(mark);
    if (kind >= 0) ++counters_.Faults[m][static_cast<size_t>(kind)];
    // Set for the next entry, whether or not other marks stand beside this one.
    if (mark == kFaultDuplicate) copyDue_ = true;
    at = comma + 1;
    while (at < marks.size() && marks[at] == ' ') ++at;
  }
}

void MetricsRecorder::SaleRecordClosed(const SaleRecord& record) {
  // A record with a sale: its fill ended with figures fixed (zero litres
  // included), however the record closed. A fill that ended before any
  // fuel ran has none.
  if (!record.SaleReadyAt) return;
  // The three numbers index fixed arrays below. Module and pump count from 0 but the nozzle from
  // 1, hence the subtraction; nozzle 1 lands in slot 0.
  if (!IsModule(record.Module) || !IsPump(record.Pump) || !IsNozzle(record.Nozzle)) return;
  const auto m = static_cast<size_t>(record.Module), p = static_cast<size_t>(record.Pump),
             n = static_cast<size_t>(record.Nozzle - 1);
  ++counters_.Sales[m][p][n];
  counters_.SaleMl[m][p][n] += record.VolumeMl;
}

// Atomic because answers are reported on the HTTP server's thread, without the station lock.
// Relaxed order is enough, as no other data depends on these counts. Statuses outside the table
// are dropped.
void MetricsRecorder::CountApiAnswer(int status) {
  if (status < kFirstStatus || status >= kFirstStatus + kStatusCount) return;
  apiAnswers_[static_cast<size_t>(status - kFirstStatus)].fetch_add(1, std::memory_order_relaxed);
}

// The caller must hold the station lock; the result is a copy and can be used after its release.
MetricsSnapshot MetricsRecorder::Snapshot(const Station& station) const {
  MetricsSnapshot snapshot;
  snapshot.Counters = counters_;
  snapshot.ModuleCount = station.ModuleCount;
  for (size_t m = 0; m < kModuleCount; ++m) {
    snapshot.SwitchedOn[m] = station.Modules[m].SwitchedOn != 0;
    // As the API's "offline": cut off by the operator's box or by the
    // module's own silence.
    snapshot.OffLine[m] = station.Modules[m].OffLine != 0 || station.Switches[m].OffLine;
  }
  // Read one by one while answers may still be written, so the set is not a single instant; each
  // count is still whole.
  for (size_t s = 0; s < apiAnswers_.size(); ++s) {
    snapshot.ApiAnswers[s] = apiAnswers_[s].load(std::memory_order_relaxed);
  }
  return snapshot;
}

namespace {

// Writes the text of one scrape.
class Exposition {
 public:
  // Appends to the caller's string, which must outlive this object. A line is built as Series,
  // then its labels, then Value or Thousandths, which closes the braces and ends it; a new Series
  // must not start before that.
  explicit Exposition(std::string& out) : out_(out) {}

  // Must precede the family's series. The help text goes out unescaped, so it must hold no line
  // break or backslash.
  void Family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  // `name{labels} ` then the value's writer.
  Exposition& Series(const char* name, const char* suffix = "") {
    out_ += name;
    out_ += suffix;
    // Makes the next Label open a brace instead of adding a comma.
    labels_ = 0;
    return *this;
  }
  // The value is written unescaped, so it must contain no quote, backslash or line break.
  Exposition& Label(const char* name, std::string_view value) {
    out_ += labels_++ == 0 ? '{' : ',';
    out_ += name;
    out_ += "=\"";
    out_ += value;
    out_ += '"';
    return *this;
  }
  Exposition& Label(const char* name, uint64_t number) {
    // The largest 64-bit number has 20 digits. to_chars adds no terminator, so the length comes
    // from the end pointer.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    return Label(name, std::string_view(text, static_cast<size_t>(end - text)));
  }
  void Value(uint64_t number) {
    Close();
    char text[24];
    out_.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, number).ptr - text));
    out_ += '\n';
  }
  // Thousandths as an exact decimal: 12345 -> "12.345".
  void Thousandths(uint64_t number) {
    Close();
    char text[24];
    out_.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, number / 1000).ptr - text));
    // Digits are written singly to keep leading zeros: 12005 gives 12 and 5, printed "12.005".
    // Integer arithmetic avoids the rounding of a floating-point value.
    const auto fraction = static_cast<unsigned>(number % 1000);
    out_ += '.';
    out_ += static_cast<char>('0' + fraction / 100);
    out_ += static_cast<char>('0' + fraction / 10 % 10);
    out_ += static_cast<char>('0' + fraction % 10);
    out_ += '\n';
  }

 private:
  // A series without labels never opened a brace, so only the space is written.
  void Close() { out_ += labels_ > 0 ? "} " : " "; }

  std::string& out_;
  int labels_ = 0;
};

// Modules with series of their own: the configured ones, and any other the
// master has addressed.
bool Shown(const MetricsSnapshot& s, size_t m, uint64_t count) {
  return static_cast<int>(m) < s.ModuleCount || count != 0;
}

void WritePolls(Exposition& x, const MetricsSnapshot& s) {
  const MetricsCounters& c = s.Counters;
  x.Family("vak_polls_received_total", "counter",
           "Status polls (command 01) received with a correct LRC, by the module they address.");
  for (size_t m = 0; m < kModuleCount; ++m) {
    // A configured module gets its line even at zero, so its series exists before the first poll.
    if (Shown(s, m, c.Polls[m])) x.Series("vak_polls_received_total").Label("module", m + 1).Value(c.Polls[m]);
  }
  x.Family("vak_requests_total", "counter",
           "Requests received with a correct LRC, by module addressed and command (its two characters, "
           "as hexadecimal digits: 01 status poll, 10 authorise, 23 acknowledge, ...).");
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t m = 0; m < kModuleCount; ++m) {
    for (size_t code = 0; code < c.Requests[m].size(); ++code) {
      if (c.Requests[m][code] == 0) continue;
      // The index is the command byte: 0x23 gives '2' and '3'. The array has no terminator, so its
      // length is passed along below.
      const char command[2] = {kHex[code >> 4], kHex[code & 0x0F]};
      x.Series("vak_requests_total")
          .Label("module", m + 1)
          .Label("command", std::string_view(command, 2))
          .Value(c.Requests[m][code]);
    }
  }
  x.Family("vak_poll_interval_seconds", "histogram",
           "Time between two status polls of a module, on the simulator's clock (the manual clock's when "
           "on), to the millisecond.");
  for (size_t m = 0; m < kModuleCount; ++m) {
    const MetricsCounters::Interval& h = c.PollIntervals[m];
    if (!Shown(s, m, h.Count)) continue;
    // The recorder fills separate buckets, but the format wants running totals: counts of 2, 3 and
    // 1 are written as 2, 5 and 6.
    uint64_t cumulative = 0;
    for (size_t b = 0; b < kPollIntervalBuckets.size(); ++b) {
      cumulative += h.Buckets[b];
      x.Series("vak_poll_interval_seconds", "_bucket")
          .Label("module", m + 1)
          .Label("le", kPollIntervalBuckets[b].Le)
          .Value(cumulative);
    }
    // The total count also covers intervals above the last bound, which none of the lines before
    // include.
    x.Series("vak_poll_interval_seconds", "_bucket").Label("module", m + 1).Label("le", "+Inf").Value(h.Count);
    // The sum is kept in milliseconds, so printing it as thousandths gives seconds.
    x.Series("vak_poll_interval_seconds", "_sum").Label("module", m + 1).Thousandths(h.SumMs);
    x.Series("vak_poll_interval_seconds", "_count").Label("module", m + 1).Value(h.Count);
  }
}

void WriteReplies(Exposition& x, const MetricsSnapshot& s) {
  const MetricsCounters& c = s.Counters;
  x.Family("vak_replies_total", "counter",
           "Replies the modules gave, by module and kind, each once whatever a link fault did to it "
           "(dropped and silenced ones included, a duplicate's copy not); the kind is read from the bytes "
           "on the wire, unknown when a truncation cut it off.");
  for (size_t m = 0; m < kModuleCount; ++m) {
    for (size_t k = 0; k < kReplyKindCount; ++k) {
      // Kinds not yet seen get no line, which keeps the text short.
      if (c.Replies[m][k] == 0) continue;
      x.Series("vak_replies_total")
          .Label("module", m + 1)
          .Label("kind", ReplyKindName(static_cast<ReplyKind>(k)))
          .Value(c.Replies[m][k]);
    }
  }
  x.Family("vak_faults_injected_total", "counter",
           "Link faults injected into replies on purpose, by module and kind; a reply with two faults "
           "counts under both.");
  for (size_t m = 0; m < kModuleCount; ++m) {
    for (size_t k = 0; k < kFaultKindCount; ++k) {
      if (c.Faults[m][k] == 0) continue;
      x.Series("vak_faults_injected_total")
          .Label("module", m + 1)
          .Label("kind", FaultKindName(static_cast<int>(k)))
          .Value(c.Faults[m][k]);
    }
  }
}

void WriteSales(Exposition& x, const MetricsSnapshot& s) {
  const MetricsCounters& c = s.Counters;
  const auto each = [&](const char* name, const MetricsCounters::PerNozzle<uint64_t>& values, bool litres) {
    for (size_t m = 0; m < kModuleCount; ++m) {
      for (size_t p = 0; p < kPumpsPerModule; ++p) {
        for (size_t n = 0; n < kNozzlesPerPump; ++n) {
          // Tests the number of sales, not the value, so a nozzle with only zero-litre sales still
          // shows 0.000 litres, and both families list the same nozzles.
          if (c.Sales[m][p][n] == 0) continue;
          // This is x itself with the line still open; one of the two branches must finish it.
          Exposition& series = x.Series(name).Label("module", m + 1).Label("pump", p + 1).Label("nozzle", n + 1);
          if (litres) {
            series.Thousandths(values[m][p][n]);
          } else {
            series.Value(values[m][p][n]);
          }
        }
      }
    }
  };
  x.Family("vak_sales_total", "counter",
           "Sales ledger records closed with a sale (the fill ended and its figures were fixed, zero litres "
           "included), however they closed: read by the master, overwritten unread off-line, or cut off by "
           "the defaults; fills that ended before any fuel ran are not sales.");
  each("vak_sales_total", c.Sales, false);
  x.Family("vak_dispensed_litres_total", "counter",
           "Litres of the sales counted in vak_sales_total, to the millilitre.");
  each("vak_dispensed_litres_total", c.SaleMl, true);
}

void WriteModules(Exposition& x, const MetricsSnapshot& s) {
  x.Family("vak_module_switched_on", "gauge", "1 while the module is switched on, else 0.");
  // The second bound keeps the index inside the arrays whatever the configured count is.
  for (size_t m = 0; m < static_cast<size_t>(s.ModuleCount) && m < kModuleCount; ++m) {
    x.Series("vak_module_switched_on").Label("module", m + 1).Value(s.SwitchedOn[m] ? 1 : 0);
  }
  x.Family("vak_module_offline", "gauge",
           "1 while the module is off-line (the panel's Off-Line box, or silent to the master), else 0.");
  for (size_t m = 0; m < static_cast<size_t>(s.ModuleCount) && m < kModuleCount; ++m) {
    x.Series("vak_module_offline").Label("module", m + 1).Value(s.OffLine[m] ? 1 : 0);
  }
}

void WriteApi(Exposition& x, const MetricsSnapshot& s) {
  x.Family("vak_api_requests_total", "counter",
           "Answers of the control port (the API and /metrics, refusals included), by HTTP status, counted "
           "as each is written.");
  for (size_t k = 0; k < s.ApiAnswers.size(); ++k) {
    if (s.ApiAnswers[k] != 0) {
      // Undoes the offset that CountApiAnswer subtracted, giving the status itself.
      x.Series("vak_api_requests_total").Label("code", kFirstStatus + k).Value(s.ApiAnswers[k]);
    }
  }
}

}  // namespace

std::string RenderMetrics(const MetricsSnapshot& snapshot) {
  std::string text;
  // Only spares regrowth while appending; longer text still fits.
  text.reserve(16 * 1024);
  Exposition x(text);
  WritePolls(x, snapshot);
  WriteReplies(x, snapshot);
  WriteSales(x, snapshot);
  WriteModules(x, snapshot);
  WriteApi(x, snapshot);
  return text;
}

// The handler keeps references, so the simulator and the recorder must outlive the routes.
void AddMetricsRoute(RouteTable& routes, Simulator& simulator, const MetricsRecorder& metrics) {
  routes.Add("GET", kMetricsPath, [&simulator, &metrics](const ApiRequest&) {
    // Copied under the lock, written outside it: a scrape holds the station
    // for a copy of the counters only.
    const MetricsSnapshot snapshot = [&] {
      Station& station = simulator.GetStation();
      // Held until the inner lambda returns, so it is released before the rendering.
      std::lock_guard guard(station.Lock());
      return metrics.Snapshot(station);
    }();
    ApiResponse response;
    response.body = RenderMetrics(snapshot);
    response.contentType = kMetricsContentType;
    return response;
  });
}

}  // namespace vak
