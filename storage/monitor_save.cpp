#include "storage/monitor_save.h"

#include <cstring>

#include "storage/file_w.h"

namespace vak {

namespace {

constexpr const char* kFilePrefix = "LogSimuladorBomba_";
constexpr const char* kFileSuffix = ".txt";
constexpr int kCentury = 100;
constexpr int kOneDigitLimit = 10;

// A "0" below 10, then the value in decimal.
std::string TwoDigits(int value) {
  return (value < kOneDigitLimit ? "0" : "") + std::to_string(value);
}

}  // namespace

std::string MonitorSaveFileName(const LocalTime& time) {
  return kFilePrefix + std::to_string(time.Year % kCentury) + TwoDigits(time.Month) +
         TwoDigits(time.Day) + "_" + TwoDigits(time.Hour) + TwoDigits(time.Minute) +
         TwoDigits(time.Second) + kFileSuffix;
}

bool WriteMonitorFile(const std::string& path, const std::vector<std::string>& lines,
                      std::string* error) {
  // Every line, the last one too, ends with CR LF, as in every other text
  // file of the station; an empty monitor gives an empty file.
  FileW writer;
  if (writer.Open(path, false)) {
    for (const std::string& line : lines) writer.WriteLine(line);
    writer.Close();
  }
  if (!writer.Failed()) return true;
  if (error != nullptr) {
    *error = "Não foi possível gravar o arquivo \"" + path + "\": " + std::strerror(writer.Error());
  }
  return false;
}

}  // namespace vak
