// Tweencode: packed 4:2:2 pictures and 32-bit worlds compressed through
// compression sequences and one-shot calls, read back by ffmpeg's JPEG
// decoder and by the framework's own, against a quality floor; the
// compressor's component, preset and name.
#include "platform/media/KSCompressionSequences.h"
#include "platform/media/KSImageCompression.h"
#include "platform/media/KSTweencode.h"
#include "platform/gfx/GWorld.h"
#include "platform/flint/FLMemory.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using torvel::testsupport::ReadFileBytes;
using torvel::testsupport::RunTool;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileBytes;

// Measures how much a picture loses in Tweencode's JPEG compression, as a signal-to-noise ratio
// over bytes, and sets it beside ffmpeg's JPEG coder given the same source. One test feeds packed
// 4:2:2 rows through a compression sequence and decodes the frame with ffmpeg; another sends
// 32-bit worlds through the one-shot calls and back through the framework's decoder. Both need the
// pictures brought to tightly packed bytes of the same layout before they are compared. The last
// test checks the compressor's preset property and its codec information without compressing
// anything.
double BytePsnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    // Pictures that cannot be compared score 0, which is below the floors used here, so a decode
    // of the wrong size fails the test.
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / a.size();
    // Equal pictures would divide by zero, so they get 99. Otherwise, if every byte is off by 1
    // the mean square is 1 and the result 48.1 dB; off by 2 it is 4 and 42.1 dB. The floor of 40
    // dB used below allows a mean square of about 6.5.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A pixel-map record over packed 4:2:2 bytes.
