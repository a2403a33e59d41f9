-- VAK: the exchange between a fuel station's master and its pump-interface
-- modules, over UDP. Every request and every reply layout is taken apart into
-- the same fields, values, units and positions as the simulator's own decoder
-- (traffic/protocol_decoder.cpp); keep the two in step.
--
--   wireshark -X lua_script:tools/wireshark/vak.lua capture.pcap
--   tshark -X lua_script:tools/wireshark/vak.lua -r capture.pcap -V
--
-- Registered on UDP port 21000; for a simulator on another port use
-- "Decode As..." (tshark: -d udp.port==PORT,vak).
--
-- Numbers are unsigned integers in the decoder's units: volumes in
-- millilitres, totalizers in hundredths of a litre, prices in thousandths per
-- litre, amounts in hundredths. Each tree item shows the value in words with
-- its unit.
--
-- The codes are numbers too, each item showing the two characters sent:
--   vak.report    the reply's two type digits as a decimal number:
--                 vak.report == 9 is the sale report "09";
--   vak.command   the byte the module reads from the two command characters
--                 ("10" gives 0x10; "0A" gives 0x11, as "11" does):
--                 vak.command == 0x10 is the authorisation "10".
-- Both also take the two characters as text: vak.report == "09",
-- vak.command == "10" (a spelling with a letter, such as "0A", is not taken:
-- filter on its number).

local kDefaultPort = 21000

local kStx = 0x02
local kAck = 0x06
local kEndOfData = 0xF0
local kMarkDetails = 0xF4
local kMarkBody = 0xF6
local kMarkPump = 0xF7
local kMarkState = 0xF8
local kMarkVolume = 0xFA
local kMarkTotalizer = 0xFB
local kMarkPrice = 0xFC
local kMarkConfig = 0xFD
local kTagLength = 16
local kFirstAddress = 0x31  -- '1': module 1
local kModuleCount = 16
local kLrcErrors = { ["Erro LRC1"] = true, ["Erro LRC2"] = true }

local kCommandStatusPoll = 0x01
local kCommandVolume = 0x05
local kCommandTotalizer = 0x06
local kCommandPrice = 0x07
local kCommandSetPrice = 0x08
local kCommandPreset = 0x09
local kCommandAuthorize = 0x10
local kCommandBlock = 0x11  -- "11", and "0A" which falls on the same code
local kCommandUnblock = 0x12
local kCommandStatus = 0x13
local kCommandConfigure = 0x16
local kCommandConfiguration = 0x17
local kCommandAccepted = 0x18
local kCommandModel = 0x20
local kCommandSetTotalizer = 0x21
local kCommandAcknowledge = 0x23

local kCommandNames = {
  [kCommandStatusPoll] = "Consulta de estado",
  [kCommandVolume] = "Pede volume",
  [kCommandTotalizer] = "Pede totalizador",
  [kCommandPrice] = "Pede preço",
  [kCommandSetPrice] = "Altera preço",
  [kCommandPreset] = "Pré-determinação",
  [kCommandAuthorize] = "Autoriza bico",
  [kCommandBlock] = "Bloqueia/desbloqueia bomba",
  [kCommandUnblock] = "Bloqueia/desbloqueia bomba",
  [kCommandStatus] = "Pede estado da bomba",
  [kCommandConfigure] = "Configura módulo",
  [kCommandConfiguration] = "Pede configuração",
  [kCommandAccepted] = "Pede confirmação de comando",
  [kCommandModel] = "Pede modelo",
  [kCommandSetTotalizer] = "Altera totalizador",
  [kCommandAcknowledge] = "Reconhecimento",
}

local kStateNames = {
  [2] = "outro",
  [3] = "aguarda autorização",
  [4] = "autorizada",
  [5] = "pré-determinação aceita",
  [6] = "abastecendo",
  [7] = "venda concluída",
  [8] = "bloqueada",
  [9] = "desbloqueada",
  [12] = "livre",
  [13] = "preço aceito",
  [18] = "reconhecimento",
  [21] = "reconfigurada",
  [24] = "comando aceito",
}

