// GET /metrics: what the recorder makes of each datagram and ledger record,
// and the text a scripted run on the manual clock gives, line by line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/metrics.h"
#include "control_fixture.h"
#include "link/faults.h"
#include "protocol/replies.h"
#include "simulation/station.h"
#include "traffic/protocol_decoder.h"

namespace vak {
namespace {

using nlohmann::json;
using testing::ElementsAreArray;
using testing_support::Body;
using testing_support::ControlRig;
using testing_support::PumpBody;
using testing_support::RequestFrame;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `text` that start with `prefix` and hold `part`, in order.
std::vector<std::string> LinesOf(const std::string& text, const std::string& prefix, const std::string& part = "") {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string Text(const std::optional<ReplyFrame>& frame) { return frame ? frame->Text() : std::string(); }

// ---- reply kinds: the metrics read a reply as the traffic decoder does ----

struct ReplyCase {
  const char* name;
  std::string reply;
  ReplyKind kind;
  const char* decoderName;  // the traffic window's name for it; "" when it has none
};

SaleReportData SomeSale() {
  SaleReportData sale;
  sale.Pump = 2;
  sale.Nozzle = 3;
  sale.Volume = 12345;
  return sale;
}

const ReplyCase kReplies[] = {
    {"no_report", Text(EncodeNoReport(0)), ReplyKind::NoReport, "Sem relatório"},
    {"status", Text(EncodeStateReport(4, 1, 2, 6)), ReplyKind::Status, "Estado"},
    {"price", Text(EncodePriceReport(0, 0, 1, 4999)), ReplyKind::Price, "Preço"},
    {"totalizer", Text(EncodeTotalizerReport(0, 3, 4, 123456)), ReplyKind::Totalizer, "Totalizador"},
    {"volume", Text(EncodeVolumeReport(15, 0, 1, 2500)), ReplyKind::Volume, "Volume"},
    {"preset", Text(EncodePresetReport(0, 20000)), ReplyKind::Preset, "Pré-determinação"},
    // Digits "100" where the model's text lies, but no 0xF0 after them.
    {"preset_reading_100", Text(EncodePresetReport(0, 10000)), ReplyKind::Preset, "Pré-determinação"},
    {"model", Text(EncodeModelReport(0, '2')), ReplyKind::Model, "Modelo"},
    {"config", Text(EncodeConfigReport(0, 4, 11, '1')), ReplyKind::Config, "Configuração"},
    {"ack", Text(EncodeAcknowledge(0)), ReplyKind::Ack, "Reconhecimento"},
    {"sale", Text(EncodeSaleReport(0, SomeSale())), ReplyKind::Sale, "Venda"},
    {"lrc1_error", kLrc1Error, ReplyKind::Error, "Erro LRC1"},
    {"lrc2_error_cut", std::string(kLrc2Error).substr(0, 3), ReplyKind::Error, ""},
    {"sale_cut_before_its_type", Text(EncodeSaleReport(0, SomeSale())).substr(0, 4), ReplyKind::Unknown, ""},
    {"status_cut_before_its_state_mark", Text(EncodeStateReport(0, 0, 1, 6)).substr(0, 8), ReplyKind::Unknown, ""},
    {"unknown_type", testing_support::ModuleReplyFrame(0, "\xF6" "08"), ReplyKind::Unknown, "Resposta desconhecida"},
};

class ReplyKinds : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyKinds, AsTheTrafficDecoderNamesThem) {
  const ReplyCase& c = GetParam();
  ASSERT_FALSE(c.reply.empty());
  EXPECT_EQ(ReplyKindOf(testing_support::BytesOf(c.reply)), c.kind) << ReplyKindName(ReplyKindOf(
      testing_support::BytesOf(c.reply)));
  if (*c.decoderName != '\0') {
    EXPECT_EQ(DecodeDatagram(c.reply).Name, c.decoderName);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ReplyKinds, testing::ValuesIn(kReplies),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- faults: each mark of a reply once, a duplicate's copy never ----

struct Told {
  bool received;    // a datagram from the master (a status poll of module 1)
  std::string fault;  // the reply's marks
};

struct FaultCase {
  const char* name;
  std::vector<Told> frames;
  std::array<uint64_t, kFaultKindCount> faults;  // drop, delay, bad_lrc, duplicate, truncate, wrong_address, silent
  uint64_t replies;
};

const FaultCase kFaultCases[] = {
    {"clean", {{true, ""}, {false, ""}}, {0, 0, 0, 0, 0, 0, 0}, 1},
    {"drop", {{true, ""}, {false, "drop"}}, {1, 0, 0, 0, 0, 0, 0}, 1},
    {"silent", {{true, ""}, {false, "silent"}, {true, ""}, {false, "silent"}}, {0, 0, 0, 0, 0, 0, 2}, 2},
    {"delay_with_its_time", {{true, ""}, {false, "delay 120 ms, bad_lrc"}}, {0, 1, 1, 0, 0, 0, 0}, 1},
    // A copy bears the one mark "duplicate", as a reply duplicated alone does.
    {"duplicate_alone_and_its_copy", {{true, ""}, {false, "duplicate"}, {false, "duplicate"}},
     {0, 0, 0, 1, 0, 0, 0}, 1},
    {"every_mark_and_the_copy",
     {{true, ""}, {false, "wrong_address, bad_lrc, truncate, duplicate, delay 5 ms"}, {false, "duplicate"}},
     {0, 1, 1, 1, 1, 1, 0}, 1},
    // Two duplicated replies, each to its own poll: two faults, two replies.
    {"two_duplicates",
     {{true, ""}, {false, "duplicate"}, {false, "duplicate"}, {true, ""}, {false, "duplicate"}, {false, "duplicate"}},
     {0, 0, 0, 2, 0, 0, 0}, 2},
};

class FaultMarks : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultMarks, CountEachFaultOnceAndEachReplyOnce) {
  const FaultCase& c = GetParam();
  MetricsRecorder recorder([] { return int64_t{0}; });
  for (const Told& told : c.frames) {
    TrafficEntry entry;
    entry.Received = told.received;
    entry.Module = 0;
    entry.Bytes = told.received ? RequestFrame(Body(0, "01")) : Text(EncodeNoReport(0));
    entry.Fault = told.fault;
    recorder.TrafficFrame(entry);
  }
  NullStationView none;
  Station station(none);
  const MetricsSnapshot snapshot = recorder.Snapshot(station);
  EXPECT_EQ(snapshot.Counters.Faults[0], c.faults);
  EXPECT_EQ(snapshot.Counters.Replies[0][static_cast<size_t>(ReplyKind::NoReport)], c.replies);
}

INSTANTIATE_TEST_SUITE_P(All, FaultMarks, testing::ValuesIn(kFaultCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- requests: only whole frames with a correct LRC, by the module they name ----

TEST(MetricsRecorder, CountsRequestsOfACorrectChecksumByModuleAndCommand) {
  MetricsRecorder recorder([] { return int64_t{0}; });
  const auto receive = [&](const std::string& bytes) {
    TrafficEntry entry;
    entry.Bytes = bytes;
    recorder.TrafficFrame(entry);
  };
  std::string badLrc = RequestFrame(Body(0, "01"));
  badLrc.back() = badLrc.back() == '0' ? '1' : '0';
  receive(RequestFrame(Body(0, "01")));
  receive("xx" + RequestFrame(PumpBody(15, "10", 0)) + "trailing");  // the frame within the datagram
  receive(RequestFrame(PumpBody(15, "10", 3)));
  receive(RequestFrame(Body(2, "0:")));  // ':' is the digit after '9': code 0x0A
  receive(badLrc);
  receive(RequestFrame(Body(0, "01")).substr(0, 5));  // no LRC yet
  receive(RequestFrame("\x30" "001"));                // an address that names no module
  NullStationView none;
  Station station(none);
  const std::string text = RenderMetrics(recorder.Snapshot(station));
  EXPECT_THAT(LinesOf(text, "vak_requests_total{"),
              ElementsAreArray({R"(vak_requests_total{module="1",command="01"} 1)",
                                R"(vak_requests_total{module="3",command="0A"} 1)",
                                R"(vak_requests_total{module="16",command="10"} 2)"}));
  EXPECT_THAT(LinesOf(text, "vak_polls_received_total{"),
              ElementsAreArray({R"(vak_polls_received_total{module="1"} 1)"}));
}

// ---- sales: records with a sale, by nozzle, whatever became of them ----

TEST(MetricsRecorder, CountsTheRecordsThatClosedWithASaleAndTheirLitres) {
  MetricsRecorder recorder([] { return int64_t{0}; });
  const auto closed = [&](int pump, int nozzle, bool sale, uint32_t ml, FillEnd end) {
    SaleRecord record;
    record.Module = 1;
    record.Pump = pump;
    record.Nozzle = nozzle;
    record.VolumeMl = ml;
    record.End = end;
    if (sale) record.SaleReadyAt = LocalTime{};
    recorder.SaleRecordClosed(record);
  };
  closed(2, 4, true, 12'345, FillEnd::Read);
  closed(2, 4, true, 1'000'007, FillEnd::Overwritten);
  closed(2, 4, false, 0, FillEnd::NoFuel);         // no fuel ran: no sale
  closed(0, 1, true, 0, FillEnd::Read);            // a zero fill is a sale
  closed(3, 2, false, 0, FillEnd::Interrupted);    // cut off before its sale
  NullStationView none;
  Station station(none);
  const std::string text = RenderMetrics(recorder.Snapshot(station));
  EXPECT_THAT(LinesOf(text, "vak_sales_total{"),
              ElementsAreArray({R"(vak_sales_total{module="2",pump="1",nozzle="1"} 1)",
                                R"(vak_sales_total{module="2",pump="3",nozzle="4"} 2)"}));
  EXPECT_THAT(LinesOf(text, "vak_dispensed_litres_total{"),
              ElementsAreArray({R"(vak_dispensed_litres_total{module="2",pump="1",nozzle="1"} 0.000)",
                                R"(vak_dispensed_litres_total{module="2",pump="3",nozzle="4"} 1012.352)"}));
}

// ---- a scripted run on the manual clock, read as a scraper reads it ----

constexpr const char* kToken = "metrics-token";

httplib::Result Scrape(ControlRig& rig, bool withToken = true) {
  httplib::Client client = rig.Client();
  return client.Get(kMetricsPath, withToken ? rig.Headers() : httplib::Headers{});
}

uint64_t ValueOf(const std::string& text, const std::string& series) {
  const std::vector<std::string> lines = LinesOf(text, series + " ");
  EXPECT_EQ(lines.size(), 1u) << series;
  return lines.empty() ? 0 : std::stoull(lines[0].substr(series.size() + 1));
}

void PutFaults(ControlRig& rig, int module, const json& settings) {
  httplib::Client client = rig.Client();
  const auto put = client.Put(std::string(kControlPrefix) + "/modules/" + std::to_string(module) + "/faults",
                              rig.Headers(), settings.dump(), "application/json");
  ASSERT_TRUE(put);
  ASSERT_EQ(put->status, 200) << put->body;
}

TEST(Metrics, AScriptedRunReadsAsItWentWithTheTokenOfTheApi) {
  testing_support::RigOptions options;
  options.token = kToken;
  ControlRig rig(options);
  ASSERT_TRUE(rig.Started()) << rig.Error();
  // The rig's first request had no token: refused as this one is.
  const auto refused = Scrape(rig, false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  rig.Do("/modules/2/switch", {{"on", true}});
  rig.Do("/modules/3/switch", {{"on", true}});
  rig.Advance(1000);
  for (int m = 1; m <= 3; ++m) rig.Drain(m);  // each pump's idle report, then none

  // Module 4 is off: its polls are counted all the same, at known times.
  // Module 1's poll after each shows the one before was taken.
  for (const int64_t gap : {0, 10, 40, 300, 2000, 70000}) {
    if (gap > 0) rig.Advance(gap);
    rig.master.SendTo(rig.MasterPort(), RequestFrame(Body(3, "01")));
    rig.Poll(1);
  }

  // Every reply of module 2 with a wrong LRC, and sent twice; every one of
  // module 3 dropped.
  PutFaults(rig, 2, {{"seed", 7}, {"bad_lrc", 1.0}, {"duplicate", 1.0}});
  PutFaults(rig, 3, {{"seed", 7}, {"drop", 1.0}});
  for (int k = 0; k < 3; ++k) {
    rig.master.SendTo(rig.MasterPort(), RequestFrame(Body(1, "01")));
    ASSERT_TRUE(rig.master.Receive().has_value());
    ASSERT_TRUE(rig.master.Receive().has_value());
    rig.master.SendTo(rig.MasterPort(), RequestFrame(Body(2, "01")));
  }
  rig.Poll(1);

  // A fill of module 1's first nozzle, read and acknowledged; a lift of
  // pump 2 with no fuel, which makes no sale.
  rig.Do(rig.NozzlePath(1, 2, 3) + "/lift");
  rig.Do(rig.NozzlePath(1, 2, 3) + "/hang-up");
  rig.Do(rig.NozzlePath(1, 1, 1) + "/lift");
  rig.Advance(1000);
  rig.Drain(1);
  rig.Command(1, "10", 1, 1);
  rig.Advance(3000);
  rig.Drain(1);
  rig.Do(rig.NozzlePath(1, 1, 1) + "/hang-up");
  rig.Advance(1000);
  ASSERT_TRUE(testing_support::IsSaleReport(rig.Poll(1)));
  rig.Ask(RequestFrame(Body(0, "01", "\x06")));
  const json sales = rig.Read("/sales");
  ASSERT_EQ(sales["sales"].size(), 2u) << sales;
  const uint32_t volume = sales["sales"][1]["volume_ml"].get<uint32_t>();
  ASSERT_GT(volume, 0u);
  rig.Do("/modules/3/offline", {{"on", true}});

  const auto scraped = Scrape(rig);
  ASSERT_TRUE(scraped);
  ASSERT_EQ(scraped->status, 200);
  EXPECT_EQ(scraped->get_header_value("Content-Type"), kMetricsContentType);
  const std::string& text = scraped->body;

  EXPECT_THAT(LinesOf(text, "vak_poll_interval_seconds", R"(module="4")"),
              ElementsAreArray({R"(vak_poll_interval_seconds_bucket{module="4",le="0.01"} 1)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="0.025"} 1)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="0.05"} 2)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="0.1"} 2)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="0.25"} 2)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="0.5"} 3)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="1"} 3)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="2.5"} 4)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="5"} 4)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="10"} 4)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="30"} 4)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="60"} 4)",
                                R"(vak_poll_interval_seconds_bucket{module="4",le="+Inf"} 5)",
                                R"(vak_poll_interval_seconds_sum{module="4"} 72.350)",
                                R"(vak_poll_interval_seconds_count{module="4"} 5)"}));
  EXPECT_THAT(LinesOf(text, "vak_polls_received_total{", R"(module="4")"),
              ElementsAreArray({R"(vak_polls_received_total{module="4"} 6)"}));
  // Four idle reports and a "none" drained, then three "none" under faults,
  // each once.
  for (const char* module : {"2", "3"}) {
    EXPECT_THAT(LinesOf(text, "vak_replies_total{", std::string("module=\"") + module + "\""),
                ElementsAreArray({std::string("vak_replies_total{module=\"") + module + "\",kind=\"status\"} 4",
                                  std::string("vak_replies_total{module=\"") + module + "\",kind=\"no_report\"} 4"}));
  }
  EXPECT_THAT(LinesOf(text, "vak_faults_injected_total{"),
              ElementsAreArray({R"(vak_faults_injected_total{module="2",kind="bad_lrc"} 3)",
                                R"(vak_faults_injected_total{module="2",kind="duplicate"} 3)",
                                R"(vak_faults_injected_total{module="3",kind="drop"} 3)"}));
  EXPECT_THAT(LinesOf(text, "vak_replies_total{", R"(module="4")"), testing::IsEmpty());
  EXPECT_EQ(ValueOf(text, R"(vak_replies_total{module="1",kind="sale"})"), 1u);
  EXPECT_EQ(ValueOf(text, R"(vak_replies_total{module="1",kind="ack"})"), 1u);
  EXPECT_EQ(ValueOf(text, R"(vak_requests_total{module="1",command="10"})"), 1u);
  EXPECT_THAT(LinesOf(text, "vak_sales_total{"),
              ElementsAreArray({R"(vak_sales_total{module="1",pump="1",nozzle="1"} 1)"}));
  char litres[32];
  std::snprintf(litres, sizeof litres, "%u.%03u", volume / 1000, volume % 1000);
  EXPECT_THAT(LinesOf(text, "vak_dispensed_litres_total{"),
              ElementsAreArray({std::string(R"(vak_dispensed_litres_total{module="1",pump="1",nozzle="1"} )") + litres}));
  EXPECT_THAT(LinesOf(text, "vak_module_switched_on{"),
              ElementsAreArray({R"(vak_module_switched_on{module="1"} 1)", R"(vak_module_switched_on{module="2"} 1)",
                                R"(vak_module_switched_on{module="3"} 1)", R"(vak_module_switched_on{module="4"} 0)"}));
  EXPECT_THAT(LinesOf(text, "vak_module_offline{"),
              ElementsAreArray({R"(vak_module_offline{module="1"} 0)", R"(vak_module_offline{module="2"} 0)",
                                R"(vak_module_offline{module="3"} 1)", R"(vak_module_offline{module="4"} 0)"}));
  EXPECT_EQ(ValueOf(text, R"(vak_api_requests_total{code="401"})"), 2u);

  // A scrape counts once it is written: the next one sees it, and nothing
  // else came in between.
  const auto again = Scrape(rig);
  ASSERT_TRUE(again);
  EXPECT_EQ(ValueOf(again->body, R"(vak_api_requests_total{code="200"})"),
            ValueOf(text, R"(vak_api_requests_total{code="200"})") + 1);
}

}  // namespace
}  // namespace vak
