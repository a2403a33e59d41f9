/*
 * Feeds hand-built and station-made datagrams to the decoder and compares the words and numbers it
 * gives back. A table pairs raw bytes with the expected frame kind, name and fields, and one test
 * walks it row by row. A second test takes the complete sale from that table by its position and
 * cuts it at each length, so the order of the rows matters. A third fills a station's records and
 * decodes its own reply, which ties the decoder to the simulator rather than to bytes typed here.
 * Field values are compared as text, numbers included.
 */
#include "traffic/protocol_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "simulation/station.h"
#include "support/frames.h"
#include "support/recording_view.h"

namespace vak {
namespace {

using testing_support::Body;
using testing_support::PumpBody;
using testing_support::RequestFrame;

// A reply frame of module 1 (address '1'): STX, the address, the body, 0xF0, LRC, ETX.
std::string ModuleReplyFrame(const std::string& body) { return testing_support::ModuleReplyFrame(0, body); }

// One row of the table. The expected fields need not be complete: a field the decoder finds but
// the row does not list passes unnoticed, unless its key is in absent.
struct DecodeCase {
  const char* name;
  std::string datagram;
  FrameKind kind;
  std::string frameName;
  std::map<std::string, std::string> fields;  // key -> value, each must be there
  // The default lets a row stop after fields; only a row that must prove a key missing gives it.
  std::vector<std::string> absent = {};        // keys that must not be there
};

// The complete sale must stay at index 10, because CutSaleHasNoFieldPastItsEnd picks it by number;
// a row put in before it would make that test cut another frame.
std::vector<DecodeCase> Cases() {
  using K = FrameKind;
  // The literals are split because a \x escape takes in each hex digit after it: "\xFE" "00"
  // written as one would be a single escape. The digit after a quantity counts its decimals, so
  // 012345 with 3 is 12.345 L. The amount is not in the frame: 12.345 L x 1.500 = 18.5175,
  // expected as 1852 hundredths.
  const std::string sale = ModuleReplyFrame(
      "\xF6" "09\xFE" "00" "5" "\xF7" "12" "\xFA" "012345" "3" "\xFB" "00100000" "2" "\xFB" "00101235" "2"
      "\xFC" "001500" "3" "143005" "151226" "3b5d7f9a2c4e6081" "0000000000000000" "02" "\x0C" "1");
  // Volumes are expected in thousandths, so 123456 with 2 decimals becomes 1234560. Some one-byte
  // fields are expected as byte values: sequence '5' is 53. Module 16 has address 0x30 + 16 = 64.
  // The LRC is the XOR from STX through 0xF0: in bad_lrc, 02^31^30^30^31^F0 = F2, or 242, against
  // the 00 sent. The 40 bytes of cut_sale end right after the second totalizer, so pump and volume
  // are still whole.
  return {
      // The worked frames.
      {"no_report", std::string("\x02\x31\xF6\x30\x31\xF4\x33\x31\x30\x30\xF0\x43\x32\x03", 14), K::Reply,
       "Sem relatório", {{"module", "1"}, {"report", "1"}, {"details", "3100"}, {"lrc", "194"}, {"lrc_ok", "1"}}},
      {"status_idle", "\x02\x31\xF6\x30\x32\xF7\x31\x31\xF8\x31\x32\xF0\x33\x42\x03", K::Reply, "Estado",
       {{"pump", "1"}, {"nozzle", "1"}, {"state", "12"}, {"lrc_ok", "1"}}},
      {"acknowledge", "\x02\x31\xF6\x31\x32\x06\xF0\x33\x30\x03", K::Reply, "Reconhecimento",
       {{"report", "12"}, {"ack", "1"}, {"lrc_ok", "1"}}},
      // Every reply layout.
      {"volume_thousandths", ModuleReplyFrame("\xF6" "03\xF7" "23\xFA" "012345" "3"), K::Reply, "Volume",
       {{"pump", "2"}, {"nozzle", "3"}, {"volume", "12345"}}},
      {"volume_hundredths", ModuleReplyFrame("\xF6" "03\xF7" "21\xFA" "123456" "2"), K::Reply, "Volume",
       {{"volume", "1234560"}}},
      {"totalizer", ModuleReplyFrame("\xF6" "04\xF7" "14\xFB" "00101235" "2"), K::Reply, "Totalizador",
       {{"nozzle", "4"}, {"totalizer", "101235"}}},
      {"price", ModuleReplyFrame("\xF6" "05\xF7" "11\xFC" "001500" "3"), K::Reply, "Preço", {{"price", "1500"}}},
      {"configuration", ModuleReplyFrame("\xF6" "07\xFD" "4C6"), K::Reply, "Configuração",
       {{"config.pumps", "4"}, {"config.mode_letter", "C"}, {"config.model", "54"}}},
      {"model", ModuleReplyFrame("\xF6" "02\xF7" "2100"), K::Reply, "Modelo", {{"model", "50"}}},
      {"preset", ModuleReplyFrame("\xF6" "02\xF7" "005000" "3"), K::Reply, "Pré-determinação", {{"volume", "5000"}}},
      {"sale", sale, K::Reply, "Venda",
       {{"report", "9"}, {"sequence", "53"}, {"pump", "1"}, {"nozzle", "2"}, {"volume", "12345"}, {"totalizer.start", "100000"},
        {"totalizer.end", "101235"}, {"price", "1500"}, {"amount", "1852"}, {"time", "14:30:05"},
        {"date", "15/12/26"}, {"tag.attendant", "3b5d7f9a2c4e6081"}, {"tag.customer", "0000000000000000"},
        {"mode", "12"}, {"lrc_ok", "1"}}},
      {"lrc1_text", "Erro LRC1", K::ChecksumError, "Erro LRC1", {{"error", "Erro LRC1"}}},
      {"lrc2_text", "Erro LRC2", K::ChecksumError, "Erro LRC2", {{"error", "Erro LRC2"}}},
      // Every command.
      {"poll", RequestFrame(Body(0, "01")), K::Request, "Consulta de estado", {{"command", "0x01"}, {"module", "1"}}},
      {"poll_module_16", RequestFrame(Body(15, "01")), K::Request, "Consulta de estado", {{"module", "16"}, {"address", "64"}}},
      {"volume_request", RequestFrame(PumpBody(0, "05", 1)), K::Request, "Pede volume", {{"pump", "2"}}},
      {"totalizer_request", RequestFrame(PumpBody(0, "06", 0, '3')), K::Request, "Pede totalizador", {{"nozzle", "3"}}},
      {"price_request", RequestFrame(PumpBody(0, "07", 3, '1')), K::Request, "Pede preço", {{"pump", "4"}}},
      {"set_price", RequestFrame(PumpBody(0, "08", 0, '2', " 001500")), K::Request, "Altera preço",
       {{"nozzle", "2"}, {"price", "1500"}}},
      {"preset_request", RequestFrame(PumpBody(0, "09", 0, '1', "xx005000")), K::Request, "Pré-determinação",
       {{"preset", "5000"}}},
      {"authorize", RequestFrame(PumpBody(2, "10", 1, '4')), K::Request, "Autoriza bico",
       {{"command", "0x10"}, {"module", "3"}, {"pump", "2"}, {"nozzle", "4"}}},
      {"block", RequestFrame(PumpBody(0, "11", 0)), K::Request, "Bloqueia/desbloqueia bomba", {{"command", "0x11"}}},
      {"block_by_letter", RequestFrame(PumpBody(0, "0A", 0)), K::Request, "Bloqueia/desbloqueia bomba", {{"command", "0x11"}}},
      {"unblock", RequestFrame(PumpBody(0, "12", 0)), K::Request, "Bloqueia/desbloqueia bomba", {}},
      {"status_every_pump", RequestFrame(Body(0, "13", "\xF7" "0")), K::Request, "Pede estado da bomba", {{"pump", "0"}}},
      {"configure", RequestFrame(Body(0, "16", "\xFD\x04\x0C\x01")), K::Request, "Configura módulo",
       {{"config.pumps", "4"}, {"config.mode", "12"}, {"config.model", "1"}}},
      {"configuration_request", RequestFrame(Body(0, "17")), K::Request, "Pede configuração", {}},
      {"accepted_request", RequestFrame(Body(0, "18")), K::Request, "Pede confirmação de comando", {}},
      {"model_request", RequestFrame(Body(0, "20")), K::Request, "Pede modelo", {}},
      {"set_totalizer", RequestFrame(Body(0, "21", "\xF7" "12345678")), K::Request, "Altera totalizador",
       {{"pump", "1"}, {"totalizer", "12345678"}}},
      {"acknowledge_request", RequestFrame(Body(0, "23", "\x06")), K::Request, "Reconhecimento", {{"ack", "1"}}},
      {"unknown_command", RequestFrame(Body(0, "99")), K::Request, "Comando desconhecido", {{"command", "0x99"}}},
      // What is wrong is shown, never trusted.
      {"bad_lrc", std::string("\x02\x31\x30\x30\x31\xF0\x30\x30", 8), K::Request, "Consulta de estado",
       {{"lrc", "0"}, {"lrc_computed", "242"}, {"lrc_ok", "0"}}},
      {"no_stx", "hello", K::Unknown, "Sem quadro", {}},
      {"cut_after_address", std::string("\x02\x31\x30", 3), K::Unknown, "Sem quadro", {}},
      {"cut_sale", sale.substr(0, 40), K::Reply, "Venda", {{"volume", "12345"}, {"pump", "1"}}},
      {"report_not_digits", ModuleReplyFrame("\xF6" "A1"), K::Reply, "Resposta desconhecida", {}, {"report"}},
      {"unknown_report", ModuleReplyFrame("\xF6" "88"), K::Reply, "Resposta desconhecida", {{"report", "88"}}},
  };
}

TEST(ProtocolDecoder, EveryLayoutInWords) {
  for (const DecodeCase& c : Cases()) {
    // Adds the row's name to a failure, as the checks below are the same lines for each row.
    SCOPED_TRACE(c.name);
    const DecodedFrame f = DecodeDatagram(c.datagram);
    EXPECT_EQ(f.Kind, c.kind);
    EXPECT_EQ(f.Name, c.frameName);
    for (const auto& [key, value] : c.fields) {
      const DecodedField* field = f.Find(key);
      // An assertion, since the next line dereferences the pointer. It leaves the whole test, so
      // one missing key also hides the results of the rows after it.
      ASSERT_NE(field, nullptr) << key;
      EXPECT_EQ(field->Value, value) << key;
      // A field may end exactly at the end of the datagram, hence less or equal.
      EXPECT_LE(field->Offset + field->Length, c.datagram.size()) << key;
    }
    for (const std::string& key : c.absent) EXPECT_EQ(f.Find(key), nullptr) << key;
  }
}

// Offsets must fit the bytes actually received, not the length the layout would have; otherwise
// whoever uses them to index the datagram would read past its end.
TEST(ProtocolDecoder, CutSaleHasNoFieldPastItsEnd) {
  const std::string sale = Cases()[10].datagram;
  // Runs from the empty datagram to the uncut frame, both included, so a cut falls inside each
  // field as well as between fields.
  for (size_t size = 0; size <= sale.size(); ++size) {
    const DecodedFrame f = DecodeDatagram(sale.substr(0, size));
    for (const DecodedField& field : f.Fields) EXPECT_LE(field.Offset + field.Length, size) << field.Key;
  }
}

// The replies the station itself writes read back as what it meant.
TEST(ProtocolDecoder, ReadsTheStationsOwnSaleReport) {
  testing_support::RecordingView view;
  Station station(view);
  station.WriteDefaults(false);
  // References into the station, so the assignments below change the records the poll is answered
  // from.
  ModuleRecord& m = station.Modules[0];
  m.SwitchedOn = 1;
  m.OperationMode = ModeCard;
  PumpRecord& p = m.Pumps[0];
  p.ReportCode = StateSaleFinished;
  p.Phase = PhaseFinished;
  // Nozzles count from 1 here but from 0 in the array, so nozzle 2 is Nozzles[1] below.
  p.ActiveNozzle = 2;
  // Thousandths of a litre, chosen above 999.999 L: 1234567 does not fit the six digits of a
  // volume, so the station must drop to hundredths. The totalizers below differ by exactly this
  // volume.
  p.SaleVolume = 1234567;
  p.Nozzles[1].StartTotalizer = 1000004;
  p.Nozzles[1].Totalizer = 2234571;
  p.Nozzles[1].PricePerLitre = 5899;
  const std::string reply = testing_support::Poll(station, 0);
  // The body of a sale is 94 bytes; STX, the address, 0xF0, two LRC characters and ETX make 100.
  ASSERT_EQ(reply.size(), 100u);
  const DecodedFrame f = DecodeDatagram(reply);
  EXPECT_EQ(f.Name, "Venda");
  EXPECT_TRUE(f.LrcOk);
  EXPECT_EQ(f.Find("volume")->Value, "1234560");  // sent in hundredths
  // Totalizers go out in hundredths with the last digit cut off, not rounded: 1000004 becomes
  // 100000 and 2234571 becomes 223457. Unlike the volume, they are not scaled back to thousandths.
  EXPECT_EQ(f.Find("totalizer.start")->Value, "100000");
  EXPECT_EQ(f.Find("totalizer.end")->Value, "223457");
  EXPECT_EQ(f.Find("price")->Value, "5899");
  EXPECT_EQ(f.Find("amount")->Value, "728267");  // 1234.560 L x 5.899 = 7282.669
  EXPECT_EQ(f.Find("mode")->Value, "12");
  // The summary is built from what was decoded, so it shows 1234.560 and not the 1234.567 put into
  // the record.
  EXPECT_NE(f.Summary().find("Volume 1234.560 L"), std::string::npos) << f.Summary();
}

// Two upper-case digits per byte with a space between bytes and none at the end; no bytes give an
// empty text.
TEST(ProtocolDecoder, HexBytes) {
  EXPECT_EQ(HexBytes(std::string("\x02\x31\xF6", 3)), "02 31 F6");
  EXPECT_EQ(HexBytes(""), "");
}

}  // namespace
}  // namespace vak
