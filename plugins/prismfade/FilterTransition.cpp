/*
 * Runs image filters as transitions, with the choice of filter and its inputs read from the
 * bundle's property list. Calls arrive in main and are sent on by message: Begin builds a state
 * object and hangs it on the block's privateData, Drive uses it for one frame at a time, and End
 * destroys it. Drive therefore needs a Begin before it, while the info step needs no state. The
 * placeholder step runs Begin, Drive and End in a row on a private copy of the block. Source
 * frames and info records are borrowed from the host through procs and have to be given back on
 * every path.
 */
#include "plugins/prismfade/FilterTransition.h"

#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>

extern "C" __attribute__((visibility("default"))) int main(short index, _PluginParams* params);

namespace {

// Directions as the host codes them.
enum : std::uint8_t { kUp = 1, kDown = 2, kRight = 3, kLeft = 4 };

const LMPropertyList* FilterArray()
{
    // Looked up once, on the first call, and remembered from then on. A null result is remembered
    // too, so the bundle has to be findable by the time of that first call. The list belongs to
    // the bundle; callers just borrow pointers into it.
    static const LMPropertyList* array = [] () -> const LMPropertyList* {
        LMBundle* bundle = LMBundle::bundleWithIdentifier(kPrismfadeBundleIdentifier);
        if (!bundle)
            return nullptr;
        const LMPropertyList* list = bundle->infoDictionary().find("FilterArray");
        return list && list->type() == LMPropertyList::Type::Array ? list : nullptr;
    }();
    return array;
}

// Takes a null or non-dictionary parent and answers null, so lookups can be nested without a check
// at each level. A value of another type than the one asked for counts as absent.
const LMPropertyList* Member(const LMPropertyList* dictionary, const char* key, LMPropertyList::Type type)
{
    if (!dictionary || dictionary->type() != LMPropertyList::Type::Dictionary)
        return nullptr;
    const LMPropertyList* value = dictionary->find(key);
    return value && value->type() == type ? value : nullptr;
}

// An absent string and an empty one stay distinguishable, since the result is an optional.
std::optional<std::string> StringMember(const LMPropertyList* dictionary, const char* key)
{
    if (const LMPropertyList* value = Member(dictionary, key, LMPropertyList::Type::String))
        return value->asString();
    return std::nullopt;
}

// The input key an entry's "Center", "Angle" or a member of its lists names.
std::optional<std::string> FilterKey(const LMPropertyList* dictionary) { return StringMember(dictionary, "FilterKey"); }

float NumberMember(const LMPropertyList* dictionary, const char* key)
{
    if (!dictionary || dictionary->type() != LMPropertyList::Type::Dictionary)
        return 0;
    const LMPropertyList* value = dictionary->find(key);
    // Property lists may hold whole numbers as integers, so both number types are accepted.
    // Anything else reads as 0.
    if (value && (value->type() == LMPropertyList::Type::Real || value->type() == LMPropertyList::Type::Integer))
        return static_cast<float>(value->asReal());
    return 0;
}

// What getFrame fills in for one borrowed frame. The reference is what putFrame and releaseFrame
// want back afterwards, not the world.
struct SourceFrame {
    void* world = nullptr;
    RKPluginFrameRef reference = nullptr;
    std::int16_t level = 0;
};

// The address holds while the pixels stay locked, so a caller that reads or writes through it
// takes a PixelsLocked first.
std::uint32_t* Pixels(void* world, std::ptrdiff_t* rowBytes)
{
    PixMapHandle map = GetGWorldPixMap(static_cast<GWorldPtr>(world));
    *rowBytes = GetPixRowBytes(map);
    return reinterpret_cast<std::uint32_t*>(GetPixBaseAddr(map));
}

// Locks a world's pixels while the filter reads or writes them, and puts
// their state back afterwards.
class PixelsLocked {
public:
    explicit PixelsLocked(void* world) : mMap(GetGWorldPixMap(static_cast<GWorldPtr>(world)))
    {
        // Read before locking, so that a world which was already locked remains so after the
        // destructor.
        mState = GetPixelsState(mMap);
        LockPixels(mMap);
    }
    ~PixelsLocked() { SetPixelsState(mMap, mState); }
    // A copy would restore the state a second time, possibly while the pixels are still in use.
    PixelsLocked(const PixelsLocked&) = delete;
    PixelsLocked& operator=(const PixelsLocked&) = delete;

private:
    PixMapHandle mMap;
    GWorldFlags mState;
};

} // namespace

