// The whole simulator at once, from many threads: two UDP masters on
// 127.0.0.1 flooding every module with polls, acknowledgements and commands;
// an operator lifting and hanging up nozzles and presenting tags; another at
// the panels switching modules, boxes and (in the first phase) the defaults;
// two control API clients; a watcher reading the records; and the clock,
// real or advanced from a thread of its own.
//
// Whatever the interleaving, every reply is a whole frame, every sale report
// adds up (its end totalizer is its start plus its volume), no totalizer
// ever goes down, and once everything is quiet the sales the masters read
// hold exactly the fuel the totalizers gained. The seeds are fixed; only the
// interleaving varies from run to run, and no check depends on it.
//
// Two phases: a churn that also restores the defaults (which put totalizers
// back to 0 by design, so there only the floor of each totalizer is watched,
// and restarted at every restore), then, from a quiet station with fresh
// totalizers, the books phase, whose fuel is counted to the drop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.h"
#include "protocol/frame.h"
#include "simulation/module_switches.h"
#include "support/bytes.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing_support::Body;
using testing_support::ControlRig;
using testing_support::Hex;
using testing_support::kSaleLength;  // the reply layouts: support/frame_builders.h
using testing_support::kStatusLength;
using testing_support::json;
using testing_support::PumpBody;
using testing_support::RequestFrame;
using testing_support::RigOptions;
using testing_support::UdpMaster;

// ---- bounds: every thread stops at its phase's end or at its cap ----

constexpr auto kChurnPhase = 2500ms;
constexpr auto kBooksPhase = 4000ms;
constexpr auto kSettleLimit = 30s;         // a quiet station is reached in a few main ticks
constexpr int kMasterExchangeCap = 20000;  // per master and phase
constexpr int kOperatorActionCap = 6000;   // per operator thread and phase
constexpr int kApiRequestCap = 4000;       // per client and phase
constexpr int kClockAdvanceCap = 4000;
constexpr int kMastersCount = 2;
constexpr int kApiClients = 2;
constexpr int kMostDrainPolls = kPumpsPerModule + kOfflineRingSize + 16;
constexpr size_t kFaultsKept = 25;

constexpr uint32_t kSeedMasters = 1001;
constexpr uint32_t kSeedForecourt = 2002;
constexpr uint32_t kSeedPanels = 3003;
constexpr uint32_t kSeedApi = 4004;
constexpr uint32_t kSeedClock = 5005;

// How long the operator keeps a nozzle up: often less than a main tick (the
// fill never starts), mostly a few ticks.
constexpr int kShortHoldMs = 300;
constexpr int kLongHoldMs = 2500;
constexpr auto kModuleOffAtMost = 150ms;   // a switched-off module is switched on again
constexpr auto kOffLineBoxAtMost = 250ms;  // an "Off-Line" box is cleared again
// A restore of the defaults switches every module off and drops every open
// fill: seldom (a few times in the churn), or no fill would ever close.
constexpr uint32_t kPanelRestoreOneIn = 600;  // of the panel operator's actions
constexpr uint32_t kApiRestoreOneIn = 1500;   // of each client's requests

// Manual clock: the shortest and longest advance.
constexpr int64_t kShortestAdvanceMs = 50;
constexpr int64_t kLongestAdvanceMs = 2000;

// Totalizers of the books phase (ml): from nothing, just below the point
// where the eight hundredths digits of the reports wrap, half a hundredth
// past a whole one (rounded up), and anywhere.
constexpr uint32_t kBelowDigitWrap = 999'990'000;
constexpr uint32_t kHalfUp = 2'999'999'995;
constexpr uint32_t kHundredthsWrap = 100'000'000;  // eight digits of hundredths

// ---- reply layouts (support/frame_builders.h) ----

constexpr size_t kLargestReply = 512;  // far more than any reply; more is a fault

constexpr uint8_t kMarkBody = 0xF6;
constexpr uint8_t kMarkState = 0xF8;
constexpr uint8_t kMarkVolume = 0xFA;
constexpr uint8_t kMarkTotalizer = 0xFB;
constexpr uint8_t kMarkPrice = 0xFC;
constexpr uint8_t kMarkSale = 0xFE;

// Positions in a sale report.
constexpr size_t kSaleSequence = 8;
constexpr size_t kSalePump = 10;
constexpr size_t kSaleNozzle = 11;
constexpr size_t kSaleVolume = 13;
constexpr size_t kSaleStart = 21;
constexpr size_t kSaleEnd = 31;
constexpr size_t kSalePrice = 41;
constexpr size_t kSaleClock = 48;
constexpr size_t kSaleAttendant = 60;
constexpr size_t kSaleCustomer = 76;
constexpr size_t kSaleMode = 94;
constexpr uint32_t kLargestThousandths = 999'999;
constexpr uint32_t kSmallestHundredthsVolume = 100'000;  // 1000 litres
constexpr uint32_t kMillilitresPerHundredth = 10;
// A report's totalizers are each rounded to the hundredth, so their
// difference may stray from the volume by up to 9 ml either way.
constexpr int64_t kRoundingMl = 9;

// The reply to the sentinel: a frame with a wrong first LRC digit for an
// address that names no module, answered whatever any module is doing. Every
// reply read before it answers the request sent just before it.
const std::string kSentinel = std::string(1, static_cast<char>(kStx)) + "A001\xF0ZZ";
const std::string kSentinelReply = "Erro LRC1";
const std::string kLrc2Reply = "Erro LRC2";

// ---- what went wrong, from any thread ----

class Faults {
 public:
  void Add(const std::string& what) {
    std::lock_guard guard(mutex_);
    ++count_;
    if (kept_.size() < kFaultsKept) kept_.push_back(what);
  }
  int Count() {
    std::lock_guard guard(mutex_);
    return count_;
  }
  std::string Text() {
    std::lock_guard guard(mutex_);
    std::ostringstream out;
    for (const std::string& line : kept_) out << "\n  " << line;
    if (count_ > static_cast<int>(kept_.size())) {
      out << "\n  ... " << count_ - kept_.size() << " more";
    }
    return out.str();
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::vector<std::string> kept_;
};

// Restores of the defaults (and the test's own writes of totalizers), which
// put totalizers back by design. Each is marked started before it runs and
// finished after it returns, so a reader under the station lock that sees
// both counts equal to the last started count it saw knows none came between.
struct Restores {
  std::atomic<uint64_t> started{0};
  std::atomic<uint64_t> finished{0};

