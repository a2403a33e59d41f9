// The manual clock advanced through the simulator while others use it: the
// master is answered in the middle of a long advance, advances asked at once
// add up with every tick at its time, a clock set waits for the running
// advance, and StopClock ends one at its next step.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulation/module_switches.h"
#include "support/ready_seams.h"
#include "support/temp_folder.h"
#include "support/udp_master.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::RecordingView;
using testing_support::TempFolder;
using testing_support::UdpMaster;

constexpr int64_t kDayMs = 86'400'000;
const LocalTime kStart{2026, 12, 15, 10, 0, 0, 0};

// What a timed work found when it ran.
struct Probe {
  int64_t due;
  int64_t nowMs;
  std::string local;
};

class ClockAdvance : public testing::Test {
 protected:
  ~ClockAdvance() override {
    if (sim) sim->Shutdown(window);
  }

  // Sixteen modules on the manual clock from kStart; module 1 on in
  // automatic mode with nozzle 1 of pump 1 lifted.
  bool Start() {
    StartupSeams seams = testing_support::ReadySeams(folder);
    seams.endProcess = [this] { refused = true; };
    seams.moduleCount = kModuleCount;
    seams.manualClock = true;
    seams.clockStart = kStart;
    seams.betweenTicks = [this] {
      ++steps;
      if (between) between(steps);
    };
    sim = std::make_unique<Simulator>(view, seams);
    if (!sim->Start(window) || refused) return false;
    SwitchModuleOn(sim->GetStation(), 0, kModeItemAutomatic, kModelItemGilbarco);
    sim->GetStation().ToggleNozzle(0, 1, 1);
    return true;
  }

  // A probe at every multiple of `everyMs` up to `lastMs`: timed work runs
  // among the ticks, at its time.
  void Probes(int64_t everyMs, int64_t lastMs) {
    for (int64_t due = everyMs; due <= lastMs; due += everyMs) {
      sim->Ticks().At(due, [this, due] {
        probes.push_back({due, sim->Time().NowMs(), FormatLocalTime(sim->Time().LocalNow())});
      });
    }
  }

  // Every probe up to `reachedMs` ran once, in order, at its time and with
  // the local time of that moment from `base`; none after it.
  void ExpectProbesUpTo(int64_t everyMs, int64_t reachedMs, const LocalTime& base) {
    ASSERT_EQ(probes.size(), static_cast<size_t>(reachedMs / everyMs));
    for (size_t k = 0; k < probes.size(); ++k) {
      const int64_t due = static_cast<int64_t>(k + 1) * everyMs;
      EXPECT_EQ(probes[k].due, due);
      EXPECT_EQ(probes[k].nowMs, due);
      EXPECT_EQ(probes[k].local, FormatLocalTime(AddMilliseconds(base, due))) << "at " << due;
    }
  }

  TempFolder folder;
  RecordingView view;
  StartupWindow window;
  bool refused = false;
  std::unique_ptr<Simulator> sim;
  // Called with the station lock free after each step of an advance, on
  // the advancing thread, with the steps run so far.
  std::function<void(int)> between;
  int steps = 0;
  std::vector<Probe> probes;  // under the station lock: timed work runs under it
};