const LMPropertyList* GetFilterDescription(short index)
{
    const LMPropertyList* array = FilterArray();
    if (!array)
        return nullptr;
    // Plug-in indexes count from 1 and the array from 0: index 3 takes position 2. With three
    // entries, index 4 gives position 3, which is past the end and yields null.
    const std::size_t position = index <= 0 ? 0 : static_cast<std::size_t>(index - 1);
    return position < array->asArray().size() ? &array->asArray()[position] : nullptr;
}

// Fills the block with the transition's length, limits and the settings its filter can use. The
// info record is held from the first call on, so the early return on a format failure has to
// release it as well.
std::int32_t FilterTransitionGetInfo(short index, _PluginParams* params)
{
    RKPluginTransitionInfo* info = nullptr;
    if (const std::int32_t result = params->procs->getTransitionInfo(params->refCon, &info))
        return result;
    if (!info)
        return kRKPluginResultSuccess;
    // The length the speed stands for in the project's format.
    std::uint8_t format = 0;
    if (const std::int32_t result = params->procs->getFormatInfo(&format, nullptr, nullptr, nullptr)) {
        params->procs->releaseTransitionInfo(params->refCon, info);
        return result;
    }
    const std::uint32_t frames = RKTransitionFramesForSpeed(info->speed, format);
    params->kind = kRKPluginKindTransitionBetween;
    params->spare62 = 0;
    params->duration = static_cast<std::int32_t>(frames);
    // Both clips supply the full length, because Drive reads one frame from either side for every
    // frame it makes: a 30-frame transition needs 30 frames of each clip.
    params->beforeFrames = static_cast<std::int32_t>(frames);
    params->afterFrames = static_cast<std::int32_t>(frames);
    params->minDuration = 1;
    params->maxDuration = static_cast<std::int32_t>(RKTransitionFramesForSpeed(1.0f, format));
    params->overlapsNeighbours = 1;
    params->flags = 0;
    const LMPropertyList* entry = GetFilterDescription(index);
    // The flags follow the entry: one that describes a centre gets the picked point, and one with
    // an angle gets the three flags below. An entry that is absent matches neither and leaves the
    // flags at 0.
    if (Member(entry, "Center", LMPropertyList::Type::Dictionary))
        params->flags |= kRKPluginFlagPickedPoint;
    if (Member(entry, "Angle", LMPropertyList::Type::Dictionary))
        params->flags |= kRKPluginFlagVertical | kRKPluginFlagHorizontal | kRKPluginFlagSpeed;
    params->defaultDirection = kRight;
    return params->procs->releaseTransitionInfo(params->refCon, info);
}

