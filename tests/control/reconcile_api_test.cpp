// POST /reconcile with a real UDP master: fills run on the manual clock, the
// master books what its sale reports said (with mistakes on purpose), and
// the answer names each one; then the right books reconcile clean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "simulation/display_format.h"

namespace vak {
namespace {

using nlohmann::json;
using testing_support::ControlRig;
using testing_support::IsSaleReport;

constexpr int kMostPolls = 8;  // for a report that is due

// Polls `module` until the sale report comes; "" when it does not.
std::string ReadSale(ControlRig& rig, int module) {
  for (int k = 0; k < kMostPolls; ++k) {
    const std::string reply = rig.Poll(module);
    if (IsSaleReport(reply)) return reply;
  }
  return "";
}

// A software fill on module 1 of `seconds` seconds of fuel, authorised by
// the master; the sale report it read, which it then acknowledges.
std::string SoftwareFill(ControlRig& rig, int pump, int nozzle, int seconds) {
  rig.Do(rig.NozzlePath(1, pump, nozzle) + "/lift");
  rig.Advance(1000);
  rig.Drain(1);
  rig.Command(1, "10", pump, nozzle);
  rig.Advance(1000);
  rig.Drain(1);
  rig.Advance(1000);  // the fill starts
  rig.Drain(1);
  rig.Advance(seconds * 1000);
  rig.Drain(1);
  rig.Do(rig.NozzlePath(1, pump, nozzle) + "/hang-up");
  rig.Advance(1000);
  const std::string sale = ReadSale(rig, 1);
  rig.Ask(testing_support::RequestFrame(testing_support::Body(0, "01", "\x06")));
  return sale;
}

// What the master books from a sale report of `module`: the amount is the
// volume times the price, the time the report's, in full.
json BookingOf(const std::string& report, int module) {
  const uint32_t digits = std::stoul(report.substr(13, 6));
  const uint32_t volume = report[19] == '3' ? digits : digits * 10;
  const uint64_t price = std::stoul(report.substr(41, 6));
  const std::string t = report.substr(48, 12);  // hhmmssddmmyy
  return {{"module", module},
          {"pump", report[10] - '0'},
          {"nozzle", report[11] - '0'},
          {"volume_ml", volume},
          {"amount", AmountText(volume * price)},
          {"sequence", static_cast<uint8_t>(report[8])},
          {"time", "20" + t.substr(10, 2) + "-" + t.substr(8, 2) + "-" + t.substr(6, 2) + "T" + t.substr(0, 2) + ":" +
                       t.substr(2, 2) + ":" + t.substr(4, 2)}};
}

// The end totalizer a sale report carries, in hundredths of a litre.
uint32_t EndTotalizerMl(const std::string& report) { return std::stoul(report.substr(31, 8)) * 10; }

TEST(ReconcileApi, NamesEachMistakeInTheBooksOfARealMasterAndKeepsTheLastAnswer) {
  ControlRig rig;
  ASSERT_TRUE(rig.Started()) << rig.Error();

  // Module 2 hears nothing for 50 s and stores its fill in the ring.
  rig.Do("/modules/2/switch", {{"on", true}, {"mode", "software"}});
  rig.Advance(50'000);
  ASSERT_EQ(rig.Read("/modules/2")["offline"], true);
  rig.Do(rig.NozzlePath(2, 1, 1) + "/lift");
  rig.Advance(3000);
  rig.Do(rig.NozzlePath(2, 1, 1) + "/hang-up");
  rig.Advance(1000);
  ASSERT_EQ(rig.Read("/modules/2")["stored_sales"], 1);

  rig.Do("/modules/1/switch", {{"on", true}, {"mode", "software"}});
  rig.Advance(1000);
  rig.Drain(1);
  const std::string a = SoftwareFill(rig, 1, 1, 2);
  const std::string b = SoftwareFill(rig, 2, 1, 1);
  const std::string c = SoftwareFill(rig, 1, 1, 1);
  rig.Advance(2000);
  const std::string d = ReadSale(rig, 2);  // the stored one
  for (const std::string* report : {&a, &b, &c, &d}) ASSERT_TRUE(IsSaleReport(*report));
  EXPECT_EQ(d[8], '1');
  rig.Poll(2);  // the master's next frame closes its record

  // The ledger's ids, in the order of the lifts: d, a, b, c.
  const json sales = rig.Read("/sales")["sales"];
  ASSERT_EQ(sales.size(), 4u);
  const uint64_t idD = sales[0]["id"], idA = sales[1]["id"], idB = sales[2]["id"], idC = sales[3]["id"];
  EXPECT_EQ(sales[0]["offline"], true);

  // The books: a; b a cent short; the stored sale; a again; a sale never
  // made; c forgotten.
  json wrongB = BookingOf(b, 1);
  const uint64_t amountB = sales[2]["volume_ml"].get<uint64_t>() * sales[2]["price_per_litre"].get<uint64_t>();
  wrongB["amount"] = AmountText(amountB - 10'000);
  const json invented = {{"module", 3}, {"pump", 1}, {"nozzle", 1}, {"volume_ml", 1000}, {"amount", "4.599"}};
  const json reading = {{"module", 1}, {"pump", 1}, {"nozzle", 1}, {"totalizer_ml", EndTotalizerMl(c)}};
  const json books = {{"sales", json::array({BookingOf(a, 1), wrongB, BookingOf(d, 2), BookingOf(a, 1), invented})},
                      {"totalizers", json::array({reading})}};
  const json answer = rig.Do("/reconcile", books);

  EXPECT_EQ(answer["clean"], false);
  EXPECT_EQ(answer["bookings"], 5);
  EXPECT_EQ(answer["sales"], 4);
  EXPECT_EQ(answer["ledger_dropped"], 0);
  EXPECT_EQ(answer["posted_at"], rig.ClockNow());
  EXPECT_EQ(answer["matched"], json::array({json{{"index", 0}, {"id", idA}, {"by", "report"}},
                                            json{{"index", 1}, {"id", idB}, {"by", "report"}},
                                            json{{"index", 2}, {"id", idD}, {"by", "report"}}}));
  ASSERT_EQ(answer["missing"].size(), 1u);
  EXPECT_EQ(answer["missing"][0]["id"], idC);
  EXPECT_EQ(answer["missing"][0]["sale"], sales[3]);
  ASSERT_EQ(answer["unknown"].size(), 1u);
  EXPECT_EQ(answer["unknown"][0]["index"], 4);
  EXPECT_EQ(answer["unknown"][0]["booking"]["amount"], "4.599000");
  EXPECT_EQ(answer["booked_twice"],
            json::array({json{{"index", 3}, {"id", idA}, {"matched_index", 0}, {"booking", BookingOf(a, 1)}}}));
  ASSERT_EQ(answer["mismatched"].size(), 1u);
  const json& mismatch = answer["mismatched"][0];
  EXPECT_EQ(mismatch["index"], 1);
  EXPECT_EQ(mismatch["id"], idB);
  EXPECT_EQ(mismatch["field"], "amount");
  EXPECT_EQ(mismatch["booked"], wrongB["amount"]);
  EXPECT_EQ(mismatch["dispensed"], sales[2]["amount"]);
  EXPECT_EQ(mismatch["sale"], sales[2]);

  // Nozzle 1 of pump 1 ran a and c; the books hold a twice.
  const uint32_t volumeA = sales[1]["volume_ml"], volumeC = sales[3]["volume_ml"];
  ASSERT_EQ(answer["totalizers"].size(), 1u);
  const json& account = answer["totalizers"][0];
  EXPECT_EQ(account["start_ml"], sales[1]["totalizer_start_ml"]);
  EXPECT_EQ(account["end_ml"], sales[3]["totalizer_end_ml"]);
  EXPECT_EQ(account["dispensed_ml"], volumeA + volumeC);
  EXPECT_EQ(account["booked_ml"], 2 * volumeA);
  EXPECT_EQ(account["reading_agrees"], true);
  EXPECT_EQ(account["continuous"], true);
  EXPECT_EQ(account["balanced"], false);

  auto kept = rig.Sim().Reconciled().Read();
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->Result.Clean());
  EXPECT_EQ(FormatLocalTime(kept->PostedAt), rig.ClockNow());

  // The right books: every sale once, in any order, without sequence or
  // time where the master did not keep them.
  json plainC = BookingOf(c, 1);
  plainC.erase("sequence");
  plainC.erase("time");
  const json right = {{"sales", json::array({BookingOf(d, 2), plainC, BookingOf(b, 1), BookingOf(a, 1)})},
                      {"totalizers", json::array({reading})}};
  const json clean = rig.Do("/reconcile", right);
  EXPECT_EQ(clean["clean"], true) << clean;
  EXPECT_EQ(clean["matched"].size(), 4u);
  EXPECT_EQ(clean["matched"][1], (json{{"index", 1}, {"id", idC}, {"by", "order"}}));
  // The reading is in hundredths of a litre: it accounts for the fuel to
  // within the half hundredth it was rounded by.
  const int64_t accounted = clean["totalizers"][0]["accounted_ml"];
  EXPECT_EQ(accounted, int64_t{EndTotalizerMl(c)} - sales[1]["totalizer_start_ml"].get<int64_t>());
  EXPECT_LE(std::abs(accounted - int64_t{volumeA + volumeC}), 5);
  EXPECT_EQ(clean["totalizers"][0]["balanced"], true);
  EXPECT_TRUE(rig.Sim().Reconciled().Read()->Result.Clean());

  // A refused request changes nothing, the last answer included.
  struct Refused {
    std::string body;
    int status;
    const char* error;
  };
  const Refused refused[] = {
      {R"({"sales": [{"module": 5, "pump": 1, "nozzle": 1, "volume_ml": 1, "amount": "1"}]})", 400,
       R"("sales[0].module" is 5: the station has 4 modules)"},
      {R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1, "amount": "1", "litres": 1}]})", 400,
       R"(unknown field "sales[0].litres")"},
      {R"({"sales": [{"module": 1, "pump": 1, "nozzle": 1, "volume_ml": 1, "amount": 1.0000001}]})", 400,
       R"("sales[0].amount" must be decimal text with at most 6 decimals, like "3.782")"},
      {R"({"books": []})", 400, R"(unknown field "books")"},
      {"{", 400, "the body is not valid JSON"},
      {"", 400, R"("sales" is required)"},
  };
  for (const Refused& r : refused) {
    const testing_support::ApiReply reply = rig.Post("/reconcile", r.body);
    EXPECT_EQ(reply.status, r.status) << r.body;
    EXPECT_EQ(reply.body["error"], r.error) << r.body;
  }
  EXPECT_EQ(rig.Get("/reconcile").status, 405);
  EXPECT_TRUE(rig.Sim().Reconciled().Read()->Result.Clean());
}

}  // namespace
}  // namespace vak
