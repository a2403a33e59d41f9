// The Wireshark dissector (tools/wireshark/vak.lua) against the core's
// decoder: tshark reads a capture with the dissector, the core decodes the
// same bytes, and every field must agree in value, label, words, position
// and presence. Once for a table of frames written as a capture here (every
// layout, every cut of the longest ones, the oddities), once for a capture
// the real program wrote with --pcap while a real master exchanged every
// command with it. Skipped when tshark is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/udp_master.h"
#include "simulation/station_model.h"
#include "support/temp_folder.h"
#include "support/frames.h"
#include "support/pcap_file.h"
#include "support/station_program.h"
#include "traffic/pcap_writer.h"
#include "traffic/protocol_decoder.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using testing_support::Body;
using testing_support::HeadlessOptions;
using testing_support::ReadPacket;
using testing_support::ModuleReplyFrame;
using testing_support::StationProgram;
using testing_support::PumpBody;
using testing_support::ReadBytes;
using testing_support::RequestFrame;
using testing_support::TempFolder;

// Every field the core's decoder can give, under "vak." in the dissector.
const char* const kKeys[] = {
    "address",      "module",      "command",           "report",       "ack",
    "pump",         "nozzle",      "price",             "preset",       "totalizer",
    "totalizer.start", "totalizer.end", "config.pumps", "config.mode",  "config.mode_letter",
    "config.model", "details",     "state",             "model",        "volume",
    "sequence",     "amount",      "time",              "date",         "tag.attendant",
    "tag.customer", "mode",        "error",             "lrc",          "lrc_computed",
    "lrc_ok"};

constexpr const char* kLrcWarning = "LRC errado";
constexpr const char* kExpertField = "vak.lrc_wrong";
constexpr uint16_t kDefaultPort = 21000;
constexpr uint16_t kCraftedMasterPort = 40000;

std::string DissectorPath() { return std::string(VAK_SOURCE_DIR) + "/tools/wireshark/vak.lua"; }

