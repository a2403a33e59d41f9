// The simulated station: the records of every module, pump and nozzle, the
// link buffers, and every operation the master, the clocks and the operator
// perform on them. Plain C++; the windows reach it through StationView.
//
// Locking: one recursive station lock makes each unit of work whole. Every
// public operation takes it; the exchange thread also holds it across one
// whole request, from decoding to the finished reply.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/replies.h"
#include "protocol/request.h"
#include "simulation/clock.h"
#include "simulation/console_state.h"
#include "simulation/master_audit.h"
#include "simulation/sales_ledger.h"
#include "simulation/station_model.h"
#include "simulation/station_view.h"

namespace vak {

// Constants of the forecourt.
inline constexpr uint32_t kVolumePerTick = 122;       // ml per 100 ms pump tick
inline constexpr uint32_t kFastVolumePerTick = 6100;  // ml per pump tick in fast mode
inline constexpr uint32_t kVolumeCeiling = 9999999;   // ml, one fill at most
inline constexpr int kSilenceLimit = 50;              // main ticks without a frame
// Totalizers roll over at 4 000 000 000 ml, as a meter does, instead of
// wrapping at the 32 bits that hold them: a multiple of the 1 000 000 000 ml
// at which the master's eight digits of hundredths roll over, so the master
// always reads start plus volume.
inline constexpr uint64_t kTotalizerRollover = 4'000'000'000;

inline uint32_t AddToTotalizer(uint32_t totalizer, uint32_t volume) {
  return static_cast<uint32_t>((static_cast<uint64_t>(totalizer) + volume) % kTotalizerRollover);
}
inline constexpr size_t kMonitorLineLimit = 1000;     // monitor cleared past this

inline constexpr const char* kMessageTitle = "Simulador de Bombas";
inline constexpr const char* DefaultAttendantTag = "3B5D7F9A2C4E6081";

// What became of a request frame: taken by its module, refused for a wrong
// LRC digit, ignored (no module answers the address: none, off, or
// off-line), or no whole frame at all.
enum DecodeResult { DecodeOk = 0, DecodeLrc1 = 1, DecodeLrc2 = 2, DecodeIgnored = 3, DecodeNoFrame = 4 };

enum TagKind { TagAttendant = 0, TagCustomer = 1 };

class Station;

// What a press of a nozzle's button does, as the pump stands: lifts the
// nozzle, hangs up the one lifted, or nothing, for the other nozzles of a
// mechanical pump (simulated with one nozzle) and for a busy pump (a fill
// hung up and waiting to be closed and read, or a pump busy without a
// nozzle up).
enum class NozzlePress { Lift, HangUp, MechanicalOtherNozzle, Busy };

// What a module window offers the operator at one pump: the buttons as the
// window shows them, which take a press only when enabled.
struct PumpOffer {
  bool BoxEnabled = false;  // the pump is laid out (its box takes presses)
  int LaidOutPumps = 0;
  std::array<bool, kNozzlesPerPump> NozzleUp{};
  std::array<bool, kNozzlesPerPump> NozzleEnabled{};
  bool ReadAttendantEnabled = false;
  bool ReadCustomerEnabled = false;
};

// Nothing when `text` is a tag (sixteen digits or letters 'a' to 'f', either
// case, blanks around it ignored), which goes to `tag` in lower case;
// otherwise the message that refuses it.
const char* CheckTag(const std::string& text, std::string* tag);

// Told when a pump's 100 ms timer is switched on or off (the scheduler).
class PumpTimerObserver {
 public:
  virtual ~PumpTimerObserver() = default;
  virtual void PumpTimerSwitched(int module, int pump, bool running) = 0;
};

// The station lock: recursive, so an operation may call another. When the
// outermost hold ends, the station first tells its listeners which pumps and
// modules the unit of work changed.
class StationLock {
 public:
  explicit StationLock(Station& station) : station_(station) {}
  void lock();
  bool try_lock();
  void unlock();

  // Called without the lock by a long run of work that frees it between
  // its steps (an advance of the manual clock): returns once a unit of work
  // that was waiting for the lock has had it, at once when none waits. A
  // lock freed and taken straight back is seldom had by a waiter, whose
  // wake-up on another core comes too late for the gap.
  void LetWaitersIn();

