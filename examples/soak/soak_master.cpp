// A small station master for a soak: it drives a simulator started with
// --manual-clock through a simulated day (or a week) of the autopilot's
// customers, as a station's automation controller would, and lets the
// simulator referee it.
//
//   soak_master --control http://127.0.0.1:PORT/api/v1 --port UDP_PORT
//               [--hours 24] [--seed 7] [--profile busy] [--token-file F]
//
// What it does, in this order:
//   - switches the 16 modules on in software mode (modules 1..8 Gilbarco,
//     9..14 Wayne, 15 and 16 Mecânica), and sets seeded duplicate replies on
//     modules 3 and 11 (a master must not book a sale twice);
//   - sets its prices (08) and, on the mechanical pumps, a totalizer just
//     short of the eight digits' roll-over (21);
//   - starts the autopilot with the profile (a shipped one) and, on top of
//     it, module 8 switched off at 13:00 and on again at 13:05;
//   - then, for every simulated second: advances the clock one second, and
//     polls every module until it has nothing to say, all sixteen at once
//     (one poll each in flight), authorising every waiting nozzle (10),
//     acknowledging every sale it reads and booking it; on the hour it
//     changes the price of nozzle 1 of the Gilbarco pumps, fills running or
//     not (a pump that is dispensing ignores it);
//   - at the end, posts its books to POST /reconcile and asks for the
//     verdict (GET /report); prints it and exits 0 when it passed, 1 when it
//     failed, 2 when the run itself could not go on.
//
// Written only against the protocol reference (docs/protocol.md) and the
// control API, with nothing of the simulator's own code.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kModules = 16;
constexpr int kPumps = 4;
constexpr unsigned char kStx = 0x02, kEtx = 0x03, kAck = 0x06, kEnd = 0xF0;
// A module that has not answered in this long (real time) is taken for
// switched off, and polled again only every kSilentPollS simulated seconds.
// Nothing on this link drops a reply, so only a module that is off is silent.
constexpr int kReplyTimeoutMs = 2000;
constexpr int64_t kSilentPollS = 60;
// The module that ends every round (it must have no faults and stay on).
constexpr int kBarrierModule = 1;

enum class Model { Gilbarco, Wayne, Mecanica };
Model ModelOf(int module) { return module <= 8 ? Model::Gilbarco : module <= 14 ? Model::Wayne : Model::Mecanica; }
const char* ModelName(Model m) { return m == Model::Gilbarco ? "gilbarco" : m == Model::Wayne ? "wayne" : "mecanica"; }

// ---- frames ----

std::string Lrc(const std::string& frame) {
  unsigned char x = 0;
  for (unsigned char c : frame) x ^= c;
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", x);
  return digits;
}

std::string Request(int module, const char* command, const std::string& data = "") {
  std::string frame;
  frame += static_cast<char>(kStx);
  frame += static_cast<char>('0' + module);
  frame += '0';
  frame += command;
  frame += data;
  frame += static_cast<char>(kEnd);
  return frame + Lrc(frame);
}

std::string Poll(int module, bool ack) { return Request(module, "01", ack ? std::string(1, kAck) : ""); }
std::string PumpField(int pump, int nozzle) {
  return std::string("\xF7") + static_cast<char>('0' + pump) + static_cast<char>('0' + nozzle);
}

struct Reply {
  enum Kind { Bad, None, Status, Sale, Other } kind = Bad;
  int module = 0, pump = 0, nozzle = 0, code = 0;
  uint32_t volumeMl = 0;
  uint32_t price = 0;
  int sequence = 0;
  std::string time;  // YYYY-MM-DDTHH:MM:SS
};

int Digits(const std::string& d, size_t at, size_t width) {
  int value = 0;
  for (size_t i = at; i < at + width; ++i) value = value * 10 + (d[i] - '0');
  return value;
}

