/*
 * Decodes one datagram of the pump protocol into a list of labelled fields, each with its position
 * in the datagram. DecodeDatagram finds the frame, checks its LRC and hands it to DecodeRequest or
 * DecodeReply, which read the bytes through a Reader that knows where the data ends. Optional
 * parts that are missing or malformed simply yield no field, so a damaged frame still shows what
 * can be read. Fields are appended as they are found, and later steps look earlier ones up by key:
 * a sale's amount comes from its volume and price, and Summary picks the main fields.
 */
#include "traffic/protocol_decoder.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "link/answer.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "simulation/station_model.h"

namespace vak {
namespace {

const char* CommandName(uint8_t code) {
  switch (code) {
    case kCommandStatusPoll: return "Consulta de estado";
    case kCommandVolume: return "Pede volume";
    case kCommandTotalizer: return "Pede totalizador";
    case kCommandPrice: return "Pede preço";
    case kCommandSetPrice: return "Altera preço";
    case kCommandPreset: return "Pré-determinação";
    case kCommandAuthorize: return "Autoriza bico";
    case kCommandBlock:
    case kCommandUnblock: return "Bloqueia/desbloqueia bomba";
    case kCommandStatus: return "Pede estado da bomba";
    case kCommandConfigure: return "Configura módulo";
    case kCommandConfiguration: return "Pede configuração";
    case kCommandAccepted: return "Pede confirmação de comando";
    case kCommandModel: return "Pede modelo";
    case kCommandSetTotalizer: return "Altera totalizador";
    case kCommandAcknowledge: return "Reconhecimento";
    default: return "Comando desconhecido";
  }
}

const char* StateName(int code) {
  switch (code) {
    case StateOther: return "outro";
    case StateAwaitingAuth: return "aguarda autorização";
    case StateAuthorised: return "autorizada";
    case StatePresetAccepted: return "pré-determinação aceita";
    case StateDispensing: return "abastecendo";
    case StateSaleFinished: return "venda concluída";
    case StateBlocked: return "bloqueada";
    case StateUnblocked: return "desbloqueada";
    case StateIdle: return "livre";
    case StatePriceAccepted: return "preço aceito";
    case StateAcknowledge: return "reconhecimento";
    case StateReconfigured: return "reconfigurada";
    case StateCommandAccepted: return "comando aceito";
    default: return "código desconhecido";
  }
}

// Accepts the model both as a character and as a plain number: '2', which is byte 50, and 2 name
// the same model.
const char* ModelName(uint8_t code) {
  switch (code) {
    case '1': case 1: return "Gilbarco";
    case '2': case 2: return "Wayne";
    case '6': case 6: return "Mecânica";
    default: return "modelo desconhecido";
  }
}

// Takes the numeric mode of a configure request or a sale as well as the letter a configuration
// reply carries.
const char* ModeName(int mode) {
  switch (mode) {
    case ModeAutomatic: case 'A': return "automático";
    case ModeSoftware: case 'B': return "software";
    case ModeCard: case 'C': return "cartão";
    default: return "modo desconhecido";
  }
}

// Cuts the result at 95 characters, so it suits short texts only. Arguments go straight to
// snprintf, so a std::string has to be passed as c_str().
std::string Printf(const char* format, auto... values) {
  char text[96];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The remainder is padded to three digits: 1005 gives "1.005 L", not "1.5 L".
std::string Litres(uint64_t millilitres) {
  return Printf("%llu.%03llu L", static_cast<unsigned long long>(millilitres / 1000),
                static_cast<unsigned long long>(millilitres % 1000));
}

std::string HundredthLitres(uint64_t hundredths) {
  return Printf("%llu.%02llu L", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
}

std::string PerLitre(uint64_t thousandths) {
  return Printf("%llu.%03llu /L", static_cast<unsigned long long>(thousandths / 1000),
                static_cast<unsigned long long>(thousandths % 1000));
}

std::string Money(uint64_t hundredths) {
  return Printf("%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                static_cast<unsigned long long>(hundredths % 100));
}

std::string ByteText(uint8_t byte) {
  // Printable ASCII shows as itself and other bytes in hexadecimal: 0x41 gives "A", 0x06 gives
  // "0x06".
  return byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : Printf("0x%02X", byte);
}

// Lower-case letters count as no digit, so an LRC sent as "3a" is reported as unreadable.
int HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a frame with bounds: every position is relative to the datagram.
class Reader {
 public:
  // `dataEnd` is the position just past the data and must not exceed the datagram's size, because
  // the bounds checks compare with it alone.
  Reader(std::span<const uint8_t> bytes, DecodedFrame& frame, size_t dataEnd)
      : bytes_(bytes), frame_(frame), dataEnd_(dataEnd) {}

  // True when `count` bytes from `at` lie inside the frame's data.
  bool Has(size_t at, size_t count = 1) const { return at + count <= dataEnd_; }
  std::optional<uint8_t> At(size_t at) const {
    if (!Has(at)) return std::nullopt;
    return bytes_[at];
  }
  // False beyond the data as well, since an empty optional equals no byte; callers can test for a
  // mark without calling Has first.
  bool Is(size_t at, uint8_t byte) const { return At(at) == byte; }
  // Does no bounds check of its own: the caller must have made sure with Has that the range lies
  // inside the data.
  std::string Text(size_t at, size_t count) const {
    return std::string(reinterpret_cast<const char*>(bytes_.data() + at), count);
  }

  // A run of decimal digits, or nothing when the frame ends first or a
  // character is not a digit.
  std::optional<uint64_t> Digits(size_t at, size_t count) const {
    // Nothing is returned rather than 0, so a missing number cannot be taken for a real zero.
    if (!Has(at, count)) return std::nullopt;
    uint64_t value = 0;
    for (size_t k = 0; k < count; ++k) {
      const uint8_t c = bytes_[at + k];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  }

  // `at` counts from the start of the datagram, not of the frame. A length of 0 marks a value that
  // was computed and has no bytes of its own.
  void Add(std::string key, std::string label, std::string value, std::string display, size_t at,
           size_t length) {
    frame_.Fields.push_back({std::move(key), std::move(label), std::move(value), std::move(display), at, length});
  }
  void AddNumber(std::string key, std::string label, uint64_t value, std::string display, size_t at,
                 size_t length) {
    Add(std::move(key), std::move(label), std::to_string(value), std::move(display), at, length);
  }

  // Pump character and nozzle digit after a 0xF7 at `at`.
  void PumpAndNozzle(size_t at, bool withNozzle) {
    if (const auto pump = At(at + 1)) {
      frame_.Pump = *pump - '0';
      // Pump character '0' stands for all pumps and is displayed as such, while the value stays 0.
      AddNumber("pump", "Bomba", static_cast<uint8_t>(*pump - '0'),
                *pump == '0' ? "todas" : ByteText(*pump), at + 1, 1);
    }
    // Commands that name no nozzle stop here, so the byte after the pump is not mistaken for one.
    if (!withNozzle) return;
    if (const auto nozzle = At(at + 2)) {
      frame_.Nozzle = static_cast<uint8_t>(*nozzle - '0');
      AddNumber("nozzle", "Bico", static_cast<uint8_t>(*nozzle - '0'), ByteText(*nozzle), at + 2, 1);
    }
  }

  // A volume of six digits and its decimals character: millilitres.
  void Volume(size_t at) {
    const auto digits = Digits(at, 6);
    const auto decimals = At(at + 6);
    if (!digits || !decimals) return;
    // A decimals character of '2' means hundredths of a litre: "001234" with '2' is 12.34 L,
    // stored as 12340 ml. With another character the digits are taken as millilitres already.
    const uint64_t ml = *decimals == '2' ? *digits * 10 : *digits;
    AddNumber("volume", "Volume", ml, Litres(ml), at, 7);
  }

  // Eight digits of hundredths, with the decimals character in a reply.
  void Totalizer(const char* key, const char* label, size_t at, size_t length = 9) {
    const auto digits = Digits(at, 8);
    // The decimals character only has to be present; its value is not used. "00123456" gives
    // 123456 hundredths, shown as "1234.56 L". Requests pass a length of 8 because they carry no
    // such character.
    if (digits && Has(at, length)) AddNumber(key, label, *digits, HundredthLitres(*digits), at, length);
  }

  void Price(size_t at, size_t length) {
    const auto digits = Digits(at, 6);
    // The digits are thousandths per litre, so "005890" shows as "5.890 /L". The length is 6 in a
    // request and 7 in a reply, which adds a decimals character.
    if (digits && Has(at, length)) AddNumber("price", "Preço", *digits, PerLitre(*digits), at, length);
  }

 private:
  std::span<const uint8_t> bytes_;
  DecodedFrame& frame_;
  size_t dataEnd_;
};

void DecodeRequest(Reader& r, DecodedFrame& f, size_t stx) {
  const size_t body = stx + 1;  // the address; the body's positions count from here
  // Dereferenced without a test: DecodeDatagram calls this only when the data reaches at least
  // body + 3.
  const uint8_t high = static_cast<uint8_t>(*r.At(body + 2) - '0');
  const uint8_t low = static_cast<uint8_t>(*r.At(body + 3) - '0');
  // Packs the two characters into one byte, so "25" becomes 0x25 and not 25. Characters above '9'
  // still yield a code: "1:" gives 0x1A, as ':' lies ten above '0'.
  const auto code = static_cast<uint8_t>((high << 4) | low);
  f.Code = r.Text(body + 2, 2);
  f.Name = CommandName(code);
  // The byte the module acts on, as the dissector's hexadecimal field gives it.
  r.Add("command", "Comando", Printf("0x%02x", code), f.Code + " (" + f.Name + ")", body + 2, 2);
  if (r.Is(body + 4, kAck)) r.AddNumber("ack", "Confirmação", 1, "ACK", body + 4, 1);
  const bool pumpNamed = r.Is(body + 4, kMarkPump);
  // Only these four commands have a nozzle digit after the pump.
  const bool nozzleNamed = code == kCommandTotalizer || code == kCommandPrice || code == kCommandSetPrice ||
                           code == kCommandAuthorize;
  if (pumpNamed) r.PumpAndNozzle(body + 4, nozzleNamed);
  switch (code) {
    case kCommandSetPrice: r.Price(body + 8, 6); break;
    case kCommandPreset:
      // The six digits are read as millilitres, so "020000" shows as "20.000 L".
      if (const auto v = r.Digits(body + 9, 6)) r.AddNumber("preset", "Pré-determinação", *v, Litres(*v), body + 9, 6);
      break;
    case kCommandSetTotalizer: r.Totalizer("totalizer", "Totalizador", body + 5, 8); break;
    case kCommandConfigure:
      if (r.Is(body + 4, kMarkConfig) && r.Has(body + 5, 3)) {
        // A request carries these three as raw numbers, so a pump count of 4 is the byte 4; the
        // configuration reply sends the character '4' instead. The Has test above covers all three
        // dereferences.
        const uint8_t pumps = *r.At(body + 5), mode = *r.At(body + 6), model = *r.At(body + 7);
        r.AddNumber("config.pumps", "Bombas", pumps, std::to_string(pumps), body + 5, 1);
        r.AddNumber("config.mode", "Modo", mode, Printf("%u (%s)", mode, ModeName(mode)), body + 6, 1);
        r.AddNumber("config.model", "Modelo", model, Printf("%s (%s)", ByteText(model).c_str(), ModelName(model)),
                    body + 7, 1);
      }
      break;
    default: break;
  }
}

// Reads a sale at fixed positions from the address. Each block is checked by itself, by its mark
// or by the room left, so a damaged one loses its own fields and the following ones are still
// read.
void DecodeSale(Reader& r, DecodedFrame& f, size_t body) {
  if (const auto seq = r.At(body + 7)) {
    r.AddNumber("sequence", "Sequência", *seq,
                ByteText(*seq) + (*seq == '1' ? " (também a marca da venda armazenada)" : ""), body + 7, 1);
  }
  if (r.Is(body + 8, kMarkPump)) r.PumpAndNozzle(body + 8, true);
  if (r.Is(body + 11, kMarkVolume)) r.Volume(body + 12);
  if (r.Is(body + 19, kMarkTotalizer)) r.Totalizer("totalizer.start", "Totalizador inicial", body + 20);
  if (r.Is(body + 29, kMarkTotalizer)) r.Totalizer("totalizer.end", "Totalizador final", body + 30);
  if (r.Is(body + 39, kMarkPrice)) r.Price(body + 40, 7);
  // The amount is not sent: litres times the price per litre, in hundredths, half up.
  const DecodedField* volume = f.Find("volume");
  const DecodedField* price = f.Find("price");
  if (volume && price) {
    // Millilitres times thousandths per litre gives millionths, and dividing by 10000 leaves
    // hundredths: 12340 ml at 5890 is 72682600, which rounds to 7268, shown as "72.68". With at
    // most six digits on each side, and ten times that for the volume, the product fits easily in
    // 64 bits. Both values were written by AddNumber, so stoull finds plain digits.
    const uint64_t product = std::stoull(volume->Value) * std::stoull(price->Value);
    const uint64_t hundredths = (product + 5000) / 10000;
    // Placed at the volume's digits with length 0, because the amount has no bytes in the frame.
    // Adding a field may move the list, so `volume` and `price` must not be used after this.
    r.AddNumber("amount", "Valor", hundredths, Money(hundredths), body + 12, 0);
  }
  if (r.Has(body + 47, 12)) {
    const std::string t = r.Text(body + 47, 6), d = r.Text(body + 53, 6);
    // Only inserts separators: "143005" becomes "14:30:05".
    const std::string time = t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
    const std::string date = d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 2);
    r.Add("time", "Hora", time, time, body + 47, 6);
    r.Add("date", "Data", date, date, body + 53, 6);
  }
  if (r.Has(body + 59, 2 * kTagLength)) {
    // The second tag's position is 59 plus a tag of 16 characters, so kTagLength and the positions
    // from here on have to change together.
    const std::string attendant = r.Text(body + 59, kTagLength), customer = r.Text(body + 75, kTagLength);
    r.Add("tag.attendant", "Tag do frentista", attendant, attendant, body + 59, kTagLength);
    r.Add("tag.customer", "Tag do cliente", customer, customer, body + 75, kTagLength);
  }
  if (const auto mode = r.At(body + 93)) {
    r.AddNumber("mode", "Modo", *mode, Printf("%u (%s)", *mode, ModeName(*mode)), body + 93, 1);
  }
}

void DecodeReply(Reader& r, DecodedFrame& f, size_t stx) {
  const size_t body = stx + 1;
  f.Code = r.Text(body + 2, 2);
  // Type characters that are not two digits have no number: the frame is
  // named, without a report field.
  const size_t report = f.Fields.size();
  if (const auto number = r.Digits(body + 2, 2)) r.AddNumber("report", "Resposta", *number, f.Code, body + 2, 2);
  // Sets the frame's name and completes the report field's display, for example "03 (Volume)".
  // Call it before adding anything else: when the type was not numeric there is no report field,
  // and the index would then hit whichever field came next.
  const auto nameIt = [&](const char* name) {
    f.Name = name;
    if (report < f.Fields.size()) f.Fields[report].Display = f.Code + " (" + name + ")";
  };
  if (f.Code == "01") {
    nameIt("Sem relatório");
    if (r.Is(body + 4, kMarkDetails) && r.Has(body + 5, 4)) {
      r.Add("details", "Detalhes", r.Text(body + 5, 4), r.Text(body + 5, 4), body + 5, 4);
    }
  } else if (f.Code == "02") {
    // Type 02 carries three different replies, told apart by their shape. A state mark at body + 7
    // means a state and is tested first; a pump mark followed by exactly four bytes ending in
    // "100" means a model; the rest is read as a preset.
    if (r.Is(body + 7, kMarkState)) {
      nameIt("Estado");
      r.PumpAndNozzle(body + 4, true);
      if (const auto code = r.Digits(body + 8, 2)) {
        r.AddNumber("state", "Estado", *code, Printf("%02llu (%s)", static_cast<unsigned long long>(*code),
                                                     StateName(static_cast<int>(*code))), body + 8, 2);
      }
    } else if (r.Is(body + 4, kMarkPump) && r.Has(body + 5, 4) && !r.Has(body + 9) &&
               r.Text(body + 6, 3) == "100") {
      nameIt("Modelo");
      const uint8_t model = *r.At(body + 5);
      r.AddNumber("model", "Modelo", model, Printf("%s (%s)", ByteText(model).c_str(), ModelName(model)), body + 5, 1);
    } else {
      nameIt("Pré-determinação");
      // Here the pump mark introduces the volume directly, so no pump is reported, and the value
      // is stored under "volume", not "preset".
      if (r.Is(body + 4, kMarkPump)) r.Volume(body + 5);
    }
  } else if (f.Code == "03") {
    nameIt("Volume");
    if (r.Is(body + 4, kMarkPump)) r.PumpAndNozzle(body + 4, true);
    if (r.Is(body + 7, kMarkVolume)) r.Volume(body + 8);
  } else if (f.Code == "04") {
    nameIt("Totalizador");
    if (r.Is(body + 4, kMarkPump)) r.PumpAndNozzle(body + 4, true);
    if (r.Is(body + 7, kMarkTotalizer)) r.Totalizer("totalizer", "Totalizador", body + 8);
  } else if (f.Code == "05") {
    nameIt("Preço");
    if (r.Is(body + 4, kMarkPump)) r.PumpAndNozzle(body + 4, true);
    if (r.Is(body + 7, kMarkPrice)) r.Price(body + 8, 7);
  } else if (f.Code == "07") {
    nameIt("Configuração");
    if (r.Is(body + 4, kMarkConfig) && r.Has(body + 5, 3)) {
      const uint8_t pumps = *r.At(body + 5), mode = *r.At(body + 6), model = *r.At(body + 7);
      // The count arrives as a character, so '4' is stored as 4 and displayed as sent.
      r.AddNumber("config.pumps", "Bombas", static_cast<uint8_t>(pumps - '0'), ByteText(pumps), body + 5, 1);
      // Keeps the letter under a key of its own, so that readers of "config.mode" get numbers
      // only.
      r.Add("config.mode_letter", "Modo", std::string(1, static_cast<char>(mode)),
            ByteText(mode) + " (" + ModeName(mode) + ")", body + 6, 1);
      r.AddNumber("config.model", "Modelo", model, Printf("%s (%s)", ByteText(model).c_str(), ModelName(model)),
                  body + 7, 1);
    }
  } else if (f.Code == "09") {
    nameIt("Venda");
    DecodeSale(r, f, body);
  } else if (f.Code == "12") {
    nameIt("Reconhecimento");
    if (r.Is(body + 4, kAck)) r.AddNumber("ack", "Confirmação", 1, "ACK", body + 4, 1);
  } else {
    nameIt("Resposta desconhecida");
  }
}

}  // namespace

// Returns the first field with the key, or null. The pointer goes stale when another field is
// added.
const DecodedField* DecodedFrame::Find(std::string_view key) const {
  for (const DecodedField& field : Fields) {
    if (field.Key == key) return &field;
  }
  return nullptr;
}

std::string DecodedFrame::Summary() const {
  // The order here, not the order in the frame, is the order of the summary; keys not listed are
  // left out.
  static constexpr const char* kMain[] = {"pump",   "nozzle",    "state",  "volume", "preset",
                                          "totalizer", "totalizer.end", "price", "amount",
                                          "config.pumps", "config.mode", "config.mode_letter",
                                          "config.model", "model", "tag.attendant", "tag.customer"};
  std::string text;
  for (const char* key : kMain) {
    const DecodedField* field = Find(key);
    if (field == nullptr) continue;
    if (!text.empty()) text += " · ";
    text += field->Label + " " + field->Display;
  }
  // Speaks up only about an LRC that is wrong; a frame that ended before its LRC gets no remark.
  if (HasLrc && !LrcOk) text += text.empty() ? "LRC errado" : " · LRC errado";
  return text;
}

DecodedFrame DecodeDatagram(std::span<const uint8_t> d) {
  DecodedFrame f;
  const std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
  // Compared as a whole and before the search for a frame, since these error answers are plain
  // text without one.
  if (text == kLrc1Error || text == kLrc2Error) {
    f.Kind = FrameKind::ChecksumError;
    f.Name = std::string(text);
    f.Fields.push_back({"error", "Erro", std::string(text), std::string(text), 0, d.size()});
    return f;
  }
  const auto stxAt = std::find(d.begin(), d.end(), kStx);
  const size_t stx = static_cast<size_t>(stxAt - d.begin());
  // Bytes before the STX are skipped. At least four must follow it, which also keeps the search
  // for the end mark, starting two past the STX, within the datagram.
  if (stxAt == d.end() || d.size() - stx < 5) {
    f.Name = "Sem quadro";
    return f;
  }
  // The data ends at the first 0xF0 after the address; the LRC is over the
  // STX through that 0xF0.
  const auto endAt = std::find(d.begin() + stx + 2, d.end(), kEndOfData);
  const size_t end = static_cast<size_t>(endAt - d.begin());
  // Without an end mark `end` is the datagram's size, and the minimum keeps the range from running
  // one byte past it.
  const uint8_t lrc = Lrc(d.subspan(stx, std::min(end + 1, d.size()) - stx));
  // Both LRC characters must have arrived; with only one, the frame counts as having no LRC.
  if (endAt != d.end() && end + 2 < d.size()) {
    f.HasLrc = true;
    f.LrcComputed = lrc;
    const int hi = HexDigitValue(d[end + 1]), lo = HexDigitValue(d[end + 2]);
    // "3A" gives 3 * 16 + 10 = 58. An unreadable character gives -1, which equals no computed
    // byte, so the check below fails.
    f.LrcReceived = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    f.LrcOk = f.LrcReceived == f.LrcComputed;
  }
  // Stops before the end mark, so the LRC is never read as data. Without a mark the rest of the
  // datagram counts as data, and a cut-off frame is still decoded as far as it goes.
  Reader r(d, f, end);
  const uint8_t address = d[stx + 1];
  f.Module = ModuleOfAddress(address);
  r.AddNumber("address", "Endereço", address, ByteText(address), stx + 1, 1);
  // Modules count from 0 inside and from 1 on display; a negative one means the address belongs to
  // no module.
  if (f.Module >= 0) r.AddNumber("module", "VAK", f.Module + 1, Printf("VAK %d", f.Module + 1), stx + 1, 1);
  if (!r.Has(stx + 4)) {
    // Too short for a command or a reply type.
    f.Name = "Quadro curto";
  } else if (d[stx + 2] == kMarkBody) {
    f.Kind = FrameKind::Reply;
    DecodeReply(r, f, stx);
  } else {
    f.Kind = FrameKind::Request;
    DecodeRequest(r, f, stx);
  }
  // Added last, after the data fields. An unreadable LRC gets no "lrc" field, but the computed
  // value and the failed check still appear.
  if (f.HasLrc) {
    const std::string computed = Printf("%02X", f.LrcComputed);
    if (f.LrcReceived >= 0) {
      r.AddNumber("lrc", "LRC", static_cast<uint64_t>(f.LrcReceived), Printf("%02X", f.LrcReceived), end + 1, 2);
    }
    r.AddNumber("lrc_computed", "LRC calculado", static_cast<uint64_t>(f.LrcComputed), computed, end + 1, 0);
    r.AddNumber("lrc_ok", "LRC confere", f.LrcOk ? 1 : 0, f.LrcOk ? "sim" : "não", end + 1, 2);
  }
  return f;
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  // The unsigned type keeps both table indexes between 0 and 15; bytes 0x02 and 0xF0 give "02 F0".
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 0x0F];
  }
  return text;
}

}  // namespace vak
