// The codes the frames carry: state and report codes, the makes' model
// codes and the operation modes, as the master and the modules send them.
#pragma once

#include <cstdint>

namespace vak {

// State and report codes; one code space, sent as two decimal digits.
inline constexpr int StateNone = 0;
inline constexpr int StateOther = 2;
inline constexpr int StateAwaitingAuth = 3;
inline constexpr int StateAuthorised = 4;
inline constexpr int StatePresetAccepted = 5;
inline constexpr int StateDispensing = 6;
inline constexpr int StateSaleFinished = 7;
inline constexpr int StateBlocked = 8;
inline constexpr int StateUnblocked = 9;
inline constexpr int StateIdle = 12;
inline constexpr int StatePriceAccepted = 13;
inline constexpr int StatePriceReport = 14;
inline constexpr int StateTotalizerReport = 15;
inline constexpr int StateVolumeReport = 16;
inline constexpr int StateConfigReport = 17;
inline constexpr int StateAcknowledge = 18;
inline constexpr int StateModelReport = 20;
inline constexpr int StateReconfigured = 21;
inline constexpr int StatePresetReport = 23;
inline constexpr int StateCommandAccepted = 24;

// The model codes the master knows.
inline constexpr char ModelCodeGilbarco = '1';
inline constexpr char ModelCodeWayne = '2';
inline constexpr char ModelCodeMecanica = '6';

// Operation modes.
inline constexpr uint8_t ModeAutomatic = 10;
inline constexpr uint8_t ModeSoftware = 11;
inline constexpr uint8_t ModeCard = 12;

}  // namespace vak
