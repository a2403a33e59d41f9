// The reply writer never writes past the end of its buffer: a write that
// does not fit writes nothing and fails the reply.
#include "protocol/reply_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace vak {
namespace {

constexpr size_t kCapacity = 12;
constexpr uint8_t kGuard = 0xA5;

struct WriteCase {
  const char* name;
  std::function<void(ReplyWriter&)> write;
  bool fits;
  size_t size;  // bytes written when it fits
};

// The frame starts with STX and an address, as every reply does; the body
// follows from byte 2, leaving 10 bytes of the 12.
const WriteCase kWrites[] = {
    {"body_and_close_fill_it_exactly",
     [](ReplyWriter& w) { w.Text("\xF6" "0102", 5).Digits(7, 1).Close(); }, true, 12},
    {"one_byte_too_many", [](ReplyWriter& w) { w.Text("\xF6" "01020", 6).Byte('3').Close(); },
     false, 0},
    {"text_past_the_end", [](ReplyWriter& w) { w.Text("0123456789A", 11); }, false, 0},
    {"digits_past_the_end", [](ReplyWriter& w) { w.Digits(123456789, 11); }, false, 0},
    {"close_without_room", [](ReplyWriter& w) { w.Text("0123456", 7).Close(); }, false, 0},
    {"writes_after_a_failure_do_nothing",
     [](ReplyWriter& w) { w.Text("0123456789A", 11).Byte('x').Close(); }, false, 0},
};

class Writer : public testing::TestWithParam<WriteCase> {};

TEST_P(Writer, NeverPassesTheEnd) {
  std::array<uint8_t, kCapacity + 4> buffer;
  buffer.fill(kGuard);
  buffer[0] = kStx;
  buffer[1] = '1';
  ReplyWriter w(buffer.data(), kCapacity, 2);
  GetParam().write(w);
  EXPECT_EQ(w.Ok(), GetParam().fits);
  if (GetParam().fits) {
    EXPECT_EQ(w.Size(), GetParam().size);
    EXPECT_EQ(buffer[kCapacity - 1], kEtx);
  }
  for (size_t i = kCapacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << i;
}

INSTANTIATE_TEST_SUITE_P(All, Writer, testing::ValuesIn(kWrites),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace vak
