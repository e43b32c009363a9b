// The Quickvane bundle as the decoder front uses it: found, its version
// read, its entry points looked up and pictures decoded, in decoding order,
// into the named buffers. Pictures are checked against ffmpeg's own decode
// of the same stream.
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/quickvane/Quickvane.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::RunTool;

// Table of the bundle's functions, looked up by name at run time. A member stays null until
// bindQuickvane fills it, so a test checks the table before it calls through it.
struct Entry {
    QVFWKSInitLibraryProc initLibrary = nullptr;
    QVFWKSInitDecoderProc initDecoder = nullptr;
    QVFWKSGetTargetImageInfoProc targetInfo = nullptr;
    QVFWKSDecodePictureProc decode = nullptr;
    QVFWKSCloseDecoderProc close = nullptr;
    QVFWKSTerminateLibraryProc terminate = nullptr;
};

Entry bindQuickvane()
{
    Entry e;
    LMBundle* bundle = LMBundle::bundleWithPath(QuickvaneFrameworkPath());
    // A bundle that isn't found gives a table of nulls, which lets the calling test fail on its
    // own ASSERT_TRUE instead of calling a null pointer.
    if (!bundle)
        return e;
    // The casts can't be checked by the compiler: each Proc type has to match the signature of the
    // function exported under that name.
    e.initLibrary = reinterpret_cast<QVFWKSInitLibraryProc>(bundle->functionPointerForName("QVFWKSInitLibrary"));
    e.initDecoder = reinterpret_cast<QVFWKSInitDecoderProc>(bundle->functionPointerForName("QVFWKSInitDecoder"));
    e.targetInfo =
        reinterpret_cast<QVFWKSGetTargetImageInfoProc>(bundle->functionPointerForName("QVFWKSGetTargetImageInfo"));
    e.decode = reinterpret_cast<QVFWKSDecodePictureProc>(bundle->functionPointerForName("QVFWKSDecodePicture"));
    e.close = reinterpret_cast<QVFWKSCloseDecoderProc>(bundle->functionPointerForName("QVFWKSCloseDecoder"));
    e.terminate =
        reinterpret_cast<QVFWKSTerminateLibraryProc>(bundle->functionPointerForName("QVFWKSTerminateLibrary"));
    return e;
}

