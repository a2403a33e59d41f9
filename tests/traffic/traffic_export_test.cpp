// The traffic written out: a pcap file read back with libpcap (payloads,
// addresses and ports by direction, timestamps), CSV fields and lines, and
// the pairing of replies with their requests.
#include "traffic/traffic_export.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <mutex>
#include <string>
#include <vector>

#include "link/answer.h"
#include "simulation/station.h"
#include "support/temp_folder.h"
#include "support/frames.h"
#include "support/pcap_file.h"
#include "support/recording_view.h"
#include "traffic/pcap_writer.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::ReadBytes;
using testing_support::ReadPacket;
using testing_support::ReadPcap;
using testing_support::RecordingView;
using testing_support::RequestFrame;
using testing_support::TempFolder;

// The two ends differ in both address and port, so a packet written with its source and
// destination swapped cannot pass.
constexpr LinkEnds kEnds{0x7F000001, 40123, 0x7F000002, 21000};

// Day, hour and minute are fixed, so differences between two of these times come only from the
// arguments.
LocalTime At(int second, int millisecond, int microsecond) {
  return {2026, 12, 15, 10, 0, second, millisecond, microsecond};
}

// Modules count from 0 here, while the CSV shows them from 1; -1 stands for a frame without a
// module.
TrafficEntry Entry(LocalTime time, bool received, int module, std::string bytes) {
  TrafficEntry entry;
  entry.Time = time;
  entry.Received = received;
  entry.Module = module;
  entry.Bytes = std::move(bytes);
  entry.Ends = kEnds;
  return entry;
}

// Real frames from a station: a poll of a module that is on and its reply,
// a poll of a module that is off (no reply) and a datagram with no frame.
TEST(TrafficPcap, ReadBackWithLibpcapHasEveryPayloadItsDirectionAndTime) {
  RecordingView view;
  int step = 0;
  // Each reading of the clock is 7 µs after the one before, and the remainder keeps the value
  // below 1000. The lambda holds step by reference, so step is declared before the station and
  // outlives it.
  Station station(view, [&step] { return At(5, 120, (7 * step++) % 1000); });
  {
    // The station's records are changed under its lock; the block releases it before any datagram
    // is answered.
    std::lock_guard guard(station.Lock());
    station.Modules[0].SwitchedOn = 1;
  }
  // The length 13 keeps the zero byte and what follows it; without it the string would end at "no
  // frame". The payload comparison below thus covers binary bytes too.
  for (const std::string& datagram : {RequestFrame(Body(0, "01")), RequestFrame(Body(1, "01")),
                                      std::string("no frame\0here", 13)}) {
    AnswerDatagram(station, std::span(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size()),
                   kEnds);
  }
  std::vector<TrafficEntry> entries;
  {
    // Copied under the view's mutex, so the rest of the test works on a list that no longer
    // changes.
    std::lock_guard guard(view.mutex);
    entries = view.traffic;
  }
  // Stops here on another count, since entries[1] is indexed next and again at the end as the
  // reply.
  ASSERT_EQ(entries.size(), 4u);  // poll, reply, unanswered poll, no frame
  ASSERT_FALSE(entries[1].Received);

  TempFolder folder;
  const std::string path = folder.File("traffic.pcap");
  std::string error;
  ASSERT_TRUE(WriteTrafficPcap(path, entries, &error)) << error;
  int linkType = -1;
  std::string readError;
  const std::vector<ReadPacket> packets = ReadPcap(path, &linkType, &readError);
  EXPECT_TRUE(readError.empty()) << readError;
  // The link type means something only if the file could be read. DLT_RAW says that each packet
  // starts with its IP header, with no Ethernet header before it.
  if (readError.empty()) {
    EXPECT_EQ(linkType, DLT_RAW);
  }
  // The loop indexes both lists with the same k, so a difference in length has to end the test
  // first.
  ASSERT_EQ(packets.size(), entries.size());
  for (size_t k = 0; k < entries.size(); ++k) {
    SCOPED_TRACE(k);
    const TrafficEntry& e = entries[k];
    EXPECT_EQ(packets[k].protocol, 17u);  // UDP
    EXPECT_EQ(packets[k].payload, e.Bytes);
    const EpochTime when = EpochOf(e.Time);
    EXPECT_EQ(packets[k].seconds, when.Seconds);
    // A pcap timestamp has one microsecond part, so milliseconds and microseconds are joined: 120
    // ms and 7 µs give 120007.
    EXPECT_EQ(packets[k].microseconds, e.Time.Millisecond * 1000 + e.Time.Microsecond);
    // A received frame travels from the master to the simulator, a sent one the other way; both
    // kinds occur among the four entries.
    if (e.Received) {
      EXPECT_EQ(packets[k].sourceAddress, kEnds.MasterAddress);
      EXPECT_EQ(packets[k].sourcePort, kEnds.MasterPort);
      EXPECT_EQ(packets[k].destinationAddress, kEnds.LocalAddress);
      EXPECT_EQ(packets[k].destinationPort, kEnds.LocalPort);
    } else {
      EXPECT_EQ(packets[k].sourceAddress, kEnds.LocalAddress);
      EXPECT_EQ(packets[k].sourcePort, kEnds.LocalPort);
      EXPECT_EQ(packets[k].destinationAddress, kEnds.MasterAddress);
      EXPECT_EQ(packets[k].destinationPort, kEnds.MasterPort);
    }
  }
  // 120'000 is what would remain if only the milliseconds were written.
  EXPECT_NE(packets[1].microseconds, 120'000);  // the clock's microseconds, kept
}

// The writer does not create missing folders; it returns false and names the path in the error.
TEST(TrafficPcap, AFolderThatIsNotThereIsAnError) {
  TempFolder folder;
  std::string error;
  const std::vector<TrafficEntry> entries{Entry(At(0, 0, 0), true, 0, "x")};
  EXPECT_FALSE(WriteTrafficPcap(folder.File("missing/traffic.pcap"), entries, &error));
  EXPECT_NE(error.find("missing/traffic.pcap"), std::string::npos) << error;
}

// A comma, a quote, a line break or a leading space brings the quotes, and a quote inside is
// doubled. Non-ASCII text alone does not.
TEST(TrafficCsv, FieldsAreQuotedAsRfc4180Has) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField(""), "");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
  EXPECT_EQ(CsvField(" padded"), "\" padded\"");
  EXPECT_EQ(CsvField("bico 2 · 12.345 L"), "bico 2 · 12.345 L");
  // Bytes of a datagram become valid UTF-8 without control characters.
  EXPECT_EQ(PrintableText("ab\x01" "c\xE7\xC3\xA7"), "ab\\x01c\\xE7ç");
  // C2 85 is well-formed UTF-8, but for a control character, so its bytes are escaped one by one,
  // as is DEL. Above, E7 lacks its continuation bytes and is escaped alone, while C3 A7 stays as
  // ç.
  EXPECT_EQ(PrintableText("\xC2\x85\x7F"), "\\xC2\\x85\\x7F");
}

