/*
 * Turns one sale row and a column number into text, for the window's cells and for the CSV alike.
 * Both go through SaleCellText and differ only in the style they pass, while the helpers decide
 * when a figure is known and how it is written. Nothing here keeps state between calls, so the
 * export thread can format its rows while the window formats others.
 */
#include "console/qt/sales_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "referee/sale_record_json.h"
#include "scenario/station_names.h"
#include "storage/folder_file.h"
#include "traffic/traffic_export.h"

namespace vak {

namespace {

// Titles are found by position and must follow the order of SaleColumn. The assertion below checks
// only their number, so two swapped titles would still compile.
const char* const kColumnTitles[] = {
    "Nº",         "VAK",        "Bomba",      "Bico",       "Modo",
    "Autorização", "Volume (L)", "Valor",     "Preço/L",    "Encerrante inicial (L)",
    "Encerrante final (L)", "Sequência", "Off-line", "Estado", "Levantado",
    "Autorizado", "Início",     "Recolocado", "Pronta",     "Armazenada",
    "Lida",       "Confirmada", "Envios",     "Predeterminação (L)", "Frentista",
    "Cliente"};
static_assert(std::size(kColumnTitles) == kSaleColumnCount);

const char* const kYes = "sim";
const char* const kNo = "não";

std::string TimeText(const std::optional<LocalTime>& time, const SaleTextStyle& style) {
  return time ? SaleTimeText(*time, style) : std::string();
}

// The fill's figures are the record's once its sale is ready; a fill that
// ended with no fuel had none, which is nothing dispensed.
bool FiguresKnown(const SaleRecord& r) { return r.SaleReadyAt.has_value() || r.End == FillEnd::NoFuel; }

// A running fill takes the nozzle's volume, and a finished one the record's. In between the cell
// is empty, so that an unknown volume does not read as zero.
std::string VolumeText(const SaleRow& row, char separator) {
  if (row.Running) return ThousandthsText(row.RunningVolumeMl, separator);
  return FiguresKnown(row.Record) ? ThousandthsText(row.Record.VolumeMl, separator) : std::string();
}

std::string AmountCell(const SaleRow& row, char separator) {
  if (row.Running) return MillionthsText(row.RunningAmount, separator);
  return FiguresKnown(row.Record) ? MillionthsText(row.Record.Amount, separator) : std::string();
}

// Unlike volume and amount, a fill that ended without fuel leaves the totalizers empty, because
// only a ready sale supplies them.
std::string TotalizerText(const SaleRecord& r, uint32_t ml, char separator) {
  return r.SaleReadyAt ? ThousandthsText(ml, separator) : std::string();
}

}  // namespace

const char* SaleColumnTitle(int column) {
  return column >= 0 && column < kSaleColumnCount ? kColumnTitles[column] : "";
}

// Relies on the time columns standing together in the enumeration. A new one must go inside this
// range, and also into the array of times in SalesModel::data.
bool IsSaleTimeColumn(int column) { return column >= SaleColumnLifted && column <= SaleColumnAcknowledged; }

bool IsSaleFigureColumn(int column) {
  switch (column) {
    case SaleColumnNumber:
    case SaleColumnVolume:
    case SaleColumnAmount:
    case SaleColumnPrice:
    case SaleColumnTotalizerStart:
    case SaleColumnTotalizerEnd:
    case SaleColumnSendings:
    case SaleColumnPreset: return true;
    default: return false;
  }
}

std::string SaleTimeText(const LocalTime& t, const SaleTextStyle& style) {
  char text[32];
  if (style.FullTimes) {
    // The full form takes 23 characters, well within the buffer.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second, t.Millisecond);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.Hour, t.Minute, t.Second,
                  t.Millisecond);
  }
  return text;
}

// The remainder is padded to three digits: 1000004 splits into 1000 and 4 and becomes "1000,004"
// with a comma. The largest 64-bit value needs 21 characters, so the buffer suffices.
std::string ThousandthsText(uint64_t thousandths, char separator) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu%c%03llu", static_cast<unsigned long long>(thousandths / 1000),
                separator, static_cast<unsigned long long>(thousandths % 1000));
  return text;
}

