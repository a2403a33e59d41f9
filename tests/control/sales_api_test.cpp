// The sales ledger through the control API: GET /sales with its cursor and
// filter, the ledger file of POST /ledger, and the "sale" event.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "control/event_feed.h"
#include "control_fixture.h"
#include "simulation/display_format.h"

namespace vak {
namespace {

using nlohmann::json;
using testing_support::ControlRig;
using testing_support::kSaleLength;

// A software fill on module 1, pump 1, nozzle 1 of `seconds` seconds of
// fuel, authorised and read by the master, acknowledged when `acknowledge`.
void SoftwareFill(ControlRig& rig, int seconds, bool acknowledge = true) {
  // The manual clock moves only when told to, so lift, authorisation, fuel and hang-up are
  // separate steps. With `seconds` 2 the fuel step is 2000 ms.
  rig.Do(rig.NozzlePath(1, 1, 1) + "/lift");
  rig.Advance(1000);
  rig.Drain(1);
  rig.Command(1, "10", 1, 1);
  rig.Advance(1000);
  rig.Drain(1);
  rig.Advance(1000);  // the fill starts
  rig.Drain(1);
  rig.Advance(seconds * 1000);
  rig.Drain(1);
  rig.Do(rig.NozzlePath(1, 1, 1) + "/hang-up");
  rig.Advance(1000);
  // One poll must bring the report. The assertion returns from this helper alone: after a failure
  // the calling test runs on, with the sale unacknowledged.
  const std::string sale = rig.Poll(1);
  ASSERT_EQ(sale.size(), kSaleLength);
  if (acknowledge) {
    // Frame bodies count modules from 0, so 0 is module 1. Without this acknowledgement the record
    // stays open until the master's next frame.
    rig.Ask(testing_support::RequestFrame(testing_support::Body(0, "01", "\x06")));
  }
}

TEST(SalesApi, ListsEachFillWithItsFiguresAndTimesAndFollowsACursor) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  rig.Advance(1000);
  rig.Drain(1);
  SoftwareFill(rig, 2);
  SoftwareFill(rig, 1, false);  // read, not yet acknowledged: still open

  const json page = rig.Read("/sales");
  ASSERT_EQ(page["sales"].size(), 2u) << page;
  // `since` includes the id it names, so `next` stays at 2 while record 2 is open, and a client
  // that comes back with it gets that record again once closed.
  EXPECT_EQ(page["next"], 2);  // the second is still open
  EXPECT_EQ(page["dropped"], 0);
  const json& first = page["sales"][0];
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(first["module"], 1);
  EXPECT_EQ(first["pump"], 1);
  EXPECT_EQ(first["nozzle"], 1);
  EXPECT_EQ(first["mode"], "software");
  EXPECT_EQ(first["authorised_by"], "master");
  EXPECT_EQ(first["state"], "read");
  const uint32_t volume = first["volume_ml"].get<uint32_t>();
  EXPECT_GT(volume, 0u);
  EXPECT_EQ(volume % kVolumePerTick, 0u);
  EXPECT_EQ(first["price_per_litre"], kDefaultPricePerLitre);
  // The volume is widened before the multiplication, so a large sale cannot wrap at 32 bits.
  EXPECT_EQ(first["amount"], AmountText(uint64_t{volume} * kDefaultPricePerLitre));
  EXPECT_EQ(first["totalizer_end_ml"].get<uint32_t>() - first["totalizer_start_ml"].get<uint32_t>(),
            first["volume_ml"].get<uint32_t>());
  // The sequence is the character's code, 49 for '1', not the digit's value.
  EXPECT_EQ(first["sequence"], '1');
  // Exact because the clock is manual: one more `Advance` before the first lift would shift it.
  EXPECT_EQ(first["lifted_at"], "2026-03-14T09:26:54.000");
  EXPECT_EQ(first["sent"].size(), 1u);
  EXPECT_TRUE(first["sent"][0]["fault"].is_null());
  EXPECT_FALSE(first["acknowledged_at"].is_null());
  const json& second = page["sales"][1];
  EXPECT_EQ(second["state"], "open");
  EXPECT_FALSE(second["read_at"].is_null());
  EXPECT_TRUE(second["acknowledged_at"].is_null());

