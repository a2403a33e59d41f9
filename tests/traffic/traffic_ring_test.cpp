// The ring of traffic frames: which frames a reader gets from a number on,
// with and without a filter and a limit, as the ring fills and wraps; and a
// reader keeping its place while a writer adds frames on another thread.
#include "traffic/traffic_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace vak {
namespace {

// Frame n names module n % 3 and carries its own number, so a frame read
// back shows whether it is the one its number says.
TrafficEntry Numbered(uint64_t n) {
  TrafficEntry entry;
  entry.Module = static_cast<int>(n % 3);
  entry.Bytes = std::to_string(n);
  return entry;
}

std::vector<uint64_t> Seqs(const TrafficRing::Read& read) {
  std::vector<uint64_t> seqs;
  for (const NumberedFrame& frame : read.Frames) {
    EXPECT_EQ(frame.Entry.Bytes, std::to_string(frame.Seq)) << "a frame under another's number";
    seqs.push_back(frame.Seq);
  }
  return seqs;
}

struct ReadCase {
  const char* what;
  size_t capacity;
  uint64_t added;
  uint64_t first;
  int module;    // -1: every frame
  size_t limit;  // SIZE_MAX: none
  std::vector<uint64_t> seqs;
  uint64_t next;
};

TEST(TrafficRing, ReadsFromANumberAsTheRingFillsAndWraps) {
  const ReadCase cases[] = {
      {"empty", 4, 0, 0, -1, SIZE_MAX, {}, 1},
      {"empty, asked past the end", 4, 0, 9, -1, SIZE_MAX, {}, 1},
      {"not yet full, from the start", 4, 3, 0, -1, SIZE_MAX, {1, 2, 3}, 4},
      {"not yet full, from the middle", 4, 3, 2, -1, SIZE_MAX, {2, 3}, 4},
      {"exactly full", 4, 4, 1, -1, SIZE_MAX, {1, 2, 3, 4}, 5},
      {"wrapped: a number before the oldest reads from the oldest", 4, 10, 2, -1, SIZE_MAX, {7, 8, 9, 10}, 11},
      {"wrapped: from the oldest", 4, 10, 7, -1, SIZE_MAX, {7, 8, 9, 10}, 11},
      {"wrapped: from past the place where the ring turns", 4, 10, 9, -1, SIZE_MAX, {9, 10}, 11},
      {"up to date: nothing new", 4, 10, 11, -1, SIZE_MAX, {}, 11},
      {"ahead of the writer: nothing, and the true next", 4, 10, 50, -1, SIZE_MAX, {}, 11},
      {"a ring of one", 1, 5, 0, -1, SIZE_MAX, {5}, 6},
      {"filtered", 8, 20, 0, 1, SIZE_MAX, {13, 16, 19}, 21},
      {"filtered, nothing matches after the number", 8, 20, 20, 1, SIZE_MAX, {}, 21},
      {"limited: next is the first frame not looked at", 8, 20, 0, -1, 3, {13, 14, 15}, 16},
      {"limited and filtered: next after the last frame taken", 8, 20, 0, 2, 2, {14, 17}, 18},
      {"a limit not reached", 8, 20, 18, -1, 5, {18, 19, 20}, 21},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TrafficRing ring(c.capacity);
    for (uint64_t n = 1; n <= c.added; ++n) EXPECT_EQ(ring.Add(Numbered(n)), n);

    const uint64_t oldest = c.added > c.capacity ? c.added - c.capacity + 1 : 1;
    EXPECT_EQ(ring.NextSeq(), c.added + 1);
    EXPECT_EQ(ring.OldestSeq(), oldest);
    EXPECT_EQ(ring.Count(), std::min<uint64_t>(c.added, c.capacity));
    EXPECT_FALSE(ring.Holds(oldest - 1));
    EXPECT_FALSE(ring.Find(c.added + 1).has_value());
    if (c.added > 0) {
      EXPECT_TRUE(ring.Holds(oldest));
      ASSERT_TRUE(ring.Find(c.added).has_value());
      EXPECT_EQ(ring.Find(c.added)->Bytes, std::to_string(c.added));
    }

    TrafficRing::Filter keep;
    if (c.module >= 0) keep = [module = c.module](const TrafficEntry& e) { return e.Module == module; };
    const TrafficRing::Read read = ring.From(c.first, keep, c.limit);
    EXPECT_EQ(Seqs(read), c.seqs);
    EXPECT_EQ(read.Next, c.next);
  }
}

// One writer adds frames as fast as it can while one reader follows with
// small limited reads, each from where the last one ended. Every frame read
// is the one its number says, in order; the frames the reader never got are
// exactly the ones that left the ring before it came to them; at the end
// the reader has caught up.
TEST(TrafficRing, AReaderKeepsItsPlaceWhileAWriterWraps) {
  constexpr size_t kCapacity = 64;
  constexpr uint64_t kFrames = 50'000;
  TrafficRing ring(kCapacity);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (uint64_t n = 1; n <= kFrames; ++n) ring.Add(Numbered(n));
    written = true;
  });

  uint64_t next = 1, read = 0, lost = 0, last = 0;
  bool wrong = false;
  const auto follow = [&] {
    const TrafficRing::Read got = ring.From(next, {}, 16);
    for (const NumberedFrame& frame : got.Frames) {
      // A gap is frames that left the ring: the ring was full past them.
      if (frame.Seq != last + 1) lost += frame.Seq - last - 1;
      wrong = wrong || frame.Seq <= last || frame.Entry.Bytes != std::to_string(frame.Seq);
      last = frame.Seq;
      ++read;
    }
    wrong = wrong || got.Next < next || got.Next != (got.Frames.empty() ? got.Next : last + 1);
    next = got.Next;
    const size_t count = ring.Count();
    wrong = wrong || count > kCapacity;
  };
  while (!written) follow();
  writer.join();
  while (next <= kFrames && !wrong) follow();

  EXPECT_FALSE(wrong);
  EXPECT_EQ(next, kFrames + 1);
  EXPECT_EQ(last, kFrames);
  EXPECT_EQ(read + lost, kFrames);
  EXPECT_GE(read, kCapacity);
}

}  // namespace
}  // namespace vak
