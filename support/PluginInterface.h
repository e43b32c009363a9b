#pragma once
/* The plug-in interface: the parameter block the host hands to a plug-in's
 * entry point, the host callback table and the title settings record. One
 * header serves the host and the plug-ins, in C so that plug-ins in either
 * language share it. The structures are native (native pointers, native
 * byte order) with the fields in the order and meaning the interface gives;
 * the assertions below hold the layout steady. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Messages, kinds and results of a plug-in call. */
enum {
    kRKPluginMessageGetInfo = 1,
    kRKPluginMessageBegin = 2,
    kRKPluginMessagePlaceHolder = 5,
    kRKPluginMessageDrive = 6,
    kRKPluginMessageBeginDriveEnd = 7, /* the host's own request: never sent to a plug-in */
    kRKPluginMessageEnd = 8,
    kRKPluginMessageCustom = 9
};
enum {
    kRKPluginKindTitle = 101,
    kRKPluginKindTransitionAtStart = 102,
    kRKPluginKindTransitionBetween = 103,
    kRKPluginKindTransitionAtEnd = 104,
    kRKPluginKindEffect = 105
};
enum {
    kRKPluginResultSuccess = 0,
    kRKPluginResultNoBlock = 3,       /* a missing or invalid argument */
    kRKPluginResultOutOfMemory = 4,
    kRKPluginResultDiskFull = 5,
    kRKPluginResultFailed = 6,
    kRKPluginResultNoClip = 7,        /* no clip at the frame, or past the effect's end */
    kRKPluginResultStillRendering = 9,
    kRKPluginResultOldBlock = 10,
    kRKPluginResultBadVersion = 11
};
/* Information flags. */
enum {
    kRKPluginFlagVertical = 0x1,
    kRKPluginFlagHorizontal = 0x2,
    kRKPluginFlagSpeed = 0x4,
    kRKPluginFlagPause = 0x20,
    kRKPluginFlagUnscaledText = 0x40,
    kRKPluginFlagPickedPoint = 0x400,
    kRKPluginFlagFileButton = 0x800,
    kRKPluginFlagCustomButton = 0x1000
};
enum { kRKPluginBlockVersion = 4 };

typedef struct RKPluginColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
} RKPluginColor;

typedef struct RKPluginRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} RKPluginRect;

/* One slider of an effect or title: its three labels as zero-terminated
 * UTF-8 (an empty label means no slider) and its default value. */
enum { kRKPluginSliderLabelSize = 128 };
typedef struct _RKPluginFilterSliderInfo {
    char label[kRKPluginSliderLabelSize];
    char minLabel[kRKPluginSliderLabelSize];
    char maxLabel[kRKPluginSliderLabelSize];
    float value;
} _RKPluginFilterSliderInfo;

/* A title line and its subtitle, zero-terminated UTF-8; either may be null. */
typedef struct _RKTitlePair {
    char* title;
    char* subTitle;
} RKTitlePair;

/* The title settings handed to title plug-ins. */
typedef struct _RKPluginTitleInfo {
    RKPluginColor fore;      /* text colour */
    RKPluginColor back;      /* background (shadow) colour */
    uint8_t overBlack;       /* 1: drawn over black instead of over the clip */
    uint8_t tvSafe;          /* 1: kept inside the TV-safe area */
    int16_t fontID;          /* font number of font */
    float speed;             /* speed slider, 0 to 1 */
    int32_t reserved20;      /* zero, read by nobody */
    uint8_t dir;             /* direction: 1 up, 2 down, 3 right, 4 left */
    uint8_t reserved25;
    int16_t pairCount;       /* number of title pairs */
    RKTitlePair* pairs;      /* pairCount pairs, or null */
    int32_t blockLength;     /* byte length of block */
    char* block;             /* text block, zero-terminated UTF-8, or null */
    float fontSizeScale;     /* font size slider, 0 to 1 */
    float hangTime;          /* pause slider, 0 to 1 */
    char font[256];          /* font name, zero-terminated */
    float slider1;           /* the plug-in's own slider; -1: not set */
} _RKPluginTitleInfo;

