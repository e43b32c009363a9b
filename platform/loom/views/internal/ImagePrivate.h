#pragma once
#include "platform/loom/views/LMImage.h"

#include <QImage>

#include <memory>
#include <optional>

struct LMImage::Private {
    // What keeps pixels the image does not own (declared first, so that it
    // outlives the Qt image over them), and which kind of keeper it is.
    std::shared_ptr<void> keeper;
    const void* keeperKind = nullptr;
    QImage pixels; // Format_ARGB32
    std::optional<LMGraphicsContext::Scope> focus;
    LMRef<LMGraphicsContext> focusContext;
};

// An image made from a Qt image (converted to 32-bit ARGB).
LMRef<LMImage> LMImageFromQImage(const QImage& image);