Reply Read(const std::string& d) {
  Reply r;
  const size_t n = d.size();
  if (n < 10 || static_cast<unsigned char>(d[0]) != kStx || static_cast<unsigned char>(d[n - 1]) != kEtx ||
      static_cast<unsigned char>(d[n - 4]) != kEnd || d.substr(n - 3, 2) != Lrc(d.substr(0, n - 3)) ||
      static_cast<unsigned char>(d[2]) != 0xF6) {
    return r;
  }
  r.module = d[1] - '0';
  const std::string type = d.substr(3, 2);
  if (type == "01" && n == 14) {
    r.kind = Reply::None;
  } else if (type == "02" && n == 15) {
    r.kind = Reply::Status;
    r.pump = d[6] - '0';
    r.nozzle = d[7] - '0';
    r.code = Digits(d, 9, 2);
  } else if (type == "09" && n == 100) {
    r.kind = Reply::Sale;
    r.sequence = static_cast<unsigned char>(d[8]);
    r.pump = d[10] - '0';
    r.nozzle = d[11] - '0';
    // Six digits and the decimals: '3' thousandths of a litre, '2' hundredths.
    r.volumeMl = static_cast<uint32_t>(Digits(d, 13, 6)) * (d[19] == '2' ? 10 : 1);
    r.price = static_cast<uint32_t>(Digits(d, 41, 6));
    char time[64];
    std::snprintf(time, sizeof time, "20%02d-%02d-%02dT%02d:%02d:%02d", Digits(d, 58, 2), Digits(d, 56, 2),
                  Digits(d, 54, 2), Digits(d, 48, 2), Digits(d, 50, 2), Digits(d, 52, 2));
    r.time = time;
  } else {
    r.kind = Reply::Other;
  }
  return r;
}

// ---- the link ----

class Link {
 public:
  explicit Link(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Link() { ::close(fd_); }
  bool Send(const std::string& datagram) {
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_) ==
           static_cast<ssize_t>(datagram.size());
  }
  std::optional<std::string> Receive(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
};

std::string AmountText(uint64_t millionths) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(millionths / 1000000),
                static_cast<unsigned long long>(millionths % 1000000));
  return text;
}

class Master {
 public:
  Master(httplib::Client& api, std::string prefix, httplib::Headers headers, uint16_t port)
      : api_(api), prefix_(std::move(prefix)), headers_(std::move(headers)), link_(port) {}

  json Call(const std::string& method, const std::string& path, const json& body = json::object()) {
    httplib::Result r = method == "GET"      ? api_.Get(prefix_ + path, headers_)
                        : method == "PUT"    ? api_.Put(prefix_ + path, headers_, body.dump(), "application/json")
                        : method == "DELETE" ? api_.Delete(prefix_ + path, headers_)
                                             : api_.Post(prefix_ + path, headers_, body.dump(), "application/json");
    if (!r || r->status != 200) {
      throw std::runtime_error(method + " " + path + ": " + (r ? std::to_string(r->status) + " " + r->body : "no answer"));
    }
    return json::parse(r->body, nullptr, false);
  }

  void Advance(int64_t ms) { Call("POST", "/clock/advance", {{"ms", ms}}); }

  // Polls every module until each has nothing to report: one poll in flight
  // per module, all sixteen at once; a module's next poll goes out once its
  // reply is in. Within a round a reply byte for byte the same as the one
  // before it from the same module is a duplicate on the wire, never a new
  // report (a module never reports the same thing twice running).
  //
  // A duplicate can still be on its way when a module's last reply is in.
  // The simulator answers datagrams one at a time, in order, and sends a
  // reply's copies before it reads the next datagram; so the round ends with
  // one more poll of module 1 (which has no faults and nothing left to
  // report): once its answer is in, every copy sent before it is too, and
  // the next round starts clean. A master that let such a copy pass for the
  // next round's answer would lose the real answer behind it.
  void Serve(int64_t second) {
    // What is left on the socket is a duplicate of an earlier reply.
    while (link_.Receive(0)) ++duplicates_;
    std::array<bool, kModules + 1> busy{};
    std::array<bool, kModules + 1> ack{};
    int outstanding = 0;
    for (int m = 1; m <= kModules; ++m) {
      last_[m].clear();
      if (second < silentUntil_[m]) continue;
      link_.Send(Poll(m, false));
      busy[m] = true;
      ++outstanding;
    }
    while (outstanding > 0) {
      const std::optional<std::string> datagram = link_.Receive(kReplyTimeoutMs);
      if (!datagram) {
        for (int m = 1; m <= kModules; ++m) {
          if (busy[m]) silentUntil_[m] = second + kSilentPollS;
        }
        ++silences_;
        break;
      }
      const Reply r = Read(*datagram);
      if (r.kind == Reply::Bad || r.module < 1 || r.module > kModules) {
        ++bad_;
        continue;
      }
      const int m = r.module;
      if (!busy[m] || *datagram == last_[m]) {
        ++duplicates_;
        continue;
      }
      last_[m] = *datagram;
      busy[m] = false;
      --outstanding;
      ++replies_;
      silentUntil_[m] = 0;
      if (r.kind == Reply::None) continue;  // this module is done
      if (r.kind == Reply::Status && r.code == 3) {
        // A nozzle waits: authorise it (no answer; report 4 at the next poll).
        link_.Send(Request(m, "10", PumpField(r.pump, r.nozzle)));
        ++authorised_;
      } else if (r.kind == Reply::Sale) {
        Book(r);
        ack[m] = true;
      }
      link_.Send(Poll(m, ack[m]));
      ack[m] = false;
      busy[m] = true;
      ++outstanding;
    }
    link_.Send(Poll(kBarrierModule, false));
    for (;;) {
      const std::optional<std::string> datagram = link_.Receive(kReplyTimeoutMs);
      if (!datagram) throw std::runtime_error("module " + std::to_string(kBarrierModule) + " did not answer");
      const Reply r = Read(*datagram);
      if (r.module == kBarrierModule && r.kind == Reply::None) return;
      if (r.kind != Reply::Bad && r.module >= 1 && r.module <= kModules && *datagram != last_[r.module]) {
        throw std::runtime_error("a reply of module " + std::to_string(r.module) + " came after its round");
      }
      ++duplicates_;
    }
  }

