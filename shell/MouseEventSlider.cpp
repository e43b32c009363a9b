#include "shell/MouseEventSlider.h"

void MouseEventSlider::mouseDown(LMEvent* event)
{
    LMRef<MouseEventSlider> keep(this);
    if (mDelegate)
        mDelegate->mouseDownInSlider(this);
    // The slider follows the mouse here until the button is released.
    LMSlider::mouseDown(event);
    if (mDelegate)
        mDelegate->mouseUpInSlider(this);
}