  template <typename Work>
  void Around(Work&& work) {
    ++started;
    work();
    ++finished;
  }
};

using NozzleValues =
    std::array<std::array<std::array<uint32_t, kNozzlesPerPump>, kPumpsPerModule>, kModuleCount>;

// The lowest value each totalizer may have from now on. Used under the
// station lock only.
class TotalizerFloor {
 public:
  TotalizerFloor(Restores& restores, Faults& faults, const char* who)
      : restores_(restores), faults_(faults), who_(who) {}

  void Check(int m, int p, const PumpRecord& pump) {
    // Floors taken while a restore was under way may come from before it, so
    // they count only from the first look with no restore under way.
    const uint64_t started = restores_.started.load();
    const uint64_t finished = restores_.finished.load();
    if (started != finished || !settled_ || started != seenRestores_) {
      settled_ = started == finished;
      seenRestores_ = started;
      known_ = {};
    }
    for (int n = 0; n < kNozzlesPerPump; ++n) {
      const uint32_t value = pump.Nozzles[n].Totalizer;
      uint32_t& floor = floor_[m][p][n];
      bool& known = known_[m][p][n];
      if (known && value < floor) {
        faults_.Add(std::string(who_) + ": totalizer of module " + std::to_string(m + 1) +
                    " pump " + std::to_string(p + 1) + " nozzle " + std::to_string(n + 1) +
                    " went down from " + std::to_string(floor) + " to " + std::to_string(value));
      }
      floor = value;
      known = true;
    }
    ++checks_;
  }
  uint64_t Checks() const { return checks_; }

 private:
  Restores& restores_;
  Faults& faults_;
  const char* who_;
  bool settled_ = false;
  uint64_t seenRestores_ = 0;
  NozzleValues floor_{};
  std::array<std::array<std::array<bool, kNozzlesPerPump>, kPumpsPerModule>, kModuleCount> known_{};
  uint64_t checks_ = 0;
};

// Hears every unit of work as it ends: each published pump record must keep
// its totalizers at or above their floor, and the stored sales of each module
// are followed to see whether a ring ever filled (a full ring gives up its
// oldest sale by design, so that module's books can only be checked from one
// side). Called under the station lock, as is everything it keeps.
class StressListener : public NullStationView {
 public:
  StressListener(Restores& restores, Faults& faults) : floor_(restores, faults, "listener") {}

  void PumpChanged(int module, int pump, const PumpRecord& record) override {
    floor_.Check(module, pump, record);
  }
  void ModuleChanged(int module, const ModuleRecord& record) override {
    ringPeak_[module] = std::max(ringPeak_[module], record.OfflineUnread);
  }

  void ResetRingPeaks() { ringPeak_ = {}; }
  bool RingFilled(int module) const { return ringPeak_[module] >= kOfflineRingSize; }
  int RingPeak(int module) const { return ringPeak_[module]; }
  uint64_t Checks() const { return floor_.Checks(); }

