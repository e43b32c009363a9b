// Property lists: round trips, other readers of what is written, and hostile input.
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMString.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Builds the value shared by the round-trip, truncation, file and binary tests, each entry picked
// for something a writer or reader can lose. The Python script in
// WrittenFilesReadInPlistlibAndPlistutil repeats several of these values literally, so a change
// here has to be made there too.
LMPropertyList sampleProjectLikeList() {
    LMPropertyList::Dictionary clip;
    // Holds the characters XML reserves, both kinds of quote, a two-byte UTF-8 character and a
    // four-byte one (U+1F3AC), which the Python script looks for at the end of the string.
    clip["name"] = LMPropertyList("Clip 1 <A&B> \"quoted\" 'single' \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC");
    // A string of nothing but spaces comes back empty from a reader that trims text or drops
    // whitespace between tags.
    clip["blank"] = LMPropertyList("   ");
    // An XML parser turns a literal CR LF or lone CR into LF, so this string survives only if the
    // writer escapes its carriage returns.
    clip["lineEnds"] = LMPropertyList("a\r\nb\rc\n\td");
    // XML forbids a bare "]]>" in character data, so the closing bracket has to be escaped; the
    // CDATA opener must come back as plain text.
    clip["cdataLike"] = LMPropertyList("]]> <![CDATA[");
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal,
    // so the minimum cannot be spelled directly.
    clip["inPoint"] = LMPropertyList::integer(-9223372036854775807 - 1);
    clip["outPoint"] = LMPropertyList::integer(9223372036854775807);
    // 0.1 has no exact binary form, so the writer must print enough digits for the same double to
    // be read back; the tests compare with exact equality.
    clip["speed"] = LMPropertyList::real(0.1);
    clip["tiny"] = LMPropertyList::real(-1.5e-300);
    clip["whole"] = LMPropertyList::real(3.0);
    clip["selected"] = LMPropertyList::boolean(true);
    clip["locked"] = LMPropertyList::boolean(false);
    // Dates count seconds from 2001-01-01. The year 2000 has 366 days, and 366 * 86400 = 31622400,
    // hence the negative value.
    clip["created"] = LMPropertyList(LMPropertyList::Date{-31622400.0}); // 2000-01-01
    // 63113904000 / 86400 = 730485 days, which is 2000 Gregorian years, so this is 2001 plus 2000:
    // 1 January 4001. binarySample() removes this entry.
    clip["future"] = LMPropertyList(LMPropertyList::Date{63113904000.0});
    LMPropertyList::Data bytes;
    // The cast keeps the low eight bits: i = 37 gives 259, stored as 3. The Python script rebuilds
    // the same bytes with (i*7)&255.
    for (int i = 0; i < 200; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 7));
    clip["thumbnail"] = LMPropertyList(bytes);
    // Base64 works in groups of three bytes, so a single byte needs two "=" signs, the two bytes
    // of the next entry need one, and the empty data after that needs none.
    clip["one"] = LMPropertyList(LMPropertyList::Data{0xFF});
    clip["two"] = LMPropertyList(LMPropertyList::Data{0x00, 0x01});
    clip["empty"] = LMPropertyList(LMPropertyList::Data{});
    LMPropertyList::Dictionary root;
    root["ProjectVersion"] = LMPropertyList("4.1");
    // The order matters: binarySample() and the Python script take the clip from index 0, and the
    // script expects the empty array at 1 and the empty dictionary at 2.
    root["clips"] = LMPropertyList(LMPropertyList::Array{LMPropertyList(clip), LMPropertyList(LMPropertyList::Array{}),
                                                         LMPropertyList(LMPropertyList::Dictionary{})});
    root[""] = LMPropertyList("");
    return LMPropertyList(root);
}

// Gives each file test a temporary folder of its own, so tests can count directory entries and
// reuse file names without meeting each other's files.
class PropertyListFiles : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes to a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(mTemp.valid()); }
    torvel::testsupport::TempFolder mTemp{"torvel-plist"};
    // Members are initialised in declaration order, so this must stay below mTemp, whose path it
    // copies.
    const fs::path mFolder = mTemp.path();
};

// Checks the exact opening of the XML, then compares whole values after a trip through text and
// another through framework objects.
TEST(LMPropertyList, RoundTripsEveryType) {
    LMPropertyList original = sampleProjectLikeList();
    std::string xml = original.toXML();
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // prefix test.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n", 0), 0u);
    EXPECT_EQ(xml.find("DOCTYPE"), std::string::npos);
    EXPECT_EQ(LMPropertyList::fromXML(xml), original);
    // And through the framework's objects.
    EXPECT_EQ(LMPropertyList::fromObject(original.toObject().get()), original);
}

