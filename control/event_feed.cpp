/*
 * Turns the station's listener calls into two stores: a ring of frames, read by polling through
 * Traffic, and a ring of ready-made event texts, read by the open streams. Each listener call
 * stores its data under mutex_ and calls changed_ after letting it go. A stream then pulls what is
 * new through its own cursor, so a slow reader loses old events instead of holding up the station.
 * Frames are kept at all times, events only while a stream is open.
 */
#include "control/event_feed.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "control/station_json.h"
#include "referee/sale_record_json.h"
#include "traffic/protocol_decoder.h"

namespace vak {

using nlohmann::json;

// An open stream's place in the events; counted while the stream lives.
struct EventFeed::StreamCursor {
  EventFeed& feed;
  // The number of the first event this stream has not yet passed.
  uint64_t next;
  unsigned types;

  // Does not raise the counters itself: Events does so just before, under mutex_.
  StreamCursor(EventFeed& f, uint64_t n, unsigned t) : feed(f), next(n), types(t) {}
  ~StreamCursor() {
    // Takes mutex_ itself and reaches the feed by reference, so the feed must outlive its streams.
    std::lock_guard guard(feed.mutex_);
    --feed.streams_;
    // The same test as in Events, so the count goes down exactly for the streams that raised it.
    if ((types & (kTraffic | kFault)) != 0) --feed.trafficStreams_;
  }
};

namespace {

// The "decoded" of a frame: the decoder in words, as the traffic window
// shows it.
json DecodedJson(const std::string& bytes) {
  const DecodedFrame frame = DecodeDatagram(bytes);
  const char* kind = "unknown";
  switch (frame.Kind) {
    case FrameKind::Request: kind = "request"; break;
    case FrameKind::Reply: kind = "reply"; break;
    case FrameKind::ChecksumError: kind = "checksum_error"; break;
    case FrameKind::Unknown: break;
  }
  json fields = json::array();
  for (const DecodedField& field : frame.Fields) {
    fields.push_back({{"key", field.Key},
                      {"label", field.Label},
                      {"value", field.Value},
                      {"display", field.Display},
                      {"offset", field.Offset},
                      {"length", field.Length}});
  }
  // A negative pump or nozzle means none and goes out as null. "lrc_ok" is null when the frame has
  // no LRC, which a client can tell from false, a wrong one.
  return {{"kind", kind},
          {"code", frame.Code},
          {"name", frame.Name},
          {"pump", frame.Pump >= 0 ? json(frame.Pump) : json(nullptr)},
          {"nozzle", frame.Nozzle >= 0 ? json(frame.Nozzle) : json(nullptr)},
          {"lrc_ok", frame.HasLrc ? json(frame.LrcOk) : json(nullptr)},
          {"summary", frame.Summary()},
          {"fields", std::move(fields)}};
}

}  // namespace

ApiResponse EventFeed::Traffic(const ApiRequest& request, int moduleCount) {
  const uint64_t since = request.HasQuery("since") ? QueryNumber(request, "since", UINT64_MAX / 2) : 0;
  int module = -1;
  if (request.HasQuery("module")) {
    // Module 3 becomes index 2, and 0 becomes -1, which is refused below so that it cannot pass
    // for "no filter".
    module = static_cast<int>(QueryNumber(request, "module", kModuleCount)) - 1;
    if (module < 0) throw ApiError{400, "\"module\" must be from 1 to 16"};
    // Like every other path that names a module beyond the count.
    if (module >= moduleCount) throw ApiError{404, "unknown module"};
  }
  // Copied under the ring's lock, written out after it: the station's
  // threads wait on that lock for every frame they tell.
  const TrafficRing::Read read = module < 0 ? traffic_.From(since)
                                            : traffic_.From(since, [module](const TrafficEntry& entry) {
                                                return entry.Module == module;
                                              });
  bool decoded = false;
  if (request.HasQuery("decoded")) {
    const std::string& value = request.query.at("decoded");
    if (value != "0" && value != "1" && value != "true" && value != "false") {
      throw ApiError{400, "\"decoded\" must be 1 or 0"};
    }
    decoded = value == "1" || value == "true";
  }
  json frames = json::array();
  for (const NumberedFrame& frame : read.Frames) {
    json out = FrameJson(frame.Seq, frame.Entry);
    if (decoded) out["decoded"] = DecodedJson(frame.Entry.Bytes);
    frames.push_back(std::move(out));
  }
  // Taken from the ring's read, not from the last frame listed, so a client has a place to go on
  // from even when no frame matched.
  const uint64_t next = read.Next;
  return JsonResponse(200, {{"next", next}, {"frames", std::move(frames)}});
}

// Needs mutex_ held by the caller. Moves `next` past the events it has gone through, so the
// following call goes on from there.
std::string EventFeed::EventsAfter(uint64_t& next, unsigned types) {
  std::string out;
  // With `next` at 10 and the oldest event at 15, it reports 5 lost and goes on from 15. The count
  // takes in events of types the stream did not ask for. A line starting with a colon is a comment
  // in an event stream, so clients do not take it for an event.
  if (!events_.empty() && events_.front().seq > next) {
    out += ": " + std::to_string(events_.front().seq - next) + " events lost: the reader fell behind\n\n";
    next = events_.front().seq;
  }
  // Sequence numbers run without gaps in the ring: the first event after
  // `next` is found by its distance from the oldest.
  const uint64_t oldest = events_.empty() ? next : events_.front().seq;
  // With the oldest at 15, a `next` of 20 starts at index 5. The size is tested before each event,
  // so events stay whole and a piece may pass the limit by its last one.
  for (size_t i = next > oldest ? static_cast<size_t>(next - oldest) : 0;
       i < events_.size() && out.size() < kStreamPieceBytes; ++i) {
    const StoredEvent& event = events_[i];
    // An event of another type is skipped but still moves `next`, so it is not looked at again.
    if ((event.type & types) != 0) out += "id: " + std::to_string(event.seq) + "\ndata: " + event.data + "\n\n";
    next = event.seq + 1;
  }
  return out;
}

ApiResponse EventFeed::Events(const ApiRequest& request) {
  unsigned types = kAllTypes;
  if (request.HasQuery("types")) {
    static constexpr std::pair<std::string_view, unsigned> kNames[] = {
        {"traffic", kTraffic}, {"fault", kFault},     {"pump", kPump}, {"module", kModule},
        {"panel", kPanel},     {"message", kMessage}, {"sale", kSale}};
    types = 0;
    const std::string& list = request.query.at("types");
    size_t at = 0;
    // "pump,sale" gives "pump" from 0 to 4, then "sale" from 5 to 9, and ends at 10. The <= lets
    // an empty list or a trailing comma yield an empty name, which is refused as unknown.
    while (at <= list.size()) {
      const size_t comma = std::min(list.find(',', at), list.size());
      const std::string_view name = std::string_view(list).substr(at, comma - at);
      unsigned type = 0;
      for (const auto& [known, bit] : kNames) {
        if (name == known) type = bit;
      }
      if (type == 0) {
        throw ApiError{400, "unknown event type \"" + std::string(name) +
                                "\": traffic, fault, pump, module, panel, message or sale"};
      }
      types |= type;
      at = comma + 1;
    }
  }
  std::chrono::milliseconds batch{0};
  if (request.HasQuery("batch_ms")) {
    batch = std::chrono::milliseconds(QueryNumber(request, "batch_ms", kLongestBatchMs));
  }
  std::shared_ptr<StreamCursor> cursor;
  {
    // Counting the stream and taking its starting number under one lock leaves no gap in which an
    // event could be missed. The stream starts with the next event, not with those already in the
    // ring. Bad queries have thrown before this point, so they leave the counters alone.
    std::lock_guard guard(mutex_);
    ++streams_;
    if ((types & (kTraffic | kFault)) != 0) ++trafficStreams_;
    cursor = std::make_shared<StreamCursor>(*this, nextEventSeq_, types);
  }
  ApiResponse response;
  response.contentType = "text/event-stream";
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.stream = std::make_shared<EventStream>();
  response.stream->batch = batch;
  response.stream->kinds = types;
  // The function owns the cursor, so the stream stays counted until the last copy of it is gone.
  response.stream->next = [cursor] {
    std::lock_guard guard(cursor->feed.mutex_);
    return cursor->feed.EventsAfter(cursor->next, cursor->types);
  };
  return response;
}

// Needs mutex_ held by the caller. A number is used up only when an event is stored, which keeps
// the ring free of gaps, as EventsAfter relies on.
void EventFeed::Publish(std::string data, unsigned type) {
  if (streams_ == 0) return;
  events_.push_back({nextEventSeq_++, std::move(data), type});
  if (events_.size() > kEventRingSize) events_.pop_front();
}

void EventFeed::ShowMessage(const std::string& title, const std::string& text, MessageIcon icon) {
  {
    std::lock_guard guard(mutex_);
    if (streams_ > 0) {
      // By default dump throws on text that is not valid UTF-8; here bad bytes are replaced, so
      // the message still goes out.
      Publish(json{{"type", "message"},
                   {"title", title},
                   {"text", text},
                   {"icon", icon == MessageIcon::Error ? "error" : "warning"}}
                  .dump(-1, ' ', false, json::error_handler_t::replace),
              kMessage);
    }
  }
  // Called after mutex_ is released, since the streams it leads to take that lock to read.
  changed_(true, kMessage);
}

void EventFeed::ModulePanelChanged(int module, const ModulePanelState& panel) {
  {
    std::lock_guard guard(mutex_);
    if (streams_ > 0) Publish(PanelJson(module, panel).dump(), kPanel);
  }
  changed_(true, kPanel);
}

void EventFeed::PumpChanged(int module, int pump, const PumpRecord& record) {
  {
    std::lock_guard guard(mutex_);
    if (streams_ > 0) Publish(PumpEventText(module, pump, record), kPump);
  }
  changed_(true, kPump);
}

void EventFeed::ModuleChanged(int module, const ModuleRecord& record) {
  {
    std::lock_guard guard(mutex_);
    if (streams_ > 0) Publish(ModuleRecordJson(module, record).dump(), kModule);
  }
  changed_(true, kModule);
}

void EventFeed::SaleRecordClosed(const SaleRecord& record) {
  {
    std::lock_guard guard(mutex_);
    if (streams_ > 0) {
      json event = SaleRecordJson(record);
      event["type"] = "sale";
      Publish(event.dump(), kSale);
    }
  }
  changed_(true, kSale);
}

void EventFeed::TrafficFrame(const TrafficEntry& entry) {
  {
    std::lock_guard guard(mutex_);
    // Numbered under mutex_, so the events come in the frames' order.
    const uint64_t seq = traffic_.Add(entry);
    // Frames are the frequent case: streams that want neither traffic nor faults do not make each
    // one pay for its JSON.
    if (trafficStreams_ > 0) {
      json event = FrameJson(seq, entry);
      event["type"] = "traffic";
      Publish(event.dump(), kTraffic);
      if (!entry.Fault.empty()) {
        // A fault injected on purpose, as an event of its own so a client
        // can tell it from a fault of the master without reading every frame.
        event["type"] = "fault";
        // A stream of both types gets the frame twice, under two event ids but with the same frame
        // number.
        Publish(event.dump(), kFault);
      }
    }
  }
  // False marks this as traffic and not a change of state, unlike the other listener calls.
  changed_(false, entry.Fault.empty() ? kTraffic : kTraffic | kFault);
}

}  // namespace vak
