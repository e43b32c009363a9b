#include "shell/KXDiskSpaceController.h"

KXDiskSpaceController& KXDiskSpaceController::sharedInstance()
{
    static KXDiskSpaceController controller;
    return controller;
}
