#include "link/faults.h"

#include <algorithm>
#include <cmath>

#include "protocol/frame.h"
#include "simulation/station_model.h"

namespace vak {
namespace {

// The position of the 0xF0 that ends a reply frame's data, or npos.
size_t EndOfData(const std::string& frame) {
  if (frame.size() < 5 || static_cast<uint8_t>(frame[0]) != kStx) return std::string::npos;
  const size_t at = frame.size() - 4;
  return static_cast<uint8_t>(frame[at]) == kEndOfData ? at : std::string::npos;
}

void RewriteLrc(std::string& frame, size_t end) {
  const uint8_t lrc = Lrc(std::span(reinterpret_cast<const uint8_t*>(frame.data()), end + 1));
  frame[end + 1] = static_cast<char>(LrcDigit(lrc >> 4));
  frame[end + 2] = static_cast<char>(LrcDigit(lrc & 0x0F));
}

}  // namespace

std::string FaultDecision::Mark() const {
  std::string text;
  for (const std::string& mark : Marks) {
    if (!text.empty()) text += ", ";
    text += mark;
    if (mark == kFaultDelay) text += " " + std::to_string(DelayMs) + " ms";
  }
  return text;
}

void ModuleFaults::Set(const FaultSettings& settings, int64_t nowMs) {
  settings_ = settings;
  set_ = true;
  random_.seed(settings.Seed);
  silentUntilMs_ = settings.SilentSeconds > 0 ? nowMs + settings.SilentSeconds * 1000LL : 0;
}

void ModuleFaults::Clear() {
  settings_ = FaultSettings{};
  set_ = false;
  silentUntilMs_ = 0;
}

bool ModuleFaults::Active() const { return set_ && settings_.Active(); }

FaultDecision ModuleFaults::Decide(int module, const std::string& reply, int64_t nowMs) {
  FaultDecision d;
  d.Bytes = reply;
  if (!set_) return d;
  // Every reply takes the same draws, whatever happens to it, so the faults
  // of a run depend on the seed and the count of replies only.
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const double drop = chance(random_), delay = chance(random_), delayPick = chance(random_);
  const double badLrc = chance(random_), duplicate = chance(random_), truncate = chance(random_);
  const double cutPick = chance(random_), wrongAddress = chance(random_), addressPick = chance(random_);
  const FaultSettings& s = settings_;

  if (nowMs < silentUntilMs_) {
    d.Send = false;
    d.Marks.push_back(kFaultSilent);
    return d;
  }
  if (drop < s.Drop) {
    d.Send = false;
    d.Marks.push_back(kFaultDrop);
    return d;
  }
  const size_t end = EndOfData(d.Bytes);
  if (end != std::string::npos && wrongAddress < s.WrongAddress) {
    // Any module but this one, the same for every reply of a given draw.
    const int other = (module + 1 + static_cast<int>(addressPick * (kModuleCount - 1))) % kModuleCount;
    d.Bytes[1] = AddressOf(other);
    RewriteLrc(d.Bytes, end);
    d.Marks.push_back(kFaultWrongAddress);
  }
  if (end != std::string::npos && badLrc < s.BadLrc) {
    // The high digit of the LRC off by eight: always another digit.
    RewriteLrc(d.Bytes, end);
    const uint8_t high = LrcDigitValue(static_cast<uint8_t>(d.Bytes[end + 1]));
    d.Bytes[end + 1] = static_cast<char>(LrcDigit(high ^ 0x8));
    d.Marks.push_back(kFaultBadLrc);
  }
  if (d.Bytes.size() > 1 && truncate < s.Truncate) {
    const size_t keep = 1 + static_cast<size_t>(cutPick * static_cast<double>(d.Bytes.size() - 1));
    d.Bytes.resize(std::min(keep, d.Bytes.size() - 1));
    d.Marks.push_back(kFaultTruncate);
  }
  if (duplicate < s.Duplicate) {
    d.Copies = 2;
    d.Marks.push_back(kFaultDuplicate);
  }
  if (s.DelayMaxMs > 0 && delay < s.Delay) {
    d.DelayMs = s.DelayMinMs + static_cast<int>(delayPick * (s.DelayMaxMs - s.DelayMinMs + 1));
    d.DelayMs = std::min(d.DelayMs, s.DelayMaxMs);
    if (d.DelayMs > 0) d.Marks.push_back(kFaultDelay);
  }
  return d;
}

}  // namespace vak