struct PackedMap {
    // Points at the caller's pixels without copying them, so the buffer has to outlive the map and
    // anything that compresses from it.
    PackedMap(std::uint8_t* base, int rowBytes, int width, int height)
    {
        handle = reinterpret_cast<PixMapHandle>(NewHandleClear(sizeof(PixMap)));
        PixMap& m = **handle;
        m.baseAddr = reinterpret_cast<Ptr>(base);
        // The flag shares the field with the row length and marks the record as a pixel map. The
        // length itself is in bytes and may be more than the picture needs.
        m.rowBytes = static_cast<std::int16_t>(rowBytes | kPixMapRowBytesFlag);
        // A Rect is ordered top, left, bottom, right, so height comes before width.
        m.bounds = {0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
        m.pixelType = 16;
        m.pixelSize = 32;
        m.cmpCount = 3;
        m.cmpSize = 8;
        m.pixelFormat = k2vuyPixelFormat;
    }
    // Frees the record alone; the pixels stay with the caller.
    ~PackedMap() { DisposeHandle(reinterpret_cast<Handle>(handle)); }
    PixMapHandle handle;
};

// Decodes one JPEG frame with ffmpeg into packed 4:2:2 of video range.
std::vector<std::uint8_t> FFmpegDecodePacked(const TempFolder& folder, const std::vector<std::uint8_t>& jpeg,
                                             const std::string& name)
{
    // The name tells the files of several calls in one folder apart, so each decode in a test
    // needs its own.
    const std::string in = folder / (name + ".jpg");
    const std::string out = folder / (name + ".uyvy");
    WriteFileBytes(in, jpeg);
    // JPEG samples use the full range of 0 to 255 while the source pictures are in video range.
    // Without the scaling the comparison would measure the difference in range and not the coding
    // loss.
    auto run = RunTool({"ffmpeg", "-v", "error", "-y", "-c:v", "mjpeg", "-i", in, "-vf", "scale=in_range=full:out_range=tv",
                        "-f", "rawvideo", "-pix_fmt", "uyvy422", out});
    // ASSERT cannot be used in a function that returns a value, so a failure is noted and the
    // function goes on to read the file.
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFileBytes(out);
}

// An HDV-sized picture in the decoder's buffer layout: Tweencode at maximum
// quality keeps it within a floor, and about as well as ffmpeg's own JPEG
// coder at its finest usual setting (-q:v 2) does from the same bytes.
TEST(TweencodeTest, PackedPicturesCompressAboveAQualityFloor)
{
    TempFolder folder("tweencode");
    // A row takes 2880 bytes of picture and 64 of padding, 2944 in all.
    constexpr int kWidth = 1440, kHeight = 1080, kRowBytes = kWidth * 2 + 64;
    const std::string source = folder / "source.uyvy";
    auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1440x1080", "-frames:v",
                         "1", "-f", "rawvideo", "-pix_fmt", "uyvy422", source});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::uint8_t> picture = ReadFileBytes(source);
    // Two bytes a pixel, 3110400 in all. The copy below reads that many, so a short file stops the
    // test here.
    ASSERT_EQ(picture.size(), std::size_t{kWidth} * kHeight * 2);
    // Rows wider than the picture, as the decoder's buffers have them.
    std::vector<std::uint8_t> buffer(std::size_t{kRowBytes} * kHeight, 0xEE);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(buffer.data() + std::size_t{kRowBytes} * y, picture.data() + std::size_t{kWidth} * 2 * y,
                    kWidth * 2);

    PackedMap map(buffer.data(), kRowBytes, kWidth, kHeight);
    ComponentInstance compressor = OpenDefaultComponent(compressorComponentType, kTweencodeCodecType);
    ASSERT_NE(compressor, nullptr);
    // The preset is set on the open component before the sequence begins, and the same instance is
    // then handed to the sequence.
    const OSType preset = kKSTweencodePreset1080i;
    EXPECT_EQ(noErr, KSSetComponentProperty(compressor, kKSPropertyClass_Tweencode, kKSTweencodePropertyID_Preset,
                                            sizeof preset, &preset));
    const Rect rect{0, 0, kHeight, kWidth};
    // Starts as an empty handle that the compressor fills in. It belongs to the test and is read
    // after the sequence has ended.
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
    ImageSequence sequence = 0;
    ASSERT_EQ(noErr, CompressSequenceBegin(&sequence, map.handle, nullptr, &rect, &rect, 0, kTweencodeCodecType,
                                           compressor, codecMaxQuality, 0, 0, nullptr, 0, desc));
    // The IDs of compression sequences are negative here, so one can be told from the initial 0.
    EXPECT_LT(sequence, 0);
    long maxSize = 0;
    // The limit is asked for before compressing, because CompressSequenceFrame gets a bare pointer
    // without a length and the buffer has to be large enough for any frame.
    ASSERT_EQ(noErr, GetCSequenceMaxCompressionSize(sequence, nullptr, &maxSize));
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(maxSize));
    long size = 0;
    // No pixel map is passed, so the frame comes from the one given when the sequence began. The
    // real length comes back in size.
    ASSERT_EQ(noErr, CompressSequenceFrame(sequence, nullptr, &rect, 0, reinterpret_cast<Ptr>(frame.data()), &size,
                                           nullptr, nullptr));
    // Cuts the buffer from the largest possible size to the bytes written, so that the file made
    // from it ends where the JPEG does.
    frame.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(noErr, CDSequenceEnd(sequence));
    // Once ended, the ID is no longer valid: ending it again and compressing with it both give
    // paramErr.
    EXPECT_EQ(paramErr, CDSequenceEnd(sequence));
    EXPECT_EQ(paramErr, CompressSequenceFrame(sequence, nullptr, &rect, 0, reinterpret_cast<Ptr>(frame.data()),
                                              &size, nullptr, nullptr));
    // The test opened the component, so it closes it, and does so only after the sequence that
    // used it has ended.
    CloseComponent(compressor);

    const ImageDescription& d = **desc;
    // 86 bytes is the size of an image description without extensions.
    EXPECT_EQ(d.idSize, 86);
    EXPECT_EQ(d.cType, kTweencodeCodecType);
    EXPECT_EQ(d.vendor, kTweencodeCodecManufacturer);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    EXPECT_EQ(d.depth, 24);
    // The name is a Pascal string: its length is in byte 0 and the characters start at byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name) + 1, d.name[0]), kTweencodeCodecName);
    DisposeHandle(reinterpret_cast<Handle>(desc));

    const double ours = BytePsnr(FFmpegDecodePacked(folder, frame, "ours"), picture);
    const std::string peerJpeg = folder / "peer.jpg";
    // The peer starts from the same video-range bytes and is widened to full range for JPEG, then
    // decoded by the same helper as our frame, so both results pass through the same steps.
    auto peerRun = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1440x1080",
                            "-i", source, "-vf", "scale=in_range=tv:out_range=full", "-c:v", "mjpeg", "-q:v", "2",
                            "-pix_fmt", "yuvj422p", "-frames:v", "1", peerJpeg});
    ASSERT_EQ(peerRun.status, 0) << peerRun.err;
    const std::vector<std::uint8_t> peerFrame = ReadFileBytes(peerJpeg);
    const double peer = BytePsnr(FFmpegDecodePacked(folder, peerFrame, "peer"), picture);
    std::printf("Tweencode 1440x1080: %ld bytes, PSNR %.2f dB; ffmpeg -c:v mjpeg -q:v 2: %zu bytes, PSNR %.2f dB\n",
                size, ours, peerFrame.size(), peer);
    // Two separate limits: a fixed floor, and at most 1 dB behind ffmpeg, which catches a loss
    // that the fixed floor would let pass.
    EXPECT_GT(ours, 40.0);
    EXPECT_GT(ours, peer - 1.0);
}

