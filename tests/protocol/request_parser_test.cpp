/*
 * Parses hand-made master request bodies and compares the fields read from them with the values
 * expected. Cases() builds the bodies together with their results, using With() for the fields
 * they share, and the test sends each body through Parse(). Parse() reads a body twice, at its
 * exact length and at the front of a zero-filled buffer, so a field missing from a short body must
 * read the same both ways.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "protocol/frame.h"
#include "protocol/request.h"

namespace vak {
namespace {

// A body as the decoder finds it: address, a filler byte, the command and
// its fields through the 0xF0. Fields past its end read as zero bytes, the
// same as a body in a zero-filled buffer.
MasterRequest Parse(const std::string& body) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const MasterRequest alone = ParseRequest(bytes);
  std::array<uint8_t, kLongestDatagram> buffer{};
  // The body must be no longer than kLongestDatagram bytes, or the copy would run past the array.
  std::copy(body.begin(), body.end(), buffer.begin());
  const MasterRequest padded = ParseRequest(buffer);
  EXPECT_EQ(alone.Module, padded.Module);
  EXPECT_EQ(alone.Code, padded.Code);
  EXPECT_EQ(alone.Pump, padded.Pump);
  EXPECT_EQ(alone.Nozzle, padded.Nozzle);
  EXPECT_EQ(alone.Price, padded.Price);
  EXPECT_EQ(alone.Preset, padded.Preset);
  EXPECT_EQ(alone.Totalizer, padded.Totalizer);
  EXPECT_EQ(alone.Config.Present, padded.Config.Present);
  return alone;
}

struct ParseCase {
  const char* name;
  std::string body;
  MasterRequest expected;
};

MasterRequest With(int module, uint8_t code, int pump, bool all, int nozzle) {
  MasterRequest r;
  r.Module = module;
  r.Code = code;
  r.Pump = pump;
  r.AllPumps = all;
  r.Nozzle = nozzle;
  return r;
}

// The literals are split after a hex escape because a following digit or letter up to F would be
// taken as part of the escape.
std::vector<ParseCase> Cases() {
  std::vector<ParseCase> cases;
  // There is no nozzle character: a zero byte minus '0' wraps in eight bits to 256 - 48 = 208.
  cases.push_back({"poll", "1001\xF0", With(0, 0x01, 0, false, static_cast<uint8_t>(0 - '0'))});
  MasterRequest price = With(1, 0x08, 2, false, 4);
  price.Price = 1234;
  cases.push_back({"set_price", "2008\xF7" "34 001234\xF0", price});
  // '@' is 0x40, so its distance from '1' (0x31) gives module 15.
  MasterRequest preset = With(15, 0x09, 3, false, 1);
  preset.Preset = 50000;
  cases.push_back({"preset_one_byte_later", "@009\xF7" "41xx050000\xF0", preset});
  // The pump '2' and the nozzle '3' are also the first two digits of the totalizer.
  MasterRequest totalizer = With(0, 0x21, 1, false, 3);
  totalizer.Totalizer = 23456789;
  cases.push_back({"totalizer_starts_at_the_pump_character", "1021\xF7" "23456789\xF0", totalizer});
  // The pump count byte 0x04 stands in the pump's place and falls on the first pump; 'B' in the
  // nozzle's place gives 66 - 48 = 18.
  MasterRequest config = With(2, 0x16, 0, false, 'B' - '0');
  config.Config = {true, 4, 'B', '2'};
  cases.push_back({"configuration_data", "3016\xFD\x04" "B2\xF0", config});
  cases.push_back({"configuration_without_its_mark", "3016\xF0", With(2, 0x16, 0, false, static_cast<uint8_t>(0 - '0'))});
  // Pump characters outside '1'..'4' fall on the first pump; '0' names them all.
  cases.push_back({"pump_zero_names_every_pump", "1013\xF7" "01\xF0", With(0, 0x13, 0, true, 1)});
  cases.push_back({"pump_five_falls_on_the_first", "1013\xF7" "51\xF0", With(0, 0x13, 0, false, 1)});
  // 'A' minus '0' is 17, so the code is 0x11.
  cases.push_back({"letter_code_reads_as_its_distance", "100A\xF7" "21\xF0", With(0, 0x11, 1, false, 1)});
  cases.push_back({"no_module", "0001\xF0", With(-1, 0x01, 0, false, static_cast<uint8_t>(0 - '0'))});
  // The price field is cut by the 0xF0: the zeros behind read as no digits.
  MasterRequest shortPrice = With(0, 0x08, 0, false, 1);
  shortPrice.Price = 12;
  cases.push_back({"short_price_field", "1008\xF7" "11 12\xF0", shortPrice});
  return cases;
}

TEST(ParseRequest, ReadsEachFieldFromItsPlace) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const MasterRequest r = Parse(c.body);
    const MasterRequest& e = c.expected;
    EXPECT_EQ(r.Module, e.Module);
    EXPECT_EQ(r.Code, e.Code);
    EXPECT_EQ(r.Pump, e.Pump);
    EXPECT_EQ(r.AllPumps, e.AllPumps);
    EXPECT_EQ(r.Nozzle, e.Nozzle);
    EXPECT_EQ(r.Price, e.Price);
    EXPECT_EQ(r.Preset, e.Preset);
    EXPECT_EQ(r.Totalizer, e.Totalizer);
    EXPECT_EQ(r.Config.Present, e.Config.Present);
    EXPECT_EQ(r.Config.PumpCount, e.Config.PumpCount);
    EXPECT_EQ(r.Config.Mode, e.Config.Mode);
    EXPECT_EQ(r.Config.Model, e.Config.Model);
  }
}

}  // namespace
}  // namespace vak