TEST(LMPropertyList, ReadsWhatOtherWritersProduce) {
    // The shape other writers use: a DOCTYPE without an internal subset,
    // comments, CDATA, hexadecimal integers, padded base64 across lines.
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://www.example.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment -->
<dict>
	<key>text</key><string><![CDATA[<raw & text>]]> &#x263A;&#65;</string>
	<key>hex</key><integer>0x10</integer>
	<key>bytes</key><data>
	AAEC
	Aw==
	</data>
	<key>date</key><date>2001-01-01T00:00:01Z</date>
</dict>
</plist>)";
    LMPropertyList list = LMPropertyList::fromXML(xml);
    // The CDATA section, the space and the two character references must join into one string.
    // U+263A is E2 98 BA in UTF-8 and &#65; is "A". The literal is split before "A" because A is a
    // hex digit and would otherwise be taken into the \xBA escape.
    EXPECT_EQ(list.find("text")->asString(), "<raw & text> \xE2\x98\xBA" "A");
    EXPECT_EQ(list.find("hex")->asInteger(), 16);
    // "AAEC" decodes to 0, 1, 2 and "Aw==" to 3, so the line break between the groups has to be
    // skipped, not treated as a bad digit.
    EXPECT_EQ(list.find("bytes")->asData(), (LMPropertyList::Data{0, 1, 2, 3}));
    EXPECT_EQ(list.find("date")->asDate().secondsSinceReferenceDate, 1.0);
}

// Other writers store unsigned 64-bit integers; they read, go through the
// framework's objects and are written back unchanged.
TEST(LMPropertyList, UnsignedSixtyFourBitIntegersReadAndWriteBackUnchanged) {
    // The four values are 2^63, 2^64 - 1, 2^63 again in hexadecimal, and -2^63: the edges where a
    // signed or an unsigned 64-bit type alone falls short.
    const LMPropertyList list = LMPropertyList::fromXML(
        "<plist><array><integer>9223372036854775808</integer><integer>18446744073709551615</integer>"
        "<integer>0x8000000000000000</integer><integer>-9223372036854775808</integer></array></plist>");
    const auto& items = list.asArray();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].type(), LMPropertyList::Type::Integer);
    EXPECT_EQ(items[0].asUnsignedInteger(), 9223372036854775808ull);
    EXPECT_EQ(items[1].asUnsignedInteger(), 18446744073709551615ull);
    // The hexadecimal and decimal spellings of 2^63 must give equal values, so nothing of the
    // spelling is kept in the comparison.
    EXPECT_EQ(items[2], items[0]);
    EXPECT_EQ(items[3].asInteger(), INT64_MIN);
    // An integer outside the range of the requested type throws instead of wrapping; a plain cast
    // would turn 2^64 - 1 into -1, and -2^63 into 2^63.
    EXPECT_THROW(items[1].asInteger(), LMException);
    EXPECT_THROW(items[3].asUnsignedInteger(), LMException);
    // A double cannot hold 2^64 - 1 exactly; both sides round to 2^64, so they still agree.
    EXPECT_DOUBLE_EQ(items[1].asReal(), 18446744073709551615.0);
    const std::string xml = list.toXML();
    EXPECT_NE(xml.find("<integer>18446744073709551615</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<integer>9223372036854775808</integer>"), std::string::npos) << xml;
    EXPECT_EQ(LMPropertyList::fromXML(xml), list);
    auto object = list.toObject();
    EXPECT_EQ(LMPropertyList::fromObject(object.get()), list);
    // These casts are unchecked and rely on toObject() giving an LMArray for an array and an
    // LMNumber for an integer.
    auto* number = static_cast<LMNumber*>(static_cast<LMArray*>(object.get())->objectAtIndex(1));
    EXPECT_EQ(number->unsignedIntegerValue(), 18446744073709551615ull);
    EXPECT_EQ(number->description(), "18446744073709551615");
    // LMNumber clamps to the largest signed value here, whereas LMPropertyList::asInteger() throws
    // for the same number.
    EXPECT_EQ(number->integerValue(), INT64_MAX);
    // A value that fits both ranges compares equal whichever factory made it, so callers need not
    // care how 5 was stored.
    EXPECT_EQ(LMPropertyList::unsignedInteger(5), LMPropertyList::integer(5));
}

