// The four display fields of a nozzle row, worked out by hand.
#include "simulation/display_format.h"

#include <gtest/gtest.h>

namespace vak {
namespace {

struct FormatCase {
  const char* name;
  NozzleField field;
  uint64_t raw;
  const char* shown;
};

const FormatCase kCases[] = {
    // Price per litre: thousandths, 3 decimals, 4 significant digits.
    {"price_4599", FieldPpl, 4599, "4,599"},
    {"price_mecanica_is_zero", FieldPpl, 0, "0,000"},
    {"price_default", FieldPpl, 1000, "1,000"},
    {"price_rounds_to_four_digits", FieldPpl, 12345, "12,350"},
    {"price_rounds_up_into_new_digit", FieldPpl, 9999999, "1E4"},
    {"price_past_four_integer_digits", FieldPpl, 12345678, "1,235E4"},
    // Totalizer: millilitres shown as litres with 2 decimals, half up on the
    // dropped millilitre digit.
    {"totalizer_5ml_rounds_up", FieldTot, 5, "0,01"},
    {"totalizer_4ml_rounds_down", FieldTot, 4, "0,00"},
    {"totalizer_zero", FieldTot, 0, "0,00"},
    {"totalizer_123456", FieldTot, 123456, "123,46"},
    {"totalizer_largest", FieldTot, 4294967295u, "4294967,30"},
    // Amount: millionths, 2 decimals, 6 significant digits.
    {"amount_5610780", FieldValor, 5610780, "5,61"},
    {"amount_half_cent_rounds_up", FieldValor, 5000, "0,01"},
    {"amount_below_half_cent", FieldValor, 4999, "0,00"},
    {"amount_six_digits_cut_decimals", FieldValor, 1234567890, "1234,57"},
    {"amount_exponent", FieldValor, 1234567890000ull, "1,23457E6"},
    {"amount_beyond_32_bits", FieldValor, 45990000000000ull, "4,599E7"},
    // Volume: millilitres, 3 decimals, 6 significant digits.
    {"volume_ceiling", FieldVolume, 9999999, "10000,000"},
    {"volume_1234567", FieldVolume, 1234567, "1234,570"},
    {"volume_one_tick", FieldVolume, 122, "0,122"},
    {"volume_zero", FieldVolume, 0, "0,000"},
    {"volume_exponent", FieldVolume, 4294967295u, "4,29497E6"},
};

class NozzleFieldFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(NozzleFieldFormat, CommaLocale) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatNozzleField(c.field, c.raw, ','), c.shown);
}

INSTANTIATE_TEST_SUITE_P(All, NozzleFieldFormat, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NozzleFieldFormatSeparator, UsesTheGivenSeparator) {
  EXPECT_EQ(FormatNozzleField(FieldPpl, 4599, '.'), "4.599");
  EXPECT_EQ(FormatNozzleField(FieldVolume, 4294967295u, '.'), "4.29497E6");
}

}  // namespace
}  // namespace vak
