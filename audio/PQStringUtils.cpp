/*
 * Looks up localized texts and shortens strings until they measure no wider than a given width.
 * The shorter overloads all end in the five-argument truncateString, which measures the whole text
 * first and then takes out one composed character a round, measuring again each time. The
 * measuring function and the cached width of the default ellipsis are shared by the whole process,
 * so a change to either affects every later call.
 */
#include "audio/PQStringUtils.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMStringCompare.h"

#include <vector>

namespace {

float viewsMeasure(std::string_view text, const LMStringAttributes& attributes)
{
    return LMStringSize(text, attributes).width;
}

PQStringUtils::Measure gMeasure = viewsMeasure;
float gEllipsisWidth = 0;

const LMStringAttributes& defaultAttributes()
{
    static const LMStringAttributes attributes;
    return attributes;
}

constexpr std::string_view kDefaultEllipsis = "...";

} // namespace

LMRef<LMString> PQStringUtils::localizedString(std::string_view key)
{
    // The program and this library share one bundle here.
    const LMBundle* bundle = LMBundle::mainBundle();
    LMRef<LMString> text = bundle ? bundle->localizedStringForKey(key, {}) : nullptr;
    if (text && !text->empty())
        return text;
    return LMString::string("???");
}

void PQStringUtils::setMeasure(Measure measure)
{
    // Null puts the views' measuring back. The cached ellipsis width stays as the earlier function
    // measured it until resetDefaultEllipsisWidth is called.
    gMeasure = measure ? measure : viewsMeasure;
}

void PQStringUtils::resetDefaultEllipsisWidth()
{
    gEllipsisWidth = 0;
}

float PQStringUtils::defaultEllipsisWidth()
{
    return gEllipsisWidth;
}

LMRef<LMString> PQStringUtils::truncateString(const LMString* string, float width, bool fromCenter,
                                              const LMStringAttributes* attributes, const LMString* ellipsis)
{
    if (!string)
        return nullptr;
    const LMStringAttributes& attrs = attributes ? *attributes : defaultAttributes();
    if (gMeasure(string->utf8(), attrs) <= width)
        return LMRef<LMString>(const_cast<LMString*>(string));
    std::string dots = ellipsis ? ellipsis->utf8() : std::string(kDefaultEllipsis);
    // Zero doubles as "not measured yet". The width is taken with the default attributes, whatever
    // the caller passed, and a caller's own ellipsis never fills the cache.
    if (!ellipsis && gEllipsisWidth == 0)
        gEllipsisWidth = gMeasure(kDefaultEllipsis, defaultAttributes());
    std::vector<std::string> working = LMComposedCharacterSequences(string);
    std::string result = string->utf8();
    if (width > gEllipsisWidth) {
        while (!working.empty()) {
            // With one unit per character, "abcdef" at width 5 becomes "ab..." from the end and
            // "a...f" from the centre.
            const std::size_t index = fromCenter ? working.size() / 2 : working.size() - 1;
            working.erase(working.begin() + static_cast<std::ptrdiff_t>(index));
            result.clear();
            for (std::size_t i = 0; i < working.size(); ++i) {
                if (i == index)
                    result += dots;
                result += working[i];
            }
            // After the last character is removed, index equals the new size, so the loop above
            // never reached the place for the ellipsis. This also covers an emptied list.
            if (index >= working.size())
                result += dots;
            if (gMeasure(result, attrs) <= width)
                break;
        }
    }
    return LMString::string(result);
}

LMRef<LMString> PQStringUtils::truncateString(const LMString* string, float width)
{
    return truncateString(string, width, false, nullptr, nullptr);
}

LMRef<LMString> PQStringUtils::centerTruncateString(const LMString* string, float width)
{
    return truncateString(string, width, true, nullptr, nullptr);
}

LMRef<LMString> PQStringUtils::truncateString(const LMString* string, float width,
                                              const LMStringAttributes* attributes, const LMString* ellipsis)
{
    return truncateString(string, width, true, attributes, ellipsis);
}

LMRef<LMString> PQStringUtils::centerTruncateString(const LMString* string, float width,
                                                    const LMStringAttributes* attributes, const LMString* ellipsis)
{
    return truncateString(string, width, true, attributes, ellipsis);
}
