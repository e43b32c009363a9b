#pragma once
// A box that never grows beyond the size it was laid out with; once it has
// reached that size, it keeps it while the window stays larger than it was
// then, and follows the window again when the window shrinks below that.
#include "platform/loom/views/LMBox.h"

class KXNonEnlargableBox : public LMBox {
public:
    // The frame's size is the designed size (origSize).
    explicit KXNonEnlargableBox(LMRect frame);
    void setFrame(LMRect frame) override;
    LMSize origSize() const noexcept { return mOrigSize; }
    LMSize constrWinSize() const noexcept { return mConstrWinSize; }

private:
    LMSize mConstrWinSize;
    LMSize mOrigSize;
};
