// The music library's track records and playlists (sort keys, filtering,
// sorting, building from the database, archives, openability) and the
// string truncation of the song list.
#include "audio/PQSongbankPlaylist.h"
#include "audio/PQStringUtils.h"

#include "platform/loom/foundation/LMNumber.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

using namespace torvel::testsupport;

namespace {

// Feeds small made-up records and strings to the track, playlist and truncation code and compares
// what a caller would see. The helper track builds a record without a track ID, and titles reads a
// playlist through its filtered view, so one comparison covers both filter and order. Several
// tests carry the state of one playlist or record from step to step, so their steps can't be
// reordered. The artist prefixes, the measuring function and the default ellipsis width belong to
// whole classes and outlive a test, which is why tests reset them.
LMRef<PQSongbankPlaylistItem> track(const char* artist, const char* title, int32_t ms = 1000)
{
    // The temporary strings and the URL live until this full expression ends, so the raw pointers
    // hold during the call. A null artist or title is passed on as null, not as an empty string; a
    // null title gives the path /music/x.
    return PQSongbankPlaylistItem::playlistItemWithTrackID(
        nullptr, artist ? LMString::string(artist).get() : nullptr, title ? LMString::string(title).get() : nullptr, ms,
        LMURL::fileURLWithPath(std::string("/music/") + (title ? title : "x")).get());
}

// Walks filteredCount, not fullCount, so tracks hidden by the filter are left out and the rest
// come in the current sort order.
std::vector<std::string> titles(const PQSongbankPlaylist& playlist)
{
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < playlist.filteredCount(); ++i)
        shown.push_back(playlist.trackAtIndex(i)->title()->utf8());
    return shown;
}

