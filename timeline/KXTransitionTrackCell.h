#pragma once
// How the clip viewer and the timeline show the repository's cell of a
// transition record: a
// small three-part widget straddling the boundary between the clips around
// it, an arrow that shows which neighbours the transition uses, and a
// progress bar while its media render. It cannot be trimmed.
#include "timeline/DynamicTrackHost.h"

#include "timeline/KXCommonVideoClipCell.h"

#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/views/LMImage.h"

#include <cstdint>
#include <string>

class KXTransitionTrackCell : public DynamicTrackCell {
public:
    // Narrower than this, both caps are the tiny cap and the widget covers
    // the cell alone.
    static constexpr float kNarrowWidth = 15.0f;

    explicit KXTransitionTrackCell(KXCommonVideoClipCell* cell);
    ~KXTransitionTrackCell() override;

    KXCommonVideoClipCell* clipCell() const noexcept { return mCell.get(); }
    _RKClip* rkClip() const override { return mCell ? mCell->rkClip() : nullptr; }
    LMRef<LMString> toolTipString() const override;
    static std::string_view clipClassNameForArchiving() { return "transition"; }
    bool trimmableOnLeft() const { return false; }
    bool trimmableOnRight() const { return false; }

    // The height of "transClip-fill-N".
    static float standardHeight();
    // 102 at a clip's start, 103 between clips, 104 at a clip's end.
    int32_t placement() const;
    // The area the widget covers for a cell rectangle in a mode.
    LMRect totalEnclosingRect(LMRect rect) const;
    LMRect totalEnclosingRect(LMRect rect, bool clipViewerMode) const;

    struct ImageNames {
        std::string left, center, right, symbol;
    };
    ImageNames imageNames(bool clipViewerMode, bool selected, LMRect cellRect, bool blueTheme) const;
    void images(LMRef<LMImage>* left, LMRef<LMImage>* center, LMRef<LMImage>* right, LMRef<LMImage>* symbol,
                bool clipViewerMode, bool selected, LMRect cellRect) const;

    LMRect renderRectFromEnclosingRect(LMRect enclosing) const;
    LMRect renderRectFromEnclosingRect(LMRect enclosing, bool clipViewerMode) const;
    // The fraction rendered: frames rendered over the clip's length.
    float renderFraction() const;

    void drawWithFrame(LMRect frame, DynamicTrackHost* host) override;
    void drawWithFrame(LMRect frame, DynamicTrackHost* host, float alpha);
    void drawRenderProgressWithFrame(LMRect frame);
    void updateRenderProgress();

private:
    static bool clipViewerModeNow();
    LMRef<KXCommonVideoClipCell> mCell;
};