// A world's 32-bit pixels through the one-shot calls and the framework's
// own decoder come back as close to what went in as through ffmpeg's JPEG
// coder and decoder. (Colour bars whose edges fall between the two pixels
// of a 4:2:2 pair lose some of their edge either way.)
TEST(TweencodeTest, WorldsRoundTripThroughTheFrameworksOwnDecoder)
{
    TempFolder folder("tweencode");
    const std::string source = folder / "source.bgra";
    // 361x243 is odd both ways, so its edges do not fall on whole pixel pairs or whole 8-pixel
    // blocks, and the last ones have to be filled out by the coder.
    for (auto [width, height] : {std::pair{720, 480}, std::pair{1280, 720}, std::pair{361, 243}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        // testsrc2 makes even sizes only: odd ones are scaled from it.
        auto made = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720", "-frames:v",
                             "1", "-vf", "scale=" + size, "-f", "rawvideo", "-pix_fmt", "bgra", source});
        ASSERT_EQ(made.status, 0) << made.err;
        const std::vector<std::uint8_t> pixels = ReadFileBytes(source);
        const Rect bounds{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
        GWorldPtr in = nullptr, out = nullptr;
        ASSERT_EQ(noErr, NewGWorld(&in, 32, &bounds, nullptr, nullptr, 0));
        ASSERT_EQ(noErr, NewGWorld(&out, 32, &bounds, nullptr, nullptr, 0));
        PixMapHandle inMap = GetGWorldPixMap(in), outMap = GetGWorldPixMap(out);
        // Copied row by row because a world's rows may be longer than 4 * width, while ffmpeg's
        // output has no padding.
        for (int y = 0; y < height; ++y)
            std::memcpy(GetPixBaseAddr(inMap) + y * GetPixRowBytes(inMap), pixels.data() + std::size_t{4} * width * y,
                        std::size_t{4} * width);
        long maxSize = 0;
        // As with a sequence, CompressImage gets only a pointer, so the frame buffer is sized from
        // this limit first.
        ASSERT_EQ(noErr, GetMaxCompressionSize(inMap, &bounds, 0, codecMaxQuality, kTweencodeCodecType, anyCodec,
                                               &maxSize));
        std::vector<char> frame(static_cast<std::size_t>(maxSize));
        auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
        ASSERT_EQ(noErr, CompressImage(inMap, &bounds, codecMaxQuality, kTweencodeCodecType, desc, frame.data()));
        EXPECT_EQ((*desc)->width, width);
        EXPECT_EQ((*desc)->height, height);
        // The description filled in by CompressImage tells the decoder the format and size, so the
        // two have to stay together.
        ASSERT_EQ(noErr, DecompressImage(frame.data(), desc, outMap, nullptr, &bounds, srcCopy, nullptr));
        std::vector<std::uint8_t> a, b;
        // Collects the first three bytes of each pixel, the colours, and leaves out the fourth
        // along with any row padding. For 361x243 that makes 263169 bytes on each side.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    a.push_back(GetPixBaseAddr(inMap)[y * GetPixRowBytes(inMap) + x * 4 + c]);
                    b.push_back(GetPixBaseAddr(outMap)[y * GetPixRowBytes(outMap) + x * 4 + c]);
                }
        // ffmpeg's JPEG coder at -q:v 2 on the same pixels, both ways.
        const std::string peerJpeg = folder / "peer.jpg", peerBack = folder / "peer.bgra";
        // Here the source is RGB, so ffmpeg converts to full-range 4:2:0 by itself and needs no
        // range filter.
        auto peerRun = RunTool({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-i",
                                source, "-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj422p", peerJpeg});
        ASSERT_EQ(peerRun.status, 0) << peerRun.err;
        peerRun = RunTool({"ffmpeg", "-v", "error", "-y", "-i", peerJpeg, "-f", "rawvideo", "-pix_fmt", "bgra", peerBack});
        ASSERT_EQ(peerRun.status, 0) << peerRun.err;
        const std::vector<std::uint8_t> peerPixels = ReadFileBytes(peerBack);
        std::vector<std::uint8_t> c;
        // ffmpeg's output has no row padding, so dropping each byte whose index is 3 modulo 4
        // leaves the same order as in the vectors above.
        for (std::size_t i = 0; i < peerPixels.size(); ++i)
            if (i % 4 != 3)
                c.push_back(peerPixels[i]);
        // Both are measured against the pixels that went in, so the conversion from RGB and back
        // counts in both results.
        const double ours = BytePsnr(a, b), peer = BytePsnr(a, c);
        std::printf("Tweencode %s from 32-bit pixels: PSNR %.2f dB; ffmpeg -c:v mjpeg -q:v 2: %.2f dB\n", size.c_str(),
                    ours, peer);
        EXPECT_GT(ours, peer - 1.0);
        // A frame that is no JPEG is refused.
        frame[0] = 0;
        EXPECT_EQ(codecBadDataErr, DecompressImage(frame.data(), desc, outMap, nullptr, &bounds, srcCopy, nullptr));
        DisposeHandle(reinterpret_cast<Handle>(desc));
        DisposeGWorld(in);
        DisposeGWorld(out);
    }
}

