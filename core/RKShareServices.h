#pragma once
// What the core needs of share and publish: only the camera export, which
// raises and lowers the core's recording-to-camera flag itself and may attach
// a play list to the project while it records. Nothing is called from here
// yet; the class is the place for it.
#include "core/RKServiceRegistry.h"

class RKShareServices {
public:
    virtual ~RKShareServices() = default;

    virtual void startExportToCamera() { RKThrowServiceMissing(__func__); }
};