// Trailing zeros are cut from six padded decimals until two are left: 5610780 gives "610780", then
// "61078", and so "5,61078", while 12500000 stops at "50" and gives "12,50".
std::string MillionthsText(uint64_t millionths, char separator) {
  constexpr size_t kLeastDecimals = 2;
  char decimals[8];
  std::snprintf(decimals, sizeof decimals, "%06llu", static_cast<unsigned long long>(millionths % 1'000'000));
  std::string fraction = decimals;
  while (fraction.size() > kLeastDecimals && fraction.back() == '0') fraction.pop_back();
  return std::to_string(millionths / 1'000'000) + separator + fraction;
}

std::string SaleCellText(const SaleRow& row, int column, const SaleTextStyle& style) {
  const SaleRecord& r = row.Record;
  const char separator = style.DecimalSeparator;
  switch (column) {
    case SaleColumnNumber: return std::to_string(r.Id);
    // Modules and pumps count from 0 in the record and from 1 on the screen; nozzles already count
    // from 1.
    case SaleColumnModule: return std::to_string(r.Module + 1);
    case SaleColumnPump: return std::to_string(r.Pump + 1);
    case SaleColumnNozzle: return std::to_string(r.Nozzle);
    case SaleColumnMode: return ModeName(r.Mode).value_or("");
    case SaleColumnAuthorisation: {
      const char* by = AuthorisationName(r.AuthorisedBy);
      // A null name must not reach the std::string constructor, so it becomes an empty cell.
      return by != nullptr ? by : "";
    }
    // A preset that is present but zero is still written out; only a missing one leaves the cell
    // empty.
    case SaleColumnPreset: return r.PresetMl ? ThousandthsText(*r.PresetMl, separator) : std::string();
    case SaleColumnVolume: return VolumeText(row, separator);
    case SaleColumnAmount: return AmountCell(row, separator);
    case SaleColumnPrice: return ThousandthsText(r.PricePerLitre, separator);
    case SaleColumnTotalizerStart: return TotalizerText(r, r.TotalizerStartMl, separator);
    case SaleColumnTotalizerEnd: return TotalizerText(r, r.TotalizerEndMl, separator);
    // The character means something only once a report was sent, so the cell stays empty until
    // then.
    case SaleColumnSequence: return r.Sent.empty() ? std::string() : PrintableText(std::string(1, r.Sequence));
    case SaleColumnOffline: return r.Offline ? kYes : kNo;
    case SaleColumnSendings: return std::to_string(r.Sent.size());
    case SaleColumnState: return FillEndName(r.End);
    case SaleColumnLifted: return TimeText(r.LiftedAt, style);
    case SaleColumnAuthorised: return TimeText(r.AuthorisedAt, style);
    case SaleColumnFirstFuel: return TimeText(r.FirstFuelAt, style);
    case SaleColumnHungUp: return TimeText(r.HungUpAt, style);
    case SaleColumnReady: return TimeText(r.SaleReadyAt, style);
    case SaleColumnStored: return TimeText(r.StoredAt, style);
    case SaleColumnRead: return TimeText(r.ReadAt, style);
    case SaleColumnAcknowledged: return TimeText(r.AcknowledgedAt, style);
    case SaleColumnAttendant: return PrintableText(r.AttendantTag);
    case SaleColumnCustomer: return PrintableText(r.CustomerTag);
    default: return {};
  }
}

std::string SalesCsv(std::span<const SaleRow> rows) {
  // Fixed whatever the user's settings, so the file reads the same everywhere and decimals do not
  // clash with the commas between fields.
  const SaleTextStyle style{'.', true};
  std::string csv;
  // Only an estimate to save reallocations; longer rows make the string grow.
  csv.reserve(256 + rows.size() * 200);
  for (int column = 0; column < kSaleColumnCount; ++column) {
    if (column > 0) csv += ',';
    csv += CsvField(SaleColumnTitle(column));
  }
  csv += "\r\n";
  for (const SaleRow& row : rows) {
    for (int column = 0; column < kSaleColumnCount; ++column) {
      if (column > 0) csv += ',';
      // Each cell passes through CsvField, since names and tags may hold characters that need
      // quoting.
      csv += CsvField(SaleCellText(row, column, style));
    }
    csv += "\r\n";
  }
  return csv;
}

// Builds the whole text in memory before the file is written, so a large export briefly needs room
// for both the rows and their text.
bool WriteSalesCsv(const std::string& path, std::span<const SaleRow> rows, std::string* error) {
  const std::string csv = SalesCsv(rows);
  return WriteExportFile(path, csv, error);
}

}  // namespace vak
