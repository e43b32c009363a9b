// The framework's own video effects: the installed list, their parameter
// descriptions and the filter chain each description stands for.
#include "platform/media/KSEffects.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSErrors.h"
#include "platform/media/internal/EffectFilters.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Keeps a fixed table of video effects and turns a parameter container into filter text that is
// run over a caller's pixels. A container holds the effect's type under kEffectWhatAtom and one
// atom per parameter, each four big-endian bytes, with values in 16.16 fixed point. The type
// selects the table entry, whose parameters are read in table order, converted to doubles and
// passed to the entry's function; the text then goes to ksfx::RunFilter. Parameter values are
// clamped both when set and when read, so a container filled elsewhere still yields values in
// range.
constexpr Fixed Fix(double value) { return static_cast<Fixed>(value * 65536.0 + (value < 0 ? -0.5 : 0.5)); }
double Real(Fixed value) { return value / 65536.0; }

struct KSInstalledEffect {
    KSEffectInfo info;
    // The filter chain from the parameters' values, in the order of the
    // info's parameters.
    std::string (*filter)(const std::vector<double>& values);
};

// Patterns with a single value ignore b, as printf arguments beyond the format are evaluated and
// dropped.
std::string Format(const char* pattern, double a, double b = 0.0)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

const std::vector<KSInstalledEffect>& Installed()
{
    // Built once on first use and not changed afterwards, so the pointers handed out by
    // InstalledEffect and KSFindEffect stay valid.
    static const std::vector<KSInstalledEffect> effects = [] {
        std::vector<KSInstalledEffect> list{
            {{FourCC("blur"), "Blur", 1, {{FourCC("radi"), "Radius", Fix(0.5), Fix(12.0), Fix(3.0)}}},
             [](const std::vector<double>& v) { return Format("gblur=sigma=%.4f", v[0]); }},
            {{FourCC("brco"),
              "Brightness and Contrast",
              1,
              {{FourCC("brit"), "Brightness", Fix(-1.0), Fix(1.0), Fix(0.0)},
               {FourCC("cont"), "Contrast", Fix(0.0), Fix(3.0), Fix(1.0)}}},
             [](const std::vector<double>& v) { return Format("eq=brightness=%.4f:contrast=%.4f", v[0], v[1]); }},
            {{FourCC("edge"),
              "Edge Detection",
              1,
              {{FourCC("low "), "Low Threshold", Fix(0.0), Fix(1.0), Fix(0.1)},
               {FourCC("high"), "High Threshold", Fix(0.0), Fix(1.0), Fix(0.4)}}},
             [](const std::vector<double>& v) {
                 // The two thresholds are set independently, but the filter needs low not to
                 // exceed high: 0.6 and 0.4 become low=0.4000:high=0.6000.
                 return Format("edgedetect=low=%.4f:high=%.4f", std::min(v[0], v[1]), std::max(v[0], v[1]));
             }},
            {{FourCC("shrp"), "Sharpen", 1, {{FourCC("amnt"), "Amount", Fix(0.0), Fix(3.0), Fix(1.0)}}},
             [](const std::vector<double>& v) { return Format("unsharp=luma_amount=%.4f", v[0]); }},
        };
        // KSGetEffectsListExtended passes this order on, by byte value of the names: Blur,
        // Brightness and Contrast, Edge Detection, Sharpen.
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return std::strcmp(a.info.name, b.info.name) < 0; });
        return list;
    }();
    return effects;
}

const KSInstalledEffect* InstalledEffect(OSType type)
{
    for (const auto& effect : Installed())
        if (effect.info.type == type)
            return &effect;
    return nullptr;
}

OSErr SetFourBytes(KSAtomContainer container, KSAtomType type, std::uint32_t value)
{
    std::array<std::uint8_t, 4> bytes{};
    KSWriteBE32(bytes.data(), value);
    // An existing atom is overwritten rather than joined by a second one, because FourBytes reads
    // the first atom of the type and could miss the new value.
    const KSAtom atom = KSFindChildByIndex(container, kParentAtomIsContainer, type, 1, nullptr);
    if (atom)
        return KSSetAtomData(container, atom, 4, bytes.data());
    return KSInsertChild(container, kParentAtomIsContainer, type, 1, 0, 4, bytes.data(), nullptr);
}

// The 4 bytes of the container's first atom of that type; false when there
// is none of that size.
bool FourBytes(KSAtomContainer container, KSAtomType type, std::uint32_t* value)
{
    if (!container || !*container)
        return false;
    const KSAtom atom = KSFindChildByIndex(container, kParentAtomIsContainer, type, 1, nullptr);
    if (!atom)
        return false;
    long size = 0;
    Ptr data = nullptr;
    // An atom of another size is treated as missing, so KSGetEffectParameterValue falls back to
    // the standard value.
    if (KSGetAtomDataPtr(container, atom, &size, &data) != noErr || size != 4)
        return false;
    *value = KSReadBE32(reinterpret_cast<const std::uint8_t*>(data));
    return true;
}

} // namespace

