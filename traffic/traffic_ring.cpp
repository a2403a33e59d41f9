/*
 * Stores traffic entries in a fixed number of reused places and lets readers poll them by number.
 * Both Add overloads go through Put, and lookups work out the kept range from nextSeq_ and the
 * vector's size under the same mutex. A poller hands the Next of one From call to the following
 * one.
 */
#include "traffic/traffic_ring.h"

#include <algorithm>
#include <utility>

namespace vak {

TrafficRing::TrafficRing(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {
  // Reserved at once, so that Add never moves the frames; the pages are
  // only touched as the ring fills.
  slots_.reserve(capacity_);
}

template <class Entry>
uint64_t TrafficRing::Put(Entry&& entry) {
  std::lock_guard guard(mutex_);
  const uint64_t seq = nextSeq_++;
  if (slots_.size() < capacity_) {
    slots_.push_back(std::forward<Entry>(entry));  // the first round: places come in order
  } else {
    // With capacity 3, frame 4 lands in place (4 - 1) % 3 = 0, over frame 1, and OldestLocked()
    // becomes 5 - 3 = 2.
    slots_[SlotOf(seq)] = std::forward<Entry>(entry);
  }
  return seq;
}

uint64_t TrafficRing::Add(const TrafficEntry& entry) { return Put(entry); }

uint64_t TrafficRing::Add(TrafficEntry&& entry) { return Put(std::move(entry)); }

uint64_t TrafficRing::NextSeq() const {
  std::lock_guard guard(mutex_);
  return nextSeq_;
}

uint64_t TrafficRing::OldestSeq() const {
  std::lock_guard guard(mutex_);
  return OldestLocked();
}

size_t TrafficRing::Count() const {
  std::lock_guard guard(mutex_);
  return slots_.size();
}

bool TrafficRing::Holds(uint64_t seq) const {
  std::lock_guard guard(mutex_);
  return seq >= OldestLocked() && seq < nextSeq_;
}

std::optional<TrafficEntry> TrafficRing::Find(uint64_t seq) const {
  std::lock_guard guard(mutex_);
  // Must precede SlotOf, which maps a dropped number to a newer frame's place.
  if (seq < OldestLocked() || seq >= nextSeq_) return std::nullopt;
  return slots_[SlotOf(seq)];
}

TrafficRing::Read TrafficRing::From(uint64_t first, const Filter& keep, size_t limit) const {
  Read read;
  std::lock_guard guard(mutex_);
  read.Next = nextSeq_;
  for (uint64_t seq = std::max(first, OldestLocked()); seq < nextSeq_; ++seq) {
    // Tested before the frame is looked at, so Next names an unread one: frames 5 to 9 with limit
    // 2 give 5, 6 and Next 7.
    if (read.Frames.size() >= limit) {
      read.Next = seq;
      break;
    }
    const TrafficEntry& entry = slots_[SlotOf(seq)];
    if (!keep || keep(entry)) read.Frames.push_back({seq, entry});
  }
  return read;
}

}  // namespace vak
