// Switching modules on and off, the confirmed close of a module window and
// the default configuration: the station's side of the module panels. The
// panel widgets themselves (button caption, state label, model choice) are
// the main window's.
#pragma once

#include <functional>
#include <string>

namespace vak {

class Station;

// Items of the operation-mode choice, in the order shown.
inline constexpr int kModeItemNone = -1;
inline constexpr int kModeItemAutomatic = 0;
inline constexpr int kModeItemSoftware = 1;
inline constexpr int kModeItemCard = 2;

// Items of a panel's model choice: "Gilbarco", "Wayne", "Mecânica".
inline constexpr int kModelItemCount = 3;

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

// Every module, pump and nozzle back to its default, every module off. At
// start-up (`startup`) totalizers and prices come from the pump data file
// when it was read completely, and `createWindow` is called once per module
// index to create its window. From the menu, totalizers and prices go back
// to 0 and 1000, the operator switches are cleared, the pump-count labels
// show "4" and every window is refreshed and laid out for 4 pumps.
void RestoreDefaults(Station& station, bool startup, const std::string& pumpDataPath,
                     const std::function<void(int module)>& createWindow = {});

}  // namespace vak