/* The transition settings handed to transition plug-ins. */
typedef struct _RKPluginTransitionInfo {
    float speed;        /* 0 to 1 */
    uint8_t direction;  /* 1 up, 2 down, 3 right, 4 left */
} RKPluginTransitionInfo;

/* The length in frames a transition's speed stands for in a project of the
   video format: one frame at 0 and ten seconds at 1 (250 frames at 25 frames
   a second, 300 otherwise), as the transitions pane shows it, made even so
   both halves of a transition are as long. A speed outside 0 to 1 (a damaged
   setting) is taken as the nearest end. */
static inline uint32_t RKTransitionFramesForSpeed(float speed, uint8_t format)
{
    const int pal = format == 2 || format == 6 || format == 9 || format == 10;
    const double tenSeconds = pal ? 250.0 : 300.0;
    const double s = speed > 0 ? (speed < 1 ? speed : 1.0) : 0.0;
    /* The small allowance keeps a speed made from a whole number of frames
       (by the pane or a project file) from falling a frame short. */
    uint32_t frames = (uint32_t)(s * (tenSeconds - 1.0) + 1.0 + 1e-4);
    if (frames % 2)
        ++frames;
    return frames;
}

/* The filter settings handed to effect plug-ins. */
typedef struct RKPluginFilterInfo {
    float sliders[3];      /* the plug-in's three sliders */
    int32_t fadeInFrames;  /* frames over which the effect fades in */
    int32_t fadeOutFrames; /* frames over which it fades out */
} RKPluginFilterInfo;

/* The clip information record of getClipInfo and setClipInfo. */
typedef struct _RKPluginClipInfo {
    int16_t level;          /* 256 unity; 255 when no clip was found */
    uint8_t fadeIn;
    uint8_t fadeOut;
    char name[256];         /* zero-terminated UTF-8 */
    uint8_t reverse;
    uint8_t reserved261;
    int16_t speed;
    int32_t fadeInFrames;
    int32_t fadeOutFrames;
    int32_t atFrame;        /* input for which = 3: a timeline frame */
    uint8_t atKind;
    char atName[128];
    uint8_t atStandard;     /* 2 for DV-PAL, else 1 */
    uint8_t reserved406[2];
    int32_t atLength;
    int32_t atIn;
    int32_t atOut;
    uint8_t reserved420[72];
    int32_t atStart;
} _RKPluginClipInfo;

/* Host callbacks. Texts are length-prefixed strings unless said otherwise;
 * refCon is the parameter block's. Frames are opaque references. */
