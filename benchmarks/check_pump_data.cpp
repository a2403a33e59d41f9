// Whether pump data files load whole, as the simulator reads them at
// start-up: the sections of all 16 modules, every nozzle's totalizer and
// price. benchmarks/many_simulators.sh runs it on the file each simulator
// saved at its orderly shutdown.
//
//   build/check_pump_data FILE...
//
// Prints one line per file; exits 0 when every file loads, 1 when any does
// not, 2 without a file to check.
#include <cstdio>

#include "simulation/station.h"
#include "simulation/station_view.h"
#include "storage/pump_data.h"

namespace {

constexpr int kExitAllLoaded = 0;
constexpr int kExitNotLoaded = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return kExitUsage;
  }
  int failed = 0;
  for (int k = 1; k < argc; ++k) {
    // A fresh station per file, so a good file never hides the one before.
    vak::NullStationView view;
    vak::Station station(view);
    const bool loaded = vak::LoadPumpData(station, argv[k]);
    std::printf("%s: %s\n", argv[k], loaded ? "loads" : "does not load");
    if (!loaded) ++failed;
  }
  return failed == 0 ? kExitAllLoaded : kExitNotLoaded;
}
