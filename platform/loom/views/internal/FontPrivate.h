#pragma once
// The Qt font that draws a framework font (the system font for nil).
#include "platform/loom/views/LMFont.h"

#include <QFont>

QFont LMQFontOf(const LMFont* font);