TEST_F(ClockAdvance, TheMasterIsAnsweredInTheMiddleOfALongAdvance) {
  constexpr int kAskAfterStep = 100;
  ASSERT_TRUE(Start());
  UdpMaster master;
  std::optional<std::string> reply;
  int64_t askedAt = -1;
  between = [&](int step) {
    if (step != kAskAfterStep) return;
    askedAt = sim->Time().NowMs();
    // Sent and read on the advancing thread itself: the exchange thread
    // answers only if the advance holds no lock between its steps.
    master.SendTo(sim->Endpoint().BoundPort(),
                  testing_support::RequestFrame(testing_support::Body(0, "01")));
    reply = master.Receive();
  };
  EXPECT_TRUE(sim->AdvanceClock(kDayMs));

  ASSERT_TRUE(reply.has_value()) << "no reply in the middle of the advance";
  EXPECT_EQ(reply->substr(0, 2), "\x02" "1");
  EXPECT_EQ(reply->back(), '\x03');
  ASSERT_GT(askedAt, 0);
  ASSERT_LT(askedAt, kDayMs);
  // The request was handled at the time the advance had reached, not at
  // its end.
  std::lock_guard guard(view.mutex);
  ASSERT_FALSE(view.traffic.empty());
  EXPECT_TRUE(view.traffic.front().Received);
  EXPECT_EQ(FormatLocalTime(view.traffic.front().Time),
            FormatLocalTime(AddMilliseconds(kStart, askedAt)));
  EXPECT_EQ(sim->Time().NowMs(), kDayMs);
}

TEST_F(ClockAdvance, AdvancesAskedAtOnceAddUpAndEveryTickKeepsItsTime) {
  constexpr int kThreads = 4;
  constexpr int64_t kProbeEveryMs = 7'000;
  const std::vector<int64_t> kAdvances = {3'600'000, 1, 999, 61'001, 7'200'000};
  int64_t total = 0;
  for (int64_t ms : kAdvances) total += kThreads * ms;
  ASSERT_TRUE(Start());
  // One probe more, just past the end: it must not run.
  Probes(kProbeEveryMs, total + kProbeEveryMs);

  std::latch together(kThreads);
  std::atomic<int> refusedAdvances{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      together.arrive_and_wait();
      for (int64_t ms : kAdvances) refusedAdvances += sim->AdvanceClock(ms) ? 0 : 1;
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(refusedAdvances, 0);
  EXPECT_EQ(sim->Time().NowMs(), total);
  ExpectProbesUpTo(kProbeEveryMs, total, kStart);
}

TEST_F(ClockAdvance, AClockSetWaitsForTheRunningAdvanceToEnd) {
  constexpr int64_t kProbeEveryMs = 3'600'000;
  const LocalTime kSetTo{2027, 6, 1, 12, 0, 0, 0};
  ASSERT_TRUE(Start());
  Probes(kProbeEveryMs, kDayMs);
  std::thread setter;
  between = [&](int step) {
    if (step != 1) return;
    std::atomic<bool> setting{false};
    setter = std::thread([&] {
      setting = true;
      EXPECT_TRUE(sim->SetClock(kSetTo));
    });
    while (!setting) std::this_thread::yield();
  };
  EXPECT_TRUE(sim->AdvanceClock(kDayMs));
  setter.join();

  // Every tick of the day read the date running on from the start; the
  // jump came after them.
  ExpectProbesUpTo(kProbeEveryMs, kDayMs, kStart);
  EXPECT_EQ(FormatLocalTime(sim->Time().LocalNow()), FormatLocalTime(kSetTo));
}

TEST_F(ClockAdvance, StopClockEndsTheRunningAdvanceAndEveryLaterOne) {
  constexpr int kStopAfterStep = 3;
  ASSERT_TRUE(Start());
  std::thread stopper;
  int64_t afterStop = -1;
  between = [&](int step) {
    if (step != kStopAfterStep) return;
    std::atomic<bool> stopping{false};
    stopper = std::thread([&] {
      stopping = true;
      sim->StopClock();
      afterStop = sim->Time().NowMs();
    });
    while (!stopping) std::this_thread::yield();
  };
  EXPECT_FALSE(sim->AdvanceClock(kDayMs));
  stopper.join();

  const int64_t stoppedAt = sim->Time().NowMs();
  EXPECT_LT(stoppedAt, kDayMs);
  EXPECT_EQ(afterStop, stoppedAt) << "a tick ran after StopClock returned";
  EXPECT_FALSE(sim->AdvanceClock(kMainTickMs));
  EXPECT_EQ(sim->Time().NowMs(), stoppedAt);
}

}  // namespace
}  // namespace vak
