#pragma once
// A QImage over a pixel map's own pixels (no copy) in local coordinates:
// image pixel (0, 0) is the bounds' top-left. Only platform/gfx .cpp files
// include this, and they include <QImage> and <QRegion> first.

#include "platform/gfx/InkTypes.h"

class QImage;
class QRegion;
struct OpaqueRgnHandle;

namespace gfx_internal {

// A null image for a pixel map that is neither 16 nor 32 bits deep.
QImage imageOverPixMap(const PixMap& pm);
// A region in image coordinates of a port (local coordinates less the
// bounds' top-left).
QRegion imageRegionOf(const OpaqueRgnHandle& region, const Rect& bounds);
void regionFromQRegion(OpaqueRgnHandle& region, const QRegion& q);
QRegion qRegionOf(const OpaqueRgnHandle& region);

} // namespace gfx_internal