// One point per character, as the tests measure.
float countCharacters(std::string_view text, const LMStringAttributes&)
{
    float n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

TEST(SongbankTrack, SortKeys) {
    PQSongbankPlaylistItem::resetArtistPrefixes();
    // Outer spaces go first, then one leading article with the space after it: "THE THE" gives
    // "THE", and "Theatre" stays because no space follows. The, THE and the are recognised, but
    // the mixed "tHe" is not.
    const struct {
        const char* artist;
        const char* key;
    } cases[] = {
        {"The Walkers", "Walkers"},  {"  The Walkers  ", "Walkers"}, {"THE THE", "THE"},
        {"Theatre", "Theatre"},      {"the band", "band"},           {"tHe band", "tHe band"},
        {"Walkers", "Walkers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track(c.artist, "t")->artistForSorting()->utf8(), c.key) << c.artist;
    // No artist gives no key, rather than an empty one.
    EXPECT_EQ(track(nullptr, "t")->artistForSorting(), nullptr);
    auto padded = track("a", "  Blue  ");
    EXPECT_EQ(padded->titleForSorting()->utf8(), "Blue");
    // Kept once made.
    padded->setTitle(LMString::string("Other").get());
    // The first call made and stored "Blue", so the later setTitle doesn't change the key.
    EXPECT_EQ(padded->titleForSorting()->utf8(), "Blue");
    auto plain = track("a", "Blue");
    EXPECT_EQ(plain->titleForSorting(), plain->title());
}

TEST(SongbankPlaylist, FilterAndSort) {
    PQSongbankPlaylist playlist;
    playlist.addToPlaylist(track("Rain Men", "Storm", 3000).get());
    playlist.addToPlaylist(track("The Band", "Quiet RAIN", 1000).get());
    playlist.addToPlaylist(track("Abba", "Dry", 5000).get());
    playlist.addToPlaylist(track("Abba", "Alpha", 2000).get());

    auto rain = LMString::string("rain");
    playlist.setFilterText(rain.get());
    // The match ignores case and looks at both fields: "Storm" is found through its artist "Rain
    // Men", "Quiet RAIN" through its title.
    EXPECT_EQ(titles(playlist), (std::vector<std::string>{"Storm", "Quiet RAIN"}));
    EXPECT_EQ(playlist.fullCount(), 4u);
    // A second string with the same text causes no new rebuild, so the count stays at 1.
    playlist.setFilterText(LMString::string("rain").get());
    EXPECT_EQ(playlist.rebuildCount(), 1u);

    // Sorting keeps the filter.
    playlist.sortByColumnType(PQSongbankPlaylist::kSortDuration, 1);
    EXPECT_EQ(titles(playlist), (std::vector<std::string>{"Storm", "Quiet RAIN"}));
    playlist.clearFilterText();
    EXPECT_EQ(titles(playlist), (std::vector<std::string>{"Dry", "Storm", "Alpha", "Quiet RAIN"}));

    // The rows run in turn on the same playlist, and the last one depends on the order left by the
    // row before it. "The Band" sorts as "Band", between "Abba" and "Rain Men". The two Abba
    // tracks come out as Alpha, Dry although Dry stood first, so equal artists don't simply keep
    // their earlier order. Orders 0 and -1 both ascend.
    const struct {
        int32_t type, order;
        std::vector<std::string> expected;
    } sorts[] = {
        {PQSongbankPlaylist::kSortArtist, 0, {"Alpha", "Dry", "Quiet RAIN", "Storm"}},
        {PQSongbankPlaylist::kSortArtist, 1, {"Storm", "Quiet RAIN", "Dry", "Alpha"}},
        {PQSongbankPlaylist::kSortTitle, -1, {"Alpha", "Dry", "Quiet RAIN", "Storm"}},
        {PQSongbankPlaylist::kSortDuration, 0, {"Quiet RAIN", "Alpha", "Storm", "Dry"}},
        // Any other type leaves the order as it is.
        {9, 1, {"Quiet RAIN", "Alpha", "Storm", "Dry"}},
    };
    for (const auto& s : sorts) {
        playlist.sortByColumnType(s.type, s.order);
        EXPECT_EQ(titles(playlist), s.expected) << s.type << " " << s.order;
    }
    // An empty filter matches nothing.
    playlist.setFilterText(LMString::string("").get());
    EXPECT_EQ(playlist.filteredCount(), 0u);
}

TEST(SongbankPlaylist, BuiltFromTheDatabase) {
    auto tracks = LMMutableDictionary::dictionary();
    auto song = PQSongbankPlaylistItem::playlistItemFromDictionary(LMDictionary::dictionaryWithObjects(
        {{"Location", LMString::string("file:///music/a%20b.mp3")},
         {"Track ID", LMNumber::numberWithInteger(12)},
         {"Name", LMString::string("A B")},
         {"Total Time", LMNumber::numberWithInteger(61000)}}).get());
    ASSERT_TRUE(song);
    // The path comes back with %20 decoded to a space.
    EXPECT_EQ(song->URL()->path()->utf8(), "/music/a b.mp3");
    EXPECT_EQ(song->duration(), 61000);
    EXPECT_EQ(song->artist(), nullptr);
    // A record needs a location that can be read as a URL; without one the result is null.
    EXPECT_FALSE(PQSongbankPlaylistItem::playlistItemFromDictionary(
        LMDictionary::dictionaryWithObjects({{"Name", LMString::string("no location")}}).get()));
    EXPECT_FALSE(PQSongbankPlaylistItem::playlistItemFromDictionary(
        LMDictionary::dictionaryWithObjects({{"Location", LMString::string("not a url")}}).get()));
    // The table is keyed by the ID as text, "12", while the playlist items below carry it as a
    // number.
    tracks->setObject(song, "12");

    auto item = [](int64_t id) { return LMDictionary::dictionaryWithObjects({{"Track ID", LMNumber::numberWithInteger(id)}}); };
    auto playlist = PQSongbankPlaylist::playlistFromDictionary(
        LMDictionary::dictionaryWithObjects({{"Name", LMString::string("Mix")},
                                             {"Master", LMNumber::numberWithBool(true)},
                                             {"Playlist Items", LMArray::arrayWithObjects({item(12), item(99), item(12)})}})
            .get(),
        tracks.get());
    ASSERT_TRUE(playlist);
    EXPECT_TRUE(playlist->isMaster());
    // Of the items 12, 99 and 12, the unknown 99 is dropped and the repeated 12 is kept twice,
    // which leaves 2.
    EXPECT_EQ(playlist->fullCount(), 2u);
    // When none of the items is in the track table, no playlist is made at all, not an empty one.
    EXPECT_FALSE(PQSongbankPlaylist::playlistFromDictionary(
        LMDictionary::dictionaryWithObjects(
            {{"Name", LMString::string("Gone")}, {"Playlist Items", LMArray::arrayWithObjects({item(1), item(2)})}})
            .get(),
        tracks.get()));
    // Without a "Playlist Items" entry there is no playlist either.
    EXPECT_FALSE(PQSongbankPlaylist::playlistFromDictionary(
        LMDictionary::dictionaryWithObjects({{"Name", LMString::string("No table")}}).get(), tracks.get()));
    EXPECT_FALSE(PQSongbankPlaylist::playlistFromDictionary(
        LMDictionary::dictionaryWithObjects({{"Name", LMString::string("Mix")}, {"Playlist Items", LMArray::array()}}).get(),
        nullptr));
}

TEST(SongbankTrack, ArchiveRoundTrip) {
    auto original = track("The Band", "Song", 4321);
    original->setTrackID(LMNumber::numberWithInteger(5).get());
    original->setIsOnCD(true);
    original->setIsOpenable(PQSongbankPlaylistItem::kOpenable);
    // Makes the sort key before archiving, so the record is written in the state it has after a
    // sort.
    ASSERT_TRUE(original->artistForSorting());
    auto list = LMArray::arrayWithObjects({original, track(nullptr, "Other")});
    const LMPropertyList archive = LMKeyedArchiver::archivedPropertyList(list.get());
    // The unarchiver is given the list of classes it may create, so a class newly stored in a
    // record has to be covered by archiveClasses.
    LMRef<LMObject> read = LMKeyedUnarchiver::unarchiveObjectWithPropertyList(archive, PQSongbankPlaylistItem::archiveClasses());
    auto* array = LMCast<LMArray>(read.get());
    ASSERT_TRUE(array && array->count() == 2);
    auto* copy = LMCast<PQSongbankPlaylistItem>(array->objectAtIndex(0));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title()->utf8(), "Song");
    EXPECT_EQ(copy->artistForSorting()->utf8(), "Band");
    EXPECT_EQ(copy->duration(), 4321);
    EXPECT_EQ(copy->isOpenable(), PQSongbankPlaylistItem::kOpenable);
    EXPECT_TRUE(copy->isOnCD());
    EXPECT_EQ(copy->URL()->path()->utf8(), "/music/Song");
    EXPECT_EQ(LMCast<LMNumber>(copy->trackID())->integerValue(), 5);
    // A missing artist survives the round trip as null.
    EXPECT_EQ(LMCast<PQSongbankPlaylistItem>(array->objectAtIndex(1))->artist(), nullptr);
}

TEST(SongbankTrack, Openability) {
    TempFolder folder("songbank");
    const std::string song = folder / "song.mp3";
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", song}).status, 0);
    // These bytes contain no MPEG audio frame sync, which needs eleven set bits in a row, so the
    // extension alone must not make the file openable.
    ASSERT_TRUE(WriteFileText(folder / "damaged.mp3", std::string(3000, '\x01')));
    const struct {
        std::string path;
        int32_t expected;
    } cases[] = {{song, 1}, {folder / "damaged.mp3", 2}, {folder / "missing.mp3", 2}, {folder.path(), 2}};
    for (const auto& c : cases) {
        auto item = PQSongbankPlaylistItem::playlistItemWithTrackID(nullptr, nullptr, nullptr, 0,
                                                                    LMURL::fileURLWithPath(c.path).get());
        // The state is 0 until the test has run; then it is 1 for a file that opens and 2 for a
        // damaged file, a missing file or a folder.
        EXPECT_EQ(item->isOpenable(), 0);
        item->testItemOpenability();
        EXPECT_EQ(item->isOpenable(), c.expected) << c.path;
    }
    auto web = PQSongbankPlaylistItem::playlistItemWithTrackID(nullptr, nullptr, nullptr, 0,
                                                               LMURL::URLWithString("http://example.org/a.mp3").get());
    // A web address ends as 2, like a file that can't be opened.
    web->testItemOpenability();
    EXPECT_EQ(web->isOpenable(), 2);
}

TEST(StringTruncation, EndsAndCentre) {
    PQStringUtils::setMeasure(countCharacters);
    // The default ellipsis width is kept once measured, so a width taken with another measure has
    // to be dropped.
    PQStringUtils::resetDefaultEllipsisWidth();
    auto letters = LMString::string("abcdefgh");
    auto fits = PQStringUtils::truncateString(letters.get(), 8);
    // A string that fits, 8 in 8, is handed back as the same object.
    EXPECT_EQ(fits.get(), letters.get());
    // Before the default ellipsis was ever measured, a given one still cuts.
    auto ellipsis = LMString::string("\xe2\x80\xa6");
    const struct {
        // With an ellipsis passed in, both functions cut the middle: 6 less 1 leaves five letters,
        // three before and two after.
        LMRef<LMString> (*call)(const LMString*, float, const LMStringAttributes*, const LMString*);
    } centre[] = {{&PQStringUtils::truncateString}, {&PQStringUtils::centerTruncateString}};
    for (const auto& c : centre)
        EXPECT_EQ(c.call(letters.get(), 6, nullptr, ellipsis.get())->utf8(), "abc\xe2\x80\xa6gh");
    // Without one, this function cuts the end: "..." takes 3 of the 6, leaving three letters.
    EXPECT_EQ(PQStringUtils::truncateString(letters.get(), 6)->utf8(), "abc...");
    EXPECT_EQ(PQStringUtils::defaultEllipsisWidth(), 3);
    // 7 less 3 leaves four letters, two on each side.
    EXPECT_EQ(PQStringUtils::centerTruncateString(letters.get(), 7)->utf8(), "ab...gh");
    // At or below the measured ellipsis width the string stays whole.
    EXPECT_EQ(PQStringUtils::truncateString(letters.get(), 3)->utf8(), "abcdefgh");
    // Composed characters are removed whole.
    auto accents = LMString::string("e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81");
    EXPECT_EQ(PQStringUtils::truncateString(accents.get(), 5)->utf8(), "e\xcc\x81...");
    // The measure and the width taken with it would otherwise reach later tests. The checks above
    // are all EXPECT, so a failed one still gets here.
    PQStringUtils::setMeasure(nullptr);
    PQStringUtils::resetDefaultEllipsisWidth();
}