// Prepares the filter and the drawing context for the frames to come. Inputs are set in layers:
// the filter's own defaults first, then the entry's sliders, centre, angle and images, so that a
// later layer overrides an earlier one. An entry without a usable filter does not fail here; Drive
// refuses to draw instead.
std::int32_t FilterTransitionBegin(short index, _PluginParams* params)
{
    // A block that already carries a state keeps it, and the inputs are set up anew on it.
    if (!params->privateData) {
        void* memory = params->procs->allocateClear(sizeof(FilterTransitionState));
        if (!memory)
            return kRKPluginResultOutOfMemory;
        // The memory comes from the host's allocator, so the object is constructed in place. End
        // has to undo the two steps separately, by an explicit destructor call and dispose.
        params->privateData = new (memory) FilterTransitionState;
    }
    auto* state = static_cast<FilterTransitionState*>(params->privateData);
    state->index = index;
    std::int16_t formatWidth = 0, formatHeight = 0;
    params->procs->getFormatInfo(nullptr, &formatWidth, &formatHeight, nullptr);
    // A size that is not known becomes 1, which keeps the divisions below from dividing by zero.
    const float W = formatWidth > 0 ? formatWidth : 1, H = formatHeight > 0 ? formatHeight : 1;
    // The picked point is given on a 640 by 480 grid and is stretched to the project's frame. At
    // 720 by 480 the point (320, 120) becomes (360, 120).
    state->centerX = params->pointX * (W / 640.0f);
    state->centerY = params->pointY * (H / 480.0f);
    // How far a preview is reduced against the full frame: 240 lines of 480 give 0.5.
    const float ratio = static_cast<float>(params->destRect.bottom) / H;

    state->entry = GetFilterDescription(index);
    if (const std::optional<std::string> name = StringMember(state->entry, "FilterName"))
        state->filter = PFFilter::filterWithName(*name);
    PFFilter* filter = state->filter.get();
    if (filter)
        filter->setDefaults();
    // Goes from the last entry to the first, so if two sliders name the same key, the one listed
    // first is set last and stands.
    if (const LMPropertyList* sliders = Member(state->entry, "Sliders", LMPropertyList::Type::Array))
        for (auto it = sliders->asArray().rbegin(); it != sliders->asArray().rend(); ++it) {
            const std::optional<std::string> key = FilterKey(&*it);
            if (!key || !filter)
                continue;
            float value = NumberMember(&*it, "DefaultValue");
            // Distances are lengths in pixels of the full frame and must shrink with a preview: 30
            // becomes 15 at a ratio of 0.5. An input whose type is empty is treated as a distance;
            // other types, such as plain factors, keep their value.
            const std::string type = filter->attributeType(*key);
            if (params->preview && (type == PFAttributeTypeDistance || type.empty()))
                value *= ratio;
            filter->setValue(LMNumber::numberWithFloat(value), *key);
        }
    // Continuing the point (360, 120) in a 720 by 480 frame, the flipped height is 480 - 120 =
    // 360. A 360 by 240 preview then gets (180, 180), the full size (360, 360).
    if (const std::optional<std::string> key = FilterKey(Member(state->entry, "Center", LMPropertyList::Type::Dictionary));
        key && filter) {
        // The filter's y axis points up.
        const LMRef<PFVector> center =
            params->preview ? PFVector::vectorWithX(state->centerX * params->destRect.right / W, (H - state->centerY) * ratio)
                            : PFVector::vectorWithX(state->centerX, H - state->centerY);
        filter->setValue(center, *key);
    }
    std::int32_t result = kRKPluginResultSuccess;
    // A failure to get the direction does not stop the setup: the rest is still prepared and the
    // error is returned at the end.
    if (const std::optional<std::string> key = FilterKey(Member(state->entry, "Angle", LMPropertyList::Type::Dictionary))) {
        RKPluginTransitionInfo* info = nullptr;
        result = params->procs->getTransitionInfo(params->refCon, &info);
        if (!result && info) {
            float angle = 0.0f;
            // Angles are in radians and turn from right, which is 0, through up at a quarter turn
            // and left at a half to down at three quarters. Right and unknown codes fall to the
            // default and leave 0.
            switch (info->direction) {
            case kUp: angle = static_cast<float>(M_PI / 2); break;
            case kDown: angle = static_cast<float>(3 * M_PI / 2); break;
            case kLeft: angle = static_cast<float>(M_PI); break;
            default: break;
            }
            if (filter)
                filter->setValue(LMNumber::numberWithFloat(angle), *key);
            params->procs->releaseTransitionInfo(params->refCon, info);
        }
    }
    const float width = static_cast<float>(params->destRect.right - params->destRect.left);
    const float height = static_cast<float>(params->destRect.bottom - params->destRect.top);
    if (const LMPropertyList* images = Member(state->entry, "Images", LMPropertyList::Type::Array)) {
        LMBundle* bundle = LMBundle::bundleWithIdentifier(kPrismfadeBundleIdentifier);
        for (auto it = images->asArray().rbegin(); it != images->asArray().rend(); ++it) {
            const std::optional<std::string> key = FilterKey(&*it);
            const std::optional<std::string> file = StringMember(&*it, "FileName");
            if (!key || !file || !filter || !bundle)
                continue;
            const std::filesystem::path name(*file);
            // The bundle wants the name and the extension apart and without the dot: "mask.tiff"
            // is looked up as "mask" and "tiff". A name with no extension passes an empty one.
            const auto path = bundle->pathForResource(name.stem().string(), name.extension().string().substr(
                                                                                  name.has_extension() ? 1 : 0));
            LMRef<PFImage> image = path ? PFImage::imageWithContentsOfFile(*path) : LMRef<PFImage>();
            // Stretched separately in x and y to cover the whole destination, whatever the
            // picture's proportions. A picture that cannot be found or loaded leaves its input as
            // it was.
            if (image)
                filter->setValue(image->imageByApplyingScale(width / static_cast<float>(image->width()),
                                                             height / static_cast<float>(image->height())),
                                 *key);
        }
    }
    if (filter) {
        const std::vector<std::string> keys = filter->inputKeys();
        // Not every filter has this input, so it is set only where the filter lists it.
        if (std::find(keys.begin(), keys.end(), "inputExtent") != keys.end())
            filter->setValue(PFVector::vectorWithX(params->destRect.left, params->destRect.top, width, height),
                             "inputExtent");
    }
    // Without a destination no context is made, and Drive then refuses to draw. The bitmap given
    // here is replaced for each frame in RenderFrames, once the pixels are locked.
    if (params->destWorld) {
        std::ptrdiff_t rowBytes = 0;
        std::uint32_t* pixels = Pixels(params->destWorld, &rowBytes);
        state->context =
            PFBitmapContext::contextWithBitmap(pixels, rowBytes, PFRect{0, 0, width, height}, PFFormat::ARGB8);
    }
    return result;
}

