#pragma once
/* One host callback the echo plug-in calls on the custom message, with its
 * arguments and what came back, so tests reach the callbacks through the
 * table a real plug-in gets. */
#include "support/PluginInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EchoProbe {
    int32_t slot;                  /* 9 to 26 or 30: the callback to call */
    int32_t frame;                 /* frame number; getClipInfo's `which` */
    int16_t width, height, quality;
    int16_t level;                 /* level out (-1 when not given) */
    int32_t nullOuts;              /* non-zero: pass null out pointers */
    void* world;                   /* getFrame's world out */
    RKPluginFrameRef frameRef;     /* out of getFrame and getCompressedFrame; in for the others */
    _RKPluginClipInfo* clipInfo;   /* getClipInfo and setClipInfo */
    void* settings;                /* out of the get-info slots; in for the release slots */
    uint32_t memory[2];            /* canUseOpenGLEffects' video and texture memory */
    int32_t result;
} EchoProbe;

#ifdef __cplusplus
}
#endif
