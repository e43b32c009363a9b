#pragma once
// The sound a title's render takes in a project that is not DV: when the
// clips under the title differ in their sound (more than one sound track,
// or a track count or sample rate unlike the first clip's), their sound is
// first mixed into one AIFF file, from which the render then takes each
// frame's sound.
#include "effects/RKPluginRecords.h"

// For a title not over black: mixes the replaced clips' sound when they need
// it, with the progress panel open while it works.
void RKPrepareTitleAudio(_PluginRec* plugin, RKEffectRecord* effect);
// Whether the effect's replaced clips' sound differs from clip to clip;
// never in a DV-direct render.
bool RKSourceAudioNeedsRender(_PluginRec* plugin, RKEffectRecord* effect);
// Mixes the replaced clips' sound into a new file in the media folder and
// keeps it in the render state. A failure leaves the render with the
// clips' own sound (and no file behind).
void RKRenderEffectSourceAudio(RKEffectRecord* effect);
