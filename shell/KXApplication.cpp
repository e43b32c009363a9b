/*
 * Mouse moves are passed through screen coordinates to the view under the pointer in the main
 * window, ahead of normal dispatch.
 */
#include "shell/KXApplication.h"

#include "platform/loom/views/LMView.h"
#include "platform/loom/views/LMWindow.h"

void KXApplication::install()
{
    LMApplication::setSharedApplication(LMRef<LMApplication>(new KXApplication()));
}

void KXApplication::sendEvent(LMEvent* event)
{
    LMWindow* main = mainWindow();
    if (event && event->type() == LMMouseMoved && event->window() && event->window()->contentView() && main &&
        main->contentView()) {
        LMPoint screen = event->window()->convertBaseToScreen(event->locationInWindow());
        LMPoint inMain = main->convertScreenToBase(screen);
        // The frame is in screen coordinates, so it is tested against screen, not inMain.
        if (LMMouseInRect(screen, main->frame(), false)) {
            LMView* hit = main->contentView()->hitTest(inMain);
            if (auto* receiver = dynamic_cast<KXMouseMovedReceiver*>(hit)) {
                // Holds the view in case its handler drops the last other reference.
                LMRef<LMView> keep(hit);
                receiver->kxMouseMoved(hit->convertPointFromView(inMain, nullptr));
            }
        }
    }
    LMApplication::sendEvent(event);
}
