/*
 * Caps a box at its designed size and records how large the window was when the cap first took
 * effect, so that later layouts can tell whether to restore the full size.
 */
#include "shell/KXNonEnlargableBox.h"

#include "platform/loom/views/LMWindow.h"

KXNonEnlargableBox::KXNonEnlargableBox(LMRect frame) : LMBox(frame), mOrigSize(frame.size) {}

void KXNonEnlargableBox::setFrame(LMRect frame)
{
    // Only the first rule that fits applies.
    const LMSize window = this->window() ? this->window()->frame().size : LMZeroSize;
    if (frame.size.width > mOrigSize.width) {
        // Zero means not recorded yet, so a later capping keeps the first value.
        if (mConstrWinSize.width == 0)
            mConstrWinSize.width = window.width;
        frame.size.width = mOrigSize.width;
    } else if (frame.size.height > mOrigSize.height) {
        if (mConstrWinSize.height == 0)
            mConstrWinSize.height = window.height;
        frame.size.height = mOrigSize.height;
    } else if (mConstrWinSize.width != 0 && frame.size.width < mOrigSize.width && window.width > mConstrWinSize.width) {
        // With a designed width of 200 first capped at window width 600, a frame of 190 becomes
        // 200 at window width 700.
        frame.size.width = mOrigSize.width;
    } else if (mConstrWinSize.height != 0 && frame.size.height < mOrigSize.height &&
               window.height > mConstrWinSize.height) {
        frame.size.height = mOrigSize.height;
    }
    LMBox::setFrame(frame);
}