-- A model is sent as a digit character or as its binary value.
local kModelNames = {
  [0x31] = "Gilbarco", [1] = "Gilbarco",
  [0x32] = "Wayne", [2] = "Wayne",
  [0x36] = "Mecânica", [6] = "Mecânica",
}

-- A mode is sent as its binary code or, in the configuration reply, as the
-- panel's letter.
local kModeNames = {
  [10] = "automático", [0x41] = "automático",
  [11] = "software", [0x42] = "software",
  [12] = "cartão", [0x43] = "cartão",
}

local function CommandName(code) return kCommandNames[code] or "Comando desconhecido" end
local function StateName(code) return kStateNames[code] or "código desconhecido" end
local function ModelName(code) return kModelNames[code] or "modelo desconhecido" end
local function ModeName(mode) return kModeNames[mode] or "modo desconhecido" end

---------------------------------------------------------------------------
-- The fields, by their key under "vak.".

local vak = Proto("vak", "VAK (módulos de interface de bombas)")

local kNumberFields = {
  { "address", "Endereço" },
  { "module", "VAK" },
  { "ack", "Confirmação" },
  { "pump", "Bomba" },
  { "nozzle", "Bico" },
  { "price", "Preço" },
  { "preset", "Pré-determinação" },
  { "totalizer", "Totalizador" },
  { "totalizer.start", "Totalizador inicial" },
  { "totalizer.end", "Totalizador final" },
  { "config.pumps", "Bombas" },
  { "config.mode", "Modo" },
  { "config.model", "Modelo" },
  { "state", "Estado" },
  { "model", "Modelo" },
  { "volume", "Volume" },
  { "sequence", "Sequência" },
  { "amount", "Valor" },
  { "mode", "Modo" },
  { "lrc", "LRC" },
  { "lrc_computed", "LRC calculado" },
  { "lrc_ok", "LRC confere" },
}
local kTextFields = {
  { "details", "Detalhes" },
  { "config.mode_letter", "Modo" },
  { "time", "Hora" },
  { "date", "Data" },
  { "tag.attendant", "Tag do frentista" },
  { "tag.customer", "Tag do cliente" },
  { "error", "Erro" },
}

-- The codes: one byte each, with the characters that spell each value, so a
-- filter may name a code by its number or by its two characters.
local kReportDigits = {}
for code = 0, 99 do kReportDigits[code] = string.format("%02d", code) end
local kCommandDigits = {}
for high = 0, 9 do
  for low = 0, 9 do kCommandDigits[high * 16 + low] = string.format("%d%d", high, low) end
end
local kCodeFields = {
  { "command", "Comando", base.HEX, kCommandDigits },
  { "report", "Resposta", base.DEC, kReportDigits },
}

