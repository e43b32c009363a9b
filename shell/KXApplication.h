#pragma once
// The application object of the editor: it routes every mouse-moved event,
// whatever window it came to, to the view under the pointer in the main
// window (the timeline sets its trim cursors from it).
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMGeometry.h"

// Views that follow the pointer across windows.
class KXMouseMovedReceiver {
public:
    virtual ~KXMouseMovedReceiver() = default;
    // The pointer in the view's own coordinates.
    virtual void kxMouseMoved(LMPoint pointInView) = 0;
};

class KXApplication : public LMApplication {
public:
    // Installs a KXApplication as the shared application (before anything
    // asks for the application).
    static void install();
    void sendEvent(LMEvent* event) override;
};