// tshark as the build found it, else from PATH; empty when there is none.
std::string TsharkPath() {
  const std::string configured = VAK_TSHARK;
  if (!configured.empty() && ::access(configured.c_str(), X_OK) == 0) return configured;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/tshark";
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs `args` (the program first) to its end with standard error discarded
// (tshark warns there about running as root). Its standard output, or
// nothing when it could not run or failed.
std::optional<std::string> OutputOf(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
        ::dup2(null, STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    ::close(out[0]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

// ---- the capture as libpcap reads it ----

// Every packet of a raw-IPv4 capture, its IPv4 and UDP headers taken off.
std::vector<ReadPacket> ReadCapture(const std::string& path) {
  std::string error;
  std::vector<ReadPacket> packets = testing_support::ReadPcap(path, nullptr, &error);
  if (!error.empty()) ADD_FAILURE() << path << ": " << error;
  std::vector<ReadPacket> datagrams;
  for (ReadPacket& packet : packets) {
    if (!packet.udp) {
      ADD_FAILURE() << "packet " << datagrams.size() + 1 << " is not UDP over IPv4";
      continue;
    }
    datagrams.push_back(std::move(packet));
  }
  return datagrams;
}

// ---- the capture as tshark reads it with the dissector ----

// One row of `tshark -T fields -E header=y`: column name to value.
using FieldRow = std::map<std::string, std::string>;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = text.find(separator, at)) != std::string::npos; at = next + 1) {
    parts.push_back(text.substr(at, next - at));
  }
  parts.push_back(text.substr(at));
  return parts;
}

// `decodeAs`: the simulator's port when it is not the default one.
std::vector<std::string> TsharkArgs(const std::string& tshark, const std::string& pcap, uint16_t decodeAs) {
  std::vector<std::string> args{tshark, "-n", "-r", pcap, "-X", "lua_script:" + DissectorPath()};
  if (decodeAs != kDefaultPort) args.insert(args.end(), {"-d", "udp.port==" + std::to_string(decodeAs) + ",vak"});
  return args;
}

std::vector<FieldRow> DissectorFields(const std::string& tshark, const std::string& pcap, uint16_t decodeAs) {
  std::vector<std::string> args = TsharkArgs(tshark, pcap, decodeAs);
  args.insert(args.end(), {"-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-E", "header=y"});
  std::vector<std::string> columns{"frame.number", "udp.srcport", "udp.dstport", "_ws.col.Info",
                                   "_ws.expert.message"};
  for (const char* key : kKeys) columns.push_back(std::string("vak.") + key);
  for (const std::string& column : columns) args.insert(args.end(), {"-e", column});
  const std::optional<std::string> out = OutputOf(args);
  if (!out) {
    ADD_FAILURE() << "tshark failed on " << pcap;
    return {};
  }
  std::vector<std::string> lines = Split(*out, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::vector<FieldRow> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> header = Split(lines[0], '\t');
  EXPECT_EQ(header, columns);
  for (size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> values = Split(lines[k], '\t');
    EXPECT_EQ(values.size(), header.size()) << lines[k];
    FieldRow row;
    for (size_t c = 0; c < header.size() && c < values.size(); ++c) row[header[c]] = values[c];
    rows.push_back(std::move(row));
  }
  return rows;
}

// One vak field of the detail tree, where it lies in the datagram.
struct TreeField {
  std::string name;
  std::string text;  // the item as shown: "Volume: 12.345 L"
  long offset = 0;
  long length = 0;
};

struct TreePacket {
  bool dissected = false;
  std::string title;  // the protocol item's text
  std::vector<TreeField> fields;
  bool lrcWarning = false;
};

std::string XmlUnescaped(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    for (size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += std::strlen(plain)) {
      text.replace(at, std::strlen(entity), plain);
    }
  }
  return text;
}

std::map<std::string, std::string> Attributes(const std::string& line) {
  static const std::regex kAttribute(R"re(([a-z_]+)="([^"]*)")re");
  std::map<std::string, std::string> attributes;
  for (std::sregex_iterator it(line.begin(), line.end(), kAttribute), end; it != end; ++it) {
    attributes[(*it)[1]] = XmlUnescaped((*it)[2]);
  }
  return attributes;
}

// The detail tree of every packet, from tshark's PDML.
std::vector<TreePacket> DissectorTree(const std::string& tshark, const std::string& pcap, uint16_t decodeAs) {
  std::vector<std::string> args = TsharkArgs(tshark, pcap, decodeAs);
  args.insert(args.end(), {"-T", "pdml"});
  const std::optional<std::string> out = OutputOf(args);
  if (!out) {
    ADD_FAILURE() << "tshark failed on " << pcap;
    return {};
  }
  std::vector<TreePacket> packets;
  long base = 0;  // where the payload starts in the frame
  for (const std::string& raw : Split(*out, '\n')) {
    const std::string line = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
    if (line.rfind("<packet>", 0) == 0) {
      packets.emplace_back();
    } else if (packets.empty()) {
      continue;
    } else if (line.rfind("<proto name=\"vak\"", 0) == 0) {
      const auto a = Attributes(line);
      packets.back().dissected = true;
      packets.back().title = a.at("showname");
      base = std::stol(a.at("pos"));
    } else if (line.rfind("<field name=\"vak.", 0) == 0) {
      const auto a = Attributes(line);
      if (a.at("name") == kExpertField) {
        packets.back().lrcWarning = true;
        continue;
      }
      packets.back().fields.push_back(
          {a.at("name"), a.at("showname"), std::stol(a.at("pos")) - base, std::stol(a.at("size"))});
    }
  }
  return packets;
}

// ---- the comparison ----

// The core's fields of a frame as the dissector's tree must show them.
std::vector<std::string> CoreTree(const DecodedFrame& frame) {
  std::vector<std::string> items;
  for (const DecodedField& field : frame.Fields) {
    items.push_back("vak." + field.Key + " \"" + field.Label + ": " + field.Display + "\" at " +
                    std::to_string(field.Offset) + "+" + std::to_string(field.Length));
  }
  return items;
}

std::vector<std::string> DissectorItems(const TreePacket& packet) {
  std::vector<std::string> items;
  for (const TreeField& field : packet.fields) {
    items.push_back(field.name + " \"" + field.text + "\" at " + std::to_string(field.offset) + "+" +
                    std::to_string(field.length));
  }
  return items;
}

// Each datagram of `datagrams` as tshark read it with the dissector
// (`rows`, `tree`) against the core's reading of the same bytes.
void ExpectDissectorReadsAsTheCore(const std::vector<ReadPacket>& datagrams,
                                   const std::vector<FieldRow>& rows, const std::vector<TreePacket>& tree) {
  ASSERT_EQ(rows.size(), datagrams.size());
  ASSERT_EQ(tree.size(), datagrams.size());
  for (size_t i = 0; i < datagrams.size(); ++i) {
    const std::string& payload = datagrams[i].payload;
    SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " + HexBytes(payload));
    const DecodedFrame frame = DecodeDatagram(payload);
    const FieldRow& row = rows[i];
    EXPECT_EQ(row.at("frame.number"), std::to_string(i + 1));
    for (const char* key : kKeys) {
      const DecodedField* field = frame.Find(key);
      EXPECT_EQ(row.at(std::string("vak.") + key), field ? field->Value : "") << "vak." << key;
    }
    const bool wrongLrc = frame.HasLrc && !frame.LrcOk;
    EXPECT_EQ(row.at("_ws.expert.message").find(kLrcWarning) != std::string::npos, wrongLrc)
        << row.at("_ws.expert.message");

    const TreePacket& packet = tree[i];
    ASSERT_TRUE(packet.dissected);
    EXPECT_NE(row.at("_ws.col.Info").find(frame.Name), std::string::npos) << row.at("_ws.col.Info");
    EXPECT_NE(packet.title.find(frame.Name), std::string::npos) << packet.title;
    EXPECT_EQ(DissectorItems(packet), CoreTree(frame));
    EXPECT_EQ(packet.lrcWarning, wrongLrc);
  }
}

// ---- frames written here ----


// A sale report of 12.345 L at `price` thousandths per litre.
std::string Sale(char sequence, const std::string& price = "004599") {
  return ModuleReplyFrame(0, std::string("\xF6" "09\xFE" "00") + sequence +
                           "\xF7" "12" "\xFA" "012345" "3" "\xFB" "00100000" "2" "\xFB" "00101235" "2"
                           "\xFC" + price + "3" "143005" "151226" "3b5d7f9a2c4e6081" "0000000000000000"
                           "02" "\x0C" "1");
}

// A frame with its two LRC digits replaced.
std::string WithLrc(std::string frame, const std::string& digits) {
  const size_t end = frame.find('\xF0');
  return frame.replace(end + 1, 2, digits);
}

struct CraftedFrame {
  std::string bytes;
  bool fromModule;
};

std::vector<CraftedFrame> CraftedFrames() {
  const std::string configure = RequestFrame(Body(0, "16", "\xFD\x04\x0B\x02"));
  const std::string setPrice = RequestFrame(PumpBody(0, "08", 0, '2', " 004599"));
  const std::vector<std::string> requests = {
      RequestFrame(Body(0, "01")),
      RequestFrame(Body(15, "01")),
      RequestFrame(PumpBody(0, "05", 1)),
      RequestFrame(PumpBody(0, "06", 0, '3')),
      RequestFrame(PumpBody(0, "07", 3, '1')),
      setPrice,
      RequestFrame(PumpBody(0, "08", 0, '2', " 0045x9")),  // a price that is not all digits
      RequestFrame(PumpBody(0, "09", 0, '1', "xx005000")),
      RequestFrame(PumpBody(2, "10", 1, '4')),
      RequestFrame(PumpBody(0, "11", 0)),
      RequestFrame(PumpBody(0, "0A", 0)),
      RequestFrame(PumpBody(0, "1A", 0)),  // 0x10 | 0x11: the block command, not 0x21
      RequestFrame(PumpBody(0, "1@", 0)),  // 0x10 | 0x10: the authorisation
      RequestFrame(PumpBody(0, "12", 0)),
      RequestFrame(PumpBody(0, "13", 2)),
      RequestFrame(Body(0, "13", "\xF7" "0")),
      configure,
      RequestFrame(Body(0, "16", "\xFD" "4B2")),  // the count as a character
      RequestFrame(Body(0, "17")),
      RequestFrame(Body(0, "18")),
      RequestFrame(Body(0, "20")),
      RequestFrame(Body(1, "21", "\xF7" "12345678")),
      RequestFrame(Body(0, "23", "\x06")),
      RequestFrame(Body(0, "99")),
      RequestFrame(PumpBody(0, "05", 0) + "\xA5"),
      RequestFrame(std::string("1006\xF7\x05\xA5", 7)),  // pump and nozzle characters below '0' and past '9'
      "xy" + RequestFrame(Body(0, "01")),  // bytes before the STX
      RequestFrame("0001"),  // addresses that name no module
      RequestFrame("A001"),
      RequestFrame("\xF0" "001"),              // the end mark in the address's place
      RequestFrame(std::string("1\0" "01", 4)),  // a zero byte as the filler
      WithLrc(RequestFrame(Body(0, "01")), "00"),
      WithLrc(RequestFrame(Body(0, "01")), "f2"),  // lower-case digits are wrong digits
      WithLrc(RequestFrame(Body(0, "01")), "G2"),
      RequestFrame(Body(0, "01")).substr(0, 6),  // the 0xF0 without its digits
      RequestFrame(Body(0, "01")).substr(0, 7),
      std::string("\x02\x31\x30\x30\x31", 5),  // no 0xF0 at all
      std::string("\x02\x31\x30\x30", 4),
      RequestFrame("10"),   // the data ends before the command
      RequestFrame("100"),  // or within it
      "hello",
  };
  const std::string sale = Sale('5');
  const std::vector<std::string> replies = {
      ModuleReplyFrame(0, "\xF6" "01\xF4" "3100"),
      ModuleReplyFrame(0, "\xF6" "02\xF7" "11\xF8" "12"),
      ModuleReplyFrame(0, "\xF6" "02\xF7" "23\xF8" "03"),
      ModuleReplyFrame(0, "\xF6" "02\xF7" "21\xF8" "77"),  // a code with no name
      ModuleReplyFrame(0, "\xF6" "02\xF7" "21\xF8" "7x"),
      ModuleReplyFrame(0, "\xF6" "12\x06"),
      ModuleReplyFrame(0, "\xF6" "03\xF7" "23\xFA" "012345" "3"),
      ModuleReplyFrame(0, "\xF6" "03\xF7" "21\xFA" "123456" "2"),
      ModuleReplyFrame(0, "\xF6" "04\xF7" "14\xFB" "00101235" "2"),
      ModuleReplyFrame(0, "\xF6" "05\xF7" "11\xFC" "004599" "3"),
      ModuleReplyFrame(0, "\xF6" "07\xFD" "4C6"),
      ModuleReplyFrame(0, "\xF6" "07\xFD" "2A1"),
      ModuleReplyFrame(0, "\xF6" "07\xFD" "1\x0B\x02"),
      ModuleReplyFrame(0, "\xF6" "02\xF7" "2100"),
      ModuleReplyFrame(0, "\xF6" "02\xF7" "2101"),  // not "100": a preset reply
      ModuleReplyFrame(0, "\xF6" "02\xF7" "005000" "3"),
      ModuleReplyFrame(15, "\xF6" "88"),
      ModuleReplyFrame(0, "\xF6" "A1"),  // type characters that are not digits: no report number
      sale,
      Sale('1'),
      Sale('6', "001000"),  // 12.345 L x 1.000 = 12.345: the half rounds up
      "Erro LRC1",
      "Erro LRC2",
      "Erro LRC3",
  };
  std::vector<CraftedFrame> frames;
  for (const std::string& request : requests) frames.push_back({request, false});
  for (const std::string& reply : replies) frames.push_back({reply, true});
  // Every cut of the longest layouts: no field may outlive its bytes.
  for (size_t size = 1; size < sale.size(); ++size) frames.push_back({sale.substr(0, size), true});
  for (size_t size = 1; size < configure.size(); ++size) frames.push_back({configure.substr(0, size), false});
  for (size_t size = 1; size < setPrice.size(); ++size) frames.push_back({setPrice.substr(0, size), false});
  return frames;
}

class Dissector : public testing::Test {
 protected:
  void SetUp() override {
    tshark_ = TsharkPath();
    if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
  }
  std::string tshark_;
};

// Writes `frames` into `pcap` on the default port, between a master and
// a module as each frame's direction says.
void WriteCapture(const std::string& pcap, const std::vector<CraftedFrame>& frames) {
  PcapWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(pcap, &error)) << error;
  const Endpoint master{0x7F000001, kCraftedMasterPort}, module{0x7F000001, kDefaultPort};
  for (const CraftedFrame& frame : frames) {
    ASSERT_TRUE(writer.Write({LocalTime{2026, 12, 15, 10, 0, 0, 0, 0}, frame.fromModule ? module : master,
                              frame.fromModule ? master : module, frame.bytes}));
  }
  writer.Close();
}

// The numbers of the frames `filter` keeps, as tshark reads the capture
// with the dissector; nothing when tshark fails or refuses the filter.
std::optional<std::vector<int>> FilteredFrames(const std::string& tshark, const std::string& pcap,
                                               uint16_t decodeAs, const std::string& filter) {
  std::vector<std::string> args = TsharkArgs(tshark, pcap, decodeAs);
  args.insert(args.end(), {"-Y", filter, "-T", "fields", "-e", "frame.number"});
  const std::optional<std::string> out = OutputOf(args);
  if (!out) return std::nullopt;
  std::vector<int> numbers;
  for (const std::string& line : Split(*out, '\n')) {
    if (!line.empty()) numbers.push_back(std::stoi(line));
  }
  return numbers;
}

// Frames the simulator never sends as well as every one it does, on the
// default port, where the dissector is found without "Decode As".
TEST_F(Dissector, ReadsEveryLayoutAndEveryCutAsTheCoreDoes) {
  TempFolder folder;
  const std::string pcap = folder.File("crafted.pcap");
  const std::vector<CraftedFrame> frames = CraftedFrames();
  WriteCapture(pcap, frames);

  const std::vector<ReadPacket> datagrams = ReadCapture(pcap);
  ASSERT_EQ(datagrams.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(datagrams[i].payload, frames[i].bytes) << i;
  ExpectDissectorReadsAsTheCore(datagrams, DissectorFields(tshark_, pcap, kDefaultPort),
                                DissectorTree(tshark_, pcap, kDefaultPort));
}

// Filters as users write them: a code by its number, or by its two
// characters as text. Each must keep exactly the frames of that kind whose
// two code characters are among `codes`.
struct FilterCase {
  const char* name;
  const char* filter;
  FrameKind kind;
  std::set<std::string> codes;
};

const FilterCase kFilterCases[] = {
    {"sale_report", "vak.report == 9", FrameKind::Reply, {"09"}},
    {"sale_report_by_its_characters", "vak.report == \"09\"", FrameKind::Reply, {"09"}},
    {"acknowledgement_report", "vak.report == 12", FrameKind::Reply, {"12"}},
    // A dissector reading the type digits as hexadecimal would keep "12".
    {"report_digits_are_decimal", "vak.report == 18", FrameKind::Reply, {}},
    {"reports_in_a_range", "vak.report >= 3 && vak.report <= 5", FrameKind::Reply, {"03", "04", "05"}},
    {"every_report_with_a_number", "vak.report", FrameKind::Reply,
     {"01", "02", "03", "04", "05", "07", "09", "12", "88"}},
    // The byte the module acts on, whatever characters spelled it.
    {"authorisation", "vak.command == 0x10", FrameKind::Request, {"10", "1@"}},
    {"block_by_its_characters", "vak.command == \"11\"", FrameKind::Request, {"11", "0A", "1A"}},
    {"command_characters_are_not_decimal", "vak.command == 10", FrameKind::Request, {}},
};

class DissectorFilter : public testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override {
    tshark_ = TsharkPath();
    if (tshark_.empty()) GTEST_SKIP() << "tshark is not installed";
  }
  std::string tshark_;
};

TEST_P(DissectorFilter, KeepsTheFramesOfThatCode) {
  const FilterCase& c = GetParam();
  TempFolder folder;
  const std::string pcap = folder.File("crafted.pcap");
  const std::vector<CraftedFrame> frames = CraftedFrames();
  WriteCapture(pcap, frames);
  std::vector<int> expected;
  for (size_t i = 0; i < frames.size(); ++i) {
    const DecodedFrame frame = DecodeDatagram(frames[i].bytes);
    if (frame.Kind == c.kind && c.codes.contains(frame.Code)) expected.push_back(static_cast<int>(i + 1));
  }
  if (!c.codes.empty()) {
    ASSERT_FALSE(expected.empty()) << "the capture holds no frame of " << c.filter;
  }
  EXPECT_EQ(FilteredFrames(tshark_, pcap, kDefaultPort, c.filter), expected) << c.filter;
}

INSTANTIATE_TEST_SUITE_P(All, DissectorFilter, testing::ValuesIn(kFilterCases),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the real program ----

constexpr auto kAnnounceLimit = 10s;  // only keeps a broken program from hanging the test
constexpr auto kPollStep = 10ms;

// The master's side of the exchange, every datagram it sent and received
// kept in order: the capture must hold exactly these.
class RecordingMaster {
 public:
  explicit RecordingMaster(uint16_t simulatorPort) : simulatorPort_(simulatorPort) {}

  struct Datagram {
    bool fromMaster;
    std::string bytes;
  };

  void Send(const std::string& datagram) {
    log.push_back({true, datagram});
    ASSERT_TRUE(socket_.SendTo(simulatorPort_, datagram));
  }
  std::string Receive() {
    const std::optional<std::string> reply = socket_.Receive();
    if (!reply) {
      ADD_FAILURE() << "no reply from the simulator";
      return "";
    }
    log.push_back({false, *reply});
    return *reply;
  }
  std::string Ask(const std::string& datagram) {
    Send(datagram);
    return Receive();
  }

  // Polls `module` (1..16) until it has nothing to report; its reports.
  std::vector<std::string> Drain(int module) {
    static constexpr int kMostReports = 32;  // more means a module that never settles
    const std::string nothing = ModuleReplyFrame(module - 1, "\xF6" "01\xF4" "3100");
    std::vector<std::string> reports;
    for (int k = 0; k < kMostReports; ++k) {
      const std::string reply = Ask(RequestFrame(Body(module - 1, "01")));
      if (reply.empty() || reply == nothing) return reports;
      reports.push_back(reply);
    }
    ADD_FAILURE() << "module " << module << " never ran out of reports";
    return reports;
  }

  // A command the module answers at the next poll; what the polls carry.
  std::vector<std::string> Command(int module, const std::string& datagram) {
    Send(datagram);
    return Drain(module);
  }

  uint16_t Port() const { return socket_.Port(); }

  std::vector<Datagram> log;

 private:
  testing_support::UdpMaster socket_;
  uint16_t simulatorPort_;
};

// The control API: a POST that must succeed.
void Post(int port, const std::string& path, const std::string& body = "{}") {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  const httplib::Result result = client.Post("/api/v1" + path, body, "application/json");
  ASSERT_TRUE(result) << path;
  EXPECT_EQ(result->status, 200) << path << " " << body << ": " << result->body;
}

void Advance(int port, int ms) { Post(port, "/clock/advance", R"({"ms": )" + std::to_string(ms) + "}"); }

// Waits until the master's view of `module` is off-line.
bool WaitOffline(int port, int module) {
  const auto deadline = std::chrono::steady_clock::now() + kAnnounceLimit;
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const httplib::Result result = client.Get("/api/v1/modules/" + std::to_string(module));
    if (result && result->status == 200 &&
        nlohmann::json::parse(result->body, nullptr, false).value("offline", false)) {
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// Every command, every reply layout, both checksum errors and a sale read
// on-line and one stored off-line, between a real master and the program
// run with --pcap; tshark reads the program's capture on the simulator's own
// (free) port through "Decode As".
TEST_F(Dissector, ReadsTheProgramsCaptureAsTheCoreDoes) {
  TempFolder folder;
  const std::string pcap = folder.File("run.pcap");
  std::vector<std::string> options = HeadlessOptions(folder.Path(), 2);
  options.insert(options.end(), {"--pcap", pcap});
  StationProgram program(folder.Path(), options);
  ASSERT_TRUE(program.WaitForEndpoints()) << ReadBytes(folder.File("program.err"));
  const int api = program.controlPort;
  RecordingMaster master(program.masterPort);

  Post(api, "/modules/1/switch", R"({"on": true, "model": "wayne", "mode": "software"})");
  Post(api, "/modules/2/switch", R"({"on": true, "model": "mecanica", "mode": "software"})");
  master.Drain(1);
  master.Drain(2);

  // Answered at the next poll.
  master.Command(1, RequestFrame(PumpBody(0, "05", 0)));
  master.Command(1, RequestFrame(PumpBody(0, "06", 0, '1')));
  master.Command(1, RequestFrame(PumpBody(0, "07", 0, '1')));
  master.Command(1, RequestFrame(PumpBody(0, "08", 0, '1', " 004599")));
  master.Command(1, RequestFrame(PumpBody(0, "09", 0, '1', "00005000")));
  master.Command(1, RequestFrame(PumpBody(0, "05", 0)));  // the preset comes back
  master.Command(1, RequestFrame(PumpBody(0, "11", 1)));  // blocked at the next tick
  master.Command(1, RequestFrame(PumpBody(0, "0A", 2)));
  Advance(api, 1000);
  master.Drain(1);
  master.Command(1, RequestFrame(PumpBody(0, "12", 1)));
  master.Command(1, RequestFrame(PumpBody(0, "12", 2)));
  master.Command(1, RequestFrame(PumpBody(0, "13", 0)));
  master.Command(1, RequestFrame(Body(0, "13", "\xF7" "0")));
  master.Command(1, RequestFrame(Body(0, "17")));
  master.Command(1, RequestFrame(Body(0, "18")));
  master.Command(1, RequestFrame(Body(0, "20")));
  master.Command(1, RequestFrame(Body(0, "99")));
  // Answered at once.
  master.Ask(RequestFrame(Body(0, "16", "\xFD\x04\x0B\x02")));
  master.Drain(1);
  master.Ask(RequestFrame(Body(0, "23", "\x06")));
  master.Drain(1);
  // Wrong checksums: the first digit, then only the second.
  const std::string poll = RequestFrame(Body(0, "01"));
  const char high = poll[poll.size() - 2], low = poll[poll.size() - 1];
  EXPECT_EQ(master.Ask(WithLrc(poll, std::string(1, high == '0' ? '1' : '0') + low)), "Erro LRC1");
  EXPECT_EQ(master.Ask(WithLrc(poll, std::string(1, high) + (low == '0' ? '1' : '0'))), "Erro LRC2");

  // A fill on module 1: lifted, authorised by the master, its volume read
  // while it runs, hung up, its sale read.
  Post(api, "/modules/1/pumps/1/nozzles/1/lift");
  Advance(api, 1000);
  master.Drain(1);
  master.Command(1, RequestFrame(PumpBody(0, "10", 0, '1')));
  Advance(api, 3000);
  master.Drain(1);
  master.Command(1, RequestFrame(PumpBody(0, "05", 0)));
  Post(api, "/modules/1/pumps/1/nozzles/1/hang-up");
  Advance(api, 1000);
  master.Drain(1);

  // Module 2, a mechanical pump: its totalizer set by the master, then a
  // fill while the module is off-line, stored, and read once it is back.
  // The off-line box counts from the master's next frame, which goes
  // unanswered; module 1's answer after it says the program has taken it
  // (one exchange thread takes the datagrams in order), as the API's
  // "offline" tells the box at once.
  master.Command(2, RequestFrame(Body(1, "21", "\xF7" "12345678")));
  Post(api, "/modules/2/offline", R"({"on": true})");
  master.Send(RequestFrame(Body(1, "01")));
  master.Drain(1);
  ASSERT_TRUE(WaitOffline(api, 2));
  Post(api, "/modules/2/pumps/1/nozzles/1/lift");
  Advance(api, 1000);
  Advance(api, 3000);
  Post(api, "/modules/2/pumps/1/nozzles/1/hang-up");
  Advance(api, 1000);
  Post(api, "/modules/2/offline", R"({"on": false})");
  master.Drain(2);

  Post(api, "/shutdown");
  ASSERT_EQ(program.WaitExit(), 0) << ReadBytes(folder.File("program.err"));

  // The capture holds what the master sent and received, in order.
  const std::vector<ReadPacket> datagrams = ReadCapture(pcap);
  ASSERT_EQ(datagrams.size(), master.log.size());
  for (size_t i = 0; i < datagrams.size(); ++i) {
    ASSERT_EQ(datagrams[i].payload, master.log[i].bytes) << "packet " << i + 1;
  }

  const std::vector<FieldRow> rows = DissectorFields(tshark_, pcap, program.masterPort);
  ASSERT_EQ(rows.size(), master.log.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool fromMaster = master.log[i].fromMaster;
    const std::string masterPort = std::to_string(master.Port()), simulatorPort = std::to_string(program.masterPort);
    EXPECT_EQ(rows[i].at("udp.srcport"), fromMaster ? masterPort : simulatorPort) << "packet " << i + 1;
    EXPECT_EQ(rows[i].at("udp.dstport"), fromMaster ? simulatorPort : masterPort) << "packet " << i + 1;
  }
  ExpectDissectorReadsAsTheCore(datagrams, rows, DissectorTree(tshark_, pcap, program.masterPort));

  // The run did hold every command and every reply layout.
  std::set<std::string> names;
  int sales = 0;
  for (const ReadPacket& datagram : datagrams) {
    const DecodedFrame frame = DecodeDatagram(datagram.payload);
    names.insert((frame.Kind == FrameKind::Reply ? "reply " : "") + frame.Name);
    if (frame.Name == "Venda") ++sales;
  }
  const std::set<std::string> expected = {
      "Consulta de estado", "Pede volume", "Pede totalizador", "Pede preço", "Altera preço",
      "Pré-determinação", "Autoriza bico", "Bloqueia/desbloqueia bomba", "Pede estado da bomba",
      "Configura módulo", "Pede configuração", "Pede confirmação de comando", "Pede modelo",
      "Altera totalizador", "Reconhecimento", "Comando desconhecido", "reply Sem relatório", "reply Estado",
      "reply Modelo", "reply Pré-determinação", "reply Volume", "reply Totalizador", "reply Preço",
      "reply Configuração", "reply Venda", "reply Reconhecimento", "Erro LRC1", "Erro LRC2"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(sales, 2);

  // A filter on the sale report keeps exactly the two sales.
  std::vector<int> saleFrames;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    if (DecodeDatagram(datagrams[i].payload).Name == "Venda") saleFrames.push_back(static_cast<int>(i + 1));
  }
  EXPECT_EQ(FilteredFrames(tshark_, pcap, program.masterPort, "vak.report == 9"), saleFrames);
}

}  // namespace
}  // namespace vak