  // The master's next frame closes the second; the cursor moves past both.
  rig.Poll(1);
  const json after = rig.Read("/sales?since=2");
  ASSERT_EQ(after["sales"].size(), 1u);
  EXPECT_EQ(after["sales"][0]["state"], "read");
  EXPECT_EQ(after["next"], 3);
  EXPECT_TRUE(rig.Read("/sales?since=3")["sales"].empty());
  // A module without sales gives an empty list, module 9, which the station lacks, gives 404, and
  // a cursor that is no number gives 400.
  EXPECT_TRUE(rig.Read("/sales?module=2")["sales"].empty());
  EXPECT_EQ(rig.Read("/sales?module=1")["sales"].size(), 2u);
  EXPECT_EQ(rig.Get("/sales?module=9").status, 404);
  EXPECT_EQ(rig.Get("/sales?since=x").status, 400);
}

TEST(SalesApi, TheLedgerFileHoldsEveryRecordAsItClosesInsideTheWorkingFolderOnly) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  const json started = rig.Do("/ledger", {{"file", "ledger.jsonl"}});
  EXPECT_EQ(started["running"], true);
  // While one ledger file is being written a second is refused, even under another name.
  EXPECT_EQ(rig.Post("/ledger", json{{"file", "other.jsonl"}}.dump()).status, 409);
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  rig.Advance(1000);
  rig.Drain(1);
  // No clock step comes between lift and hang-up, so no fuel can run. This takes id 1 and leaves
  // id 2 to the fill below.
  rig.Do(rig.NozzlePath(1, 2, 3) + "/lift");
  rig.Do(rig.NozzlePath(1, 2, 3) + "/hang-up");  // no fuel: a record too
  SoftwareFill(rig, 1);

  // Waits in real time, apart from the manual clock, for at most 500 x 10 ms = 5 s. Running out
  // fails nothing here; the count of 2 checked after the stop does.
  for (int i = 0; i < 500 && rig.Read("/ledger")["records"] < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const json stopped = rig.Do("/ledger", {{"stop", true}});
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["records"], 2);
  std::ifstream file(rig.Folder() + "/ledger.jsonl");
  std::vector<json> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["state"], "no_fuel");
  EXPECT_EQ(lines[0]["pump"], 2);
  EXPECT_EQ(lines[0]["nozzle"], 3);
  EXPECT_EQ(lines[1]["state"], "read");
  // The line in the file and the record from the API must agree in all their fields.
  EXPECT_EQ(lines[1], rig.Read("/sales?since=2")["sales"][0]);

  struct Refused {
    json body;
    int status;
  };
  // The ledger is stopped by now, so the 409 comes from the file that exists, not from one still
  // being written. The pump data file is refused even with "replace".
  const Refused refused[] = {
      {{{"file", "../outside.jsonl"}}, 400},
      {{{"file", "/tmp/elsewhere.jsonl"}}, 400},
      {{{"file", "ledger.jsonl"}}, 409},  // exists, no "replace"
      {{{"file", "DadosBombas.txt"}, {"replace", true}}, 400},
      {{{"stop", false}}, 400},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(rig.Post("/ledger", r.body.dump()).status, r.status) << r.body;
  }
  EXPECT_EQ(rig.Do("/ledger", {{"file", "ledger.jsonl"}, {"replace", true}})["running"], true);
}

TEST(SalesApi, AClosedRecordIsASaleEvent) {
  EventFeed feed([](bool, unsigned) {});
  // The stream is opened before the record closes, so the test does not rest on earlier events
  // being replayed.
  ApiResponse stream = feed.Events();
  SaleRecord record;
  record.Id = 7;
  // Counted from 0 in the record and from 1 in the event: 2 here is "module":3 below.
  record.Module = 2;
  record.VolumeMl = 1220;
  // Millilitres times thousandths per litre give millionths: 1220 x 4599 = 5610780, shown as
  // "5.610780".
  record.Amount = 1220 * 4599;
  record.End = FillEnd::Read;
  feed.SaleRecordClosed(record);
  const std::string text = stream.stream->next();
  EXPECT_NE(text.find(R"("type":"sale")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("module":3)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("amount":"5.610780")"), std::string::npos) << text;
}