typedef void* RKPluginFrameRef;
typedef struct _RKProcs {
    void* (*allocate)(int32_t size);
    void* (*allocateClear)(int32_t size);
    void (*dispose)(void* pointer);
    /* A length-prefixed string becomes a zero-terminated one, in place. */
    void (*pToCString)(unsigned char* text);
    /* A zero-terminated string becomes a length-prefixed one of at most 255
     * bytes, in place. */
    void (*cToPString)(char* text);
    void (*copyPString)(unsigned char* destination, const unsigned char* source);
    char* (*copyCString)(char* destination, const char* source);
    size_t (*cStringLength)(const char* text);
    void (*getIndString)(unsigned char* text, int16_t listID, int16_t index);
    /* quality: 0 normal, 1 and 2 high. The world stays valid until release. */
    int32_t (*getFrame)(void* refCon, int32_t frame, void** worldOut, int16_t width, int16_t height,
                        int16_t quality, int16_t* levelOut, RKPluginFrameRef* frameOut);
    int32_t (*releaseFrame)(void* refCon, RKPluginFrameRef frame);
    int32_t (*getCompressedFrame)(void* refCon, int32_t frame, int16_t* levelOut, RKPluginFrameRef* frameOut);
    int32_t (*releaseCompressedFrame)(void* refCon, RKPluginFrameRef frame);
    int32_t (*getFormatInfo)(uint8_t* format, int16_t* width, int16_t* height, int32_t* length);
    int32_t (*getClipInfo)(void* refCon, int16_t which, _RKPluginClipInfo* info);
    int32_t (*setClipInfo)(void* refCon, _RKPluginClipInfo* info);
    /* Bit maps of worlds; opacity 0 to 255. */
    int32_t (*copyPixels)(const void* sourceBits, const void* destinationBits, const RKPluginRect* sourceRect,
                          const RKPluginRect* destinationRect, int16_t opacity);
    int32_t (*paintRect)(const RKPluginRect* rect, const RKPluginColor* color, int16_t opacity);
    int32_t (*measureText)(RKPluginRect* bounds, const unsigned char* text, float size, float x, float y,
                           float shadowDX, float shadowDY);
    int32_t (*drawText)(const unsigned char* text, int32_t unused, const RKPluginColor* color, int16_t opacity,
                        float size, float x, float y, const RKPluginColor* shadowColor, float shadowDX,
                        float shadowDY);
    int32_t (*getTitleInfo)(void* refCon, _RKPluginTitleInfo** info);
    int32_t (*releaseTitleInfo)(void* refCon, _RKPluginTitleInfo* info);
    int32_t (*getTransitionInfo)(void* refCon, RKPluginTransitionInfo** info);
    int32_t (*releaseTransitionInfo)(void* refCon, RKPluginTransitionInfo* info);
    int32_t (*putFrame)(void* refCon, RKPluginFrameRef frame, int16_t level);
    int32_t (*getFilterInfo)(void* refCon, RKPluginFilterInfo** info);
    int32_t (*releaseFilterInfo)(void* refCon, RKPluginFilterInfo* info);
    /* The width of the text in the current port's font and size. */
    float (*textWidth)(const unsigned char* text);
    /* alignment: 0 left, 1 right, 2 centre; opacity 0.0 to 255.0. */
    int32_t (*drawStyledText)(const unsigned char* text, int32_t unused1, int32_t unused2, int16_t alignment,
                              const RKPluginColor* color, float size, float angle, float opacity,
                              const RKPluginColor* shadowColor, float x, float y, float shadowDX, float shadowDY);
    /* The width of the text in the current title font at a point size. */
    float (*textWidthInFont)(const unsigned char* text, float pointSize);
    /* In: the memory wanted; out: the largest the qualifying displays have. */
    int32_t (*canUseOpenGLEffects)(uint32_t* videoMemory, uint32_t* textureMemory);
} _RKProcs;

/* The parameter block, allocated and owned by the host. */
typedef struct _PluginParams {
    int16_t version;          /* always 4 */
    int16_t reserved2;
    void* refCon;             /* the host's effect context; null during get info */
    uint8_t message;
    uint8_t reserved9[3];
    _RKProcs* procs;
    uint8_t kind;             /* 101 to 105 */
    uint8_t textMode;         /* titles: 2 one pair, 3 several pairs, 4 a text block */
    uint8_t reserved18[2];
    uint32_t flags;
    int32_t duration;
    int32_t beforeFrames;
    int32_t afterFrames;
    int32_t minDuration;
    int32_t maxDuration;
    uint8_t overlapsNeighbours;
    uint8_t reserved45[3];
    int32_t placeHolderFrame;
    RKPluginColor defaultColor;
    uint8_t defaultDirection;
    uint8_t spare59;
    int16_t spare60;
    int16_t spare62;
    int32_t startFrame;
    int32_t frameOffset;
    int32_t frameCount;
    uint8_t preview;
    uint8_t reserved77;
    RKPluginRect destRect;
    uint8_t reserved86[2];
    void* destWorld;          /* the offscreen world to draw into */
    void* privateData;
    char groupName[128];      /* zero-terminated UTF-8; empty: no group */
    _RKPluginFilterSliderInfo sliders[3];
    uint8_t reserved1388[8];
    int32_t minPause;
    int32_t maxPause;
    float defaultSpeed;
    int32_t requestedFrames;
    int32_t titleFrames;
    int32_t pauseFrames;
    int32_t spare1420;
    float defaultPointX;
    float defaultPointY;
    float pointX;
    float pointY;
    int16_t spare1440;
    uint8_t reserved1442[2];
    char** fileTypes;
    uint8_t fileSpec[70];
    uint8_t reserved1518[2];
    char customButtonTitle[32];
    _RKPluginFilterSliderInfo titleSlider;
} _PluginParams;