 private:
  void Held();

  Station& station_;
  std::recursive_mutex mutex_;
  int depth_ = 0;
  std::atomic<int> waiting_{0};     // threads in lock(), not yet holding it
  std::atomic<uint64_t> holds_{0};  // outermost holds taken so far
};

class Station {
 public:
  explicit Station(StationView& view, Clock clock = SystemLocalTime);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  StationLock& Lock() { return lock_; }
  // Every listener at once.
  StationView& View() { return fanout_; }
  LocalTime Now() const { return clock_(); }

  // Listeners beside the one given at construction; each is told of every
  // change until it is removed. Both take the station lock.
  void AddListener(StationView* listener);
  void RemoveListener(StationView* listener);

  // The scheduler that runs the pump timers, told whenever one is switched.
  void SetPumpTimerObserver(PumpTimerObserver* observer);

  // The forecourt's records: every module, pump and nozzle, and what the
  // master and the operator set on them.
  std::array<ModuleRecord, kModuleCount> Modules{};
  PendingAuthRecord PendingAuth{};
  // The module of the last status poll answered: it waits for the master's
  // acknowledgement again after every reply, whatever command it answered.
  uint8_t LastPolledModule = 0;
  int32_t ModuleCount = 0;
  std::array<OperatorSwitches, kModuleCount> Switches{};
  // Whether each pump's 100 ms timer runs: switched by SetPumpTimer, read by
  // the scheduler, and shown in the module window's controls when synced.
  std::array<std::array<bool, kPumpsPerModule>, kModuleCount> PumpTimerRunning{};

  // The operator console's state beside the records: the module windows'
  // controls, the panels' choices, the mode choice and the monitor's lines.
  // Written through its named functions; the station tells the listeners.
  ConsoleState Console;

  // Every fill from its lift to its sale read, written as each step
  // happens; its closed records are told to the listeners.
  SalesLedger Ledger;
  // What the master sent and how it behaved, per module; the link writes
  // it as it answers, the commands say what they ignored and why.
  MasterAudit Audit;

  // Writes the defaults of every module, pump and nozzle. Totalizers and
  // prices are kept when `keepNozzleValues` (the pump data file was loaded).
  // Leaves OffLine, SaleSequence, tags, StartTotalizer, the ring contents and
  // PendingAuth as they are, and does not touch SwitchedOn.
  void WriteDefaults(bool keepNozzleValues);
  // Puts `code` in a pump's report mailbox for the next status poll. A
  // finished sale waiting to be read is never replaced: losing its report
  // would lose the sale and let the fill be closed a second time.
  void QueueReport(int module, int pump, int code);
  // Switches a pump's 100 ms timer (TimerBomba<p>) on or off.
  void SetPumpTimer(int module, int pump, bool running);

  // What the listeners are shown: a nozzle's display fields, a module
  // window's controls, a panel, the mode choice and the traffic monitor.
  void ShowNozzleField(int module, int pump, int nozzle, NozzleField field);
  void RefreshNozzle(int module, int pump, int nozzle);
  void LayoutPumps(int module, int count);
  void SyncWindow(int module);
  ModulePanelState PanelOf(int module);
  void SyncPanel(int module);
  // The operation-mode choice; a change is told as an operator action.
  void SetModeChoice(int item);
  void AddMonitorLine(const std::string& bytes);
  void ClearMonitor();

  // Tells the listeners of every pump and module that changed since the
  // last call. Runs by itself at the end of every unit of work.
  void PublishChanges();

  // A frame from the master: whether a decoded frame's module takes it (an
  // accepted frame clears the module's silence and off-line flag; a module
  // whose Off-Line box is checked ignores it and goes off-line), and the
  // reply to an accepted request.
  DecodeResult ReceiveFrame(const ReceivedFrame& frame);
  // Carries out an accepted request; the reply to send at once, if any.
  std::optional<ReplyFrame> AnswerRequest(const MasterRequest& request);
  // The status poll's reply, taking the report it carries from the module.
  // Nothing, with nothing taken, when the reply would not fit.
  std::optional<ReplyFrame> StatusReply(int module);

