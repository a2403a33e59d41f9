// What a pump's change costs the event feed, the station's own thread
// paying it under the station lock: without a stream open (nothing kept),
// with the console's stream open and read in 40 ms batches (a busy forecourt
// tells about 640 changes a second, so one read every 25 changes), and the
// event's text written by the JSON library as it was before, for the ratio.
//
//   build/bench_event_feed
//
// With 640 changes and 640 polls a second, the stream's share of a poll's
// CPU is (with a stream - without) per change, against the ~50 us a poll
// costs the windowless program (benchmarks/console_cost.js).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "control/event_feed.h"
#include "control/station_json.h"

namespace {

// A pump in the middle of a fill, its figures moving at every change.
vak::PumpRecord Dispensing(uint32_t step) {
  vak::PumpRecord p;
  p.Phase = vak::PhaseDispensing;
  p.ActiveNozzle = 1;
  for (auto& nozzle : p.Nozzles) {
    nozzle.Totalizer = 123'456'789;
    nozzle.PricePerLitre = 5'799;
  }
  p.Nozzles[0].Volume = step * 10;
  p.Nozzles[0].Amount = static_cast<uint64_t>(step) * 57'990;
  return p;
}

void PumpChangeWithoutStream(benchmark::State& state) {
  vak::EventFeed feed([](bool, unsigned) {});
  uint32_t step = 0;
  for (auto _ : state) {
    feed.PumpChanged(static_cast<int>(step % 16), static_cast<int>(step % 4), Dispensing(step));
    ++step;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PumpChangeWithoutStream);

void PumpChangeWithTheConsolesStream(benchmark::State& state) {
  vak::EventFeed feed([](bool, unsigned) {});
  vak::ApiRequest request;
  request.query["types"] = "pump,module,panel,sale,message";
  request.query["batch_ms"] = "40";
  const vak::ApiResponse stream = feed.Events(request);
  uint32_t step = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    feed.PumpChanged(static_cast<int>(step % 16), static_cast<int>(step % 4), Dispensing(step));
    if (++step % 25 == 0) {
      for (std::string piece = stream.stream->next(); !piece.empty(); piece = stream.stream->next()) {
        bytes += piece.size();
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(PumpChangeWithTheConsolesStream);

// The event as the library writes it: a tree of the pump's record, dumped.
void PumpEventByTheJsonLibrary(benchmark::State& state) {
  uint32_t step = 0;
  for (auto _ : state) {
    nlohmann::json event = vak::PumpJson(static_cast<int>(step % 4), Dispensing(step));
    event["type"] = "pump";
    event["module"] = static_cast<int>(step % 16) + 1;
    ++step;
    benchmark::DoNotOptimize(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}
BENCHMARK(PumpEventByTheJsonLibrary);

void PumpEventWrittenByHand(benchmark::State& state) {
  uint32_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vak::PumpEventText(static_cast<int>(step % 16), static_cast<int>(step % 4),
                                                Dispensing(step)));
    ++step;
  }
}
BENCHMARK(PumpEventWrittenByHand);

}  // namespace

BENCHMARK_MAIN();
