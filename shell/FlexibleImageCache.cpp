/*
 * Keeps images under text keys and carries them between sessions in an archive file. Numbers and
 * number pairs are turned into text keys first, so the setters end in one place that refuses a
 * null image or an empty key. Saving writes the version and the dictionary; loading goes through
 * the class table to initWithCoder, which fills a fresh dictionary entry by entry and gives up at
 * the first value that is no image.
 */
#include "shell/FlexibleImageCache.h"

#include "platform/loom/foundation/LMException.h"

#include <algorithm>
#include <system_error>

namespace {

// Writer and reader share these two names. Changing either makes files saved earlier fail the key
// check in initWithCoder, and they then load as an empty cache.
constexpr std::string_view kVersionKey = "FlexibleImageCache_version";
constexpr std::string_view kDictKey = "FlexibleImageCache_dict";

std::string numberKey(const LMNumber* number)
{
    return number ? number->description() : std::string();
}

} // namespace

FlexibleImageCache::FlexibleImageCache() : mDict(LMMutableDictionary::dictionary()) {}

LMRef<FlexibleImageCache> FlexibleImageCache::flexibleImageCache()
{
    return LMMake<FlexibleImageCache>();
}

// The pixel limit passed on here works out to 64 * 1,048,576 = 67,108,864, the same as 64 images
// of the full 1024 by 1024.
LMKeyedUnarchiver::ClassTable FlexibleImageCache::archiveClasses()
{
    return {
        {"FlexibleImageCache", [](LMKeyedUnarchiver& coder) -> LMRef<LMObject> { return initWithCoder(coder); }},
        {"LMDictionary", &LMKeyedUnarchiver::decodeDictionary},
        {"LMImage", LMImage::decoderWithLimits(kMaxArchivedImageSide, kMaxArchivedPixels)},
    };
}

LMRef<FlexibleImageCache> FlexibleImageCache::flexibleImageCacheFromFile(const std::filesystem::path& path)
{
    // The error_code form does not throw; a path that cannot be examined is treated like a missing
    // file.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return nullptr;
    const LMKeyedUnarchiver::ClassTable classes = archiveClasses();
    LMRef<FlexibleImageCache> cache =
        LMCast<FlexibleImageCache>(LMKeyedUnarchiver::unarchiveObjectWithFile(path, classes));
    return cache ? cache : flexibleImageCache();
}

LMRef<FlexibleImageCache> FlexibleImageCache::initWithCoder(LMCoder& coder)
{
    // The raise below is caught by this function's own handler, so a coder without keyed coding
    // yields nil, not an exception.
    try {
        if (!coder.allowsKeyedCoding())
            LMException::raise(LMGenericException, "%s", std::string("Coder doesn't support keyed coding"));
        auto* keyed = dynamic_cast<LMKeyedUnarchiver*>(&coder);
        return keyed ? initWithCoder(*keyed) : nullptr;
    } catch (const LMException&) {
        return nullptr;
    }
}

LMRef<FlexibleImageCache> FlexibleImageCache::initWithCoder(LMKeyedUnarchiver& coder)
{
    try {
        // Exactly the two values this class writes.
        std::vector<std::string> keys = coder.allKeys();
        // Sorting makes the order of allKeys irrelevant: "..._dict" then stands before
        // "..._version", as in the list compared with. A missing or additional key fails the
        // comparison.
        std::sort(keys.begin(), keys.end());
        if (keys != std::vector<std::string>{std::string(kDictKey), std::string(kVersionKey)})
            return nullptr;
        auto cache = LMMake<FlexibleImageCache>();
        cache->mVersion = coder.decodeInt32ForKey(kVersionKey);
        // This reference keeps the decoded dictionary alive while dict points to it.
        const LMRef<LMObject> archived = coder.decodeObjectForKey(kDictKey);
        auto* dict = LMCast<LMDictionary>(archived.get());
        if (!dict)
            return nullptr;
        for (const auto& [key, value] : dict->entries()) {
            auto* image = LMCast<LMImage>(value.get());
            if (!image)
                return nullptr;
            cache->mDict->setObject(value, key);
        }
        return cache;
    } catch (const LMException&) {
        return nullptr;
    }
}

void FlexibleImageCache::encodeWithCoder(LMKeyedArchiver& coder) const
{
    if (!coder.allowsKeyedCoding())
        return;
    coder.encodeInt32(mVersion, kVersionKey);
    coder.encodeObject(mDict.get(), kDictKey);
}

bool FlexibleImageCache::saveToFile(const std::filesystem::path& path) const
{
    return LMKeyedArchiver::archiveRootObject(this, path, LMPropertyList::Format::Binary);
}

LMImage* FlexibleImageCache::imageForString(std::string_view key) const
{
    return LMCast<LMImage>(mDict->objectForKey(key));
}

void FlexibleImageCache::setImageForString(LMImage* image, const LMString* key)
{
    if (key)
        setImageForString(image, key->utf8());
}

void FlexibleImageCache::setImageForString(LMImage* image, std::string_view key)
{
    // A refused call leaves an entry already under the key as it was; passing a null image does
    // not remove it.
    if (!image || key.empty())
        return;
    mDict->setObject(LMRef<LMObject>(image), key);
}

void FlexibleImageCache::removeImageForString(std::string_view key)
{
    mDict->removeObjectForKey(key);
}

LMImage* FlexibleImageCache::imageForNumber(const LMNumber* number) const
{
    return number ? imageForString(numberKey(number)) : nullptr;
}

void FlexibleImageCache::setImageForNumber(LMImage* image, const LMNumber* number)
{
    if (number)
        setImageForString(image, numberKey(number));
}

LMImage* FlexibleImageCache::imageForNumbers(const LMNumber* first, const LMNumber* second) const
{
    // Order counts: 12 and 5 look up "12,5", while 5 and 12 look up "5,12". The text key "12,5"
    // reaches the same entry as the first pair.
    return first && second ? imageForString(numberKey(first) + "," + numberKey(second)) : nullptr;
}

void FlexibleImageCache::setImageForNumbers(LMImage* image, const LMNumber* first, const LMNumber* second)
{
    if (first && second)
        setImageForString(image, numberKey(first) + "," + numberKey(second));
}

std::vector<LMRef<LMImage>> FlexibleImageCache::setOfAllImages() const
{
    std::vector<LMRef<LMImage>> images;
    for (const auto& entry : mDict->entries()) {
        auto* image = LMCast<LMImage>(entry.second.get());
        // Object addresses are compared, so two equal pictures in separate objects both appear.
        if (image && std::none_of(images.begin(), images.end(), [image](const LMRef<LMImage>& i) { return i.get() == image; }))
            images.emplace_back(image);
    }
    return images;
}

void FlexibleImageCache::removeImage(const LMImage* image)
{
    // Keys are gathered first because removing entries during the walk could invalidate it.
    std::vector<std::string> doomed;
    for (const auto& entry : mDict->entries())
        if (entry.second.get() == image)
            doomed.push_back(entry.first);
    for (const std::string& key : doomed)
        mDict->removeObjectForKey(key);
}

void FlexibleImageCache::removeImagesInSet(const std::vector<LMRef<LMImage>>& images)
{
    for (const LMRef<LMImage>& image : images)
        removeImage(image.get());
}

void FlexibleImageCache::clearContents()
{
    // The version number is kept; only the dictionary is replaced.
    mDict = LMMutableDictionary::dictionary();
}