// Runs a table of bad inputs through fromXML(). Each must end in an LMException with the
// property-list name and a byte position in its reason, not in a crash or a partial value.
TEST(LMPropertyList, RefusesHostileAndMalformedInput) {
    // 100000 opening tags with no closing ones: a parser that recursed for each level without a
    // limit could exhaust the stack before it noticed the missing ends.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<array>";
    std::string deepClosed = "<plist>";
    // The <= gives kMaxDepth + 1 arrays. They are all closed again, so the depth is the sole
    // reason to refuse this text.
    for (int i = 0; i <= LMPropertyList::kMaxDepth; ++i)
        deepClosed += "<array>";
    for (int i = 0; i <= LMPropertyList::kMaxDepth; ++i)
        deepClosed += "</array>";
    deepClosed += "</plist>";
    std::string full = sampleProjectLikeList().toXML();
    // Some cases sit one step past a valid value: 18446744073709551616 is 2^64, and
    // -9223372036854775809 is one below the signed minimum. "AAAAA" leaves a fifth base64 digit
    // with six bits, too few for a byte. 2003 is no leap year, so 29 February does not exist. In
    // "\xC3\x28" the lead byte C3 needs a continuation byte from 80 to BF, and 28 is not one.
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"external entity", R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><plist><string>&xxe;</string></plist>)"},
        {"entity expansion", R"(<!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]><plist><string>&b;</string></plist>)"},
        {"undefined entity", "<plist><string>&xxe;</string></plist>"},
        {"parameter entity", R"(<!DOCTYPE plist [<!ENTITY % p SYSTEM "http://example.invalid/x.dtd"> %p;]><plist><true/></plist>)"},
        {"deep unclosed nesting", "<plist>" + deep},
        {"nesting past the limit", deepClosed},
        {"truncated", full.substr(0, full.size() / 2)},
        {"truncated inside a tag", full.substr(0, full.find("<integer>") + 4)},
        {"empty", ""},
        {"not XML", "\x00\x01\x02garbage"},
        {"wrong root", "<dict></dict>"},
        {"two roots", "<plist><true/></plist><plist><true/></plist>"},
        {"empty plist", "<plist version=\"1.0\"></plist>"},
        {"two values", "<plist><true/><false/></plist>"},
        {"other version", "<plist version=\"2.0\"><true/></plist>"},
        {"unknown element", "<plist><float>1</float></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>"},
        {"duplicate key", "<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>"},
        {"bad integer", "<plist><integer>12abc</integer></plist>"},
        {"integer past 64 bits", "<plist><integer>18446744073709551616</integer></plist>"},
        {"integer below -2^63", "<plist><integer>-9223372036854775809</integer></plist>"},
        {"empty integer", "<plist><integer/></plist>"},
        {"bad real", "<plist><real>1,5</real></plist>"},
        {"bad date", "<plist><date>2001-02-30T00:00:00Z</date></plist>"},
        {"bad base64", "<plist><data>AB*C</data></plist>"},
        {"base64 one digit over", "<plist><data>AAAAA</data></plist>"},
        {"base64 digits after padding", "<plist><data>QQ==QQ==</data></plist>"},
        {"base64 short padding", "<plist><data>QQ=</data></plist>"},
        {"date not in the calendar", "<plist><date>2003-02-29T00:00:00Z</date></plist>"},
        {"text in array", "<plist><array>text<true/></array></plist>"},
        {"element in string", "<plist><string>a<b/>c</string></plist>"},
        {"not UTF-8", "<plist><string>\xC3\x28</string></plist>"},
        {"NUL reference", "<plist><string>&#0;</string></plist>"},
        {"true with text", "<plist><true>yes</true></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A plain try block stands in for EXPECT_THROW because the exception's name and reason are
        // examined as well. ADD_FAILURE is not fatal, so one accepted input does not hide the
        // cases after it.
        try {
            LMPropertyList::fromXML(c.xml);
            ADD_FAILURE() << "read without error";
        } catch (const LMException& e) {
            EXPECT_EQ(e.name(), LMPropertyListException);
            EXPECT_NE(e.reason()->utf8().find("property list error at byte"), std::string::npos) << e.what();
        }
    }
}

