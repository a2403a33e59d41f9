// Time of loading and saving a full pump data file (848 lines), the work
// done once at start-up and once at close, and of one traffic log line.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "simulation/station.h"
#include "storage/pump_data.h"
#include "storage/traffic_log.h"
#include "tests/support/recording_view.h"

namespace {

// A full file with large values in a private temporary folder.
class PumpDataFile {
 public:
  PumpDataFile() : station_(view_) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vak-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    path_ = folder_ + "/" + vak::kPumpDataFileName;
    uint32_t value = 0x80000000u;
    for (auto& module : station_.Modules)
      for (auto& pump : module.Pumps)
        for (auto& nozzle : pump.Nozzles) {
          nozzle.Totalizer = value += 1234567;
          nozzle.PricePerLitre = value % 100000;
        }
    ok_ = vak::SavePumpData(station_, path_);
  }
  ~PumpDataFile() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  bool Ok() const { return ok_; }
  const std::string& Path() const { return path_; }
  vak::Station& StationUsed() { return station_; }

 private:
  vak::testing_support::RecordingView view_;
  vak::Station station_;
  std::string folder_;
  std::string path_;
  bool ok_ = false;
};

void BM_LoadPumpData(benchmark::State& state) {
  PumpDataFile file;
  if (!file.Ok()) {
    state.SkipWithError("could not write the file");
    return;
  }
  for (auto _ : state) {
    if (!vak::LoadPumpData(file.StationUsed(), file.Path())) {
      state.SkipWithError("load failed");
      break;
    }
  }
}
BENCHMARK(BM_LoadPumpData)->Unit(benchmark::kMicrosecond);

// Includes the sync to disk, so it measures the disk as much as the code.
void BM_SavePumpData(benchmark::State& state) {
  PumpDataFile file;
  for (auto _ : state) {
    if (!vak::SavePumpData(file.StationUsed(), file.Path())) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_SavePumpData)->Unit(benchmark::kMicrosecond);

// One traffic log line: open, append, close, as the exchange thread does for
// every reply. Kept here beside the other file costs of the station.
void BM_WriteLogFile(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vak-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  {
    vak::TrafficLog log(pattern, [] { return vak::LocalTime{2013, 10, 28, 14, 5, 9, 47}; });
    const std::string reply = "TX: \x02" "1\xF6" "12\xF7" "0000123456\xF0" "3a";
    for (auto _ : state) log.WriteLogFile(reply);
  }
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}
BENCHMARK(BM_WriteLogFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
