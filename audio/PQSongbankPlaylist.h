#pragma once
// What the audio pane shows of the music library and of audio discs: one
// track (PQSongbankPlaylistItem: identifier, artist, title, length in
// milliseconds, file URL, whether it can be opened and whether it lies on
// a disc, with its sort keys) and a named, ordered list of tracks
// (PQSongbankPlaylist) filtered by a search text and sorted by a column.
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMURL.h"

#include <cstdint>
#include <string>

class PQSongbankPlaylistItem : public LMObject, public LMCoding {
public:
    // Openability: not tested yet, opens as a movie, does not.
    enum : int32_t { kOpenabilityUntested = 0, kOpenable = 1, kNotOpenable = 2 };

    // From a track dictionary of the library database ("Location" required
    // and a valid URL; "Track ID", "Artist", "Name", "Total Time"); nil
    // without a usable location.
    static LMRef<PQSongbankPlaylistItem> playlistItemFromDictionary(const LMDictionary* dictionary);
    static LMRef<PQSongbankPlaylistItem> playlistItemWithTrackID(LMObject* trackID, LMString* artist, LMString* title,
                                                                 int32_t duration, LMURL* url);

    // Sets the openability: 1 when the file exists and the media framework
    // opens it as a movie, 2 in every other case.
    void testItemOpenability();

    // The title without white space at both ends (made once).
    LMString* titleForSorting();
    // The artist trimmed and without one leading article (made once; nil
    // without an artist).
    LMString* artistForSorting();

    void setTrackID(LMObject* trackID) { mTrackID = trackID; }
    LMObject* trackID() const { return mTrackID.get(); }
    void setArtist(LMString* artist) { mArtist = artist; }
    LMString* artist() const { return mArtist.get(); }
    void setTitle(LMString* title) { mTitle = title; }
    LMString* title() const { return mTitle.get(); }
    void setDuration(int32_t duration) { mDuration = duration; }
    int32_t duration() const { return mDuration; }
    void setIsOpenable(int32_t openable) { mIsOpenable = openable; }
    int32_t isOpenable() const { return mIsOpenable; }
    void setURL(LMURL* url) { mURL = url; }
    LMURL* URL() const { return mURL.get(); }
    void setIsOnCD(bool onCD) { mIsOnCD = onCD; }
    bool isOnCD() const { return mIsOnCD; }

    std::string classNameForArchiving() const override { return "PQSongbankPlaylistItem"; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override;
    // The reader's entry for this class (keys as encodeWithCoder writes).
    static LMRef<LMObject> decodeWithCoder(LMKeyedUnarchiver& coder);
    // The class table that reads archives of track records (and arrays).
    static const LMKeyedUnarchiver::ClassTable& archiveClasses();

    std::string description() const override;

    // The four artist prefixes are looked up once per process; tests start
    // afresh.
    static void resetArtistPrefixes();

private:
    LMRef<LMObject> mTrackID;
    LMRef<LMString> mArtist;
    LMRef<LMString> mArtistForSorting;
    LMRef<LMString> mTitle;
    LMRef<LMString> mTitleForSorting;
    int32_t mDuration = 0;
    int32_t mIsOpenable = kOpenabilityUntested;
    LMRef<LMURL> mURL;
    bool mIsOnCD = false;
};

class PQSongbankPlaylist : public LMObject {
public:
    // Column types of sortByColumnType; order 1 is descending.
    enum : int32_t { kSortArtist = 1, kSortTitle = 2, kSortDuration = 3 };

    PQSongbankPlaylist();

    // From a playlist dictionary ("Name", "Playlist Items" of {"Track ID"},
    // "Master") against the track table (track key -> record); nil when the
    // name, the items or the table are missing, or no track was known.
    static LMRef<PQSongbankPlaylist> playlistFromDictionary(const LMDictionary* dictionary, const LMDictionary* tracks);

    void setPlaylistName(LMString* name) { mPlaylistName = name; }
    LMString* playlistName() const { return mPlaylistName.get(); }
    void setMaster(bool master) { mIsMaster = master; }
    bool isMaster() const { return mIsMaster; }
    void setEjectableMountPoint(LMString* path) { mEjectableMountPoint = path; }
    LMString* ejectableMountPoint() const { return mEjectableMountPoint.get(); }

    // The array becomes the full and the shown list (kept, not copied); a
    // filter text stays recorded but applies only at the next rebuild.
    void setPlaylist(LMMutableArray* tracks);
    // The shown list.
    LMMutableArray* playlist() const { return mPlaylist.get(); }
    LMMutableArray* fullPlaylist() const { return mFullPlaylist.get(); }
    void addToPlaylist(PQSongbankPlaylistItem* track);
    std::size_t fullCount() const { return mFullPlaylist->count(); }
    std::size_t filteredCount() const { return mPlaylist->count(); }
    PQSongbankPlaylistItem* trackAtIndex(std::size_t index) const;

    // A new, different text is kept and applied; an equal text, or none,
    // changes nothing.
    void setFilterText(LMString* text);
    LMString* filterText() const { return mFilterText.get(); }
    void clearFilterText();
    void rebuildFilteredList();
    // How many times the filtered list was rebuilt (for tests).
    std::size_t rebuildCount() const { return mRebuilds; }

    void sortByColumnType(int32_t columnType, int32_t order);

    std::string description() const override;

private:
    LMRef<LMString> mPlaylistName;
    LMRef<LMMutableArray> mFullPlaylist;
    LMRef<LMMutableArray> mFilteredPlaylist;
    LMRef<LMMutableArray> mPlaylist;
    LMRef<LMString> mFilterText;
    LMRef<LMString> mEjectableMountPoint;
    bool mIsMaster = false;
    std::size_t mRebuilds = 0;
};
