#pragma once
// The Bluetooth framework's device selector panel: a modal panel listing
// the devices to choose from, with Select (Return) and Cancel (Escape).
// Without a controller, or with one that is off, the panel says so in
// place of the list and only Cancel is on.
#include "platform/bluetooth/BTDevice.h"

#include <optional>
#include <vector>

class BTDeviceSelectorController {
public:
    // Runs the panel; the chosen devices (one at most here), or none when
    // the user cancelled.
    std::optional<std::vector<BTDevice>> runModal();
};
