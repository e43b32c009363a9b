#pragma once
// The Qt side of a graphics context, for the framework's own drawing code.
#include "platform/loom/views/LMGraphicsContext.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <memory>

class LMColor;

// The colour as Qt draws it (clear for nil), whatever its colour space.
QColor LMQColorOf(const LMColor* color);

struct LMGraphicsContext::Private {
    // What the painter draws on: a widget while it paints, or an image.
    QPointer<QWidget> widget;
    std::unique_ptr<QImage> image;
    // The painter, opened on first use and closed while a standard control
    // paints itself over the same widget.
    std::unique_ptr<QPainter> painter;
    // A painter that belongs to someone else (an item view painting a
    // cell): used as it is, with the base transform set on first use.
    QPainter* borrowed = nullptr;
    bool borrowedReady = false;
    bool flipped = false;
    float height = 0;
    // From the context's coordinates to the device's.
    QTransform base;
    LMCompositingOperation operation = LMCompositeSourceOver;
    QColor fill = Qt::black;
    QColor stroke = Qt::black;

    // The painter, opened with the base transform when needed.
    QPainter& paint();
    // Ends the painter so another can paint the same widget.
    void suspend();
};

QPainter::CompositionMode LMCompositionModeFor(LMCompositingOperation operation);
// A context drawing with someone else's painter, whose state the caller
// saves and restores around it.
LMRef<LMGraphicsContext> LMMakeBorrowedGraphicsContext(QPainter* painter, bool flipped, const QTransform& base);
// A context for a widget's paint event, y up unless flipped, translated by
// the bounds origin.
LMRef<LMGraphicsContext> LMMakeWidgetGraphicsContext(QWidget* widget, bool flipped, float height, QPointF boundsOrigin);
