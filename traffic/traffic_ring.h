// The last frames of traffic the station told, each with its running
// number: a bounded ring that drops its oldest frame when full.
//
// Frames are numbered from 1 in the order they were added; a number is
// never given twice, so a reader keeps its place with the number of the next
// frame it wants (NextSeq() after its last read) and learns from OldestSeq()
// whether frames it never read left the ring meanwhile.
//
// Every call takes a small lock of the ring's own for as long as a copy of
// the frames it touches: Add may be called under the station lock (the ring's
// lock is then taken inside it, never the other way round), and nothing
// here waits for anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "simulation/station_view.h"

namespace vak {

struct NumberedFrame {
  uint64_t Seq = 0;
  TrafficEntry Entry;
};

class TrafficRing {
 public:
  // At most `capacity` frames (at least one) are kept.
  explicit TrafficRing(size_t capacity);

  TrafficRing(const TrafficRing&) = delete;
  TrafficRing& operator=(const TrafficRing&) = delete;

  size_t Capacity() const { return capacity_; }

  // Keeps `entry` as the newest frame, dropping the oldest from a full ring;
  // its number.
  uint64_t Add(const TrafficEntry& entry);
  uint64_t Add(TrafficEntry&& entry);

  // The number the next frame will get (1 for an empty ring).
  uint64_t NextSeq() const;
  // The number of the oldest frame kept; NextSeq() while nothing is kept.
  uint64_t OldestSeq() const;
  // Frames kept.
  size_t Count() const;
  bool Holds(uint64_t seq) const;
  // A copy of frame `seq`, while the ring holds it.
  std::optional<TrafficEntry> Find(uint64_t seq) const;

  // Where frame `seq` lives among the ring's `Capacity()` places: an owner
  // that keeps something of its own beside each frame keeps it there.
  size_t SlotOf(uint64_t seq) const { return static_cast<size_t>((seq - 1) % capacity_); }

  using Filter = std::function<bool(const TrafficEntry&)>;
  struct Read {
    std::vector<NumberedFrame> Frames;
    // The number to read from next time: after the last frame looked at.
    uint64_t Next = 1;
  };
  // Copies of the frames numbered `first` and later that are still kept
  // (from the oldest kept when `first` is older), in order, those `keep`
  // accepts (every one without it), at most `limit`. The frames are copied
  // under the lock; `keep` runs under it too and must be quick.
  Read From(uint64_t first, const Filter& keep = {}, size_t limit = SIZE_MAX) const;

 private:
  // Under mutex_: every frame added is kept until the ring is full.
  uint64_t OldestLocked() const { return nextSeq_ - slots_.size(); }
  template <class Entry>
  uint64_t Put(Entry&& entry);

  const size_t capacity_;
  mutable std::mutex mutex_;
  // Frame n in slots_[(n - 1) % capacity_]; the vector grows during the
  // first round and never moves its frames after.
  std::vector<TrafficEntry> slots_;
  uint64_t nextSeq_ = 1;
};

}  // namespace vak
