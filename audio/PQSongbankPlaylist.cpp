/*
 * Turns library dictionaries into track items and playlists, and sorts, filters and archives them.
 * A playlist holds the full list and a pointer to the visible one, which is either that same array
 * or a separate filtered array. Sorting reorders the full list and then rebuilds the filtered one,
 * so the filter always derives from the full order. Items compute their sort keys on first use and
 * keep them, and the artist keys depend on a prefix table shared by the whole process.
 */
#include "audio/PQSongbankPlaylist.h"

#include "audio/PQStringUtils.h"

#include "platform/flint/FLMemory.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMStringCompare.h"
#include "platform/media/KSMovieImport.h"
#include "platform/media/KSMovieStorage.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdio>
#include <vector>

namespace {

// The leading words dropped from artist names for sorting. The fetched flag lets the table be
// filled on first use and again after resetArtistPrefixes.
struct ArtistPrefixes {
    bool fetched = false;
    std::array<std::string, 4> texts;
};

ArtistPrefixes& artistPrefixes()
{
    static ArtistPrefixes prefixes;
    if (!prefixes.fetched) {
        prefixes.fetched = true;
        static constexpr std::array<std::string_view, 4> defaults{"The ", "THE ", "the ", ""};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string key = "PQSongbankSortingExcludeArtistPrefix" + std::to_string(i + 1);
            LMRef<LMString> text = PQStringUtils::localizedString(key);
            // A lookup that gives nothing, or gives back the key itself, counts as untranslated
            // and falls back to the default for that slot.
            prefixes.texts[i] = !text || text->utf8() == key ? std::string(defaults[i]) : text->utf8();
        }
    }
    return prefixes;
}

LMString* stringValue(const LMDictionary* dictionary, std::string_view key)
{
    return dictionary ? dictionary->objectForKeyOfClass<LMString>(key) : nullptr;
}

// The decimal text of a track identifier as the library's track table keys it.
std::string trackKey(const LMObject* identifier)
{
    // The number 1234 becomes "1234". An identifier that is neither number nor text gives an empty
    // string, which playlistFromDictionary treats as a bad id.
    if (auto* number = LMCast<LMNumber>(identifier))
        return std::to_string(number->integerValue());
    if (auto* text = LMCast<LMString>(identifier))
        return text->utf8();
    return {};
}

} // namespace

LMRef<PQSongbankPlaylistItem> PQSongbankPlaylistItem::playlistItemFromDictionary(const LMDictionary* dictionary)
{
    LMString* location = stringValue(dictionary, "Location");
    LMRef<LMURL> url = location ? LMURL::URLWithString(location->utf8()) : nullptr;
    // A null dictionary also ends here, because stringValue returns null for it; the direct uses
    // of dictionary below rely on this return. An item is therefore made only when its location
    // parses as a URL.
    if (!url)
        return nullptr;
    auto item = LMMake<PQSongbankPlaylistItem>();
    item->setTrackID(dictionary->objectForKey("Track ID"));
    item->setArtist(stringValue(dictionary, "Artist"));
    item->setTitle(stringValue(dictionary, "Name"));
    auto* total = dictionary->objectForKeyOfClass<LMNumber>("Total Time");
    item->setDuration(total ? static_cast<int32_t>(total->integerValue()) : 0);
    item->setURL(url.get());
    return item;
}

LMRef<PQSongbankPlaylistItem> PQSongbankPlaylistItem::playlistItemWithTrackID(LMObject* trackID, LMString* artist,
                                                                              LMString* title, int32_t duration,
                                                                              LMURL* url)
{
    auto item = LMMake<PQSongbankPlaylistItem>();
    item->setTrackID(trackID);
    item->setArtist(artist);
    item->setTitle(title);
    item->setDuration(duration);
    item->setURL(url);
    return item;
}