OSErr KSGetEffectsListExtended(int minSources, int maxSources, const std::function<bool(const KSEffectInfo&)>& filter,
                               std::vector<KSEffectInfo>* list)
{
    if (!list || minSources > maxSources)
        return paramErr;
    // Both source limits are inclusive and an empty filter accepts each effect. No match is not an
    // error: the list is just empty.
    list->clear();
    for (const auto& effect : Installed())
        if (effect.info.sources >= minSources && effect.info.sources <= maxSources && (!filter || filter(effect.info)))
            list->push_back(effect.info);
    return noErr;
}

const KSEffectInfo* KSFindEffect(OSType effectType)
{
    const KSInstalledEffect* effect = InstalledEffect(effectType);
    return effect ? &effect->info : nullptr;
}

OSErr KSGetEffectParameterList(OSType effectType, KSAtomContainer container)
{
    if (!container || !*container)
        return paramErr;
    const KSInstalledEffect* effect = InstalledEffect(effectType);
    if (!effect)
        return noCodecErr;
    // Existing values are reset to the standard ones. A failure midway returns at once and leaves
    // the atoms already written.
    if (OSErr status = SetFourBytes(container, kEffectWhatAtom, effectType))
        return status;
    for (const KSEffectParameter& parameter : effect->info.parameters)
        if (OSErr status = SetFourBytes(container, parameter.atom, static_cast<std::uint32_t>(parameter.standard)))
            return status;
    return noErr;
}

OSType KSGetEffectType(KSAtomContainer description)
{
    std::uint32_t type = 0;
    // 0 stands for a container that is null or has no usable type. It matches no installed effect,
    // so KSGetEffectFilterText ends in noCodecErr.
    return FourBytes(description, kEffectWhatAtom, &type) ? type : 0;
}

Fixed KSGetEffectParameterValue(KSAtomContainer description, const KSEffectParameter& parameter)
{
    std::uint32_t bytes = 0;
    if (!FourBytes(description, parameter.atom, &bytes))
        return parameter.standard;
    // The cast restores the sign, so 0xFFFF0000 is -1.0. A blur radius stored as 20.0 is read as
    // its maximum, 12.0.
    return std::clamp(static_cast<Fixed>(bytes), parameter.minimum, parameter.maximum);
}

OSErr KSSetEffectParameterValue(KSAtomContainer description, const KSEffectParameter& parameter, Fixed value)
{
    if (!description || !*description)
        return paramErr;
    return SetFourBytes(description, parameter.atom,
                        static_cast<std::uint32_t>(std::clamp(value, parameter.minimum, parameter.maximum)));
}

OSErr KSGetEffectFilterText(KSAtomContainer description, std::string* text)
{
    if (!text)
        return paramErr;
    const KSInstalledEffect* effect = InstalledEffect(KSGetEffectType(description));
    if (!effect)
        return noCodecErr;
    std::vector<double> values;
    // The order matters, as each filter function picks its values by index. Standard brightness
    // and contrast give eq=brightness=0.0000:contrast=1.0000.
    for (const KSEffectParameter& parameter : effect->info.parameters)
        values.push_back(Real(KSGetEffectParameterValue(description, parameter)));
    *text = effect->filter(values);
    return noErr;
}

OSErr KSApplyEffectToPixels(KSAtomContainer description, std::uint32_t* pixels, int width, int height, long rowBytes)
{
    // Rows may be padded beyond four bytes per pixel but must not be shorter.
    if (!pixels || width <= 0 || height <= 0 || rowBytes < width * 4L)
        return paramErr;
    std::string filter;
    if (OSErr status = KSGetEffectFilterText(description, &filter))
        return status;
    return ksfx::RunFilter(filter, pixels, width, height, rowBytes);
}

OSErr KSApplyEffectToPackedPixels(KSAtomContainer description, std::uint8_t* pixels, int width, int height,
                                  long rowBytes)
{
    // In packed 4:2:2 two neighbouring pixels share four bytes, so an odd width would split a
    // pair. A width of 6 needs rows of at least 12 bytes.
    if (!pixels || width <= 0 || height <= 0 || (width & 1) || rowBytes < width * 2L)
        return paramErr;
    std::string filter;
    if (OSErr status = KSGetEffectFilterText(description, &filter))
        return status;
    return ksfx::RunFilter(filter, pixels, width, height, rowBytes, ksfx::Layout::Packed422);
}