  // The master's commands, one for each request that changes or reads the
  // forecourt.
  void RequestVolume(int module, int pump);
  void RequestTotalizer(int module, int pump, int nozzle);
  void RequestPrice(int module, int pump, int nozzle);
  void SetPrice(int module, int pump, int nozzle, uint32_t price);
  void SetPreset(int module, int pump, uint32_t value);
  void AuthorizeNozzle(int module, int pump, int nozzle);
  void ToggleBlock(int module, int pump);
  void RequestStatus(int module, int pump, bool allPumps);
  void ConfigureModule(int module, const ConfigData& data);
  void RequestConfiguration(int module);
  void QueueCommandAccepted(int module);
  void RequestModel(int module);
  void SetTotalizer(int module, int pump, uint32_t hundredths);
  // A command of the request being answered was ignored, for `reason`:
  // told to the audit (nothing outside a request of the master).
  void IgnoreCommand(int module, int pump, const char* reason);

  // The clocks' work: the main tick every second and a pump's tick every
  // 100 ms while its timer runs, and the fills they close.
  void MainTick();
  void StepPump(int module, int pump);
  void StoreOfflineSale(int module, int pump, int nozzle);
  void DispenseTick(int module, int pump);
  // `count` pump ticks in a row, exactly as many DispenseTick calls would
  // leave the pump, with the nozzle's fields shown once at the end.
  void DispenseTicks(int module, int pump, int64_t count);

  // The operator at the pumps: nozzles and tags.
  //
  // A nozzle's button; a lift or hang-up it made is told as an operator
  // action (an ignored press is not), as is every "Ler" press below. Says
  // what the press did (NozzlePressOf before it).
  NozzlePress ToggleNozzle(int module, int pumpNumber, int nozzle);
  // What a press of the button would do now; Busy for indexes out of range.
  NozzlePress NozzlePressOf(int module, int pumpNumber, int nozzle);
  // The module window's offer at pump index `pump`, as the operator sees it.
  PumpOffer OfferAt(int module, int pump);
  bool ReadTag(int module, const std::string& text, int pump, int kind);
  // The "Ler" buttons: `text` is what the tag field holds when pressed.
  void ReadAttendantTagField(int module, int pumpNumber, const std::string& text);
  void ReadCustomerTagField(int module, int pumpNumber, const std::string& text);
  void EnableTagEntry(int module);
  void DisableTagEntry(int module);

 private:
  // Forwards every call to each listener in turn.
  class Fanout : public StationView {
   public:
    std::vector<StationView*> listeners;
    template <typename Call>
    void Each(const Call& call) {
      for (StationView* listener : listeners) call(*listener);
    }
    void ShowNozzleField(int m, int p, int n, NozzleField f, uint64_t v) override;
    void SyncModuleWindow(int m, const ModuleWindowState& s) override;
    void AddMonitorLine(const std::string& b) override;
    void ClearMonitor() override;
    void ShowMessage(const std::string& t, const std::string& x, MessageIcon i) override;
    void ModulePanelChanged(int m, const ModulePanelState& p) override;
    void OperationModeChoiceChanged(int item) override;
    void PumpChanged(int m, int p, const PumpRecord& r) override;
    void ModuleChanged(int m, const ModuleRecord& r) override;
    void TrafficFrame(const TrafficEntry& e) override;
    void OperatorAction(const OperatorActionRecord& a) override;
    void SaleRecordClosed(const SaleRecord& r) override;
  };
  // What a listener is told of a module: everything but the silence count
  // and the stored sales' contents.
  struct ModuleSummary {
    uint8_t SwitchedOn, Model, OperationMode, OffLine, AwaitingAck;
    int32_t PumpCount, OfflineUnread;
    bool operator==(const ModuleSummary&) const = default;
  };
  static ModuleSummary SummaryOf(const ModuleRecord& module);

  StationLock lock_{*this};
  const MasterRequest* answering_ = nullptr;  // the request AnswerRequest carries out
  Fanout fanout_;
  Clock clock_;
  PumpTimerObserver* pumpTimers_ = nullptr;
  bool publishing_ = false;
  std::array<std::array<PumpRecord, kPumpsPerModule>, kModuleCount> publishedPumps_{};
  std::array<ModuleSummary, kModuleCount> publishedModules_{};
};

}  // namespace vak
