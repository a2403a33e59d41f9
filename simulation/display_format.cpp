#include "simulation/display_format.h"

#include <algorithm>
#include <charconv>

namespace vak {

namespace {

// How one field is scaled and shown.
struct FieldFormat {
  int scaleDigits;        // the stored value is the shown value times 10^scaleDigits
  int decimals;           // decimals always written
  int significantDigits;  // at most this many significant digits are kept
};

constexpr FieldFormat kValorFormat{6, 2, 6};
constexpr FieldFormat kVolumeFormat{3, 3, 6};
constexpr FieldFormat kPplFormat{3, 3, 4};
constexpr FieldFormat kTotFormat{2, 2, 10};  // after the millilitres become hundredths

constexpr uint64_t kMillilitresPerHundredth = 10;
constexpr uint64_t kHalfHundredth = 5;
constexpr char kRoundUpDigit = '5';

FieldFormat FormatOf(NozzleField field) {
  switch (field) {
    case FieldValor: return kValorFormat;
    case FieldVolume: return kVolumeFormat;
    case FieldPpl: return kPplFormat;
    case FieldTot: return kTotFormat;
  }
  return kValorFormat;
}

// Adds one to a string of decimal digits, growing it by a digit on carry.
void IncrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Exponent notation: the significant digits without trailing zeros, the
// separator after the first when more follow, then "E" and the exponent.
std::string ExponentNotation(std::string digits, int exponent, char separator) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text(1, digits.front());
  if (digits.size() > 1) text += separator + digits.substr(1);
  return text + "E" + std::to_string(exponent);
}

}  // namespace

std::string FormatNozzleField(NozzleField field, uint64_t rawValue, char decimalSeparator) {
  const FieldFormat format = FormatOf(field);
  uint64_t value = rawValue;
  if (field == FieldTot) {
    // The totalizer is kept in millilitres and shown in hundredths of a
    // litre, half up on the dropped digit.
    value = rawValue / kMillilitresPerHundredth +
            (rawValue % kMillilitresPerHundredth >= kHalfHundredth ? 1 : 0);
  }

  // The value is digits × 10^-scale. One half-up rounding, at whichever of
  // the two limits (significant digits, decimals) keeps fewer digits.
  std::string digits = value == 0 ? std::string() : std::to_string(value);
  int scale = format.scaleDigits;
  const int length = static_cast<int>(digits.size());
  const int integerDigits = length - scale;
  const int keep = std::min(format.significantDigits, integerDigits + format.decimals);
  if (keep < length) {
    const bool roundUp = keep >= 0 && digits[keep] >= kRoundUpDigit;
    digits.resize(std::max(keep, 0));
    scale -= length - std::max(keep, 0);
    if (roundUp) IncrementDigits(digits);
    // Strip zeros the rounding left in front (a value that rounded to 0).
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  }

  if (digits.empty()) {
    return "0" + std::string(1, decimalSeparator) + std::string(format.decimals, '0');
  }
  const int shownIntegerDigits = static_cast<int>(digits.size()) - scale;
  if (shownIntegerDigits > format.significantDigits) {
    return ExponentNotation(digits, shownIntegerDigits - 1, decimalSeparator);
  }

  // Fixed notation: pad to the decimals the field always shows.
  if (scale < format.decimals) {
    digits.append(format.decimals - scale, '0');
    scale = format.decimals;
  }
  if (static_cast<int>(digits.size()) <= scale) {
    digits.insert(0, scale + 1 - digits.size(), '0');
  }
  const size_t point = digits.size() - scale;
  return digits.substr(0, point) + decimalSeparator + digits.substr(point);
}

char* WriteAmountText(char* out, uint64_t millionths) {
  constexpr uint64_t kMillionths = 1'000'000;
  char* at = std::to_chars(out, out + kAmountTextMax, millionths / kMillionths).ptr;
  *at++ = '.';
  uint64_t fraction = millionths % kMillionths;
  for (int i = 5; i >= 0; --i, fraction /= 10) at[i] = static_cast<char>('0' + fraction % 10);
  return at + 6;
}

std::string AmountText(uint64_t millionths) {
  char text[kAmountTextMax];
  return std::string(text, WriteAmountText(text, millionths));
}

}  // namespace vak
