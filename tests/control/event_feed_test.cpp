// The event feed on its own: what an event stream reads, piece by piece,
// when it keeps up, when it falls behind the ring, and when many events
// wait at once.
#include "control/event_feed.h"

#include <cstring>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/station_json.h"

namespace vak {
namespace {

using nlohmann::json;

TrafficEntry Frame(int module, size_t size = 14) {
  TrafficEntry entry;
  entry.Module = module;
  entry.Bytes = std::string(size, '\x02');
  return entry;
}

struct Read {
  std::vector<uint64_t> ids;       // of the events, in order
  std::vector<uint64_t> traffic;   // the "seq" of each traffic event
  std::vector<std::string> notes;  // comment lines (": ...")
};

Read Parse(const std::string& text) {
  Read read;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\n\n", at);
    EXPECT_NE(end, std::string::npos) << "an event cut in the middle";
    if (end == std::string::npos) break;
    const std::string block = text.substr(at, end - at);
    at = end + 2;
    if (block.starts_with(": ")) {
      read.notes.push_back(block.substr(2));
      continue;
    }
    const size_t data = block.find("\ndata: ");
    read.ids.push_back(std::stoull(block.substr(4, data - 4)));
    const json event = json::parse(block.substr(data + 7));
    if (event["type"] == "traffic") read.traffic.push_back(event["seq"].get<uint64_t>());
  }
  return read;
}

TEST(EventFeed, AStreamReadsEveryEventAfterItOpenedOnceAndInOrder) {
  int rung = 0;
  int rungForState = 0;
  EventFeed feed([&](bool state, unsigned) {
    ++rung;
    rungForState += state ? 1 : 0;
  });
  feed.TrafficFrame(Frame(0));  // before the stream: never read by it
  ApiResponse stream = feed.Events();
  ASSERT_TRUE(stream.stream);
  EXPECT_EQ(stream.contentType, "text/event-stream");
  for (int i = 0; i < 5; ++i) feed.TrafficFrame(Frame(i % 2));
  EXPECT_EQ(rung, 6);
  EXPECT_EQ(rungForState, 0) << "traffic alone changes nothing a long poll reads";

  const Read first = Parse(stream.stream->next());
  EXPECT_EQ(first.traffic, (std::vector<uint64_t>{2, 3, 4, 5, 6}));
  EXPECT_TRUE(first.notes.empty());
  EXPECT_TRUE(stream.stream->next().empty()) << "nothing new: nothing to send";
  feed.TrafficFrame(Frame(1));
  EXPECT_EQ(Parse(stream.stream->next()).traffic, std::vector<uint64_t>{7});
}

// Many events waiting come in pieces of about kStreamPieceBytes, each made
// of whole events, together every event once.
TEST(EventFeed, ManyWaitingEventsComeInBoundedPieces) {
  EventFeed feed([](bool, unsigned) {});
  ApiResponse stream = feed.Events();
  constexpr int kFrames = 2000;
  for (int i = 0; i < kFrames; ++i) feed.TrafficFrame(Frame(i % 16, 40));
  std::vector<uint64_t> all;
  int pieces = 0;
  for (std::string piece = stream.stream->next(); !piece.empty(); piece = stream.stream->next()) {
    ++pieces;
    EXPECT_LT(piece.size(), kStreamPieceBytes + 1024);
    const Read read = Parse(piece);
    all.insert(all.end(), read.traffic.begin(), read.traffic.end());
  }
  EXPECT_GT(pieces, 1);
  ASSERT_EQ(all.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1) << i;
}

// A reader that falls further behind than the ring is told how many events
// it lost, then reads the oldest still kept onwards.
TEST(EventFeed, AReaderBehindTheRingIsToldWhatItLost) {
  EventFeed feed([](bool, unsigned) {});
  ApiResponse stream = feed.Events();
  constexpr size_t kLost = 37;
  for (size_t i = 0; i < kEventRingSize + kLost; ++i) feed.TrafficFrame(Frame(0, 4));
  std::vector<uint64_t> ids;
  std::vector<std::string> notes;
  for (std::string piece = stream.stream->next(); !piece.empty(); piece = stream.stream->next()) {
    const Read read = Parse(piece);
    ids.insert(ids.end(), read.ids.begin(), read.ids.end());
    notes.insert(notes.end(), read.notes.begin(), read.notes.end());
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::to_string(kLost) + " events lost: the reader fell behind");
  ASSERT_EQ(ids.size(), kEventRingSize);
  EXPECT_EQ(ids.front(), kLost + 1);
  EXPECT_EQ(ids.back(), kEventRingSize + kLost);
}

// An injected fault is told twice: as traffic and as a fault event.
TEST(EventFeed, AnInjectedFaultIsAnEventOfItsOwn) {
  EventFeed feed([](bool, unsigned) {});
  ApiResponse stream = feed.Events();
  TrafficEntry struck = Frame(3);
  struck.Received = false;
  struck.Fault = "drop";
  feed.TrafficFrame(struck);
  const std::string text = stream.stream->next();
  EXPECT_NE(text.find(R"("type":"traffic")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("type":"fault")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("fault":"drop")"), std::string::npos) << text;
}

// A stream that asks for some types reads those only; without a stream
// that takes traffic, frames are not written out as events at all, and a
// type nobody knows is refused.
TEST(EventFeed, AStreamReadsTheTypesItAskedFor) {
  unsigned told = 0;  // the kinds of change rung since the last look
  EventFeed feed([&](bool, unsigned kinds) { told |= kinds; });
  ApiRequest pumpsOnly;
  pumpsOnly.query["types"] = "pump,message";
  ApiResponse pumps = feed.Events(pumpsOnly);
  ApiRequest framesOnly;
  framesOnly.query["types"] = "traffic";
  const unsigned frameKinds = feed.Events(framesOnly).stream->kinds;
  // The server wakes a stream only for the kinds of change it carries.
  feed.TrafficFrame(Frame(0));
  EXPECT_EQ(told & pumps.stream->kinds, 0u) << "a frame wakes no stream of pumps and messages";
  EXPECT_NE(told & frameKinds, 0u);
  told = 0;
  feed.PumpChanged(0, 0, PumpRecord{});
  EXPECT_NE(told & pumps.stream->kinds, 0u);
  EXPECT_EQ(told & frameKinds, 0u) << "a pump wakes no stream of frames";
  told = 0;
  feed.ShowMessage("Aviso", "texto", MessageIcon::Warning);
  EXPECT_NE(told & pumps.stream->kinds, 0u);
  (void)pumps.stream->next();
  feed.ShowMessage("Aviso", "texto", MessageIcon::Warning);
  feed.PumpChanged(1, 2, PumpRecord{});
  const std::string text = pumps.stream->next();
  EXPECT_EQ(text.find(R"("type":"traffic")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("type":"message")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("type":"pump")"), std::string::npos) << text;

  ApiResponse everything = feed.Events();
  feed.TrafficFrame(Frame(0));
  feed.PumpChanged(1, 2, PumpRecord{});
  const Read all = Parse(everything.stream->next());
  EXPECT_EQ(all.traffic, std::vector<uint64_t>{2}) << "the second frame, the first one told with a reader";
  EXPECT_EQ(all.ids.size(), 2u);
  EXPECT_EQ(Parse(pumps.stream->next()).traffic, std::vector<uint64_t>{}) << "the pump alone";

  ApiRequest batched;
  batched.query["batch_ms"] = "40";
  EXPECT_EQ(feed.Events(batched).stream->batch, std::chrono::milliseconds(40));
  EXPECT_EQ(feed.Events().stream->batch, std::chrono::milliseconds(0)) << "as soon as anything happens";
  batched.query["batch_ms"] = "1001";
  EXPECT_THROW(feed.Events(batched), ApiError);

  for (const char* bad : {"pump,nothing", "", "pump,"}) {
    ApiRequest request;
    request.query["types"] = bad;
    try {
      feed.Events(request);
      ADD_FAILURE() << bad << " was taken";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 400) << bad;
    }
  }
}

