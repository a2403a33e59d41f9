#include "storage/pump_data.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "simulation/station.h"
#include "protocol/decimal_value.h"
#include "storage/file_r.h"
#include "storage/file_w.h"

namespace vak {

namespace {

constexpr const char* kValueSeparator = ":";
constexpr const char* kTotalizerKey = "Tot:\t";
constexpr const char* kPriceKey = "Ppl:\t";
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = 07777;

struct StoredNozzle {
  uint32_t Totalizer = 0;
  uint32_t PricePerLitre = 0;
};
using StoredValues =
    std::array<std::array<std::array<StoredNozzle, kNozzlesPerPump>, kPumpsPerModule>, kModuleCount>;

std::string Header(const char* word, int number) {
  return std::string("[") + word + " " + std::to_string(number) + "]";
}
std::string ModuleHeader(int module) { return Header("VAK", module); }
std::string PumpHeader(int pump) { return Header("BOMBA", pump); }
std::string NozzleHeader(int nozzle) { return Header("BICO", nozzle); }

// The text after the first separator of a value line. Taken from the line
// itself, so that a last line without its line end still gives its value
// (the reader's value lookup gives nothing for a line that meets the end of
// the file, which would load a price of 0).
std::string ValueText(FileR& reader, uint32_t line) {
  const std::string text = reader.ReadLine(line);
  const size_t separator = text.find(kValueSeparator);
  return separator == std::string::npos ? std::string() : text.substr(separator + 1);
}

// Reads every section into `values`; false at the first header out of place.
bool ReadSections(FileR& reader, StoredValues& values) {
  uint32_t line = 0;
  for (int m = 0; m < kModuleCount; ++m) {
    if (reader.ReadLine(++line) != ModuleHeader(m + 1)) return false;
    for (int p = 0; p < kPumpsPerModule; ++p) {
      if (reader.ReadLine(++line) != PumpHeader(p + 1)) return false;
      for (int n = 0; n < kNozzlesPerPump; ++n) {
        if (reader.ReadLine(++line) != NozzleHeader(n + 1)) return false;
        StoredNozzle& nozzle = values[m][p][n];
        nozzle.Totalizer = DecimalValue(ValueText(reader, ++line));
        nozzle.PricePerLitre = DecimalValue(ValueText(reader, ++line));
      }
    }
  }
  return true;
}

void WriteSections(FileW& writer, const StoredValues& values) {
  for (int m = 0; m < kModuleCount; ++m) {
    writer.WriteLine(ModuleHeader(m + 1));
    for (int p = 0; p < kPumpsPerModule; ++p) {
      writer.WriteLine(PumpHeader(p + 1));
      for (int n = 0; n < kNozzlesPerPump; ++n) {
        const StoredNozzle& nozzle = values[m][p][n];
        writer.WriteLine(NozzleHeader(n + 1));
        writer.WriteLine(kTotalizerKey + std::to_string(nozzle.Totalizer));
        writer.WriteLine(kPriceKey + std::to_string(nozzle.PricePerLitre));
      }
    }
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a finished rename survive a power cut.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool LoadPumpData(Station& station, const std::string& path) {
  FileR reader;
  if (reader.Open(path) == 0) return false;
  StoredValues values{};
  if (!ReadSections(reader, values)) return false;

  std::lock_guard g(station.Lock());
  for (int m = 0; m < kModuleCount; ++m) {
    for (int p = 0; p < kPumpsPerModule; ++p) {
      for (int n = 0; n < kNozzlesPerPump; ++n) {
        NozzleRecord& nozzle = station.Modules[m].Pumps[p].Nozzles[n];
        nozzle.Totalizer = values[m][p][n].Totalizer;
        nozzle.PricePerLitre = values[m][p][n].PricePerLitre;
      }
    }
  }
  return true;
}

bool SavePumpData(Station& station, const std::string& path, std::string* error) {
  // Names the file a step failed on and the system's reason.
  const auto fail = [error](const std::string& file, int number) {
    if (error != nullptr) *error = file + ": " + std::strerror(number);
    return false;
  };

  StoredValues values{};
  {
    std::lock_guard g(station.Lock());
    for (int m = 0; m < kModuleCount; ++m) {
      for (int p = 0; p < kPumpsPerModule; ++p) {
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          const NozzleRecord& nozzle = station.Modules[m].Pumps[p].Nozzles[n];
          values[m][p][n] = {nozzle.Totalizer, nozzle.PricePerLitre};
        }
      }
    }
  }

  // A link is followed, so the file it points at gets the new contents and
  // the link stays a link.
  std::string target = path;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    target = resolved;
    std::free(resolved);
  }

  // A file the operator made read-only is left alone, as it always was.
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    if ((old.st_mode & kWriteBits) == 0) return fail(target, EACCES);
    if (::access(target.c_str(), W_OK) != 0) return fail(target, errno);  // EPERM when immutable
  }

  // The new contents go to a file beside the old one and replace it in one
  // rename, only once they are whole on disk: a failed save, or a process
  // killed in the middle of one, leaves the previous file untouched.
  const std::string temporary = target + kPumpDataTemporarySuffix;
  ::unlink(temporary.c_str());  // what a killed save left behind
  FileW writer;
  if (!writer.Open(temporary, false)) return fail(temporary, writer.Error());
  WriteSections(writer, values);
  writer.Sync();
  writer.Close();
  // A write on a full disk, the sync or the close.
  int failure = writer.Failed() ? (writer.Error() != 0 ? writer.Error() : EIO) : 0;
  if (failure == 0 && exists && ::chmod(temporary.c_str(), old.st_mode & kPermissionBits) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    ::unlink(temporary.c_str());
    return fail(temporary, failure);
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    failure = errno;
    ::unlink(temporary.c_str());
    return fail(target, failure);
  }
  SyncFolder(FolderOf(target));
  return true;
}

}  // namespace vak
