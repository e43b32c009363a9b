#include "strandel/decoder/tests/DecoderTestSupport.h"

#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/movie/KSMovieWriter.h"
#include "strandel/output/MP2Dec_Output.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

namespace dectest {

MovieSplitter::MovieSplitter(std::string folder, MP2Dec_AudioVideoDecoder* decoder)
    : mFolder(std::move(folder)), mDecoder(decoder)
{
}

MovieSplitter::~MovieSplitter() = default;

std::string MovieSplitter::pathOf(int clip) const { return mFolder + "/clip-" + std::to_string(clip) + ".mov"; }

std::vector<int> MovieSplitter::clips() const
{
    std::vector<int> out;
    for (const auto& [clip, writer] : mWriters)
        out.push_back(clip);
    return out;
}

int MovieSplitter::samples(int clip, EFrameType type) const
{
    auto it = mCounts.find({clip, type});
    return it == mCounts.end() ? 0 : it->second;
}

// Runs with the output's mutex held: one call at a time.
unsigned char MovieSplitter::WillWrite(MP2Dec_Output* output, unsigned char* bytes, int size,
                                       _WillWriteCallbackInfo* info, void* refcon)
{
    auto* splitter = static_cast<MovieSplitter*>(refcon);
    std::unique_ptr<KSMovieWriter>& writer = splitter->mWriters[info->clip];
    if (!writer) {
        writer = std::make_unique<KSMovieWriter>();
        if (!splitter->mSwapped) {
            splitter->mOriginal = output->GetKSMovieWriter();
            splitter->mSwapped = true;
        }
        output->SetKSMovieWriter(writer.get());
        EXPECT_EQ(0, output->OpenKS(splitter->pathOf(info->clip).c_str()));
    }
    ++splitter->mCounts[{info->clip, info->frameType}];
    if (info->frameType == eFrameVideo)
        writer->addVideoSample(bytes, static_cast<unsigned long>(size));
    else
        writer->addAudioSample(bytes, static_cast<unsigned long>(size));
    return 0;
}

int MovieSplitter::finish()
{
    MP2Dec_Output* output = mDecoder->GetMP2Output();
    if (mSwapped)
        output->SetKSMovieWriter(mOriginal);
    int result = 0;
    for (auto& [clip, writer] : mWriters) {
        const int start = mDecoder->getAudioTrackStart(clip);
        writer->setAudioTrackStart(start >= 0 ? start : 0);
        writer->setImageDesc(output->getIDHFromCompressor());
        const int closed = writer->close();
        if (result == 0)
            result = closed;
    }
    return result;
}

DecodeRun decodeToMovies(const std::string& stream, const std::string& folder, EOutputType videoOutput,
                         EOutputType audioOutput)
{
    DecodeRun run;
    struct Progress {
        std::mutex lock;
        int calls = 0;
        double last = -1;
    } progress;
    auto onProgress = [](double value, void* refcon) {
        auto* p = static_cast<Progress*>(refcon);
        std::lock_guard guard(p->lock);
        ++p->calls;
        p->last = value;
    };
    MP2Dec_AudioVideoDecoder decoder(eInputFile, videoOutput, audioOutput, 0, stream.c_str(), nullptr, nullptr,
                                     onProgress, &progress, nullptr, nullptr, nullptr);
    MovieSplitter splitter(folder, &decoder);
    decoder.GetMP2Output()->setWillWriteKSDataCallback(MovieSplitter::WillWrite, &splitter);
    run.startResult = decoder.Start();
    run.finishResult = splitter.finish();
    for (int clip : splitter.clips()) {
        run.movies.push_back(splitter.pathOf(clip));
        run.audioTrackStart[clip] = decoder.getAudioTrackStart(clip);
    }
    run.progressCalls = progress.calls;
    run.lastProgress = progress.last;
    return run;
}

std::vector<ProbeStream> probeStreams(const std::string& path)
{
    std::vector<ProbeStream> out;
    auto probe = torvel::testsupport::RunTool(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_tag_string,nb_frames,duration,width,height,sample_rate,channels", "-of",
         "compact=p=0", path});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.err, "");
    for (const std::string& line : torvel::testsupport::Lines(probe.out)) {
        ProbeStream s;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            const bool number = !value.empty() && value != "N/A";
            if (key == "codec_type")
                s.codecType = value;
            else if (key == "codec_tag_string")
                s.codecTag = value;
            else if (key == "nb_frames" && number)
                s.frames = std::stoll(value);
            else if (key == "duration" && number)
                s.duration = std::stod(value);
            else if (key == "width" && number)
                s.width = std::stoi(value);
            else if (key == "height" && number)
                s.height = std::stoi(value);
            else if (key == "sample_rate" && number)
                s.sampleRate = std::stoi(value);
            else if (key == "channels" && number)
                s.channels = std::stoi(value);
        }
        out.push_back(s);
    }
    return out;
}

double probeDuration(const std::string& path)
{
    auto probe = torvel::testsupport::RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    return probe.status == 0 && !probe.out.empty() ? std::stod(probe.out) : -1;
}

} // namespace dectest