/* The user-choice area: from defaultPointX to the end of customButtonTitle,
 * which every new block takes from the host's shared template. */
#define RK_PLUGIN_CHOICE_AREA_START offsetof(_PluginParams, defaultPointX)
#define RK_PLUGIN_CHOICE_AREA_END offsetof(_PluginParams, titleSlider)

/* A plug-in's entry point: the 1-based index of its entry and the block. */
typedef int (*RKPluginMain)(short index, _PluginParams* params);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
#define RK_PLUGIN_STATIC_ASSERT static_assert
#else
#define RK_PLUGIN_STATIC_ASSERT _Static_assert
#endif

RK_PLUGIN_STATIC_ASSERT(sizeof(RKPluginFilterInfo) == 20, "three sliders and two fades");
RK_PLUGIN_STATIC_ASSERT(sizeof(_RKPluginFilterSliderInfo) == 388, "a slider is three labels and a float");
RK_PLUGIN_STATIC_ASSERT(sizeof(_RKProcs) == 31 * sizeof(void*), "the callback table has 31 slots");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, pToCString) == 3 * sizeof(void*), "slot 3: pToCString");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, cToPString) == 4 * sizeof(void*), "slot 4: cToPString");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, textWidth) == 27 * sizeof(void*), "slot 27: textWidth");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, textWidthInFont) == 29 * sizeof(void*), "slot 29: textWidthInFont");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKPluginTitleInfo, fontID) == 14, "fontID follows the colours and two bytes");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKPluginTitleInfo, pairCount) == 26, "pairCount follows the direction");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKPluginTitleInfo, pairs) % sizeof(void*) == 0, "pairs is aligned");
RK_PLUGIN_STATIC_ASSERT(offsetof(_PluginParams, sliders) ==
                            offsetof(_PluginParams, groupName) + 128,
                        "the three sliders follow the group name");
RK_PLUGIN_STATIC_ASSERT(offsetof(_PluginParams, titleSlider) ==
                            offsetof(_PluginParams, customButtonTitle) + 32,
                        "the title slider ends the block");
RK_PLUGIN_STATIC_ASSERT(sizeof(RKTitlePair) == 2 * sizeof(char*), "a pair is two string pointers");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, getFrame) == 9 * sizeof(void*), "slot 9: getFrame");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, getTitleInfo) == 20 * sizeof(void*), "slot 20: getTitleInfo");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, putFrame) == 24 * sizeof(void*), "slot 24: putFrame");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, drawStyledText) == 28 * sizeof(void*), "slot 28: drawStyledText");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKProcs, canUseOpenGLEffects) == 30 * sizeof(void*), "slot 30: the last");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKPluginClipInfo, name) == 4, "the clip's name follows its level and fades");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKPluginClipInfo, atName) == 277, "the name of the clip at a frame");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKPluginClipInfo, atLength) == 408, "lengths after the standard");
RK_PLUGIN_STATIC_ASSERT(offsetof(_RKPluginClipInfo, atStart) == 492, "the start frame ends the record");
RK_PLUGIN_STATIC_ASSERT(offsetof(_PluginParams, minPause) == offsetof(_PluginParams, sliders) + 3 * 388 + 8,
                        "the pause range follows the sliders and eight reserved bytes");
RK_PLUGIN_STATIC_ASSERT(offsetof(_PluginParams, defaultPointX) == offsetof(_PluginParams, minPause) + 28,
                        "the user-choice area starts with the default point");