TEST(LMPropertyList, RefusesToWriteWhatXMLCannotCarry) {
    // XML 1.0 allows no control characters below 0x20 except tab, line feed and carriage return,
    // not even as references, which rules out the bell and 0x01. The bytes FF and FE never occur
    // in UTF-8.
    for (const char* text : {"bell\a", "\xFF\xFE", "nul\x01"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(LMPropertyList(text).toXML(), LMException);
    }
    // 1e18 seconds is about 31.7 billion years, far past any year a four-digit date can express.
    EXPECT_THROW(LMPropertyList(LMPropertyList::Date{1e18}).toXML(), LMException);
    // Objects that have no property-list form, and a container holding itself.
    EXPECT_THROW(LMPropertyList::fromObject(nullptr), LMException);
    auto loop = LMMutableArray::array();
    loop->addObject(loop);
    EXPECT_THROW(LMPropertyList::fromObject(loop.get()), LMException);
    // Emptying the array undoes the self-reference, so that it does not hold itself alive after
    // the test.
    loop->removeAllObjects();
}

// Needs python3 and plistutil on the machine. The file is read back by LMPropertyList first, then
// by each tool, so a mistake shared by the writer and its own reader still shows up.
TEST_F(PropertyListFiles, WrittenFilesReadInPlistlibAndPlistutil) {
    fs::path file = mFolder / "Project.TorvelProj";
    sampleProjectLikeList().writeFile(file);
    EXPECT_EQ(LMPropertyList::readFile(file), sampleProjectLikeList());

    // Python's reader sees the same values.
    std::string script = "import plistlib,sys,datetime; d=plistlib.load(open(sys.argv[1],'rb')); c=d['clips'][0];"
                         "assert d['ProjectVersion']=='4.1'; assert c['inPoint']==-2**63; assert c['outPoint']==2**63-1;"
                         "assert c['speed']==0.1; assert c['selected'] is True; assert c['lineEnds']=='a\\r\\nb\\rc\\n\\td';"
                         "assert c['blank']=='   '; assert c['thumbnail']==bytes((i*7)&255 for i in range(200));"
                         "assert c['created']==datetime.datetime(2000,1,1); assert c['name'].endswith('\\U0001F3AC');"
                         "assert d['clips'][1]==[] and d['clips'][2]=={}; print('plistlib ok')";
    // With -c, Python puts "-c" in sys.argv[0], so the file path is sys.argv[1]. A failed assert
    // in the script gives a non-zero exit status.
    const std::vector<std::string> command = {"python3", "-c", script, file.string()};
    const auto python = torvel::testsupport::RunTool(command);
    EXPECT_EQ(python.status, 0) << script << "\n" << python.err;

    // plistutil parses the XML to write it in binary form, which plistlib
    // then compares with its own reading of the XML.
    fs::path converted = mFolder / "converted.bplist";
    const auto plistutil = torvel::testsupport::RunTool({"plistutil", "-i", file.string(), "-o", converted.string()});
    // Fatal, unlike the check on Python above, since the following steps read the converted file.
    ASSERT_EQ(plistutil.status, 0) << "plistutil -i " << file.string() << " -o " << converted.string();
    const std::string magic = torvel::testsupport::ReadFileText(converted.string()).substr(0, 6);
    EXPECT_STREQ(magic.c_str(), "bplist");
    const auto check = torvel::testsupport::RunTool(
        {"python3", "-c",
         "import plistlib,sys; a=plistlib.load(open(sys.argv[1],'rb')); b=plistlib.load(open(sys.argv[2],'rb')); "
         "assert a==b, (a,b)",
         file.string(), converted.string()});
    EXPECT_EQ(check.status, 0);
}

TEST_F(PropertyListFiles, ReplacingAFileKeepsItsPermissionsAndItsLink) {
    const fs::path real = mFolder / "real.plist";
    const fs::path link = mFolder / "link.plist";
    LMPropertyList("first").writeFile(real);
    // Sets 0600 explicitly, which a file newly created under a common umask would not have, so
    // lost permissions become visible in the check below.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    // The target is relative and is resolved against the folder of the link, so it names
    // real.plist beside it.
    fs::create_symlink("real.plist", link);
    LMPropertyList("second").writeFile(link);
    // Renaming a new file onto the link's own path would leave a regular file there and the old
    // content in real.plist; this check and the next rule that out.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(LMPropertyList::readFile(real), LMPropertyList("second"));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A link whose file is not there yet makes the file.
    const fs::path dangling = mFolder / "dangling.plist";
    fs::create_symlink("later.plist", dangling);
    LMPropertyList("third").writeFile(dangling);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(LMPropertyList::readFile(mFolder / "later.plist"), LMPropertyList("third"));
}

TEST_F(PropertyListFiles, AFailedWriteKeepsTheOldFile) {
    fs::path file = mFolder / "prefs.plist";
    LMPropertyList("first").writeFile(file);
    // The 0x02 character cannot be written as XML, so this write throws while a good file is
    // already in place.
    EXPECT_THROW(LMPropertyList("bad\x02").writeFile(file), LMException);
    EXPECT_EQ(LMPropertyList::readFile(file), LMPropertyList("first"));
    // Exactly one entry means the failed write left no temporary file beside prefs.plist.
    EXPECT_EQ(std::distance(fs::directory_iterator(mFolder), fs::directory_iterator()), 1);
    EXPECT_THROW(LMPropertyList::readFile(mFolder / "missing.plist"), LMException);
}

} // namespace