namespace {

// The filter's result for the two frames at time t, rendered into the
// destination; the frames' and the destination's pixels stay locked meanwhile.
void RenderFrames(FilterTransitionState* state, _PluginParams* params, const SourceFrame& from, const SourceFrame& to,
                  float t, std::int16_t width, std::int16_t height)
{
    // These come first so that they are destroyed last: the images wrap the pixels without copying
    // them, and the output made from them has to be gone before the worlds are unlocked.
    const PixelsLocked lockFrom(from.world), lockTo(to.world), lockDestination(params->destWorld);
    std::ptrdiff_t fromRow = 0, toRow = 0, destinationRow = 0;
    const std::uint32_t* fromPixels = Pixels(from.world, &fromRow);
    const std::uint32_t* toPixels = Pixels(to.world, &toRow);
    std::uint32_t* destination = Pixels(params->destWorld, &destinationRow);
    PFFilter* filter = state->filter.get();
    filter->setValue(PFImage::imageWithBytesNoCopy(fromPixels, fromRow, width, height, PFFormat::ARGB8), "inputImage");
    filter->setValue(PFImage::imageWithBytesNoCopy(toPixels, toRow, width, height, PFFormat::ARGB8),
                     "inputTargetImage");
    filter->setValue(LMNumber::numberWithFloat(t), "inputTime");
    state->context->setBitmap(destination, destinationRow,
                              PFRect{0, 0, static_cast<float>(width), static_cast<float>(height)}, PFFormat::ARGB8);
    // Asked for after all the inputs are set. The filter may put off its work until render, so the
    // source pixels must stay valid up to that call.
    const LMRef<LMObject> output = filter->valueForKey("outputImage");
    state->context->render(dynamic_cast<const PFImage*>(output.get()));
    // The pictures are not the filter's past this frame.
    filter->setValue({}, "inputImage");
    // The filter outlives this call in the state, so a kept input would point into frames that
    // Drive is about to release.
    filter->setValue({}, "inputTargetImage");
}

} // namespace

// Makes one frame of the transition. Begin must have run, since the state is used here without a
// null check; main and the placeholder step test for it before they call.
std::int32_t FilterTransitionDrive(_PluginParams* params)
{
    auto* state = static_cast<FilterTransitionState*>(params->privateData);
    // Without its filter nothing can be made: the frame is not drawn.
    if (!state->filter || !state->context)
        return kRKPluginResultFailed;
    // An effect without length has no time to give the filter.
    if (params->frameCount < 1)
        return kRKPluginResultNoBlock;
    const std::int16_t quality = params->preview ? 0 : 2;
    const std::int32_t a = params->startFrame + params->frameOffset;
    if (a < 0)
        return kRKPluginResultFailed;
    // The second clip's frames follow the first clip's, frameCount further on. With start 0, 30
    // frames and offset 4, the pair is frame 4 and frame 34.
    const std::int32_t b = params->startFrame + params->frameCount + params->frameOffset;
    RKPluginTransitionInfo* info = nullptr;
    params->procs->getTransitionInfo(params->refCon, &info);
    // Does nothing and reports 0 when no record was obtained, so each exit below can call it
    // without asking.
    auto giveBack = [&]() { return info ? params->procs->releaseTransitionInfo(params->refCon, info) : 0; };
    const std::int16_t width = params->destRect.right - params->destRect.left;
    const std::int16_t height = params->destRect.bottom - params->destRect.top;
    SourceFrame from, to;
    if (const std::int32_t result = params->procs->getFrame(params->refCon, a, &from.world, width, height, quality,
                                                             &from.level, &from.reference)) {
        giveBack();
        return result;
    }
    // By now the first frame is held, so this failure has one more thing to give back than the one
    // above.
    if (const std::int32_t result =
            params->procs->getFrame(params->refCon, b, &to.world, width, height, quality, &to.level, &to.reference)) {
        params->procs->releaseFrame(params->refCon, from.reference);
        giveBack();
        return result;
    }
    // Runs from 1 / frameCount up to exactly 1 and does not pass through 0: over 30 frames the
    // first gets 1/30 and the last 30/30, the finished picture.
    const float t = static_cast<float>(params->frameOffset + 1) / static_cast<float>(params->frameCount);
    RenderFrames(state, params, from, to, t, width, height);
    std::int32_t result = kRKPluginResultSuccess;
    if (!params->preview) {
        // 255 stands for full level and is widened to 256. The outgoing frame's share falls as
        // time goes on: at t = 0.25 a full level gives 0.75 * 256 = 192.
        const int levelA = from.level == 255 ? 256 : from.level;
        const int levelB = to.level == 255 ? 256 : to.level;
        result = params->procs->putFrame(params->refCon, from.reference, static_cast<std::int16_t>((1 - t) * levelA));
        if (!result)
            result = params->procs->putFrame(params->refCon, to.reference,
                                             static_cast<std::int16_t>(t * levelA * static_cast<float>(levelB / 255)));
    }
    params->procs->releaseFrame(params->refCon, from.reference);
    params->procs->releaseFrame(params->refCon, to.reference);
    // An error from putFrame takes precedence; the outcome of the release is reported only if all
    // else went well.
    const std::int32_t released = giveBack();
    return result ? result : released;
}

