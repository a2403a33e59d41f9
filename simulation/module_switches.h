// Switching modules on and off, the confirmed close of a module window and
// the default configuration: the station's side of the module panels,
// beneath the operator desk (simulation/operator_desk.h), through which the
// front ends make them. The panel widgets themselves (button caption, state
// label, model choice) are the main window's.
#pragma once

#include <functional>
#include <string>

#include "simulation/station_model.h"

namespace vak {

class Station;

// "VAK n - LIGADA" / "VAK n - DESLIGADA" for module index `module`.
std::string ModuleWindowCaption(int module, bool switchedOn);

// Takes the operation mode and model chosen on the main window into module
// `module`'s record, relabels the panel's labels and the module window,
// prepares the window's tag fields and refreshes every nozzle display.
bool SwitchModuleOn(Station& station, int module, int modeItem, int modelItem);

// Clears the module's on flag and gives its window the switched-off title.
// Nothing else changes: phases, sales, reports and the window's timers stay.
bool SwitchModuleOff(Station& station, int module);

// The operator confirmed closing module `module`'s window: the module is
// switched off and its window hidden until it is switched on again.
void CloseModuleWindow(Station& station, int module);

// Every module, pump and nozzle back to its default, every module off, from
// the menu: totalizers and prices go back to 0 and 1000, the operator
// switches are cleared, the pump-count labels show "4" and every window is
// refreshed and laid out for 4 pumps.
void RestoreDefaults(Station& station);

// The same at start-up, before the windows exist: totalizers and prices are
// kept when `loadPumpData` (called first, under the same hold of the
// station lock) read the pump data file completely, and `createWindow` is
// called once per module index to create its window. Nothing is told as an
// operator action.
void RestoreStartDefaults(Station& station, const std::function<bool(Station&)>& loadPumpData,
                          const std::function<void(int module)>& createWindow = {});

// The panel's "Liga"/"Desliga" button: switches the module off when it is
// on, else on with the main window's mode choice and the panel's model
// choice. False for a module that does not exist.
bool PressModuleSwitch(Station& station, int module);

// The panel's model choice; it cannot change while the module is on (false
// then, unless the choice is already `modelItem`). Only a change is told to
// the listeners as an operator action, as with the boxes below.
bool ChooseModel(Station& station, int module, int modelItem);

// The panel's "Off-Line" and "Rápido" boxes.
void SetOffLineBox(Station& station, int module, bool checked);
void SetFastBox(Station& station, int module, bool checked);

}  // namespace vak