namespace {

// The shared sample without its far-future date, for tests that write the binary form.
LMPropertyList binarySample() {
    LMPropertyList list = sampleProjectLikeList();
    // libplist takes dates as 32-bit seconds: 2069 and later cannot be written.
    list.asDictionary()["clips"].asArray()[0].asDictionary().erase("future");
    return list;
}


TEST(LMPropertyList, BinaryFormRoundTripsAndRefusesDamage) {
    const LMPropertyList original = binarySample();
    const std::string binary = original.toBinary();
    ASSERT_TRUE(LMPropertyList::isBinary(binary));
    EXPECT_EQ(LMPropertyList::fromBinary(binary), original);

    EXPECT_THROW(sampleProjectLikeList().toBinary(), LMException); // the 2069 date, a named error
    // Integers at the ends of both ranges come back as they went; one past
    // 2^63 - 1, which libplist would write as a negative number, is a named
    // error instead.
    const LMPropertyList ends(LMPropertyList::Array{LMPropertyList::integer(INT64_MIN),
                                                    LMPropertyList::integer(INT64_MAX), LMPropertyList::integer(-7)});
    EXPECT_EQ(LMPropertyList::fromBinary(ends.toBinary()), ends);
    // The number is 2^63 + 5, outside the signed range though valid as an unsigned integer in the
    // XML form.
    EXPECT_THROW(LMPropertyList::unsignedInteger(9223372036854775813ull).toBinary(), LMException);
    // Empty input, a bare header, half a file, a file short of its last 9 bytes and a header
    // followed by 0xFF bytes. A binary property list ends in a 32-byte trailer that locates its
    // objects, so the cut of 9 damages that trailer while leaving the objects before it whole.
    const std::vector<std::string> damaged = {
        "", "bplist00", binary.substr(0, binary.size() / 2), binary.substr(0, binary.size() - 9),
        std::string("bplist00") + std::string(40, '\xff')};
    for (const std::string& bytes : damaged) {
        // Traces the length because the bytes themselves are not printable.
        SCOPED_TRACE(bytes.size());
        EXPECT_THROW(LMPropertyList::fromBinary(bytes), LMException);
    }
    // Text that is not UTF-8 is refused (an ASCII string object holding 0xFF).
    LMPropertyList::Dictionary withKey;
    withKey["k"] = LMPropertyList("v");
    std::string bad = LMPropertyList(withKey).toBinary();
    // Starts after the 8-byte "bplist00" header. Overwriting the one character of the value keeps
    // the length and the offsets right, so the text itself is the sole thing to refuse.
    const size_t at = bad.find('v', 8);
    ASSERT_NE(at, std::string::npos);
    bad[at] = '\xff';
    EXPECT_THROW(LMPropertyList::fromBinary(bad), LMException);
}

TEST_F(PropertyListFiles, BinaryFilesReadInPlistlibAndBackInEitherForm) {
    const fs::path binary = mFolder / "list.bplist";
    const fs::path xml = mFolder / "list.plist";
    binarySample().writeFile(binary, LMPropertyList::Format::Binary);
    binarySample().writeFile(xml);
    // readFile() is given no format, so it has to tell the binary form from XML by the content.
    EXPECT_EQ(LMPropertyList::readFile(binary), binarySample());
    const auto check = torvel::testsupport::RunTool(
        {"python3", "-c",
         "import plistlib,sys; a=plistlib.load(open(sys.argv[1],'rb')); b=plistlib.load(open(sys.argv[2],'rb')); "
         "assert open(sys.argv[1],'rb').read(8)==b'bplist00'; assert a==b, (a,b)",
         binary.string(), xml.string()});
    EXPECT_EQ(check.status, 0) << check.err;
}

} // namespace