local fields = {}
local fieldList = {}
for _, f in ipairs(kNumberFields) do
  fields[f[1]] = ProtoField.uint32("vak." .. f[1], f[2], base.DEC)
  fieldList[#fieldList + 1] = fields[f[1]]
end
for _, f in ipairs(kCodeFields) do
  fields[f[1]] = ProtoField.uint8("vak." .. f[1], f[2], f[3], f[4])
  fieldList[#fieldList + 1] = fields[f[1]]
end
for _, f in ipairs(kTextFields) do
  fields[f[1]] = ProtoField.string("vak." .. f[1], f[2])
  fieldList[#fieldList + 1] = fields[f[1]]
end

-- A fault the simulator injected on purpose: a marker packet of its own
-- ("VAK-FAULT <fault> VAK <module>") before the reply it struck.
local faultField = ProtoField.string("vak.fault", "Falha injetada")
fieldList[#fieldList + 1] = faultField
vak.fields = fieldList
local kFaultMarker = "VAK-FAULT "

local lrcWrong = ProtoExpert.new("vak.lrc_wrong", "LRC errado", expert.group.CHECKSUM, expert.severity.WARN)
local faultInjected = ProtoExpert.new("vak.fault_injected", "Falha injetada pelo simulador",
                                      expert.group.COMMENTS_GROUP, expert.severity.NOTE)
vak.experts = { lrcWrong, faultInjected }

---------------------------------------------------------------------------
-- Words and units.

local function ByteText(byte)
  if byte >= 0x20 and byte < 0x7F then return string.char(byte) end
  return string.format("0x%02X", byte)
end

local function Split(value, scale)
  return math.floor(value / scale), value % scale
end

local function Litres(millilitres) return string.format("%d.%03d L", Split(millilitres, 1000)) end
local function HundredthLitres(hundredths) return string.format("%d.%02d L", Split(hundredths, 100)) end
local function PerLitre(thousandths) return string.format("%d.%03d /L", Split(thousandths, 1000)) end
local function Money(hundredths) return string.format("%d.%02d", Split(hundredths, 100)) end

local function HexDigitValue(c)
  if c >= 0x30 and c <= 0x39 then return c - 0x30 end
  if c >= 0x41 and c <= 0x46 then return c - 0x41 + 10 end
  return -1
end

-- A character's distance from '0' as the one byte the module reads it as.
local function FromZero(c) return (c - 0x30) % 256 end

---------------------------------------------------------------------------
-- One frame read with bounds: every position is an offset in the datagram,
-- and only bytes before the 0xF0 are data.

local Frame = {}
Frame.__index = Frame

local function NewFrame(bytes)
  return setmetatable({ bytes = bytes, size = #bytes, dataEnd = #bytes, kind = "unknown",
                        name = "", module = -1, hasLrc = false, lrcOk = false, fields = {} }, Frame)
end

function Frame:Has(at, count) return at + (count or 1) <= self.dataEnd end
function Frame:At(at) if self:Has(at) then return self.bytes:byte(at + 1) end end
function Frame:Is(at, byte) return self:At(at) == byte end
function Frame:Text(at, count) return self.bytes:sub(at + 1, at + count) end

-- A run of decimal digits, or nil when the data ends first or a character
-- is not a digit.
function Frame:Digits(at, count)
  if not self:Has(at, count) then return nil end
  local value = 0
  for k = at, at + count - 1 do
    local c = self.bytes:byte(k + 1)
    if c < 0x30 or c > 0x39 then return nil end
    value = value * 10 + (c - 0x30)
  end
  return value
end

function Frame:Add(key, value, display, at, length)
  self.fields[#self.fields + 1] = { key = key, value = value, display = display, at = at, length = length }
end

function Frame:Find(key)
  for _, field in ipairs(self.fields) do
    if field.key == key then return field end
  end
end

-- Pump character and nozzle digit after a 0xF7 at `at`.
function Frame:PumpAndNozzle(at, withNozzle)
  local pump = self:At(at + 1)
  if pump then
    self:Add("pump", FromZero(pump), pump == 0x30 and "todas" or ByteText(pump), at + 1, 1)
  end
  if not withNozzle then return end
  local nozzle = self:At(at + 2)
  if nozzle then self:Add("nozzle", FromZero(nozzle), ByteText(nozzle), at + 2, 1) end
end

-- Six digits and the decimals character: '2' for hundredths of a litre,
-- anything else for thousandths.
function Frame:Volume(at)
  local digits, decimals = self:Digits(at, 6), self:At(at + 6)
  if not digits or not decimals then return end
  local millilitres = decimals == 0x32 and digits * 10 or digits
  self:Add("volume", millilitres, Litres(millilitres), at, 7)
end

-- Eight digits of hundredths, with the decimals character in a reply.
function Frame:Totalizer(key, at, length)
  length = length or 9
  local digits = self:Digits(at, 8)
  if digits and self:Has(at, length) then self:Add(key, digits, HundredthLitres(digits), at, length) end
end

function Frame:Price(at, length)
  local digits = self:Digits(at, 6)
  if digits and self:Has(at, length) then self:Add("price", digits, PerLitre(digits), at, length) end
end

function Frame:ModelField(key, at)
  local model = self:At(at)
  self:Add(key, model, string.format("%s (%s)", ByteText(model), ModelName(model)), at, 1)
end

---------------------------------------------------------------------------
-- The master's requests: STX, address, filler, two command characters.

local function DecodeRequest(f, stx)
  local body = stx + 1  -- the address; the body's positions count from here
  local high, low = FromZero(f:At(body + 2)), FromZero(f:At(body + 3))
  local code = bit32.band(bit32.bor(bit32.lshift(high, 4), low), 0xFF)
  f.code = f:Text(body + 2, 2)
  f.name = CommandName(code)
  f:Add("command", code, f.code .. " (" .. f.name .. ")", body + 2, 2)
  if f:Is(body + 4, kAck) then f:Add("ack", 1, "ACK", body + 4, 1) end
  local nozzleNamed = code == kCommandTotalizer or code == kCommandPrice or code == kCommandSetPrice or
                      code == kCommandAuthorize
  if f:Is(body + 4, kMarkPump) then f:PumpAndNozzle(body + 4, nozzleNamed) end
  if code == kCommandSetPrice then
    f:Price(body + 8, 6)
  elseif code == kCommandPreset then
    local preset = f:Digits(body + 9, 6)
    if preset then f:Add("preset", preset, Litres(preset), body + 9, 6) end
  elseif code == kCommandSetTotalizer then
    f:Totalizer("totalizer", body + 5, 8)
  elseif code == kCommandConfigure then
    if f:Is(body + 4, kMarkConfig) and f:Has(body + 5, 3) then
      local pumps, mode = f:At(body + 5), f:At(body + 6)
      f:Add("config.pumps", pumps, tostring(pumps), body + 5, 1)
      f:Add("config.mode", mode, string.format("%d (%s)", mode, ModeName(mode)), body + 6, 1)
      f:ModelField("config.model", body + 7)
    end
  end
end

---------------------------------------------------------------------------
-- The modules' replies: STX, address, 0xF6, two type characters.

local function DecodeSale(f, body)
  local sequence = f:At(body + 7)
  if sequence then
    f:Add("sequence", sequence,
          ByteText(sequence) .. (sequence == 0x31 and " (também a marca da venda armazenada)" or ""), body + 7, 1)
  end
  if f:Is(body + 8, kMarkPump) then f:PumpAndNozzle(body + 8, true) end
  if f:Is(body + 11, kMarkVolume) then f:Volume(body + 12) end
  if f:Is(body + 19, kMarkTotalizer) then f:Totalizer("totalizer.start", body + 20) end
  if f:Is(body + 29, kMarkTotalizer) then f:Totalizer("totalizer.end", body + 30) end
  if f:Is(body + 39, kMarkPrice) then f:Price(body + 40, 7) end
  -- The amount is not sent: litres times the price per litre, in
  -- hundredths, half up.
  local volume, price = f:Find("volume"), f:Find("price")
  if volume and price then
    local hundredths = math.floor((volume.value * price.value + 5000) / 10000)
    f:Add("amount", hundredths, Money(hundredths), body + 12, 0)
  end
  if f:Has(body + 47, 12) then
    local t, d = f:Text(body + 47, 6), f:Text(body + 53, 6)
    local time = t:sub(1, 2) .. ":" .. t:sub(3, 4) .. ":" .. t:sub(5, 6)
    local date = d:sub(1, 2) .. "/" .. d:sub(3, 4) .. "/" .. d:sub(5, 6)
    f:Add("time", time, time, body + 47, 6)
    f:Add("date", date, date, body + 53, 6)
  end
  if f:Has(body + 59, 2 * kTagLength) then
    local attendant, customer = f:Text(body + 59, kTagLength), f:Text(body + 75, kTagLength)
    f:Add("tag.attendant", attendant, attendant, body + 59, kTagLength)
    f:Add("tag.customer", customer, customer, body + 75, kTagLength)
  end
  local mode = f:At(body + 93)
  if mode then f:Add("mode", mode, string.format("%d (%s)", mode, ModeName(mode)), body + 93, 1) end
end

local function DecodeReply(f, stx)
  local body = stx + 1
  f.code = f:Text(body + 2, 2)
  -- Type characters that are not two digits have no number: the frame is
  -- named, without a report field.
  local number = f:Digits(body + 2, 2)
  local report
  if number then
    f:Add("report", number, f.code, body + 2, 2)
    report = f.fields[#f.fields]
  end
  local function NameIt(name)
    f.name = name
    if report then report.display = f.code .. " (" .. name .. ")" end
  end
  local code = f.code
  if code == "01" then
    NameIt("Sem relatório")
    if f:Is(body + 4, kMarkDetails) and f:Has(body + 5, 4) then
      f:Add("details", f:Text(body + 5, 4), f:Text(body + 5, 4), body + 5, 4)
    end
  elseif code == "02" then
    if f:Is(body + 7, kMarkState) then
      NameIt("Estado")
      f:PumpAndNozzle(body + 4, true)
      local state = f:Digits(body + 8, 2)
      if state then f:Add("state", state, string.format("%02d (%s)", state, StateName(state)), body + 8, 2) end
    elseif f:Is(body + 4, kMarkPump) and f:Has(body + 5, 4) and not f:Has(body + 9) and
           f:Text(body + 6, 3) == "100" then
      NameIt("Modelo")
      f:ModelField("model", body + 5)
    else
      NameIt("Pré-determinação")
      if f:Is(body + 4, kMarkPump) then f:Volume(body + 5) end
    end
  elseif code == "03" then
    NameIt("Volume")
    if f:Is(body + 4, kMarkPump) then f:PumpAndNozzle(body + 4, true) end
    if f:Is(body + 7, kMarkVolume) then f:Volume(body + 8) end
  elseif code == "04" then
    NameIt("Totalizador")
    if f:Is(body + 4, kMarkPump) then f:PumpAndNozzle(body + 4, true) end
    if f:Is(body + 7, kMarkTotalizer) then f:Totalizer("totalizer", body + 8) end
  elseif code == "05" then
    NameIt("Preço")
    if f:Is(body + 4, kMarkPump) then f:PumpAndNozzle(body + 4, true) end
    if f:Is(body + 7, kMarkPrice) then f:Price(body + 8, 7) end
  elseif code == "07" then
    NameIt("Configuração")
    if f:Is(body + 4, kMarkConfig) and f:Has(body + 5, 3) then
      local pumps, mode = f:At(body + 5), f:At(body + 6)
      f:Add("config.pumps", FromZero(pumps), ByteText(pumps), body + 5, 1)
      f:Add("config.mode_letter", string.char(mode), ByteText(mode) .. " (" .. ModeName(mode) .. ")", body + 6, 1)
      f:ModelField("config.model", body + 7)
    end
  elseif code == "09" then
    NameIt("Venda")
    DecodeSale(f, body)
  elseif code == "12" then
    NameIt("Reconhecimento")
    if f:Is(body + 4, kAck) then f:Add("ack", 1, "ACK", body + 4, 1) end
  else
    NameIt("Resposta desconhecida")
  end
end

---------------------------------------------------------------------------
-- A whole datagram.

local function DecodeDatagram(bytes)
  local f = NewFrame(bytes)
  if kLrcErrors[bytes] then
    f.kind = "checksum"
    f.name = bytes
    f:Add("error", bytes, bytes, 0, #bytes)
    return f
  end
  local stxAt = bytes:find(string.char(kStx), 1, true)
  if not stxAt or f.size - (stxAt - 1) < 5 then
    f.name = "Sem quadro"
    return f
  end
  local stx = stxAt - 1
  -- The data ends at the first 0xF0 after the address; the LRC is over the
  -- STX through that 0xF0.
  local endAt = bytes:find(string.char(kEndOfData), stx + 3, true)
  local dataEnd = endAt and endAt - 1 or f.size
  local lrc = 0
  for k = stx, math.min(dataEnd + 1, f.size) - 1 do lrc = bit32.bxor(lrc, bytes:byte(k + 1)) end
  if endAt and dataEnd + 2 < f.size then
    f.hasLrc = true
    f.lrcComputed = lrc
    local hi, lo = HexDigitValue(bytes:byte(dataEnd + 2)), HexDigitValue(bytes:byte(dataEnd + 3))
    f.lrcReceived = (hi < 0 or lo < 0) and -1 or hi * 16 + lo
    f.lrcOk = f.lrcReceived == f.lrcComputed
  end
  f.dataEnd = dataEnd
  local address = bytes:byte(stx + 2)
  f:Add("address", address, ByteText(address), stx + 1, 1)
  if address >= kFirstAddress and address < kFirstAddress + kModuleCount then
    f.module = address - kFirstAddress + 1
    f:Add("module", f.module, string.format("VAK %d", f.module), stx + 1, 1)
  end
  if not f:Has(stx + 4) then
    f.name = "Quadro curto"  -- too short for a command or a reply type
  elseif bytes:byte(stx + 3) == kMarkBody then
    f.kind = "reply"
    DecodeReply(f, stx)
  else
    f.kind = "request"
    DecodeRequest(f, stx)
  end
  if f.hasLrc then
    if f.lrcReceived >= 0 then
      f:Add("lrc", f.lrcReceived, string.format("%02X", f.lrcReceived), dataEnd + 1, 2)
    end
    f:Add("lrc_computed", f.lrcComputed, string.format("%02X", f.lrcComputed), dataEnd + 1, 0)
    f:Add("lrc_ok", f.lrcOk and 1 or 0, f.lrcOk and "sim" or "não", dataEnd + 1, 2)
  end
  return f
end

-- The main values in one line, as the traffic window's table shows them.
local kSummaryKeys = { "pump", "nozzle", "state", "volume", "preset", "totalizer", "totalizer.end", "price",
                       "amount", "config.pumps", "config.mode", "config.mode_letter", "config.model", "model",
                       "tag.attendant", "tag.customer" }
local kLabels = {}
for _, f in ipairs(kNumberFields) do kLabels[f[1]] = f[2] end
for _, f in ipairs(kCodeFields) do kLabels[f[1]] = f[2] end
for _, f in ipairs(kTextFields) do kLabels[f[1]] = f[2] end

local function Summary(f)
  local parts = {}
  for _, key in ipairs(kSummaryKeys) do
    local field = f:Find(key)
    if field then parts[#parts + 1] = kLabels[key] .. " " .. field.display end
  end
  if f.hasLrc and not f.lrcOk then parts[#parts + 1] = "LRC errado" end
  return table.concat(parts, " · ")
end

local kKindWords = { request = "Pedido", reply = "Resposta" }
-- Computed from the frame rather than read from it.
local kComputed = { amount = true, lrc_computed = true }

function vak.dissector(tvb, pinfo, tree)
  if tvb:len() == 0 then return 0 end
  local raw = tvb:raw()
  pinfo.cols.protocol = "VAK"
  if raw:sub(1, #kFaultMarker) == kFaultMarker then
    local fault = raw:sub(#kFaultMarker + 1)
    pinfo.cols.info:set("Falha injetada: " .. fault)
    local root = tree:add(vak, tvb(), "VAK, falha injetada pelo simulador")
    local item = root:add(faultField, tvb(#kFaultMarker), fault)
    item:add_proto_expert_info(faultInjected, "Falha injetada pelo simulador: " .. fault)
    return tvb:len()
  end
  local f = DecodeDatagram(raw)

  local title = f.name
  if kKindWords[f.kind] then title = kKindWords[f.kind] .. ": " .. f.name end
  local info = title
  if f.module > 0 then info = string.format("VAK %d %s", f.module, title) end
  local summary = Summary(f)
  if summary ~= "" then info = info .. " · " .. summary end
  pinfo.cols.info:set(info)

  local root = tree:add(vak, tvb(), "VAK, " .. title)
  for _, field in ipairs(f.fields) do
    local item = root:add(fields[field.key], tvb:range(field.at, field.length), field.value)
    item:set_text(kLabels[field.key] .. ": " .. field.display)
    if kComputed[field.key] then item:set_generated() end
    if field.key == "lrc_ok" and not f.lrcOk then
      local received = f.lrcReceived >= 0 and string.format("%02X", f.lrcReceived) or "não hexadecimal"
      item:add_proto_expert_info(lrcWrong, string.format("LRC errado: recebido %s, calculado %02X", received,
                                                         f.lrcComputed))
    end
  end
  return tvb:len()
end

local udpPorts = DissectorTable.get("udp.port")
udpPorts:add(kDefaultPort, vak)
udpPorts:add_for_decode_as(vak)
