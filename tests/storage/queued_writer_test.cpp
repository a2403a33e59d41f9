#include "storage/queued_writer.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vak {
namespace {

using Writer = QueuedWriter<int>;

// An output into memory whose first write can be held, so that items pile
// up in the queue while the thread is busy; `failOn` is an item whose write
// fails. What it saw is read only once the writer stopped.
struct HeldOutput {
  std::vector<int> written;  // every write tried, in order
  int closes = 0;
  int failOn = -1;
  bool closeFails = false;
  bool hold = false;
  std::latch entered{1};
  std::latch released{1};

  Writer::Output Sink() {
    return {.Write =
                [this](const int& item, uint64_t* count) {
                  written.push_back(item);
                  if (hold && written.size() == 1) {
                    entered.count_down();
                    released.wait();
                  }
                  if (item == failOn) return false;
                  ++*count;
                  return true;
                },
            .Close =
                [this] {
                  ++closes;
                  return !closeFails;
                }};
  }
};

TEST(QueuedWriter, WritesInOrderWritesWhatIsQueuedAtStopAndDropsWhatComesAfter) {
  HeldOutput out;
  out.closeFails = true;  // as a stream whose last flush fails at close
  Writer writer{"busy: ", 1 << 16, Writer::Overflow::Drop, out.Sink()};
  std::string error;
  ASSERT_TRUE(writer.Start("a", &error, [] { return true; }));
  bool opened = false;
  EXPECT_FALSE(writer.Start("b", &error, [&] { return opened = true; }));
  EXPECT_EQ(error, "busy: a");
  EXPECT_FALSE(opened);

  constexpr int kItems = 1000;
  for (int i = 0; i < kItems; ++i) writer.Push([i] { return i; });
  writer.Stop();
  bool made = false;
  writer.Push([&] {
    made = true;
    return -1;
  });
  writer.Stop();

  EXPECT_FALSE(made);
  ASSERT_EQ(out.written.size(), size_t{kItems});
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(out.written[i], i);
  EXPECT_EQ(out.closes, 1);
  const Writer::State state = writer.CurrentState();
  EXPECT_FALSE(state.Running);
  EXPECT_EQ(state.File, "a");
  EXPECT_EQ(state.Written, uint64_t{kItems});
  EXPECT_TRUE(state.Failed);  // the close failed
}

TEST(QueuedWriter, AFailedWriteMarksItFailedAndNothingMoreIsWritten) {
  HeldOutput out;
  out.hold = true;
  out.failOn = 2;
  Writer writer{"busy: ", 1 << 16, Writer::Overflow::Drop, out.Sink()};
  ASSERT_TRUE(writer.Start("a", nullptr, [] { return true; }));
  writer.Push([] { return 1; });
  out.entered.wait();
  for (int i = 2; i <= 4; ++i) writer.Push([i] { return i; });  // one batch behind the held write
  out.released.count_down();
  while (!writer.CurrentState().Failed) std::this_thread::yield();
  writer.Push([] { return 5; });
  writer.Stop();

  EXPECT_EQ(out.written, (std::vector<int>{1, 2}));
  const Writer::State state = writer.CurrentState();
  EXPECT_EQ(state.Written, 1u);
  EXPECT_TRUE(state.Failed);
}

// A full queue, limit 2: item 0 held in the write, 1 and 2 waiting, 3 comes.
struct OverflowCase {
  const char* name;
  Writer::Overflow overflow;
  std::vector<int> written;
  bool failed;
};

class QueuedWriterOverflow : public testing::TestWithParam<OverflowCase> {};

TEST_P(QueuedWriterOverflow, ANewItemBeyondTheLimit) {
  const OverflowCase& c = GetParam();
  HeldOutput out;
  out.hold = true;
  Writer writer{"busy: ", 2, c.overflow, out.Sink()};
  ASSERT_TRUE(writer.Start("a", nullptr, [] { return true; }));
  writer.Push([] { return 0; });
  out.entered.wait();
  for (int i = 1; i <= 3; ++i) writer.Push([i] { return i; });
  out.released.count_down();
  writer.Stop();

  EXPECT_EQ(out.written, c.written);
  const Writer::State state = writer.CurrentState();
  EXPECT_EQ(state.Written, c.written.size());
  EXPECT_EQ(state.Failed, c.failed);
}

INSTANTIATE_TEST_SUITE_P(Policies, QueuedWriterOverflow,
                         testing::Values(OverflowCase{"drop", Writer::Overflow::Drop, {0, 1, 2}, false},
                                         OverflowCase{"fail", Writer::Overflow::Fail, {0, 1, 2}, true},
                                         OverflowCase{"fail_and_discard", Writer::Overflow::FailAndDiscard, {0}, true}),
                         [](const testing::TestParamInfo<OverflowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vak