TEST(TrafficCsv, OneLinePerFrameWithTheRequestsReplyTime) {
  const std::string poll = RequestFrame(Body(0, "01"));
  const std::string idle = "\x02" "1\xF6" "02\xF7" "11\xF8" "12\xF0" "3B\x03";
  // A sale whose attendant tag holds a comma, a quote and a control byte.
  const std::string sale = RequestFrame(
      "1\xF6" "09\xFE" "00" "5" "\xF7" "12" "\xFA" "012345" "3" "\xFB" "00100000" "2" "\xFB" "00101235" "2"
      "\xFC" "001500" "3" "143005" "151226" "ab,\"cd\x01" "efghijklm" "0000000000000000" "02" "\x0C" "1") + "\x03";
  // The poll and the idle reply are 1250 µs apart and form a pair. The sale finds the request
  // already used up, so its reply time stays empty.
  const std::vector<TrafficEntry> entries{
      Entry(At(1, 0, 0), true, 0, poll),
      Entry(At(1, 1, 250), false, 0, idle),
      Entry(At(2, 0, 0), false, 0, sale),  // no request left to answer
  };
  const std::string csv = TrafficCsv(entries);
  std::vector<std::string> lines;
  // Collects only lines ended by CR LF, so the count of four below also proves that the last line
  // is terminated.
  for (size_t start = 0, end; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(csv.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << csv;
  EXPECT_EQ(lines[0], "Hora,Sentido,VAK,Comando/Resposta,Bomba,Bico,Valores,Tempo de resposta (µs),Bytes");
  EXPECT_EQ(lines[1], "2026-12-15 10:00:01.000000,mestre → simulador,1,Consulta de estado,,,,1250,"
                      "02 31 30 30 31 F0 46 32");
  // rfind with position 0 can match only at the start, which makes this a test of the prefix; the
  // values column after it is left open.
  EXPECT_EQ(lines[2].rfind("2026-12-15 10:00:01.001250,simulador → mestre,1,Estado,1,1,", 0), 0u) << lines[2];
  // The reply carries the same time as its request, so either line can be read alone.
  EXPECT_NE(lines[2].find(",1250,02 31 F6 30 32 F7"), std::string::npos) << lines[2];
  // The sale's values are one quoted field: the quote doubled, the control byte escaped.
  EXPECT_NE(lines[3].find("Tag do frentista ab,\"\"cd\\x01efghijklm"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(",Venda,1,2,\""), std::string::npos) << lines[3];
  // The closing quote of the values, then an empty reply time, then the bytes.
  EXPECT_NE(lines[3].find("\",,02 31 F6 30 39"), std::string::npos) << lines[3];

  // Reply times given by the caller win over pairing among the entries.
  const std::vector<int64_t> given{-1, 77, -1};
  // One time per entry, in the same order. A -1 leaves the cell empty even though pairing would
  // have found 1250 for the poll.
  const std::string withGiven = TrafficCsv(entries, given);
  EXPECT_NE(withGiven.find(",,,,,02 31 30 30 31 F0 46 32"), std::string::npos);
  EXPECT_NE(withGiven.find(",77,02 31 F6"), std::string::npos);

  TempFolder folder;
  std::string error;
  // With an empty list of times the writer falls back to pairing, so the file must equal the first
  // text byte for byte.
  ASSERT_TRUE(WriteTrafficCsv(folder.File("t.csv"), entries, {}, &error)) << error;
  EXPECT_EQ(ReadBytes(folder.File("t.csv")), csv);
}

// A new request replaces an open one of the same module, and a reply closes the one it answers.
// Modules do not disturb each other, and -1 pairs like a module of its own.
TEST(TrafficPairing, AReplyAnswersTheLatestOpenRequestOfItsModule) {
  const std::vector<TrafficEntry> entries{
      Entry(At(0, 0, 0), true, 0, "req m1"),          // 0: answered by 3
      Entry(At(0, 0, 100), true, 1, "req m2"),        // 1: answered by 2
      Entry(At(0, 0, 350), false, 1, "reply m2"),     // 2
      Entry(At(0, 1, 0), false, 0, "reply m1"),       // 3
      Entry(At(0, 2, 0), true, 2, "req m3"),          // 4: never answered
      Entry(At(0, 3, 0), true, 2, "req m3 again"),    // 5: answered by 6
      Entry(At(0, 3, 40), false, 2, "reply m3"),      // 6
      Entry(At(0, 4, 0), false, 2, "second reply"),   // 7: nothing open
      Entry(At(0, 5, 0), false, 3, "reply m4"),       // 8: nothing asked
      Entry(At(0, 6, 0), true, -1, "no module"),      // 9: answered by 10
      Entry(At(0, 6, 5), false, -1, "Erro LRC1"),     // 10
  };
  // Both halves of a pair get the time: entry 2 comes at 350 µs for a request at 100, so 1 and 2
  // hold 250. Entry 5 displaced entry 4, which keeps -1.
  const std::vector<int64_t> expected{1000, 250, 250, 1000, -1, 40, 40, -1, -1, 5, 5};
  EXPECT_EQ(ReplyTimes(entries), expected);

  // The same pairing fed one entry at a time. The caller chooses the numbers and gets the
  // request's number back, here 10, not its position in the list.
  ReplyPairer pairer;
  EXPECT_FALSE(pairer.Add(10, entries[0]));
  const auto match = pairer.Add(11, entries[3]);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->Request, 10u);
  EXPECT_EQ(match->Microseconds, 1000);
  // The match above closed the request, so the very same reply now finds nothing to answer.
  EXPECT_FALSE(pairer.Add(12, entries[3]));
}

TEST(TrafficPairing, TimesAcrossMidnightAndMonths) {
  const LocalTime before{2026, 12, 31, 23, 59, 59, 999, 900};
  const LocalTime after{2027, 1, 1, 0, 0, 0, 0, 150};
  // 100 µs are left before midnight and 150 follow it, across a change of day, month and year; the
  // reverse order gives the same figure negative.
  EXPECT_EQ(MicrosecondsBetween(before, after), 250);
  EXPECT_EQ(MicrosecondsBetween(after, before), -250);
  // 2024 is a leap year, so 29 February lies between and the distance is two days. Time fields
  // left out are zero.
  EXPECT_EQ(MicrosecondsBetween({2024, 2, 28}, {2024, 3, 1}), 2LL * 86400 * 1000000);
  // Milliseconds and microseconds are printed as one six-digit fraction: 999 and 900 give .999900,
  // and 0 and 150 keep their leading zeros below.
  EXPECT_EQ(FormatTrafficTime(before), "2026-12-31 23:59:59.999900");
  EXPECT_EQ(FormatTrafficClock(after), "00:00:00.000150");
}

}  // namespace
}  // namespace vak