TEST(AuditApi, CountsWhatTheMasterSentAndStartsAgainOnReset) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  // Clears what was counted so far, so the figures below come from the frames that follow.
  rig.Do("/audit/reset");
  for (int k = 0; k < 3; ++k) rig.Poll(1);
  std::string badLrc = testing_support::RequestFrame(testing_support::Body(0, "01"));
  // Swaps the last character for one that surely differs, whatever the right check value is, so
  // the frame is always wrong.
  badLrc.back() = badLrc.back() == '0' ? '1' : '0';
  rig.Ask(badLrc);
  // Module 2 is switched off: no answer to wait for.
  rig.master.SendTo(rig.MasterPort(), testing_support::RequestFrame(testing_support::Body(1, "01")));
  rig.Command(1, "21", 1, 1);  // a totalizer for a Gilbarco pump: ignored

  const json audit = rig.Read("/audit");
  ASSERT_EQ(audit["modules"].size(), 4u) << audit;  // the modules played
  const json& m = audit["modules"][0];
  EXPECT_EQ(m["module"], 1);
  EXPECT_EQ(m["polls"], 4);  // the three, and the one behind the command
  EXPECT_EQ(m["by_command"]["01"], 4);
  EXPECT_EQ(m["by_command"]["21"], 1);
  // The damaged frame counts here and not among the polls, which stay at 4.
  EXPECT_EQ(m["lrc_errors"], 1);
  EXPECT_EQ(m["ignored_commands"], 1);
  // Four polls have three gaps between them.
  EXPECT_EQ(m["poll_interval"]["count"], 3);
  EXPECT_EQ(audit["modules"][1]["while_switched_off"], 1);
  // The frame to module 2 is missing from this sum: it counts under `while_switched_off` instead.
  EXPECT_EQ(audit["overall"]["polls"], 4);
  ASSERT_EQ(audit["ignored"].size(), 1u);
  EXPECT_EQ(audit["ignored"][0]["command"], "21");
  EXPECT_EQ(audit["ignored"][0]["reason"], "only a mechanical pump takes a totalizer");
  EXPECT_EQ(audit["ignored_by_reason"]["only a mechanical pump takes a totalizer"], 1);

  // Moves the clock so that a reset which kept the old `since` would show.
  rig.Advance(2000);
  const json reset = rig.Do("/audit/reset");
  EXPECT_EQ(reset["overall"]["requests"], 0);
  EXPECT_EQ(reset["since"], rig.ClockNow());
  EXPECT_EQ(rig.Post("/audit/reset", R"({"x": 1})").status, 400);
}

TEST(ReportApi, TheVerdictAsJsonOrJUnitWithTheRequestsThresholds) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();
  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  rig.Advance(1000);
  rig.Drain(1);
  SoftwareFill(rig, 1);
  rig.Poll(1);

  const json plain = rig.Read("/report");
  EXPECT_EQ(plain["passed"], true) << plain;
  // A threshold in the request adds a fourth check, found at index 3 below.
  EXPECT_EQ(plain["tests"], 3);  // no threshold, no check
  EXPECT_EQ(plain["checks"][0]["message"], "1 sales, each read by the master");

  // The silence counts from the poll above, so a clock step added between them would change the
  // "3000 ms" in the message. 3000 is over the limit of 2000.
  rig.Advance(3000);  // the master falls silent
  const testing_support::ApiReply strict =
      rig.Post("/report", json{{"expect", {{"max_poll_gap_ms", 2000}}}}.dump());
  // A failed verdict is still a good answer: the status stays 200 and `passed` tells the result.
  ASSERT_EQ(strict.status, 200);
  EXPECT_EQ(strict.body["passed"], false);
  EXPECT_EQ(strict.body["checks"][3]["details"][0], "module 1: not polled for the last 3000 ms");

  // The answer is XML, while `ApiReply` holds a JSON body, so a plain client asks, with prefix and
  // headers given by hand. The threshold travels in the query here, not under "expect".
  httplib::Client client = rig.Client();
  const httplib::Result junit =
      client.Get(std::string(kControlPrefix) + "/report?format=junit&max_poll_gap_ms=2000", rig.Headers());
  ASSERT_TRUE(junit);
  EXPECT_EQ(junit->status, 200);
  EXPECT_EQ(junit->get_header_value("Content-Type"), "application/xml");
  EXPECT_NE(junit->body.find("failures=\"1\""), std::string::npos) << junit->body;

  // An unknown format, a misspelt threshold and a value that is no number are refused rather than
  // ignored, so a typing error cannot pass as a report without checks.
  for (const char* refused : {"/report?format=xml", "/report?max_gap_ms=5", "/report?max_poll_gap_ms=x"}) {
    EXPECT_EQ(rig.Get(refused).status, 400) << refused;
  }
  EXPECT_EQ(rig.Post("/report", R"({"expect": 5})").status, 400);
  EXPECT_EQ(rig.Post("/report", R"({"expect": {"max_poll_gap_ms": -1}})").status, 400);
  // The format is valid here; the unknown field alone causes the refusal.
  EXPECT_EQ(rig.Post("/report", R"({"format": "junit", "other": 1})").status, 400);
}

}  // namespace
}  // namespace vak