TEST(TweencodeTest, CompressorTakesItsPresetAndTellsItsName)
{
    ComponentInstance compressor = OpenDefaultComponent(compressorComponentType, kTweencodeCodecType);
    ASSERT_NE(compressor, nullptr);
    // Sets each preset in turn on the same instance, so the second pass also shows that a later
    // value replaces an earlier one.
    for (OSType preset : {kKSTweencodePreset720p, kKSTweencodePreset1080i}) {
        EXPECT_EQ(noErr, KSSetComponentProperty(compressor, kKSPropertyClass_Tweencode, kKSTweencodePropertyID_Preset,
                                                sizeof preset, &preset));
        // Starts at 0, so a getter that reports success without writing anything fails the
        // comparison below.
        OSType back = 0;
        std::size_t actual = 0;
        EXPECT_EQ(noErr, KSGetComponentProperty(compressor, kKSPropertyClass_Tweencode, kKSTweencodePropertyID_Preset,
                                                sizeof back, &back, &actual));
        EXPECT_EQ(back, preset);
        EXPECT_EQ(actual, sizeof back);
    }
    // The property is known but this value is not one of the presets, which gives paramErr.
    const OSType other = FourCC("480i");
    EXPECT_EQ(paramErr, KSSetComponentProperty(compressor, kKSPropertyClass_Tweencode, kKSTweencodePropertyID_Preset,
                                               sizeof other, &other));
    // A length of 2 cannot hold a four-byte OSType and gives the same error.
    EXPECT_EQ(paramErr, KSSetComponentProperty(compressor, kKSPropertyClass_Tweencode, kKSTweencodePropertyID_Preset,
                                               2, &other));
    // An unknown property ID in the right class is a different error from a bad value for a known
    // one.
    EXPECT_EQ(kKSPropertyNotSupportedErr,
              KSSetComponentProperty(compressor, kKSPropertyClass_Tweencode, FourCC("zzzz"), sizeof other, &other));
    CloseComponent(compressor);
    // The DV compressor does not have this property, so the answer is that it is not supported and
    // not that the value is bad.
    ComponentInstance dv = OpenDefaultComponent(compressorComponentType, kDVCNTSCCodecType);
    EXPECT_EQ(kKSPropertyNotSupportedErr, KSSetComponentProperty(dv, kKSPropertyClass_Tweencode,
                                                                 kKSTweencodePropertyID_Preset, sizeof other, &other));
    CloseComponent(dv);

    CodecInfo info{};
    // Codec information is asked for by type and needs no open component.
    ASSERT_EQ(noErr, GetCodecInfo(&info, kTweencodeCodecType, anyCodec));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.typeName) + 1, info.typeName[0]), kTweencodeCodecName);
    EXPECT_EQ(info.vendor, kTweencodeCodecManufacturer);
    // A type that no codec has registered gives noCodecErr.
    EXPECT_EQ(noCodecErr, GetCodecInfo(&info, FourCC("none"), anyCodec));
}

} // namespace