// A pump's event is written by hand for speed; a reader must get the same
// text the library writes for the pump's record (GET /pumps/N), byte for
// byte, whatever the record holds.
TEST(EventFeed, APumpEventIsThePumpsJsonWithItsTypeAndModule) {
  const auto tag = [](char (&field)[kTagLength + 1], const char* text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::min(std::strlen(text), static_cast<size_t>(kTagLength)));
  };
  std::vector<std::pair<const char*, PumpRecord>> cases;
  cases.emplace_back("idle, nothing set", PumpRecord{});
  {
    PumpRecord p;
    p.Phase = PhaseDispensing;
    p.ActiveNozzle = 2;
    p.Nozzles[1] = {4'294'967'295u, 12, 5'799, 4'392, 25'469'208};
    p.Nozzles[3] = {1, 0, 999'999, 0, 999'999'999'999'999'999ull};
    p.PresetActive = 1;
    p.PresetValue = 20'000;
    p.SaleVolume = 123;
    p.SaleAmount = 1;
    p.ReportCode = 7;
    tag(p.AttendantTag, "0123456789abcdef");
    tag(p.CustomerTag, "fedcba");
    cases.emplace_back("dispensing on nozzle 2, a preset, full tags, the widest figures", p);
  }
  // Each kind of byte a tag may hold that is not written as it is.
  for (const char* odd : {"say \"hi\"", "a\\b", "tab\there", "\x01\x1f", "\x7f", "\xc3\xa7" "a\xc3\xa3o", "\xff\x80ok"}) {
    PumpRecord p;
    p.Phase = PhaseBlocked;
    p.ActiveNozzle = 4;
    p.ReportCode = -3;
    p.SaleAmount = 18'446'744'073'709'551'615ull;
    tag(p.AttendantTag, odd);
    tag(p.CustomerTag, odd);
    cases.emplace_back(odd, p);
  }
  {
    PumpRecord p;
    p.Phase = 'Z';
    p.ActiveNozzle = 9;
    cases.emplace_back("an unknown phase and a nozzle out of range", p);
  }
  for (const auto& [name, record] : cases) {
    for (const auto& [module, pump] : {std::pair{0, 0}, std::pair{15, 3}}) {
      json expected = PumpJson(pump, record);
      expected["type"] = "pump";
      expected["module"] = module + 1;
      EXPECT_EQ(PumpEventText(module, pump, record), expected.dump(-1, ' ', false, json::error_handler_t::replace))
          << name;
    }
  }
}

}  // namespace
}  // namespace vak
