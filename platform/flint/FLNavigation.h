#pragma once
// The records that the open and save dialogs hand to their clients: the
// reply of a save dialog, and the dialog's control entry that a client's
// event callback uses to point it at a folder.

#include <cstdint>

#include "platform/flint/FLFiles.h"
#include "platform/flint/FourCharCode.h"

// Descriptor type of a file reference among the selected items.
inline constexpr OSType typeFLRef = FourCC("fsrf");

struct NavReplyRecord {
    Boolean validRecord;
    Boolean replacing;          // the chosen name is that of an existing file, to be replaced
    OSType selectionType;       // descriptor type of the first selected item
    FLRef selection;            // the chosen folder
    char saveFileName[256];     // the typed name: UTF-8, NUL-terminated
};

struct NavDialogRecord;
using NavDialogRef = NavDialogRecord*;

// Control selectors and callback messages.
inline constexpr std::int32_t kNavCtlSetLocation = 8; // parameters: a NavLocation
inline constexpr std::int32_t kNavCBStart = 2;

struct NavLocation {
    OSType descriptorType; // typeFLRef
    FLRef folder;
};

using NavCustomControlProc = OSErr (*)(NavDialogRef dialog, std::int32_t selector, void* parameters);

// What a dialog hands its client's event callback.
struct NavCallbackRecord {
    NavDialogRef context;
    NavCustomControlProc customControl;
};
