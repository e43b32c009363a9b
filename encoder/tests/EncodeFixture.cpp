/*
 * Supplies whole encodes with input and collects their output. ffmpeg generates packed source
 * frames, StreamClient hands them to the encoder by frame number and records what comes back, and
 * the PSNR helpers compare decoded pictures with the same source frames. EncodeWithFfmpeg sends
 * those frames through ffmpeg's encoder and the same measurement, giving a reference to hold the
 * results against. Frames are borrowed by the client, not copied, so the caller must keep them
 * alive during the encode.
 */
#include "EncodeFixture.h"

#include <cstdio>

#include "encoder/Exceptions.h"
#include "encoder/bitstream/IndexBlock.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"

namespace EncoderTest {

std::vector<std::vector<uint8_t>> LavfiFrames(const TempFolder& folder, const std::string& source, int width,
                                              int height, const std::string& rate, int count) {
    // Only the width is in the name, so another source of equal width overwrites the file. Frames
    // returned earlier are copies and stay valid.
    const std::string out = folder / ("source-" + std::to_string(width) + ".uyvy");
    const std::string spec = source + "=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate;
    const auto run = torvel::testsupport::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", spec,
                                                   "-frames:v", std::to_string(count), "-pix_fmt", "uyvy422", "-f",
                                                   "rawvideo", out});
    std::vector<std::vector<uint8_t>> frames;
    const std::vector<uint8_t> raw = torvel::testsupport::ReadFileBytes(out);
    const size_t frameBytes = static_cast<size_t>(width) * height * 2;
    // All or nothing: if the tool fails or writes fewer or more bytes than count frames need, the
    // result is empty. At 720x480 a frame is 720 * 480 * 2 = 691200 bytes.
    if (run.status != 0 || raw.size() != frameBytes * static_cast<size_t>(count)) return frames;
    for (size_t at = 0; at < raw.size(); at += frameBytes)
        frames.emplace_back(raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    return frames;
}

std::vector<uint8_t> LumaOf(const std::vector<uint8_t>& frame, int width, int height) {
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    // The bytes run Cb Y0 Cr Y1, so luminance sits at the odd positions: pixel 0 at byte 1, pixel
    // 1 at byte 3.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = frame[2 * i + 1];
    return luma;
}

std::vector<double> LumaPsnrs(const std::vector<std::vector<uint8_t>>& decoded,
                              const std::vector<std::vector<uint8_t>>& frames, int width, int height) {
    std::vector<double> out;
    // Pictures are paired by index, so one lost or extra picture would shift all later pairs; no
    // values are returned then.
    if (decoded.size() != frames.size()) return out;
    for (size_t k = 0; k < frames.size(); ++k) out.push_back(LumaPsnr(decoded[k], LumaOf(frames[k], width, height)));
    return out;
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

PeerRun EncodeWithFfmpeg(const TempFolder& folder, const std::vector<std::vector<uint8_t>>& frames, int width,
                         int height, const std::string& rate, const std::vector<std::string>& codecArgs,
                         const std::string& muxer) {
    PeerRun result;
    std::vector<uint8_t> raw;
    // Raw video has no frame boundaries; ffmpeg splits the joined bytes by the size and pixel
    // format given below.
    for (const auto& f : frames) raw.insert(raw.end(), f.begin(), f.end());
    const std::string in = folder / "peer.uyvy", out = folder / "peer.m2v";
    torvel::testsupport::WriteFileBytes(in, raw);
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "uyvy422",
                                  "-s", std::to_string(width) + "x" + std::to_string(height), "-r", rate, "-i", in};
    // The codec options must come after the input, since ffmpeg applies options to the next file
    // named, here the output.
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.insert(args.end(), {"-f", muxer, out});
    const auto run = torvel::testsupport::RunTool(args);
    if (run.status != 0) {
        result.error = run.err;
        return result;
    }
    const std::vector<uint8_t> stream = torvel::testsupport::ReadFileBytes(out);
    const DecodedFrames decoded = DecodeFramesWithFfmpeg(folder, stream, width, height);
    result.psnr = LumaPsnrs(decoded.luma, frames, width, height);
    result.error = decoded.error;
    result.bytes = stream.size();
    // A non-empty psnr also proves that as many pictures came out as went in.
    result.ok = decoded.ok && !result.psnr.empty();
    return result;
}

// Each callback that can cancel calls this before doing anything else, so the cancelled call
// leaves no trace in the recorded lists.
void StreamClient::cancelIfAsked(const char* callback) {
    if (cancelIn == callback) throw M2V::UserCanceledException();
}

int StreamClient::prepareFrame(uint32_t) {
    cancelIfAsked("prepareFrame");
    return 0;
}

int StreamClient::getFrame(uint32_t frame, M2V::FrameDescriptor* d) {
    cancelIfAsked("getFrame");
    fetched.push_back(frame);
    // at() throws for a frame number beyond the source. The descriptor then points straight into
    // the caller's vector.
    const std::vector<uint8_t>& f = frames->at(frame);
    d->pixels = f.data();
    d->rowBytes = static_cast<uint32_t>(2 * width);
    d->fieldCount = 2;
    d->progressiveFrame = progressive;
    d->topFieldFirst = topFieldFirst;
    return 0;
}

int StreamClient::releaseFrame(uint32_t frame) {
    cancelIfAsked("releaseFrame");
    released.push_back(frame);
    return 0;
}

int StreamClient::writeOutput(const M2V::OutputBlock* block) {
    cancelIfAsked("writeOutput");
    // Blocks are appended in arrival order, so stream ends up as the whole elementary stream.
    stream.insert(stream.end(), block->data, block->data + block->byteCount);
    ReceivedBlock b;
    b.bytes = block->byteCount;
    b.chapterMarker = block->chapterMarker;
    b.bitRate = block->bitRate;
    // Without index words, gopWord stays 0 and pictureWords stays empty.
    if (block->gopIndexWord) {
        b.gopWord = M2X::ReadIndexWord(block->gopIndexWord);
        // The top five bits of the word hold the number of picture words that follow: 0x78000000
        // >> 27 is 15.
        const uint32_t pictures = b.gopWord >> 27;
        for (uint32_t i = 0; i < pictures; ++i) b.pictureWords.push_back(M2X::ReadIndexWord(block->pictureIndexWords + i));
    }
    blocks.push_back(std::move(b));
    return 0;
}

int StreamClient::reportProgress(uint32_t, uint32_t) {
    cancelIfAsked("reportProgress");
    ++progressCalls;
    return 0;
}

void StreamClient::writeIndexInfo(uint32_t byteCount, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Replaces earlier data, unlike the stream, so the last call's table is the one kept.
    indexData.assign(bytes, bytes + byteCount);
}

void StreamClient::writeMarkerInfo(uint32_t byteCount, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    chapterTable.assign(bytes, bytes + byteCount);
}

void StreamClient::log(int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // FormatLogLine formats into a 1024-byte buffer, so a longer line is cut to 1023 characters.
    lines.emplace_back(level, FormatLogLine(format, arguments));
    va_end(arguments);
}

std::vector<std::string> StreamClient::linesAt(int level) const {
    std::vector<std::string> out;
    for (const auto& [l, t] : lines)
        if (l == level) out.push_back(t);
    return out;
}

}  // namespace EncoderTest
