#pragma once
// A map from key texts to images that archives itself, for thumbnails kept
// between sessions: numbers key by their decimal text, pairs of numbers by
// the two texts joined by ",". Archived (keyed only) as "FlexibleImageCache"
// with its version and its dictionary, in the binary property-list form.
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMNumber.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

class FlexibleImageCache : public LMObject, public LMCoding {
public:
    // Archived images larger than this either way, or more pixels than
    // kMaxArchivedPixels in all, make a damaged cache.
    static constexpr int32_t kMaxArchivedImageSide = 1024;
    static constexpr int64_t kMaxArchivedPixels = int64_t{64} << 20;

    FlexibleImageCache();
    static LMRef<FlexibleImageCache> flexibleImageCache();
    // nil when there is no file at the path; an empty cache when the file
    // is no archive of a cache as this class writes it (any other class or
    // key, a value that is no image, an image past the limits).
    static LMRef<FlexibleImageCache> flexibleImageCacheFromFile(const std::filesystem::path& path);
    // nil for a coder without keyed coding or values that do not make a cache.
    static LMRef<FlexibleImageCache> initWithCoder(LMKeyedUnarchiver& coder);
    static LMRef<FlexibleImageCache> initWithCoder(LMCoder& coder);
    bool saveToFile(const std::filesystem::path& path) const;

    std::string classNameForArchiving() const override { return "FlexibleImageCache"; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override;

    int32_t version() const noexcept { return mVersion; }
    void setVersion(int32_t version) { mVersion = version; }

    LMImage* imageForString(std::string_view key) const;
    void setImageForString(LMImage* image, const LMString* key);
    void setImageForString(LMImage* image, std::string_view key);
    void removeImageForString(std::string_view key);
    LMImage* imageForNumber(const LMNumber* number) const;
    void setImageForNumber(LMImage* image, const LMNumber* number);
    LMImage* imageForNumbers(const LMNumber* first, const LMNumber* second) const;
    void setImageForNumbers(LMImage* image, const LMNumber* first, const LMNumber* second);
    // Every image once, however many keys it stands under.
    std::vector<LMRef<LMImage>> setOfAllImages() const;
    // Every entry holding that very image object.
    void removeImage(const LMImage* image);
    void removeImagesInSet(const std::vector<LMRef<LMImage>>& images);
    void clearContents();
    uint32_t count() const { return static_cast<uint32_t>(mDict->count()); }

    // The class table of a read of one cache file.
    static LMKeyedUnarchiver::ClassTable archiveClasses();

private:
    int32_t mVersion = 0;
    LMRef<LMMutableDictionary> mDict;
};