 private:
  TotalizerFloor floor_;
  std::array<int, kModuleCount> ringPeak_{};
};

// ---- frames ----

std::string Digits(uint32_t value, int width) {
  std::string text(static_cast<size_t>(width), '0');
  WriteDigits(reinterpret_cast<uint8_t*>(text.data()), value, width);
  return text;
}

bool AllDigits(const std::string& s, size_t at, size_t count) {
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at),
                     s.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

uint32_t Number(const std::string& s, size_t at, size_t count) {
  return static_cast<uint32_t>(std::stoul(s.substr(at, count)));
}

// STX, the module's address, 0xF6 and a known type with its length, 0xF0,
// the LRC, ETX; "" when so, else what is wrong.
std::string FrameFault(const std::string& reply, int module) {
  return testing_support::ReplyShapeFault(reply, module);
}

bool IsTag(const std::string& s, size_t at) {
  return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(at),
                     s.begin() + static_cast<std::ptrdiff_t>(at + kTagLength),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

struct Sale {
  int pump = 0;        // index
  int nozzle = 0;      // number
  uint64_t ml = 0;     // the volume reported, as millilitres
  uint64_t slack = 0;  // what a volume in hundredths may have dropped
};

// Every field of a sale report where it belongs and with its own units; the
// end totalizer is the start plus the volume. "" when whole.
std::string SaleFault(const std::string& r, int module, Sale* sale) {
  if (r.size() != kSaleLength) return "length " + std::to_string(r.size());
  auto byte = [&r](size_t at) { return static_cast<uint8_t>(r[at]); };
  if (byte(0) != kStx || r[1] != AddressOf(module) || byte(2) != kMarkBody ||
      r.compare(3, 2, "09") != 0 || byte(5) != kMarkSale || r.compare(6, 2, "00") != 0) {
    return "bad head";
  }
  if (byte(kSaleSequence) == 0 || byte(kSaleSequence) == kEndOfData) return "bad sequence byte";
  if (byte(9) != kMarkPump || r[kSalePump] < '1' || r[kSalePump] > '4' || r[kSaleNozzle] < '1' ||
      r[kSaleNozzle] > '4') {
    return "no pump and nozzle";
  }
  if (byte(12) != kMarkVolume || !AllDigits(r, kSaleVolume, 6) || (r[19] != '3' && r[19] != '2')) {
    return "bad volume field";
  }
  if (byte(20) != kMarkTotalizer || !AllDigits(r, kSaleStart, 8) || r[29] != '2' ||
      byte(30) != kMarkTotalizer || !AllDigits(r, kSaleEnd, 8) || r[39] != '2') {
    return "bad totalizer fields";
  }
  if (byte(40) != kMarkPrice || !AllDigits(r, kSalePrice, 6) || r[47] != '3') {
    return "bad price field";
  }
  if (!AllDigits(r, kSaleClock, 12)) return "bad clock";
  const uint32_t hour = Number(r, 48, 2), minute = Number(r, 50, 2), second = Number(r, 52, 2);
  const uint32_t day = Number(r, 54, 2), month = Number(r, 56, 2);
  if (hour > 23 || minute > 59 || second > 59 || day < 1 || day > 31 || month < 1 || month > 12) {
    return "impossible clock";
  }
  if (!IsTag(r, kSaleAttendant) || !IsTag(r, kSaleCustomer)) return "tag not 16 hex characters";
  if (r.compare(92, 2, "02") != 0 || r[95] != '1' ||
      (byte(kSaleMode) != ModeAutomatic && byte(kSaleMode) != ModeSoftware &&
       byte(kSaleMode) != ModeCard)) {
    return "bad mode field";
  }
  if (byte(96) != kEndOfData || byte(99) != kEtx) return "bad tail";
  if (!testing_support::ReplyLrcOk(r)) return "wrong LRC";

  const uint32_t volume = Number(r, kSaleVolume, 6);
  const int64_t start = Number(r, kSaleStart, 8);
  const int64_t end = Number(r, kSaleEnd, 8);
  const int64_t grown = (end - start + kHundredthsWrap) % kHundredthsWrap;  // hundredths
  if (r[19] == '3') {
    if (volume > kLargestThousandths) return "volume too large for thousandths";
    if (grown * kMillilitresPerHundredth - volume > kRoundingMl ||
        volume - grown * kMillilitresPerHundredth > kRoundingMl) {
      return "end totalizer is not start + volume";
    }
    sale->ml = volume;
    sale->slack = 0;
  } else {
    if (volume < kSmallestHundredthsVolume) return "volume in hundredths although it fits";
    // The volume is truncated to the hundredth, the totalizers rounded.
    if (grown != volume && grown != volume + 1) return "end totalizer is not start + volume";
    sale->ml = static_cast<uint64_t>(volume) * kMillilitresPerHundredth;
    sale->slack = kMillilitresPerHundredth - 1;
  }
  sale->pump = r[kSalePump] - '1';
  sale->nozzle = r[kSaleNozzle] - '0';
  return "";
}

// The fuel of the sales read, per nozzle.
struct Books {
  std::array<std::array<std::array<uint64_t, kNozzlesPerPump>, kPumpsPerModule>, kModuleCount>
      sold{};
  std::array<std::array<std::array<uint64_t, kNozzlesPerPump>, kPumpsPerModule>, kModuleCount>
      slack{};
  int sales = 0;

  void Take(int module, const Sale& s) {
    sold[module][s.pump][s.nozzle - 1] += s.ml;
    slack[module][s.pump][s.nozzle - 1] += s.slack;
    ++sales;
  }
  void Add(const Books& other) {
    for (int m = 0; m < kModuleCount; ++m) {
      for (int p = 0; p < kPumpsPerModule; ++p) {
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          sold[m][p][n] += other.sold[m][p][n];
          slack[m][p][n] += other.slack[m][p][n];
        }
      }
    }
    sales += other.sales;
  }
};

// Requests answered at once; every other one is never answered.
enum class Answered { Maybe, Never, Lrc2 };

struct Counts {
  uint64_t datagrams = 0;  // sent by the masters, sentinels included
  uint64_t replies = 0;    // read back, sentinel replies included
  uint64_t sales = 0;
  uint64_t operatorActions = 0;
  uint64_t apiRequests = 0;
  uint64_t clockAdvances = 0;
  uint64_t watcherSamples = 0;
};

// ---- the master ----

// A master on its own socket. Each exchange is the request and the sentinel;
// the replies are read up to the sentinel's, so none is ever left unread and
// none is waited for that does not come.
class Master {
 public:
  Master(uint16_t port, Faults& faults, uint32_t seed) : port_(port), faults_(faults), rng_(seed) {}

  // One request; its replies (none or one), each checked; sales go to the books.
  std::vector<std::string> Exchange(int module, const std::string& request, Answered answered,
                                    const std::string& what) {
    std::vector<std::string> replies;
    if (broken_) return replies;
    if (!socket_.SendTo(port_, request) || !socket_.SendTo(port_, kSentinel)) {
      Broken("cannot send");
      return replies;
    }
    datagrams_ += 2;
    for (;;) {
      const std::optional<std::string> got = Receive();
      if (!got) {
        Broken("no reply to the sentinel within " +
               std::to_string(UdpMaster::kSafetyTimeoutSeconds) + " s after " + what);
        return replies;
      }
      ++replies_;
      if (*got == kSentinelReply) break;
      replies.push_back(*got);
    }
    if (replies.size() > 1) {
      Fault(what, "answered " + std::to_string(replies.size()) + " times", replies[1]);
    }
    for (const std::string& reply : replies) Check(module, reply, answered, what);
    return replies;
  }

  std::vector<std::string> Poll(int module, bool ack = false) {
    return Exchange(module, RequestFrame(Body(module, "01", ack ? "\x06" : "")), Answered::Maybe,
                    ack ? "poll with ACK" : "poll");
  }

  // Polls until the module has nothing left to report (or says nothing).
  void Drain(int module) {
    for (int k = 0; k < kMostDrainPolls && !broken_; ++k) {
      const std::vector<std::string> replies = Poll(module);
      if (replies.empty() || replies.front().compare(3, 2, "01") == 0) return;
    }
  }

  void Command(int module, int pump, const std::string& command, char nozzle = '1',
               const std::string& rest = "") {
    Exchange(module, RequestFrame(PumpBody(module, command, pump, nozzle, rest)), Answered::Never,
             command + " pump " + std::to_string(pump + 1));
  }

  void Configure(int module, int count, uint8_t mode, char model) {
    const std::string data = {'\xFD', static_cast<char>(count), static_cast<char>(mode), model};
    Exchange(module, RequestFrame(Body(module, "16", data)), Answered::Maybe, "16");
  }

  // A stretch of the flood: random modules, random commands, and now and
  // then what a real master does on a report (authorising a lifted nozzle,
  // unblocking a blocked pump).
  void Flood(Station& station, SteadyClock::time_point until, int cap) {
    for (int k = 0; k < cap && !broken_ && SteadyClock::now() < until; ++k) {
      const int m = static_cast<int>(Pick(kModuleCount));
      const int p = static_cast<int>(Pick(kPumpsPerModule));
      if (!followUps_.empty() && OneIn(2)) {
        const FollowUp f = followUps_.back();
        followUps_.pop_back();
        Command(f.module, f.pump, "10", f.nozzle);
        continue;
      }
      RandomRequest(station, m, p);
    }
  }

  Books& Sold() { return books_; }
  uint64_t Datagrams() const { return datagrams_; }
  uint64_t Replies() const { return replies_; }
  bool IsBroken() const { return broken_; }

