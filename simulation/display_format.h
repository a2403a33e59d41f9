// How a module window writes a nozzle's four display fields: the stored
// integer quantity scaled to litres or currency, rounded half up to the
// field's significant digits and decimals, in fixed notation with the given
// decimal separator, and in exponent notation when the integer part alone
// has more digits than the field allows.
#pragma once

#include <cstdint>
#include <string>

#include "simulation/station_view.h"

namespace vak {

// `rawValue` is the stored quantity the field shows: millionths for
// FieldValor, millilitres for FieldVolume and FieldTot, thousandths per litre
// for FieldPpl (the caller passes 0 for a mechanical pump's price).
std::string FormatNozzleField(NozzleField field, uint64_t rawValue, char decimalSeparator);

// An amount in millionths as exact decimal text with six decimals, as the
// control API and the ledger write amounts: 5610780 is "5.610780".
std::string AmountText(uint64_t millionths);
// The same text written at `out`, which has room for kAmountTextMax
// characters; returns the end of what was written. No allocation.
inline constexpr size_t kAmountTextMax = 27;
char* WriteAmountText(char* out, uint64_t millionths);

}  // namespace vak