  void Book(const Reply& r) {
    const bool mechanical = ModelOf(r.module) == Model::Mecanica;  // a mechanical pump shows no amount
    const uint64_t amount = mechanical ? 0 : static_cast<uint64_t>(r.volumeMl) * r.price;
    books_.push_back({{"module", r.module}, {"pump", r.pump}, {"nozzle", r.nozzle}, {"volume_ml", r.volumeMl},
                      {"amount", AmountText(amount)}, {"sequence", r.sequence}, {"time", r.time}});
  }

  void SetPrice(int module, int pump, int nozzle, uint32_t price) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", price);
    link_.Send(Request(module, "08", PumpField(pump, nozzle) + "0" + digits));
  }
  void SetTotalizer(int module, const std::string& hundredths) { link_.Send(Request(module, "21", "\xF7" + hundredths)); }

  json Books() const { return {{"sales", books_}}; }
  size_t Booked() const { return books_.size(); }
  uint64_t Duplicates() const { return duplicates_; }
  uint64_t Replies() const { return replies_; }
  uint64_t Authorised() const { return authorised_; }
  uint64_t Silences() const { return silences_; }

 private:
  httplib::Client& api_;
  std::string prefix_;
  httplib::Headers headers_;
  Link link_;
  std::array<std::string, kModules + 1> last_{};
  std::array<int64_t, kModules + 1> silentUntil_{};
  json books_ = json::array();
  uint64_t duplicates_ = 0, bad_ = 0, replies_ = 0, authorised_ = 0, silences_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A station master for a soak against the simulator's manual clock"};
  std::string control, tokenFile, profile = "busy", booksFile;
  int port = 0;
  double hours = 24;
  uint64_t seed = 7;
  app.add_option("--control", control, "The control API, as the simulator announces it")->required();
  app.add_option("--port", port, "The simulator's UDP port")->required()->check(CLI::Range(1, 65535));
  app.add_option("--hours", hours, "Simulated hours to run")->check(CLI::Range(0.0, 24.0 * 366));
  app.add_option("--seed", seed, "The autopilot's seed");
  app.add_option("--profile", profile, "The autopilot's shipped profile")->check(CLI::IsMember({"quiet", "busy"}));
  app.add_option("--token-file", tokenFile, "The control API's token, when it wants one");
  app.add_option("--books", booksFile, "Also write the books posted into this file");
  CLI11_PARSE(app, argc, argv);

  const std::string scheme = "http://";
  if (control.rfind(scheme, 0) != 0) {
    std::cerr << "soak_master: --control must be http://HOST:PORT/api/v1\n";
    return 2;
  }
  const size_t slash = control.find('/', scheme.size());
  httplib::Client api(control.substr(0, slash));
  api.set_read_timeout(600);
  httplib::Headers headers;
  if (!tokenFile.empty()) {
    std::ifstream in(tokenFile);
    std::string token;
    std::getline(in, token);
    headers.emplace("Authorization", "Bearer " + token);
  }
  Master master(api, slash == std::string::npos ? "" : control.substr(slash), headers, static_cast<uint16_t>(port));

  const auto started = std::chrono::steady_clock::now();
  try {
    for (int m = 1; m <= kModules; ++m) {
      master.Call("POST", "/modules/" + std::to_string(m) + "/switch",
                  {{"on", true}, {"mode", "software"}, {"model", ModelName(ModelOf(m))}});
    }
    for (int m : {3, 11}) {
      master.Call("PUT", "/modules/" + std::to_string(m) + "/faults", {{"seed", seed + m}, {"duplicate", 0.05}});
    }
    master.Advance(1000);
    master.Serve(0);
    // Prices of the pumps with a display, and totalizers of the mechanical
    // pumps 2 litres short of what eight digits of hundredths can show.
    const uint32_t prices[4] = {5890, 6190, 4290, 3990};
    for (int m = 1; m <= kModules; ++m) {
      if (ModelOf(m) == Model::Mecanica) {
        master.SetTotalizer(m, "99999800");
        continue;
      }
      for (int p = 1; p <= kPumps; ++p) {
        for (int n = 1; n <= 4; ++n) master.SetPrice(m, p, n, prices[n - 1]);
      }
    }
    master.Serve(0);
    master.Call("POST", "/autopilot",
                {{"profile",
                  {{"base", profile},
                   {"actions", json::array({{{"at", "13:00:00"}, {"action", "switch"}, {"module", 8}, {"on", false}},
                                            {{"at", "13:05:00"},
                                             {"action", "switch"},
                                             {"module", 8},
                                             {"on", true},
                                             {"mode", "software"}}})}}},
                 {"seed", seed}});

    const int64_t seconds = static_cast<int64_t>(hours * 3600);
    uint32_t price = prices[0];
    for (int64_t s = 1; s <= seconds; ++s) {
      master.Advance(1000);
      master.Serve(s);
      if (s % 3600 == 0) {
        price += 10;
        for (int m = 1; m <= 8; ++m) {
          for (int p = 1; p <= kPumps; ++p) master.SetPrice(m, p, 1, price);
        }
        const json status = master.Call("GET", "/autopilot");
        std::printf("hour %lld: %s served, %s waiting, %s gave up, %zu booked\n", static_cast<long long>(s / 3600),
                    status["served"].dump().c_str(), status["waiting"].dump().c_str(),
                    status["gave_up"].dump().c_str(), master.Booked());
        std::fflush(stdout);
      }
    }
    // The customers at the pumps finish; then the last sales are read.
    master.Call("DELETE", "/autopilot");
    int64_t s = seconds;
    while (s < seconds + 600 && master.Call("GET", "/autopilot")["finishing"] == true) {
      master.Advance(1000);
      master.Serve(++s);
    }
    for (int k = 0; k < 3; ++k) {
      master.Advance(1000);
      master.Serve(++s);
    }

    const json books = master.Books();
    if (!booksFile.empty()) std::ofstream(booksFile) << books.dump() << "\n";
    const json reconciled = master.Call("POST", "/reconcile", books);
    const json verdict = master.Call("GET", "/report");
    const json status = master.Call("GET", "/autopilot");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("simulated %.1f h in %.1f s (%.0f simulated hours per wall hour)\n", hours, wall,
                hours / (wall / 3600.0));
    std::printf("customers: %s arrived, %s served, %s gave up, %s no fuel, %s left, %s litres\n",
                status["arrived"].dump().c_str(), status["served"].dump().c_str(), status["gave_up"].dump().c_str(),
                status["no_fuel"].dump().c_str(), status["left"].dump().c_str(), status["litres"].dump().c_str());
    std::printf("master: %llu replies, %llu duplicates ignored, %llu rounds with a silent module, %llu authorisations, %zu sales booked\n",
                static_cast<unsigned long long>(master.Replies()), static_cast<unsigned long long>(master.Duplicates()),
                static_cast<unsigned long long>(master.Silences()),
                static_cast<unsigned long long>(master.Authorised()), master.Booked());
    for (const json& check : verdict["checks"]) {
      std::printf("  %-8s %s: %s\n", check["result"].get<std::string>().c_str(),
                  check["name"].get<std::string>().c_str(), check["message"].get<std::string>().c_str());
      for (const json& detail : check.value("details", json::array())) {
        std::printf("           %s\n", detail.is_string() ? detail.get<std::string>().c_str() : detail.dump().c_str());
      }
    }
    std::printf("verdict: %s\n", verdict["passed"] == true ? "passed" : "FAILED");
    (void)reconciled;
    return verdict["passed"] == true ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "soak_master: " << e.what() << "\n";
    return 2;
  }
}
