/*
 * Shows a modal panel with the known devices and returns the one picked. Devices and the reason
 * for having none are read once, before the panel is built, so a device that appears while it is
 * open isn't listed. The two buttons end the modal run with a code, and only that code and the
 * list's selection decide the result.
 */
#include "platform/bluetooth/BTDeviceSelector.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMTextField.h"
#include "platform/loom/views/LMWindow.h"

std::optional<std::vector<BTDevice>> BTDeviceSelectorController::runModal()
{
    const std::vector<BTDevice> devices = BTKnownDevices();
    const std::string why = BTWhyNoDevices();
    const float width = 420;
    const float height = 150;
    auto panel = LMMake<LMPanel>(LMMakeRect(0, 0, width, height), LMTitledWindowMask);
    panel->setTitle("Send to a Bluetooth Device");
    LMView* content = panel->contentView();
    auto prompt = LMTextField::labelWithString("Choose the device to send the file to:", LMMakeRect(20, 110, width - 40, 20));
    content->addSubview(prompt.get());
    auto list = LMMake<LMPopUpButton>(LMMakeRect(20, 70, width - 40, 26));
    auto note = LMTextField::labelWithString("", LMMakeRect(20, 74, width - 40, 20));
    if (!why.empty())
        note->setStringValue(LMString::string("No device can be chosen: " + why + ".").get());
    else if (devices.empty())
        note->setStringValue(LMString::string("No device was found. Pair the phone with this computer first.").get());
    // Titles go in the order of devices, since the selected index is used on that vector below.
    for (const BTDevice& device : devices)
        list->addItemWithTitle(device.name());
    // The list and the note share one place in the panel, so only one of them is added.
    if (why.empty() && !devices.empty())
        content->addSubview(list.get());
    else
        content->addSubview(note.get());
    LMApplication& app = LMApplication::sharedApplication();
    auto select = LMMake<LMButton>(LMMakeRect(width - 110, 14, 90, 30));
    select->setTitle("Select");
    select->setKeyEquivalent("\r");
    select->setEnabled(why.empty() && !devices.empty());
    // Code 1 means Select and 0 Cancel; the check after the modal run relies on it.
    select->setActionHandler([&app](LMObject*) { app.stopModalWithCode(1); });
    content->addSubview(select.get());
    auto cancel = LMMake<LMButton>(LMMakeRect(width - 210, 14, 90, 30));
    cancel->setTitle("Cancel");
    cancel->setKeyEquivalent("\x1b");
    cancel->setActionHandler([&app](LMObject*) { app.stopModalWithCode(0); });
    content->addSubview(cancel.get());
    panel->center();
    const int32_t code = app.runModalForWindow(panel.get());
    panel->orderOut(nullptr);
    // The index is checked while still signed, as -1 cast to size_t would be a huge index.
    if (code != 1 || list->indexOfSelectedItem() < 0 ||
        list->indexOfSelectedItem() >= static_cast<int32_t>(devices.size()))
        return std::nullopt;
    return std::vector<BTDevice>{devices[static_cast<size_t>(list->indexOfSelectedItem())]};
}