// Access units of an elementary stream: each picture with the sequence and
// GOP headers in front of it.
std::vector<std::vector<uint8_t>> splitPictures(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    // npos means that no header is waiting for its picture.
    size_t unitStart = std::string::npos;
    // Adding to i rather than subtracting from size() keeps a stream shorter than four bytes from
    // wrapping the unsigned bound.
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const uint8_t code = es[i + 3];
        // Only the first header in front of a picture sets the start. With a sequence header at 0,
        // a GOP header at 30 and the picture code at 40, the unit starts at 0.
        if ((code == 0xB3 || code == 0xB8) && unitStart == std::string::npos)
            unitStart = i;
        if (code == 0x00) {
            starts.push_back(unitStart != std::string::npos ? unitStart : i);
            unitStart = std::string::npos;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit runs up to the next unit's start, so the slices after a picture header stay with
        // it. The last unit takes the rest of the stream.
        size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           es.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

class QuickvaneTest : public ::testing::Test {
protected:
    // Runs once for the suite, because encoding and decoding the stream is the slow part. The
    // tests share the results and must not change them.
    static void SetUpTestSuite()
    {
        sFolder = new torvel::testsupport::TempFolder("quickvane");
        const std::string es = *sFolder / "pictures.m2v";
        const std::string gray = *sFolder / "planes.yuv";
        // Interlaced, with B pictures and two groups of pictures; the
        // pattern moves, so every picture differs from every other.
        auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=25",
                             "-frames:v", "16", "-c:v", "mpeg2video", "-q:v", "3", "-g", "8", "-bf", "2", "-flags",
                             "+ilme+ildct", "-top", "1", "-f", "mpeg2video", es});
        ASSERT_EQ(made.status, 0) << made.err;
        // The decoder's own planes, so the luma is the decoded luma unchanged.
        auto decoded = RunTool({"ffmpeg", "-v", "error", "-y", "-i", es, "-f", "rawvideo", "-pix_fmt", "yuv420p", gray});
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        sUnits = splitPictures(torvel::testsupport::ReadFileBytes(es));
        const std::vector<uint8_t> planes = torvel::testsupport::ReadFileBytes(gray);
        constexpr size_t kLuma = 720 * 480, kFrame = kLuma * 3 / 2;
        // A yuv420p frame is the luma plane followed by two quarter-size chroma planes: 345600 +
        // 172800 = 518400 bytes. Only the first 345600 of each are kept, and an incomplete frame
        // at the end is ignored.
        for (size_t at = 0; at + kFrame <= planes.size(); at += kFrame)
            sLuma.insert(sLuma.end(), planes.begin() + static_cast<std::ptrdiff_t>(at),
                         planes.begin() + static_cast<std::ptrdiff_t>(at + kLuma));
    }
    static void TearDownTestSuite()
    {
        delete sFolder;
        sFolder = nullptr;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static torvel::testsupport::TempFolder* sFolder;
    // Units in stream order, which is decoding order.
    static std::vector<std::vector<uint8_t>> sUnits;
    // Luma planes end to end in display order, so picture f starts at byte f * 345600.
    static std::vector<uint8_t> sLuma;
};

torvel::testsupport::TempFolder* QuickvaneTest::sFolder = nullptr;
std::vector<std::vector<uint8_t>> QuickvaneTest::sUnits;
std::vector<uint8_t> QuickvaneTest::sLuma;

TEST_F(QuickvaneTest, BundleCarriesVersionAndSixEntryPoints)
{
    LMBundle* bundle = LMBundle::bundleWithPath(QuickvaneFrameworkPath());
    ASSERT_NE(bundle, nullptr) << QuickvaneFrameworkPath();
    EXPECT_EQ(bundle->bundleIdentifier(), kQuickvaneBundleIdentifier);
    // Compares pointers: both lookups must give the same object, not two equal ones.
    EXPECT_EQ(LMBundle::bundleWithIdentifier(kQuickvaneBundleIdentifier), bundle);
    auto version = bundle->objectForInfoDictionaryKey("LCBundleShortVersionString");
    ASSERT_TRUE(version);
    Entry e = bindQuickvane();
    EXPECT_TRUE(e.initLibrary && e.initDecoder && e.targetInfo && e.decode && e.close && e.terminate);
}

// Every picture is in its buffer when its decode returns, in decoding order:
// each one equals, byte for byte in luma, one picture of ffmpeg's decode,
// and together they are all of them.
TEST_F(QuickvaneTest, DecodesEveryPictureIntoTheNamedBuffer)
{
    constexpr int kWidth = 720, kHeight = 480;
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight;
    ASSERT_EQ(sUnits.size(), 16u);
    // The search below reads sLuma up to picture 15 without a bounds check, so the size has to be
    // settled here.
    ASSERT_EQ(sLuma.size(), 16 * frameBytes);
    Entry e = bindQuickvane();
    ASSERT_TRUE(e.decode);
    // Each pass runs the whole life from initLibrary to terminate, so the second one also shows
    // that the library can be started again.
    for (uint32_t format : {kQV2vuyPixelFormat, kQVYuvsPixelFormat}) {
        SCOPED_TRACE(format == kQV2vuyPixelFormat ? "2vuy" : "yuvs");
        ASSERT_EQ(e.initLibrary("/"), 0);
        QVDecoder decoder = nullptr;
        const QVDecoderInitRecord init{0, kWidth, kHeight, 0, 0, 5, 5, format, 0, 0};
        ASSERT_EQ(e.initDecoder(&decoder, &init), 0);
        QVTargetImageInfo info{};
        // The test allocates no picture memory: targetInfo fills this table with pointers to the
        // decoder's own buffers.
        void* buffers[kQuickvaneBufferCount] = {};
        ASSERT_EQ(e.targetInfo(decoder, &info, buffers), 0);
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
        EXPECT_GE(info.rowBytes, kWidth * 2);
        // A row needs 1440 bytes, which is not a multiple of 64, so rowBytes must be at least
        // 1472. Rows therefore have padding and must be stepped by rowBytes, not by width * 2.
        EXPECT_EQ(info.rowBytes % 64, 0);
        // 2vuy stores Cb Y Cr Y and yuvs stores Y Cb Y Cr. The luma of x = 3 is thus at byte 7 of
        // the row in the first and byte 6 in the second.
        const int lumaOffset = format == kQV2vuyPixelFormat ? 1 : 0;
        std::map<size_t, int> matched; // ffmpeg picture -> our decode
        for (size_t k = 0; k < sUnits.size(); ++k) {
            // The five buffers are used in turn, so picture 7 goes to buffer 2 and overwrites
            // picture 2. Each picture has to be compared before the decode that reuses its buffer.
            QVBufferIndexRecord indices{static_cast<int8_t>(k % 5), 0, static_cast<int8_t>(k % 5), 0, 0};
            QVDecodeResult result{};
            QVDecodeRequest request{sUnits[k].data(), sUnits[k].size(), 0, 0, format, 0, &indices, &result};
            ASSERT_EQ(e.decode(decoder, &request), 0) << k;
            EXPECT_EQ(result.status, 0);
            EXPECT_GE(result.pictureCodingType, 1);
            std::vector<uint8_t> luma(frameBytes);
            const auto* picture = static_cast<const uint8_t*>(buffers[k % 5]);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    luma[static_cast<size_t>(y) * kWidth + x] =
                        picture[static_cast<size_t>(y) * info.rowBytes + x * 2 + lumaOffset];
            bool found = false;
            for (size_t f = 0; f < 16 && !found; ++f) {
                if (std::memcmp(luma.data(), sLuma.data() + f * frameBytes, frameBytes) == 0) {
                    // emplace fails when an earlier decode already claimed picture f. The same
                    // picture delivered twice therefore leaves found false and fails the test.
                    found = matched.emplace(f, static_cast<int>(k)).second;
                }
            }
            EXPECT_TRUE(found) << "decode " << k << " matches no picture of ffmpeg's";
        }
        EXPECT_EQ(matched.size(), 16u);
        // Decoding order differs from display order: some later picture
        // came out before an earlier one.
        bool reordered = false;
        int previous = -1;
        // The map runs in display order. For display order I B B P the decode numbers read 0, 2,
        // 3, 1, and the drop from 3 to 1 shows the reordering.
        for (const auto& [picture, decode] : matched) {
            reordered = reordered || decode < previous;
            previous = decode;
        }
        EXPECT_TRUE(reordered);
        // The decoder is closed before the library that made it is terminated.
        EXPECT_EQ(e.close(decoder), 0);
        EXPECT_EQ(e.terminate(), 0);
    }
}

// A unit that gives no picture leaves the nearest reference picture in the
// buffer, never what the buffer held before; bad requests are refused.
TEST_F(QuickvaneTest, UnitsWithoutAPictureShowTheReference)
{
    Entry e = bindQuickvane();
    ASSERT_TRUE(e.decode);
    QVDecoder decoder = nullptr;
    QVDecoderInitRecord init{0, 720, 480, 0, 0, 5, 5, kQV2vuyPixelFormat, 0, 0};
    ASSERT_EQ(e.initDecoder(&decoder, &init), 0);
    void* buffers[kQuickvaneBufferCount] = {};
    QVTargetImageInfo info{};
    ASSERT_EQ(e.targetInfo(decoder, &info, buffers), 0);
    // Puts a good picture in buffer 1, to serve as the reference for the broken unit.
    QVBufferIndexRecord first{1, 0, 1, 0, 1};
    QVDecodeRequest request{sUnits[0].data(), sUnits[0].size(), 0, 0, kQV2vuyPixelFormat, 0, &first, nullptr};
    ASSERT_EQ(e.decode(decoder, &request), 0);
    const size_t bytes = static_cast<size_t>(info.rowBytes) * info.height;
    // Marks buffer 2 with a known pattern. The comparison with buffer 1 can then succeed only if
    // the failed decode really wrote the whole buffer, row padding included.
    std::memset(buffers[2], 0x5A, bytes);
    // A picture start code followed by bytes that form no picture.
    const uint8_t junk[] = {0, 0, 1, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    QVBufferIndexRecord broken{2, 0, 2, 1, 2};
    QVDecodeResult result{};
    QVDecodeRequest bad{junk, sizeof junk, 0, 0, kQV2vuyPixelFormat, 0, &broken, &result};
    // The decode must report the failure and still fill the buffer; the caller learns of the
    // substitution through filledFromReference.
    EXPECT_NE(e.decode(decoder, &bad), 0);
    EXPECT_EQ(result.filledFromReference, 1);
    EXPECT_EQ(std::memcmp(buffers[2], buffers[1], bytes), 0);

    QVBufferIndexRecord outside{7, 0, 7, 0, 0};
    // The unit itself is a good picture, so the index 7 is what has to cause the refusal.
    QVDecodeRequest wrongIndex{sUnits[1].data(), sUnits[1].size(), 0, 0, kQV2vuyPixelFormat, 0, &outside, nullptr};
    EXPECT_EQ(e.decode(decoder, &wrongIndex), kQVParamErr);
    EXPECT_EQ(e.close(decoder), 0);

    // The first record has no width, the second a pixel format other than the two YUV ones used
    // above.
    const QVDecoderInitRecord refused[] = {{0, 0, 480, 0, 0, 5, 5, kQV2vuyPixelFormat, 0, 0},
                                           {0, 720, 480, 0, 0, 5, 5, 0x41524742 /* 'ARGB' */, 0, 0}};
    for (const auto& r : refused) {
        // Starts as a non-null dummy, so the check for null proves that a failed initDecoder
        // clears the handle.
        QVDecoder none = reinterpret_cast<QVDecoder>(1);
        EXPECT_NE(e.initDecoder(&none, &r), 0);
        EXPECT_EQ(none, nullptr);
    }
}

// A picture of another size than the decoder's is not written past its
// buffers.
TEST_F(QuickvaneTest, PictureOfAnotherSizeIsRefused)
{
    Entry e = bindQuickvane();
    ASSERT_TRUE(e.decode);
    QVDecoder decoder = nullptr;
    // The stream is 720x480, larger than this decoder in both directions.
    QVDecoderInitRecord init{0, 352, 288, 0, 0, 5, 5, kQV2vuyPixelFormat, 0, 0};
    ASSERT_EQ(e.initDecoder(&decoder, &init), 0);
    QVBufferIndexRecord indices{0, 0, 0, 0, 0};
    QVDecodeResult result{};
    QVDecodeRequest request{sUnits[0].data(), sUnits[0].size(), 0, 0, kQV2vuyPixelFormat, 0, &indices, &result};
    EXPECT_EQ(e.decode(decoder, &request), kQVSizeErr);
    // The error has to arrive both as the return value and in the result record, and the decoder
    // must still close normally afterwards.
    EXPECT_EQ(result.status, kQVSizeErr);
    EXPECT_EQ(e.close(decoder), 0);
}

} // namespace
