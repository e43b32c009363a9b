#pragma once
#include "platform/loom/LMImage.h"

#include <QImage>

#include <optional>

struct LMImage::Private {
    QImage pixels; // Format_ARGB32
    std::optional<LMGraphicsContext::Scope> focus;
    LMRef<LMGraphicsContext> focusContext;
};

// An image made from a Qt image (converted to 32-bit ARGB).
LMRef<LMImage> LMImageFromQImage(const QImage& image);
