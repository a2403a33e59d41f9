// The sales ledger's records in words, one row per record: the cells of the
// "Vendas" window and the lines of its CSV, from one table of columns, so
// the file says exactly what the window shows. No Qt: the CSV is written
// off the user-interface thread.
//
// Figures are exact decimals, never rounded as a module window rounds its
// fields: litres with three decimals (the millilitres), prices with three
// (thousandths per litre), amounts with every decimal they have and at least
// two (5610780 millionths is "5,61078"). Modes, authorisations and states
// use the names the control API and the ledger file give them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simulation/sales_ledger.h"

namespace vak {

// One record as the window holds it.
struct SaleRow {
  SaleRecord Record;
  // A fill under way: the record has its figures only once the sale is
  // ready, so the volume and amount it has reached are read from the nozzle.
  bool Running = false;
  uint32_t RunningVolumeMl = 0;
  uint64_t RunningAmount = 0;
};

// The record's identity and figures first, then its steps in order, then
// what most fills leave empty.
enum SaleColumn {
  SaleColumnNumber,
  SaleColumnModule,
  SaleColumnPump,
  SaleColumnNozzle,
  SaleColumnMode,
  SaleColumnAuthorisation,
  SaleColumnVolume,
  SaleColumnAmount,
  SaleColumnPrice,
  SaleColumnTotalizerStart,
  SaleColumnTotalizerEnd,
  SaleColumnSequence,
  SaleColumnOffline,
  SaleColumnState,
  SaleColumnLifted,
  SaleColumnAuthorised,
  SaleColumnFirstFuel,
  SaleColumnHungUp,
  SaleColumnReady,
  SaleColumnStored,
  SaleColumnRead,
  SaleColumnAcknowledged,
  SaleColumnSendings,
  SaleColumnPreset,
  SaleColumnAttendant,
  SaleColumnCustomer,
  kSaleColumnCount
};

// The column's title ("Nº", "VAK", ..., "Volume (L)", ...), UTF-8.
const char* SaleColumnTitle(int column);
// Whether the column holds a time, a figure or a number (right-aligned).
bool IsSaleTimeColumn(int column);
bool IsSaleFigureColumn(int column);

// How the cells are written: the window uses the user's decimal separator
// and shows times of day ("23:59:56.250"); the CSV uses the full stop and
// full times ("2026-12-31 23:59:56.250").
struct SaleTextStyle {
  char DecimalSeparator = '.';
  bool FullTimes = true;
};

// A time as the cells write it.
std::string SaleTimeText(const LocalTime& time, const SaleTextStyle& style);

// The text of one cell; empty where the record has nothing yet.
std::string SaleCellText(const SaleRow& row, int column, const SaleTextStyle& style);

// Exact decimal texts: `thousandths` with three decimals ("1000,004"), and
// `millionths` with its significant decimals, at least two ("5,61078", "12,50").
std::string ThousandthsText(uint64_t thousandths, char separator);
std::string MillionthsText(uint64_t millionths, char separator);

// The header line and one line per row, CRLF-ended, UTF-8, RFC 4180.
std::string SalesCsv(std::span<const SaleRow> rows);
// Writes SalesCsv to `path` (created or emptied), as the traffic window
// writes its CSV. False, with the reason in `error`, when it cannot.
bool WriteSalesCsv(const std::string& path, std::span<const SaleRow> rows, std::string* error);

}  // namespace vak
