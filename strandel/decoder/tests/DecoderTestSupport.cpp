/*
 * Decodes a stream file or a simulated tape into one movie per clip, and asks ffprobe about
 * movies. decodeToMovies and decodeLiveToMovies build a decoder and hand it to decodeWith, which
 * installs MovieSplitter::WillWrite on the output, blocks in Start and has the splitter close its
 * writers before the results are copied into the run. The live variant plays the tape and stops
 * the decoder from the second thread that decodeWith starts.
 */
#include "strandel/decoder/tests/DecoderTestSupport.h"

#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/movie/KSMovieWriter.h"
#include "strandel/output/MP2Dec_Output.h"
#include "platform/tapelink/SimulatedCamcorder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

namespace dectest {

MovieSplitter::MovieSplitter(std::string folder, MP2Dec_AudioVideoDecoder* decoder)
    : mFolder(std::move(folder)), mDecoder(decoder)
{
}

// Defined here, where KSMovieWriter is a complete type; the header only declares it, and
// unique_ptr could not delete it there.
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
    // operator[] adds an empty pointer for a clip not met before, so the null test below marks the
    // clip's first sample.
    std::unique_ptr<KSMovieWriter>& writer = splitter->mWriters[info->clip];
    if (!writer) {
        writer = std::make_unique<KSMovieWriter>();
        // Saved once only: by the second clip the output already holds one of the splitter's own
        // writers.
        if (!splitter->mSwapped) {
            splitter->mOriginal = output->GetKSMovieWriter();
            splitter->mSwapped = true;
        }
        output->SetKSMovieWriter(writer.get());
        EXPECT_EQ(0, output->OpenKS(splitter->pathOf(info->clip).c_str()));
    }
    ++splitter->mCounts[{info->clip, info->frameType}];
    // Samples go straight to their clip's writer, not to the one the output holds now, so a late
    // sample of clip 0 still lands in clip-0.mov after clip 1 has opened.
    if (info->frameType == eFrameVideo)
        writer->addVideoSample(bytes, static_cast<unsigned long>(size));
    else
        writer->addAudioSample(bytes, static_cast<unsigned long>(size));
    return 0;
}

int MovieSplitter::finish()
{
    MP2Dec_Output* output = mDecoder->GetMP2Output();
    // The output gets its own writer back first, because the splitter's writers are destroyed with
    // the splitter and must not stay referenced there.
    if (mSwapped)
        output->SetKSMovieWriter(mOriginal);
    int result = 0;
    for (auto& [clip, writer] : mWriters) {
        const int start = mDecoder->getAudioTrackStart(clip);
        writer->setAudioTrackStart(start >= 0 ? start : 0);
        writer->setImageDesc(output->getIDHFromCompressor());
        const int closed = writer->close();
        // The first failure is kept but the loop goes on, so every movie is closed: results 0, -3,
        // -5 give -3.
        if (result == 0)
            result = closed;
    }
    return result;
}

namespace {

struct Progress {
    std::mutex lock;
    int calls = 0;
    double last = -1;
    static void Report(double value, void* refcon)
    {
        auto* p = static_cast<Progress*>(refcon);
        std::lock_guard guard(p->lock);
        ++p->calls;
        p->last = value;
    }
};

// Runs the decoder to its end with one movie per clip; `whileRunning` is
// called on a thread of its own while Start runs.
template <typename WhileRunning>
void decodeWith(MP2Dec_AudioVideoDecoder& decoder, Progress& progress, const std::string& folder, DecodeRun* run,
                WhileRunning whileRunning)
{
    MovieSplitter splitter(folder, &decoder);
    decoder.GetMP2Output()->setWillWriteKSDataCallback(MovieSplitter::WillWrite, &splitter);
    // Start does not return until decoding ends, so whatever must happen meanwhile needs its own
    // thread, begun before it.
    std::thread feeder(whileRunning);
    run->startResult = decoder.Start();
    // Joined before finish(), as the thread may still be using the decoder and writing to the
    // caller's run.
    feeder.join();
    run->finishResult = splitter.finish();
    for (int clip : splitter.clips()) {
        run->movies.push_back(splitter.pathOf(clip));
        run->audioTrackStart[clip] = decoder.getAudioTrackStart(clip);
    }
    std::lock_guard guard(progress.lock);
    run->progressCalls = progress.calls;
    run->lastProgress = progress.last;
}

} // namespace

DecodeRun decodeToMovies(const std::string& stream, const std::string& folder, EOutputType videoOutput,
                         EOutputType audioOutput)
{
    DecodeRun run;
    // Declared before the decoder and so destroyed after it: the decoder is given its address for
    // Report.
    Progress progress;
    MP2Dec_AudioVideoDecoder decoder(eInputFile, videoOutput, audioOutput, 0, stream.c_str(), nullptr, nullptr,
                                     Progress::Report, &progress, nullptr, nullptr, nullptr);
    decodeWith(decoder, progress, folder, &run, [] {});
    return run;
}

LiveRun decodeLiveToMovies(const std::string& tape, const std::string& folder, const std::string& cacheFolder)
{
    LiveRun run;
    Progress progress;
    MP2Dec_AudioVideoDecoder decoder(eInputIsoch, eOutputMovie, eOutputMovie, 0, nullptr, nullptr, nullptr,
                                     Progress::Report, &progress, cacheFolder.c_str(), "HDVCache_", "m2t");
    // The wait is at most 1000 times 10 ms, about 10 seconds, and then playing is tried anyway. A
    // tape that cannot play is recorded as a failure, yet the lambda still reaches Stop, so that
    // the blocked Start can end.
    decodeWith(decoder, progress, folder, &run, [&] {
        // The receiver listens once Start has started the parser.
        for (int i = 0; i < 1000 && !Tapelink::SimulatedCamcorder::isListening(63); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Tapelink::SimulatedCamcorder camcorder(63);
        if (!camcorder.playFile(tape, 0)) {
            ADD_FAILURE() << "the camcorder cannot play " << tape;
        } else {
            camcorder.waitUntilPlayed();
            EXPECT_TRUE(camcorder.waitUntilReceived(10000));
        }
        run.throwAwayWhileRunning = decoder.throwAwayCachedData();
        run.stopResult = decoder.Stop();
    });
    return run;
}

std::vector<ProbeStream> probeStreams(const std::string& path)
{
    std::vector<ProbeStream> out;
    // compact=p=0 prints one line per stream without a section name, such as
    // codec_type=audio|channels=2, which the splitting at '|' and '=' below relies on.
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
            // ffprobe writes N/A for a value it does not know; stoi and its kin would throw on
            // that or on empty text, so the field keeps its default, such as -1 frames.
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
    // nw=1 and nk=1 strip the section wrapper and the key, leaving the bare number for stod; a
    // failed or silent probe gives -1.
    auto probe = torvel::testsupport::RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
    return probe.status == 0 && !probe.out.empty() ? std::stod(probe.out) : -1;
}

} // namespace dectest
