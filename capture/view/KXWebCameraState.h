#pragma once
// What the camera menu and the web-camera grabber of the camera-mode view
// share for the whole process: the camera chosen in the menu, the built-in
// camera and its microphone found by the last scan, the menu's entries and
// the lock that keeps a rebuild of the menu (on its own thread) from
// meeting the main thread's use or disposal of the grabber.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// One menu item's camera: a web camera (one input of a grabber device) or
// an IEEE 1394 deck.
struct KXCameraMenuEntry {
    enum Kind : uint8_t { kWebCamera = 0, kDeck = 1 };
    Kind kind = kWebCamera;
    bool isBuiltIn = false;
    std::string deviceName; // at most 255 bytes
    std::string inputName;  // at most 63 bytes
    int16_t inputIndex = 0;
    int32_t deckNumber = 0; // from 1; 0 for a web camera
};

struct KXWebCameraGlobals {
    std::string selectedCameraName; // at most 63 bytes
    int16_t selectedCameraInput = -1;
    std::string builtInCameraName;
    int16_t builtInCameraInput = -1;
    std::string builtInMicrophoneName;
    int16_t builtInMicrophoneInput = -1;
    bool firmwareWarmUpPending = true;
    bool webCameraPresent = false;
    double recordingStartTime = 0.0;
    // The menu found an HDV camcorder on a machine too slow for HDV: the
    // camera-mode view's next idle step says so.
    bool hdvTooSlowAlertPending = false;
    // The menu's entries under their items' tags: one per device (a deck
    // number, a web camera's device and input), so that two cameras of one
    // name are two items that can each be chosen.
    std::map<int32_t, KXCameraMenuEntry> menuRecords;
    int32_t lastMenuTag = 0;
};

KXWebCameraGlobals& KXWebCameraState();
// Held by both rebuilds of the camera menu for their whole work and by the
// main thread while it sets up, idles or disposes of the grabber.
std::recursive_mutex& KXGrabberLock();
// Seconds since the host's reference date.
double KXNowSeconds();
