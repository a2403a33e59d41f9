/*
 * Turns recorded frames into pcap packets or CSV lines, and works out how long replies took. Times
 * are reduced to microseconds since 1970, and the pairer subtracts a request's time from that of
 * its reply. The CSV writer uses reply times handed to it or has them paired here, then decodes
 * the datagrams and escapes their text. Pairing depends on order, so entries must come in the
 * order they were recorded.
 */
#include "traffic/traffic_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "storage/folder_file.h"
#include "traffic/capture.h"
#include "traffic/pcap_writer.h"
#include "traffic/protocol_decoder.h"

namespace vak {
namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // The year is counted from March, so that a leap day falls at its end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: year -1 gives era -1 and year 399 of that era.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Days since 1 March, which is day 0; 1 April gives (153 + 2) / 5 = 31.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, so that
  // date gives 0.
  return era * 146097 + dayOfEra - 719468;
}

int64_t MicrosecondsOf(const LocalTime& t) {
  // Counting whole days lets a pair cross midnight or a year's end: from 23:59:59.999 to
  // 00:00:00.001 the next day is 2000 µs.
  const int64_t days = DaysFromCivil(t.Year, t.Month, t.Day);
  const int64_t seconds = ((days * 24 + t.Hour) * 60 + t.Minute) * 60 + t.Second;
  return seconds * 1000000 + int64_t{t.Millisecond} * 1000 + t.Microsecond;
}

// Numbers that name no module share the last slot, so they are paired among themselves.
size_t SlotOf(int module) { return IsModule(module) ? static_cast<size_t>(module) : kModuleCount; }

// The length of the valid UTF-8 sequence at `at`, 0 when none starts there.
size_t Utf8Length(std::string_view s, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned lowest = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; lowest = 0x80; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; lowest = 0x800; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; lowest = 0x10000; }
  else return 0;
  // A sequence cut off by the end of the text is not valid.
  if (at + length > s.size()) return 0;
  // Strips the length bits from the lead byte: for two bytes the mask is 0x1F, so C2 B5 gives 2,
  // then 2 * 64 + 0x35 = 0xB5, "µ".
  unsigned code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + k) & 0x3F);
  }
  // Refuses a code written with more bytes than it needs (E0 80 80), one beyond Unicode's range
  // and the surrogates.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  // C1 control characters are controls too.
  if (code >= 0x80 && code <= 0x9F) return 0;
  return length;
}

std::string Number(int64_t value) { return std::to_string(value); }

}  // namespace

int64_t MicrosecondsBetween(const LocalTime& from, const LocalTime& to) {
  return MicrosecondsOf(to) - MicrosecondsOf(from);
}

std::string FormatTrafficClock(const LocalTime& t) {
  char text[32];
  // Milliseconds and microseconds are each padded to three digits and read as one fraction: 5 and
  // 7 give ".005007".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d%03d", t.Hour, t.Minute, t.Second, t.Millisecond,
                t.Microsecond);
  return text;
}

std::string FormatTrafficTime(const LocalTime& t) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d ", t.Year, t.Month, t.Day);
  return text + FormatTrafficClock(t);
}

const char* DirectionText(bool received) {
  return received ? "mestre → simulador" : "simulador → mestre";
}

std::string PrintableText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const size_t length = Utf8Length(bytes, at);
    // Codes below 0x20 and 0x7F are valid UTF-8, so they need their own test. One byte is escaped
    // at a time and reading resumes at the next: E2 28 becomes "\xE2(".
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

// ---- pairing ----

std::optional<ReplyMatch> ReplyPairer::Add(uint64_t number, const TrafficEntry& entry) {
  OpenRequest& open = open_[SlotOf(entry.Module)];
  if (entry.Received) {
    // Replaces a request still waiting in this slot.
    open = {true, number, entry.Time};
    return std::nullopt;
  }
  if (!open.Open) return std::nullopt;
  // Closes the request, so a second reply without a new request gets no match.
  open.Open = false;
  return ReplyMatch{open.Number, MicrosecondsBetween(open.Time, entry.Time)};
}

void ReplyPairer::Clear() { open_ = {}; }

std::vector<int64_t> ReplyTimes(std::span<const TrafficEntry> entries) {
  std::vector<int64_t> times(entries.size(), -1);
  ReplyPairer pairer;
  for (size_t k = 0; k < entries.size(); ++k) {
    // The index serves as running number, so the match's request number is an index into `times`
    // as well.
    if (const auto match = pairer.Add(k, entries[k])) {
      times[k] = match->Microseconds;
      times[match->Request] = match->Microseconds;
    }
  }
  return times;
}

// ---- pcap ----

bool WriteTrafficPcap(const std::string& path, std::span<const TrafficEntry> entries, std::string* error) {
  PcapWriter writer;
  if (!writer.Open(path, error)) return false;
  for (const TrafficEntry& entry : entries) {
    if (!WriteTrafficEntry(writer, entry)) {
      // strerror of 0 would describe success, so EIO stands in when errno was not set.
      if (error) *error = path + ": " + std::strerror(errno != 0 ? errno : EIO);
      return false;
    }
  }
  writer.Close();
  return true;
}

// ---- CSV ----

std::string CsvField(std::string_view text) {
  // An empty text is left unquoted, and the emptiness test also guards front() and back(). For
  // example, a"b becomes "a""b".
  const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quoted) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

std::string TrafficCsv(std::span<const TrafficEntry> entries, std::span<const int64_t> replyMicroseconds) {
  std::vector<int64_t> paired;
  // A list of the wrong length is replaced just as an empty one is, so replyMicroseconds[k] below
  // stays in range. `paired` is declared outside the block because the span goes on pointing into
  // it.
  if (replyMicroseconds.size() != entries.size()) {
    paired = ReplyTimes(entries);
    replyMicroseconds = paired;
  }
  std::string csv = "Hora,Sentido,VAK,Comando/Resposta,Bomba,Bico,Valores,Tempo de resposta (µs),Bytes\r\n";
  csv.reserve(csv.size() + entries.size() * 160);
  for (size_t k = 0; k < entries.size(); ++k) {
    const TrafficEntry& entry = entries[k];
    const DecodedFrame frame = DecodeDatagram(entry.Bytes);
    // The order must match the header line above.
    const std::string fields[] = {
        FormatTrafficTime(entry.Time),
        DirectionText(entry.Received),
        IsModule(entry.Module) ? Number(entry.Module + 1) : "",
        PrintableText(frame.Name),
        frame.Pump < 0 ? "" : frame.Pump == 0 ? "todas" : Number(frame.Pump),
        frame.Nozzle < 0 ? "" : Number(frame.Nozzle),
        PrintableText(frame.Summary()),
        replyMicroseconds[k] < 0 ? "" : Number(replyMicroseconds[k]),
        HexBytes(entry.Bytes),
    };
    for (size_t f = 0; f < std::size(fields); ++f) {
      if (f > 0) csv += ',';
      csv += CsvField(fields[f]);
    }
    csv += "\r\n";
  }
  return csv;
}

bool WriteTrafficCsv(const std::string& path, std::span<const TrafficEntry> entries,
                     std::span<const int64_t> replyMicroseconds, std::string* error) {
  // The whole text is built in memory before the file is written.
  const std::string csv = TrafficCsv(entries, replyMicroseconds);
  return WriteExportFile(path, csv, error);
}

}  // namespace vak