 private:
  struct FollowUp {
    int module, pump;
    char nozzle;
  };

  // The next datagram, into a buffer kept from one to the next: a fresh
  // buffer as large as any datagram for every reply would cost more than
  // the exchange itself under the thread sanitizer.
  std::optional<std::string> Receive() {
    const ssize_t got = ::recv(socket_.Descriptor(), buffer_.data(), buffer_.size(), MSG_TRUNC);
    if (got < 0) return std::nullopt;
    const size_t size = static_cast<size_t>(got);
    if (size > buffer_.size()) faults_.Add("master: a reply of " + std::to_string(size) + " bytes");
    return std::string(buffer_.data(), std::min(size, buffer_.size()));
  }

  uint32_t Pick(uint32_t count) { return rng_() % count; }
  bool OneIn(uint32_t count) { return Pick(count) == 0; }
  char AnyNozzleDigit() {
    if (OneIn(12)) return OneIn(2) ? '0' : '5';
    return static_cast<char>('1' + Pick(kNozzlesPerPump));
  }

  void RandomRequest(Station& station, int m, int p) {
    const uint32_t roll = Pick(100);
    if (roll < 40) {
      Poll(m);
    } else if (roll < 48) {
      Poll(m, true);
    } else if (roll < 55) {
      Command(m, p, "10", AnyNozzleDigit());
    } else if (roll < 60) {
      Command(m, p, "08", AnyNozzleDigit(), "x" + Digits(Pick(1'000'000), 6));
    } else if (roll < 64) {
      Command(m, p, "09", '1', "xx" + Digits(OneIn(4) ? Pick(1'000'000) : Pick(30'000), 6));
    } else if (roll < 67) {
      // Mostly unblocks: a pump blocked at random would stay so half the time.
      bool blocked = false;
      {
        std::lock_guard guard(station.Lock());
        blocked = station.Modules[m].Pumps[p].Phase == PhaseBlocked;
      }
      if (blocked || OneIn(3)) Command(m, p, OneIn(2) ? "11" : "12");
    } else if (roll < 70) {
      static constexpr uint8_t kModes[] = {ModeAutomatic, ModeSoftware, ModeCard, '0'};
      static constexpr char kModels[] = {'0', '0', '0', '0', '0', '0', '1', '2', '6', 2};
      const int count = OneIn(2) ? kPumpsPerModule : 1 + static_cast<int>(Pick(kPumpsPerModule));
      Configure(m, count, kModes[Pick(4)], kModels[Pick(sizeof kModels)]);
    } else if (roll < 72) {
      Command(m, p, "17");
    } else if (roll < 75) {
      Command(m, p, "05");
    } else if (roll < 78) {
      Command(m, p, "06", AnyNozzleDigit());
    } else if (roll < 81) {
      Command(m, p, "07", AnyNozzleDigit());
    } else if (roll < 84) {
      if (OneIn(2)) {
        Exchange(m, RequestFrame(Body(m, "13", std::string("\xF7") + "0")), Answered::Never,
                 "13 all pumps");
      } else {
        Command(m, p, "13");
      }
    } else if (roll < 86) {
      Command(m, p, "18");
    } else if (roll < 88) {
      Command(m, p, "20");
    } else if (roll < 94) {
      Exchange(m, RequestFrame(PumpBody(m, "23", p)), Answered::Maybe, "23");
    } else if (roll < 96) {
      std::string bad = RequestFrame(Body(m, "01"));
      bad.back() = bad.back() == '0' ? '1' : '0';  // the second LRC digit wrong
      Exchange(m, bad, Answered::Lrc2, "poll with a wrong LRC");
    } else {
      Poll(m);
    }
  }

  void Check(int module, const std::string& reply, Answered answered, const std::string& what) {
    if (answered == Answered::Lrc2) {
      if (reply != kLrc2Reply) Fault(what, "not the LRC2 error", reply);
      return;
    }
    if (answered == Answered::Never) {
      Fault(what, "a command that is never answered was answered", reply);
      return;
    }
    if (const std::string fault = FrameFault(reply, module); !fault.empty()) {
      Fault(what, fault, reply);
      return;
    }
    if (reply.compare(3, 2, "09") == 0) {
      Sale sale;
      if (const std::string fault = SaleFault(reply, module, &sale); !fault.empty()) {
        Fault(what, "sale report: " + fault, reply);
        return;
      }
      books_.Take(module, sale);
      return;
    }
    // A nozzle waiting for the master: authorise it, as a master would.
    if (reply.size() == kStatusLength && reply.compare(3, 2, "02") == 0 &&
        static_cast<uint8_t>(reply[8]) == kMarkState && reply.compare(9, 2, "03") == 0) {
      if (followUps_.size() < kModuleCount) {
        followUps_.push_back({module, reply[6] - '1', reply[7]});
      }
    }
  }

  void Fault(const std::string& what, const std::string& fault, const std::string& reply) {
    faults_.Add("master, " + what + ": " + fault + ": " + Hex(reply));
  }
  void Broken(const std::string& why) {
    broken_ = true;
    faults_.Add("master: " + why);
  }

  UdpMaster socket_;
  std::array<char, kLargestReply> buffer_{};
  uint16_t port_;
  Faults& faults_;
  std::mt19937 rng_;
  Books books_;
  std::vector<FollowUp> followUps_;
  uint64_t datagrams_ = 0;
  uint64_t replies_ = 0;
  bool broken_ = false;
};

// ---- the stress rig ----

struct StressOptions {
  bool manualClock = false;
  const char* name = "";
};

class StressRun {
 public:
  explicit StressRun(StressOptions options)
      : options_(options), listener_(restores_, faults_), rig_(RigOptionsFor(options)) {}

  void Run() {
    ASSERT_TRUE(rig_.Started()) << rig_.Error();
    Station& station = rig_.GetStation();
    station.AddListener(&listener_);
    SwitchEverythingOn();

    const auto began = SteadyClock::now();
    Phase(kChurnPhase, true, nullptr);
    Books settleChurn;
    ASSERT_TRUE(Settle(settleChurn))
        << "the station never became quiet after the churn" << faults_.Text();

    // Fresh totalizers for the books; everything counted from here.
    NozzleValues baseline{};
    restores_.Around([&] {
      std::lock_guard guard(station.Lock());
      SeedTotalizers(station);
      baseline = Totalizers(station);
      listener_.ResetRingPeaks();
    });
    Books books;
    Phase(kBooksPhase, false, &books);
    ASSERT_TRUE(Settle(books)) << "the station never became quiet after the books phase"
                               << faults_.Text();
    const auto ended = SteadyClock::now();

    NozzleValues final{};
    std::array<bool, kModuleCount> ringFilled{};
    int ringPeak = 0;
    {
      std::lock_guard guard(station.Lock());
      final = Totalizers(station);
      for (int m = 0; m < kModuleCount; ++m) {
        ringFilled[m] = listener_.RingFilled(m);
        ringPeak = std::max(ringPeak, listener_.RingPeak(m));
      }
      counts_.watcherSamples += listener_.Checks();
    }
    CheckBooks(baseline, final, books, ringFilled);
    station.RemoveListener(&listener_);

    EXPECT_EQ(faults_.Count(), 0) << faults_.Text();
    std::printf(
        "[ stress ] %s: %.1f s; %llu datagrams, %llu replies, %llu sales read (%d in the books), "
        "%llu operator actions, %llu API requests, %llu clock advances, %llu floor checks; "
        "%llu restores; fuel in the books %.3f l; stored sales peaked at %d\n",
        options_.name, std::chrono::duration<double>(ended - began).count(),
        static_cast<unsigned long long>(counts_.datagrams),
        static_cast<unsigned long long>(counts_.replies),
        static_cast<unsigned long long>(counts_.sales), books.sales,
        static_cast<unsigned long long>(counts_.operatorActions),
        static_cast<unsigned long long>(counts_.apiRequests),
        static_cast<unsigned long long>(counts_.clockAdvances),
        static_cast<unsigned long long>(counts_.watcherSamples),
        static_cast<unsigned long long>(restores_.finished.load()), fuelInBooks_ / 1000.0,
        ringPeak);
  }

 private:
  static RigOptions RigOptionsFor(const StressOptions& options) {
    RigOptions rig;
    rig.moduleCount = kModuleCount;
    rig.manualClock = options.manualClock;
    rig.pumpData = [](Station& station) { SeedTotalizers(station); };
    return rig;
  }

  // A spread of totalizers and prices, the same every run.
  static void SeedTotalizers(Station& station) {
    std::mt19937 rng(kSeedForecourt);
    for (int m = 0; m < kModuleCount; ++m) {
      for (int p = 0; p < kPumpsPerModule; ++p) {
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          NozzleRecord& nozzle = station.Modules[m].Pumps[p].Nozzles[n];
          switch ((m + p + n) % 4) {
            case 0: nozzle.Totalizer = 0; break;
            case 1: nozzle.Totalizer = kBelowDigitWrap; break;
            case 2: nozzle.Totalizer = kHalfUp; break;
            default: nozzle.Totalizer = rng() % 2'000'000'000u; break;
          }
          nozzle.PricePerLitre = 1 + rng() % 9999;
        }
      }
    }
  }

  static NozzleValues Totalizers(Station& station) {
    NozzleValues values{};
    for (int m = 0; m < kModuleCount; ++m) {
      for (int p = 0; p < kPumpsPerModule; ++p) {
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          values[m][p][n] = station.Modules[m].Pumps[p].Nozzles[n].Totalizer;
        }
      }
    }
    return values;
  }

  // Every make and every mode among the modules; half of them fast, so fills
  // grow large within the phase.
  void SwitchEverythingOn() {
    Station& station = rig_.GetStation();
    std::lock_guard guard(station.Lock());
    for (int m = 0; m < kModuleCount; ++m) {
      const int modelItem =
          m % 5 == 4 ? kModelItemMecanica : (m % 2 == 0 ? kModelItemGilbarco : kModelItemWayne);
      SwitchModuleOn(station, m, m % 3, modelItem);
      SetFastBox(station, m, m % 2 == 1);
    }
  }

  // ---- one phase: every thread at once until `length` has passed ----

  void Phase(std::chrono::milliseconds length, bool churn, Books* books) {
    const auto until = SteadyClock::now() + length;
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Master>> masters;
    for (int k = 0; k < kMastersCount; ++k) {
      masters.push_back(std::make_unique<Master>(rig_.MasterPort(), faults_,
                                                 kSeedMasters + k + (churn ? 0 : 100)));
    }
    std::vector<std::thread> threads;
    for (auto& master : masters) {
      threads.emplace_back(
          [&, m = master.get()] { m->Flood(rig_.GetStation(), until, kMasterExchangeCap); });
    }
    threads.emplace_back([&] { Forecourt(until, churn ? kSeedForecourt : kSeedForecourt + 1); });
    threads.emplace_back([&] { Panels(until, churn, churn ? kSeedPanels : kSeedPanels + 1); });
    for (int k = 0; k < kApiClients; ++k) {
      threads.emplace_back([&, k] { Api(until, churn, kSeedApi + k + (churn ? 0 : 100)); });
    }
    if (options_.manualClock) {
      threads.emplace_back([&] { AdvanceTheClock(until, kSeedClock + (churn ? 0 : 1)); });
    }
    std::thread watcher([&] { Watch(stop); });
    for (std::thread& t : threads) t.join();
    stop = true;
    watcher.join();

    for (auto& master : masters) {
      counts_.datagrams += master->Datagrams();
      counts_.replies += master->Replies();
      counts_.sales += static_cast<uint64_t>(master->Sold().sales);
      if (books != nullptr) books->Add(master->Sold());
    }
  }

  // The operator at the module windows: lifts a nozzle, keeps it up for a
  // while, presents the tags in card mode, hangs it up.
  void Forecourt(SteadyClock::time_point until, uint32_t seed) {
    Station& station = rig_.GetStation();
    std::mt19937 rng(seed);
    std::array<std::array<std::optional<SteadyClock::time_point>, kPumpsPerModule>, kModuleCount>
        hangUpAt{};
    uint64_t actions = 0;
    for (int k = 0; k < kOperatorActionCap && SteadyClock::now() < until; ++k) {
      const int m = static_cast<int>(rng() % kModuleCount);
      const int p = static_cast<int>(rng() % kPumpsPerModule);
      const auto now = SteadyClock::now();
      {
        std::lock_guard guard(station.Lock());
        const ModuleRecord& mod = station.Modules[m];
        const PumpRecord& pump = mod.Pumps[p];
        const PumpControls& controls = station.Console.Windows[m].Pumps[p];
        auto& due = hangUpAt[m][p];
        if (pump.ActiveNozzle != 0) {
          if (!due) due = now + HoldTime(rng);
          if (now >= *due) {
            // A finished fill keeps its nozzle until the master reads the
            // sale; the press is then ignored, and tried again later.
            station.ToggleNozzle(m, p + 1, pump.ActiveNozzle);
            due.reset();
          } else if (mod.OperationMode == ModeCard && controls.ReadAttendantEnabled &&
                     rng() % 3 == 0) {
            station.ReadCustomerTagField(m, p + 1, RandomTag(rng));
            station.ReadAttendantTagField(m, p + 1, RandomTag(rng));
          }
        } else if (pump.Phase == PhaseIdle && rng() % 2 == 0) {
          const int nozzle =
              mod.Model == ModelMecanica ? 1 : 1 + static_cast<int>(rng() % kNozzlesPerPump);
          station.ToggleNozzle(m, p + 1, nozzle);
          due = now + HoldTime(rng);
        }
      }
      ++actions;
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard guard(countsMutex_);
    counts_.operatorActions += actions;
  }

  static std::chrono::milliseconds HoldTime(std::mt19937& rng) {
    const int ms = rng() % 10 < 3
                       ? static_cast<int>(rng() % kShortHoldMs)
                       : kShortHoldMs + static_cast<int>(rng() % (kLongHoldMs - kShortHoldMs));
    return std::chrono::milliseconds(ms);
  }

  // A valid tag in either case, sometimes with blanks around it; now and
  // then one the station refuses.
  static std::string RandomTag(std::mt19937& rng) {
    static constexpr char kChars[] = "0123456789abcdefABCDEF";
    std::string tag;
    for (int k = 0; k < kTagLength; ++k) tag += kChars[rng() % (sizeof kChars - 1)];
    switch (rng() % 12) {
      case 0: return tag.substr(1);
      case 1: return "zz" + tag.substr(2);
      case 2: return " " + tag + " ";
      default: return tag;
    }
  }

  // The operator at the main window: modules off and on again, the
  // "Off-Line" and "Rápido" boxes, the mode and model choices, and in the
  // churn the defaults restored.
  void Panels(SteadyClock::time_point until, bool churn, uint32_t seed) {
    Station& station = rig_.GetStation();
    std::mt19937 rng(seed);
    std::array<std::optional<SteadyClock::time_point>, kModuleCount> offSince{}, boxSince{};
    uint64_t actions = 0;
    for (int k = 0; k < kOperatorActionCap && SteadyClock::now() < until; ++k) {
      const auto now = SteadyClock::now();
      const int m = static_cast<int>(rng() % kModuleCount);
      const uint32_t roll = rng() % 100;
      if (churn && rng() % kPanelRestoreOneIn == 0) {
        restores_.Around([&] { RestoreDefaults(station); });
      } else {
        std::lock_guard guard(station.Lock());
        // Whoever switched a module off or checked its box (a restore, an
        // API client, this thread), it is undone after a short while.
        for (int i = 0; i < kModuleCount; ++i) {
          if (station.Modules[i].SwitchedOn) {
            offSince[i].reset();
          } else if (!offSince[i]) {
            offSince[i] = now;
          } else if (now - *offSince[i] > kModuleOffAtMost) {
            if (rng() % 2 == 0) {
              PressModuleSwitch(station, i);
            } else {
              SwitchModuleOn(station, i, static_cast<int>(rng() % 3),
                             static_cast<int>(rng() % kModelItemCount));
            }
          }
          if (!station.Switches[i].OffLine) {
            boxSince[i].reset();
          } else if (!boxSince[i]) {
            boxSince[i] = now;
          } else if (now - *boxSince[i] > kOffLineBoxAtMost) {
            SetOffLineBox(station, i, false);
          }
        }
        if (roll < 8) {
          SwitchModuleOff(station, m);
        } else if (roll < 12) {
          PressModuleSwitch(station, m);
        } else if (roll < 20) {
          SetOffLineBox(station, m, true);
        } else if (roll < 30) {
          SetFastBox(station, m, !station.Switches[m].Fast);
        } else if (roll < 34) {
          station.SetModeChoice(static_cast<int>(rng() % 4) - 1);
        } else if (roll < 38) {
          ChooseModel(station, m, static_cast<int>(rng() % kModelItemCount));
        }
      }
      ++actions;
      std::this_thread::sleep_for(3ms);
    }
    std::lock_guard guard(countsMutex_);
    counts_.operatorActions += actions;
  }

  // A control API client: reads, lifts and hang-ups, tags, boxes, switches,
  // the traffic, waits, the clock and, in the churn, the defaults. Every
  // answer must be JSON with one of the statuses its route gives.
  void Api(SteadyClock::time_point until, bool churn, uint32_t seed) {
    std::mt19937 rng(seed);
    httplib::Client client("127.0.0.1", rig_.ApiPort());
    client.set_connection_timeout(2);
    client.set_read_timeout(ControlRig::kReadTimeoutSeconds);
    const std::string api = kControlPrefix;
    uint64_t trafficNext = 0;
    uint64_t requests = 0;
    auto expect = [&](const char* what, const httplib::Result& result,
                      std::initializer_list<int> statuses) {
      ++requests;
      if (!result) {
        faults_.Add(std::string("API ") + what + ": no answer (" +
                    httplib::to_string(result.error()) + ")");
        return json();
      }
      json body = json::parse(result->body, nullptr, false);
      if (std::find(statuses.begin(), statuses.end(), result->status) == statuses.end() ||
          body.is_discarded()) {
        faults_.Add(std::string("API ") + what + ": status " + std::to_string(result->status) +
                    " " + result->body.substr(0, 200));
        return json();
      }
      return result->status == 200 ? body : json();
    };
    for (int k = 0; k < kApiRequestCap && SteadyClock::now() < until; ++k) {
      const int m = 1 + static_cast<int>(rng() % kModuleCount);
      const int p = 1 + static_cast<int>(rng() % kPumpsPerModule);
      const std::string module = api + "/modules/" + std::to_string(m);
      const std::string pump = module + "/pumps/" + std::to_string(p);
      const uint32_t roll = rng() % 100;
      if (churn && rng() % kApiRestoreOneIn == 0) {
        restores_.Around([&] {
          expect("defaults", client.Post(api + "/defaults", "", "application/json"), {200});
        });
      } else if (roll < 10) {
        const json station = expect("station", client.Get(api + "/station"), {200});
        if (!station.is_null() &&
            (station["module_count"] != kModuleCount || station["modules"].size() != 16u)) {
          faults_.Add("API station: " + station.dump().substr(0, 200));
        }
      } else if (roll < 20) {
        const json got = expect("module", client.Get(module), {200});
        if (!got.is_null() && got["pumps"].size() != static_cast<size_t>(kPumpsPerModule)) {
          faults_.Add("API module: " + got.dump().substr(0, 200));
        }
      } else if (roll < 30) {
        expect("pump", client.Get(pump), {200});
      } else if (roll < 45) {
        const std::string nozzle = pump + "/nozzles/" + std::to_string(1 + rng() % kNozzlesPerPump);
        expect("lift", client.Post(nozzle + "/lift", "", "application/json"), {200, 409});
      } else if (roll < 55) {
        const json got = expect("pump", client.Get(pump), {200});
        if (!got.is_null() && got["active_nozzle"].is_number()) {
          const std::string nozzle =
              pump + "/nozzles/" + std::to_string(got["active_nozzle"].get<int>());
          expect("hang-up", client.Post(nozzle + "/hang-up", "", "application/json"), {200, 409});
        }
      } else if (roll < 60) {
        std::mt19937 tagRng(rng());
        const json body = {{"kind", rng() % 2 ? "attendant" : "customer"},
                           {"text", RandomTag(tagRng)}};
        expect("tag", client.Post(pump + "/tag", body.dump(), "application/json"), {200, 400, 409});
      } else if (roll < 64) {
        expect(
            "fast",
            client.Post(module + "/fast", json{{"on", rng() % 2 == 0}}.dump(), "application/json"),
            {200});
      } else if (roll < 66) {
        expect("offline",
               client.Post(module + "/offline", json{{"on", rng() % 2 == 0}}.dump(),
                           "application/json"),
               {200});
      } else if (roll < 69) {
        static const char* const kModes[] = {"automatic", "software", "card"};
        static const char* const kModels[] = {"gilbarco", "wayne", "mecanica"};
        const json body =
            rng() % 2
                ? json{{"on", false}}
                : json{{"on", true}, {"mode", kModes[rng() % 3]}, {"model", kModels[rng() % 3]}};
        expect("switch", client.Post(module + "/switch", body.dump(), "application/json"),
               {200, 409});
      } else if (roll < 78) {
        // Only the frames since the last look: the whole ring is large.
        const uint64_t since = trafficNext == 0 ? (uint64_t{1} << 40) : trafficNext;
        const json got =
            expect("traffic", client.Get(api + "/traffic?since=" + std::to_string(since)), {200});
        if (!got.is_null()) {
          const uint64_t next = got["next"].get<uint64_t>();
          if (next < trafficNext) {
            faults_.Add("API traffic: next went back from " + std::to_string(trafficNext));
          }
          for (const json& frame : got["frames"]) {
            if (frame["seq"].get<uint64_t>() < since || frame["seq"].get<uint64_t>() >= next) {
              faults_.Add("API traffic: frame " + frame.dump() + " outside " +
                          std::to_string(since) + ".." + std::to_string(next));
              break;
            }
          }
          trafficNext = next;
        }
      } else if (roll < 88) {
        const json body = {{"module", m},
                           {"pump", p},
                           {"phase", rng() % 2 ? "idle" : "dispensing"},
                           {"timeout_ms", rng() % 40}};
        expect("wait", client.Post(api + "/wait", body.dump(), "application/json"), {200, 408});
      } else if (roll < 94) {
        if (options_.manualClock) {
          expect("advance",
                 client.Post(api + "/clock/advance", json{{"ms", rng() % 1500}}.dump(),
                             "application/json"),
                 {200});
        } else {
          expect("advance",
                 client.Post(api + "/clock/advance", json{{"ms", 100}}.dump(), "application/json"),
                 {409});
        }
      } else {
        expect("clock", client.Get(api + "/clock"), {200});
      }
    }
    std::lock_guard guard(countsMutex_);
    counts_.apiRequests += requests;
  }

  // The manual clock, moved on from a thread of its own straight through the
  // simulator, while the API clients advance it too.
  void AdvanceTheClock(SteadyClock::time_point until, uint32_t seed) {
    std::mt19937 rng(seed);
    uint64_t advances = 0;
    for (int k = 0; k < kClockAdvanceCap && SteadyClock::now() < until; ++k) {
      const int64_t ms = kShortestAdvanceMs +
                         static_cast<int64_t>(rng() % (kLongestAdvanceMs - kShortestAdvanceMs));
      if (!rig_.Sim().AdvanceClock(ms)) faults_.Add("the manual clock refused an advance");
      ++advances;
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard guard(countsMutex_);
    counts_.clockAdvances += advances;
  }

  // Samples every record under the lock: totalizers never below their floor,
  // and every index and code in its range.
  void Watch(std::atomic<bool>& stop) {
    Station& station = rig_.GetStation();
    TotalizerFloor floor(restores_, faults_, "watcher");
    while (!stop) {
      {
        std::lock_guard guard(station.Lock());
        for (int m = 0; m < kModuleCount; ++m) {
          const ModuleRecord& mod = station.Modules[m];
          if (mod.PumpCount < 1 || mod.PumpCount > kPumpsPerModule || mod.OfflineUnread < 0 ||
              mod.OfflineUnread > kOfflineRingSize || mod.OfflineReadIndex < 0 ||
              mod.OfflineReadIndex >= kOfflineRingSize || mod.OfflineWriteIndex < 0 ||
              mod.OfflineWriteIndex > kOfflineRingSize) {
            faults_.Add("watcher: module " + std::to_string(m + 1) +
                        " count or ring index out of range");
          }
          for (int p = 0; p < kPumpsPerModule; ++p) {
            const PumpRecord& pump = mod.Pumps[p];
            floor.Check(m, p, pump);
            const bool volumesOk =
                std::all_of(pump.Nozzles.begin(), pump.Nozzles.end(),
                            [](const NozzleRecord& n) { return n.Volume <= kVolumeCeiling; });
            if (pump.Phase < PhaseIdle || pump.Phase > PhaseBlocked || pump.ActiveNozzle < 0 ||
                pump.ActiveNozzle > kNozzlesPerPump || !volumesOk) {
              faults_.Add("watcher: module " + std::to_string(m + 1) + " pump " +
                          std::to_string(p + 1) + " phase, nozzle or volume out of range");
            }
          }
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard guard(countsMutex_);
    counts_.watcherSamples += floor.Checks();
  }

  // ---- quiet ----

  // Everything back to where the master can read it all: every module on and
  // on-line with four pumps of a make whose nozzles all hang up, every pump
  // unblocked, every nozzle hung up; the clock runs until every fill is
  // closed, and the master reads every sale and every stored sale. True once
  // nothing is left open or unread.
  bool Settle(Books& books) {
    Station& station = rig_.GetStation();
    Master master(rig_.MasterPort(), faults_, kSeedMasters - 1);
    const auto deadline = SteadyClock::now() + kSettleLimit;
    bool quiet = false;
    std::string left = "nothing done";
    while (!quiet && !master.IsBroken() && SteadyClock::now() < deadline) {
      struct Fix {
        bool configure = false;
        uint8_t mode = ModeAutomatic;
        std::array<bool, kPumpsPerModule> unblock{};
      };
      std::array<Fix, kModuleCount> fixes{};
      {
        std::lock_guard guard(station.Lock());
        for (int m = 0; m < kModuleCount; ++m) {
          ModuleRecord& mod = station.Modules[m];
          SetOffLineBox(station, m, false);
          if (!mod.SwitchedOn) SwitchModuleOn(station, m, kModeItemNone, kModelItemGilbarco);
          fixes[m].configure = mod.PumpCount != kPumpsPerModule || mod.Model == ModelMecanica;
          fixes[m].mode = mod.OperationMode;
          for (int p = 0; p < kPumpsPerModule; ++p) {
            const PumpRecord& pump = mod.Pumps[p];
            if (pump.ActiveNozzle != 0 && pump.Phase != PhaseFinished) {
              station.ToggleNozzle(m, p + 1, pump.ActiveNozzle);
            }
            fixes[m].unblock[p] = pump.Phase == PhaseBlocked;
          }
        }
      }
      for (int m = 0; m < kModuleCount; ++m) {
        master.Drain(m);
        if (fixes[m].configure) master.Configure(m, kPumpsPerModule, fixes[m].mode, '1');
        for (int p = 0; p < kPumpsPerModule; ++p) {
          if (fixes[m].unblock[p]) master.Command(m, p, "11");
        }
        master.Drain(m);
      }
      left = NotQuiet(station);
      quiet = left.empty();
      if (quiet) break;
      if (options_.manualClock) {
        rig_.Sim().AdvanceClock(kMainTickMs);
      } else {
        std::this_thread::sleep_for(100ms);
      }
    }
    counts_.datagrams += master.Datagrams();
    counts_.replies += master.Replies();
    counts_.sales += static_cast<uint64_t>(master.Sold().sales);
    books.Add(master.Sold());
    if (!quiet) faults_.Add("settling: " + left);
    return quiet;
  }

  // "" when nothing is left open or unread; else the first thing that is.
  static std::string NotQuiet(Station& station) {
    std::lock_guard guard(station.Lock());
    for (int m = 0; m < kModuleCount; ++m) {
      const ModuleRecord& mod = station.Modules[m];
      const std::string name = "module " + std::to_string(m + 1);
      if (!mod.SwitchedOn || mod.OffLine || station.Switches[m].OffLine) {
        return name + " is off or off-line";
      }
      if (mod.OfflineUnread != 0) {
        return name + " has " + std::to_string(mod.OfflineUnread) + " stored sales";
      }
      if (mod.PumpCount != kPumpsPerModule || mod.Model == ModelMecanica) {
        return name + " is not reconfigured";
      }
      for (int p = 0; p < kPumpsPerModule; ++p) {
        const PumpRecord& pump = mod.Pumps[p];
        if (pump.Phase != PhaseIdle || pump.ActiveNozzle != 0 ||
            pump.ReportCode == StateSaleFinished) {
          return name + " pump " + std::to_string(p + 1) + ": phase " + pump.Phase + ", nozzle " +
                 std::to_string(pump.ActiveNozzle) + ", report " + std::to_string(pump.ReportCode);
        }
      }
    }
    return "";
  }

  // Each nozzle's totalizer grew by exactly the fuel of its sales the
  // masters read: never less (fuel sold twice), never more (fuel lost), but
  // for what volumes in hundredths leave out. A module whose ring filled
  // may have given up sales, so there only the first holds.
  void CheckBooks(const NozzleValues& baseline, const NozzleValues& final, const Books& books,
                  const std::array<bool, kModuleCount>& ringFilled) {
    for (int m = 0; m < kModuleCount; ++m) {
      for (int p = 0; p < kPumpsPerModule; ++p) {
        for (int n = 0; n < kNozzlesPerPump; ++n) {
          const uint64_t grown = static_cast<uint32_t>(final[m][p][n] - baseline[m][p][n]);
          const uint64_t sold = books.sold[m][p][n];
          const uint64_t slack = books.slack[m][p][n];
          fuelInBooks_ += static_cast<double>(grown);
          const bool lost = !ringFilled[m] && grown > sold + slack;
          if (sold > grown || lost) {
            faults_.Add("books: module " + std::to_string(m + 1) + " pump " +
                        std::to_string(p + 1) + " nozzle " + std::to_string(n + 1) +
                        ": totalizer grew " + std::to_string(grown) + " ml, the sales read hold " +
                        std::to_string(sold) + " ml (+" + std::to_string(slack) + ")" +
                        (ringFilled[m] ? " (its ring filled)" : ""));
          }
        }
      }
    }
  }

  StressOptions options_;
  Faults faults_;
  Restores restores_;
  StressListener listener_;  // outlives the rig: the station holds it until it ends
  ControlRig rig_;
  std::mutex countsMutex_;
  Counts counts_;
  double fuelInBooks_ = 0;
};

TEST(Stress, RealClockEverythingAtOnce) {
  StressRun run({false, "real clock"});
  run.Run();
}

TEST(Stress, ManualClockAdvancedFromAThreadEverythingAtOnce) {
  StressRun run({true, "manual clock"});
  run.Run();
}

}  // namespace
}  // namespace vak