std::int32_t FilterTransitionEnd(_PluginParams* params)
{
    // With no state there is nothing to end, so a second End, or one without a Begin, succeeds
    // quietly.
    if (auto* state = static_cast<FilterTransitionState*>(params->privateData)) {
        _RKPluginClipInfo clip{};
        params->procs->getClipInfo(params->refCon, 1, &clip);
        // The destructor drops the references to the filter and the context and has to run before
        // the memory goes. Clearing privateData afterwards keeps a later call from using the freed
        // state.
        state->~FilterTransitionState();
        params->procs->dispose(state);
        params->privateData = nullptr;
    }
    return kRKPluginResultSuccess;
}

// Draws a single still by going through a whole begin, drive and end, with the world set as the
// current port and the former port restored at the end.
std::int32_t FilterTransitionPlaceHolder(short index, _PluginParams* params)
{
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(static_cast<GWorldPtr>(params->destWorld), nullptr);
    // The steps run on a copy without the caller's state, so the caller's
    // block keeps what it had.
    _PluginParams copy;
    std::memcpy(&copy, params, sizeof copy);
    copy.frameOffset = copy.placeHolderFrame;
    // A null here makes Begin allocate a state of its own. Were the caller's pointer kept, the End
    // below would free a state that the caller still uses.
    copy.privateData = nullptr;
    copy.message = kRKPluginMessageBegin;
    const std::int32_t result = FilterTransitionBegin(index, &copy);
    if (!result) {
        copy.message = kRKPluginMessageDrive;
        if (copy.privateData)
            FilterTransitionDrive(&copy);
    }
    // Runs even when Begin failed, because Begin can return an error after it has allocated the
    // state.
    copy.message = kRKPluginMessageEnd;
    FilterTransitionEnd(&copy);
    SetGWorld(savedPort, savedDevice);
    return result;
}

int main(short index, _PluginParams* params)
{
    if (!params)
        return kRKPluginResultNoBlock;
    // Checked before the other fields are read, so an older block is turned away without a look at
    // the rest of it.
    if (params->version < kRKPluginBlockVersion)
        return kRKPluginResultOldBlock;
    const std::uint8_t message = params->message;
    const bool known = message == kRKPluginMessageGetInfo || message == kRKPluginMessageBegin ||
                       message == kRKPluginMessagePlaceHolder || message == kRKPluginMessageDrive ||
                       message == kRKPluginMessageEnd;
    if (known && !params->procs)
        return kRKPluginResultNoBlock;
    switch (message) {
    case kRKPluginMessageGetInfo: return FilterTransitionGetInfo(index, params);
    case kRKPluginMessageBegin: return FilterTransitionBegin(index, params);
    case kRKPluginMessagePlaceHolder: return FilterTransitionPlaceHolder(index, params);
    case kRKPluginMessageDrive: {
        // Drive follows the pointer unchecked, so a block with no Begin behind it stops here.
        if (!params->privateData)
            return kRKPluginResultNoBlock;
        CGrafPtr savedPort = nullptr;
        GDHandle savedDevice = nullptr;
        GetGWorld(&savedPort, &savedDevice);
        SetGWorld(static_cast<GWorldPtr>(params->destWorld), nullptr);
        const std::int32_t result = FilterTransitionDrive(params);
        SetGWorld(savedPort, savedDevice);
        // Drawing results are cut to their low byte, unlike those of the other messages, which go
        // back whole.
        return result & 0xFF;
    }
    case kRKPluginMessageEnd: return FilterTransitionEnd(params);
    default: return kRKPluginResultSuccess;
    }
}