void PQSongbankPlaylistItem::testItemOpenability()
{
    // Set first so that every early return below leaves the item marked as not openable; only a
    // successful check at the end changes it.
    mIsOpenable = kNotOpenable;
    LMRef<LMString> path = mURL && mURL->isFileURL() ? mURL->path() : nullptr;
    struct stat info {};
    // Only an existing regular file goes on to the media check; a folder or a URL that is not a
    // file URL is rejected without asking the media library.
    if (!path || ::stat(path->UTF8String(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    Handle reference = KSNewPathDataRef(path->UTF8String());
    if (!reference)
        return;
    Boolean asMovie = false;
    const OSErr status = CanKestrelOpenDataRef(reference, rAliasType, nullptr, &asMovie, nullptr, 1);
    // The handle belongs to this method and is released before the result is examined, so both
    // outcomes free it.
    DisposeHandle(reference);
    if (status == noErr && asMovie)
        mIsOpenable = kOpenable;
}

LMString* PQSongbankPlaylistItem::titleForSorting()
{
    // The trimmed key is computed once. When trimming changes nothing, the key shares the title's
    // own string instead of making a second one.
    if (!mTitleForSorting && mTitle) {
        const std::string trimmed = LMStringByTrimmingWhitespace(mTitle->utf8());
        mTitleForSorting = trimmed == mTitle->utf8() ? mTitle : LMString::string(trimmed);
    }
    return mTitleForSorting.get();
}

LMString* PQSongbankPlaylistItem::artistForSorting()
{
    if (mArtistForSorting || !mArtist)
        return mArtistForSorting.get();
    std::string key = LMStringByTrimmingWhitespace(mArtist->utf8());
    for (const std::string& prefix : artistPrefixes().texts) {
        // An empty prefix must be skipped: it would match every name and end the loop before later
        // prefixes are tried. The match is case-sensitive and only the first hit is removed, so
        // with the default prefixes "The The" becomes "The". A bare "The" stays, since trimming
        // has left no space for "The " to match.
        if (!prefix.empty() && key.compare(0, prefix.size(), prefix) == 0) {
            key.erase(0, prefix.size());
            break;
        }
    }
    mArtistForSorting = key == mArtist->utf8() ? mArtist : LMString::string(key);
    return mArtistForSorting.get();
}

void PQSongbankPlaylistItem::resetArtistPrefixes()
{
    // Clears only the shared table, which is read again on the next use. Sort keys already stored
    // in items are not touched here.
    artistPrefixes() = ArtistPrefixes{};
}

void PQSongbankPlaylistItem::encodeWithCoder(LMKeyedArchiver& coder) const
{
    // These key names must stay the same as those in decodeWithCoder. The URL is stored as its
    // absolute text and parsed again on reading.
    coder.encodeObject(mTrackID.get(), "trackID");
    coder.encodeObject(mArtist.get(), "artist");
    coder.encodeObject(mArtistForSorting.get(), "artistForSorting");
    coder.encodeObject(mTitle.get(), "title");
    coder.encodeObject(mTitleForSorting.get(), "titleForSorting");
    coder.encodeInt32(mDuration, "duration");
    coder.encodeInt32(mIsOpenable, "isOpenable");
    coder.encodeObject(mURL ? mURL->absoluteString().get() : nullptr, "URL");
    coder.encodeBool(mIsOnCD, "onCD");
}

LMRef<LMObject> PQSongbankPlaylistItem::decodeWithCoder(LMKeyedUnarchiver& coder)
{
    auto item = LMMake<PQSongbankPlaylistItem>();
    item->mTrackID = coder.decodeObjectForKey("trackID");
    // The casts turn a value of an unexpected class into null, so a damaged field is dropped
    // without failing the whole item.
    item->mArtist = LMRef<LMString>(LMCast<LMString>(coder.decodeObjectForKey("artist").get()));
    // A stored sort key is taken as it is, so artistForSorting will not compute it again with the
    // current prefixes.
    item->mArtistForSorting = LMRef<LMString>(LMCast<LMString>(coder.decodeObjectForKey("artistForSorting").get()));
    item->mTitle = LMRef<LMString>(LMCast<LMString>(coder.decodeObjectForKey("title").get()));
    item->mTitleForSorting = LMRef<LMString>(LMCast<LMString>(coder.decodeObjectForKey("titleForSorting").get()));
    item->mDuration = coder.decodeInt32ForKey("duration");
    // Keeps an out-of-range archived number within 0 to 2; a stored 7, for example, is read as 2.
    item->mIsOpenable = std::clamp(coder.decodeInt32ForKey("isOpenable"), 0, 2);
    LMRef<LMObject> url = coder.decodeObjectForKey("URL");
    if (auto* text = LMCast<LMString>(url.get()))
        item->mURL = LMURL::URLWithString(text->utf8());
    item->mIsOnCD = coder.decodeBoolForKey("onCD");
    return item;
}

const LMKeyedUnarchiver::ClassTable& PQSongbankPlaylistItem::archiveClasses()
{
    static const LMKeyedUnarchiver::ClassTable classes{{"PQSongbankPlaylistItem", &PQSongbankPlaylistItem::decodeWithCoder}};
    return classes;
}

std::string PQSongbankPlaylistItem::description() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    auto text = [](const LMObject* object) { return object ? object->description() : std::string("(null)"); };
    return "<PQSongbankPlaylistItem " + std::string(address) + "> ID:" + text(mTrackID.get()) + " Artist:\"" +
           text(mArtist.get()) + "\" title:\"" + text(mTitle.get()) + "\" URL:\"" + text(mURL.get()) + "\"";
}

PQSongbankPlaylist::PQSongbankPlaylist() : mFullPlaylist(LMMutableArray::array())
{
    // Both members point to one array while no filter is set, so tracks added to the full list are
    // visible at once.
    mPlaylist = mFullPlaylist;
}

LMRef<PQSongbankPlaylist> PQSongbankPlaylist::playlistFromDictionary(const LMDictionary* dictionary,
                                                                     const LMDictionary* tracks)
{
    auto playlist = LMMake<PQSongbankPlaylist>();
    LMString* name = stringValue(dictionary, "Name");
    LMArray* items = dictionary ? dictionary->objectForKeyOfClass<LMArray>("Playlist Items") : nullptr;
    // A null dictionary leaves name and items null and returns here, before dictionary is used
    // directly below.
    if (!name || !items || !tracks) {
        std::fprintf(stderr, "PQSongbankPlaylist: playlist dict doesn't contain name and/or items, and/or track "
                             "dictionary is nil.\n");
        return nullptr;
    }
    if (auto* master = dictionary->objectForKeyOfClass<LMNumber>("Master"))
        playlist->setMaster(master->boolValue());
    playlist->setPlaylistName(name);
    for (std::size_t i = 0; i < items->count(); ++i) {
        auto* entry = LMCast<LMDictionary>(items->objectAtIndex(i));
        const std::string key = entry ? trackKey(entry->objectForKey("Track ID")) : std::string();
        // The track table must already hold PQSongbankPlaylistItem objects under the decimal text
        // of their ids; a raw dictionary there counts as a bad id. Bad entries are logged and
        // skipped, while an id listed twice is added twice.
        auto* track = key.empty() ? nullptr : tracks->objectForKeyOfClass<PQSongbankPlaylistItem>(key);
        if (!track) {
            std::fprintf(stderr, "playlist track %d contains bad track id\n", static_cast<int>(i));
            continue;
        }
        playlist->addToPlaylist(track);
    }
    // A playlist in which no entry could be resolved is reported as null, not as an empty
    // playlist.
    return playlist->fullCount() ? playlist : nullptr;
}

void PQSongbankPlaylist::setPlaylist(LMMutableArray* tracks)
{
    mFullPlaylist = tracks ? LMRef<LMMutableArray>(tracks) : LMMutableArray::array();
    mFilteredPlaylist = nullptr;
    mPlaylist = mFullPlaylist;
}

void PQSongbankPlaylist::addToPlaylist(PQSongbankPlaylistItem* track)
{
    // Adds to the full list only; a separate filtered array picks the track up when it is next
    // rebuilt.
    if (track)
        mFullPlaylist->addObject(LMRef<LMObject>(track));
}

PQSongbankPlaylistItem* PQSongbankPlaylist::trackAtIndex(std::size_t index) const
{
    // The index counts in the visible list, so under a filter it differs from the position in the
    // full list. An index past the end gives null.
    return index < mPlaylist->count() ? LMCast<PQSongbankPlaylistItem>(mPlaylist->objectAtIndex(index)) : nullptr;
}

void PQSongbankPlaylist::setFilterText(LMString* text)
{
    // Null does not remove the filter; clearFilterText does that. Repeating the current text
    // returns early and saves a rebuild.
    if (!text || (mFilterText && mFilterText->isEqualToString(text)))
        return;
    mFilterText = text;
    rebuildFilteredList();
}

void PQSongbankPlaylist::clearFilterText()
{
    mFilterText = nullptr;
    mFilteredPlaylist = nullptr;
    mPlaylist = mFullPlaylist;
}

void PQSongbankPlaylist::rebuildFilteredList()
{
    if (!mFilterText) {
        mFilteredPlaylist = nullptr;
        mPlaylist = mFullPlaylist;
        return;
    }
    ++mRebuilds;
    if (mFilteredPlaylist)
        mFilteredPlaylist->removeAllObjects();
    else
        mFilteredPlaylist = LMMutableArray::array();
    // Walks the full list in order, so matches keep its sorting. A track is kept when either its
    // title or its artist contains the text.
    for (const LMRef<LMObject>& object : *mFullPlaylist) {
        auto* track = LMCast<PQSongbankPlaylistItem>(object.get());
        if (track && (LMCaseInsensitiveContains(track->title(), mFilterText.get()) ||
                      LMCaseInsensitiveContains(track->artist(), mFilterText.get())))
            mFilteredPlaylist->addObject(object);
    }
    mPlaylist = mFilteredPlaylist;
}

void PQSongbankPlaylist::sortByColumnType(int32_t columnType, int32_t order)
{
    // Each sort key folded once per sort; a missing key sorts first.
    struct Entry {
        LMRef<PQSongbankPlaylistItem> track;
        std::optional<std::u16string> artist, title;
    };
    auto folded = [](LMString* key) {
        return key ? std::optional<std::u16string>(LMCaseFoldedText(key)) : std::nullopt;
    };
    std::vector<Entry> entries;
    entries.reserve(mFullPlaylist->count());
    for (const LMRef<LMObject>& object : *mFullPlaylist) {
        Entry entry{LMRef<PQSongbankPlaylistItem>(LMCast<PQSongbankPlaylistItem>(object.get())), std::nullopt, std::nullopt};
        // Folding is skipped for the other columns, which never look at these keys.
        if (entry.track && (columnType == kSortArtist || columnType == kSortTitle)) {
            entry.artist = folded(entry.track->artistForSorting());
            entry.title = folded(entry.track->titleForSorting());
        }
        entries.push_back(std::move(entry));
    }
    auto compareKeys = [](const std::optional<std::u16string>& a, const std::optional<std::u16string>& b) {
        // With only a present the result is 1, with only b it is -1, and with neither 0.
        // Descending order reverses this, so missing keys then come last.
        if (!a || !b)
            return a ? 1 : (b ? -1 : 0);
        const int result = a->compare(*b);
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    };
    auto compare = [&](const Entry& a, const Entry& b) {
        if (!a.track || !b.track)
            return 0;
        switch (columnType) {
        case kSortArtist:
            // The second key decides only between equal first keys, so one artist's tracks come
            // out ordered by title.
            if (int result = compareKeys(a.artist, b.artist))
                return result;
            return compareKeys(a.title, b.title);
        case kSortTitle:
            if (int result = compareKeys(a.title, b.title))
                return result;
            return compareKeys(a.artist, b.artist);
        case kSortDuration:
            // Compares instead of subtracting, which could overflow.
            return a.track->duration() < b.track->duration() ? -1 : (a.track->duration() > b.track->duration() ? 1 : 0);
        default:
            // An unknown column makes all tracks equal, and the stable sort then leaves the order
            // as it was.
            return 0;
        }
    };
    const bool descending = order == 1;
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const int result = compare(a, b);
        // Descending order flips the test instead of reversing the result, so equal tracks keep
        // their earlier order in both directions.
        return descending ? result > 0 : result < 0;
    });
    // The same array is emptied and refilled, so mPlaylist stays valid when it shares it. The
    // references in entries keep the tracks alive in between.
    mFullPlaylist->removeAllObjects();
    for (Entry& entry : entries)
        mFullPlaylist->addObject(LMRef<LMObject>(entry.track.get()));
    if (mFilterText)
        rebuildFilteredList();
}

std::string PQSongbankPlaylist::description() const
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    // The count is that of the visible list, so it shrinks under a filter.
    return "<PQSongbankPlaylist " + std::string(address) + "> name:" +
           (mPlaylistName ? mPlaylistName->utf8() : std::string("(null)")) + " items:" + std::to_string(mPlaylist->count());
}
