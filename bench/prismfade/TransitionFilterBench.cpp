// Each Prismfade transition's filter chain, timed over a 100-frame transition
// on 32-bit frames: per frame the two pictures and the time go into the
// filter, its output image is made and rendered into a frame buffer, as the
// plug-in does for every frame it draws. Inputs are those the plug-in's
// filter list gives (swipe 40 wide, bars 30 wide and 10 ahead, iris
// feathered 20 about the centre, the ripple mask scaled to the frame).
//
// Beside it, libavfilter's xfade makes the nearest transition from the same
// frames in memory (planar GBRA: the same four bytes a pixel, in planes;
// xfade takes no packed formats), one thread, the time spent in pushing the
// frames through the graph and taking its output:
//   dissolve -> fade, swipe -> smoothleft (a soft edge), bars -> hrslice
//   (soft-edged slices), iris -> circleopen, mask -> dissolve (a per-pixel
//   threshold against noise, where ours reads a mask picture).
// The best of several runs counts on each side. The hash of every frame we
// made shows that a faster filter still makes the same pixels.
//
//   prismfade_filter_bench [runs [sse2]]   (3 runs by default; sse2 holds
//   the kernels to their SSE2 forms, to show what AVX2 adds)
#include "platform/flint/FLCPUFeatures.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/prismcore/PFFilter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 100;

struct Transition {
    const char* filter;
    const char* xfade;
};

const Transition kTransitions[] = {
    {"PFDissolveTransition", "fade"},    {"PFSwipeTransition", "smoothleft"},
    {"PFBarsSwipeTransition", "hrslice"}, {"PFIrisTransition", "circleopen"},
    {"PFMaskTransition", "dissolve"},
};

// Two pictures with detail everywhere (gradients and noise), opaque.
std::vector<std::uint32_t> Picture(int w, int h, std::uint32_t seed)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    std::uint32_t state = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t r = (x * 255 / w + (state >> 28)) & 0xFF;
            const std::uint32_t g = (y * 255 / h + (state >> 24 & 7)) & 0xFF;
            const std::uint32_t b = (state >> 16) & 0xFF;
            pixels[static_cast<std::size_t>(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return pixels;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

LMRef<LMObject> Number(float value) { return LMNumber::numberWithFloat(value); }

// Sets the inputs as the plug-in's list gives them for a full-size render.
bool Configure(PFFilter& filter, int w, int h)
{
    const std::string& name = filter.name();
    if (name == "PFSwipeTransition") {
        filter.setValue(Number(40), "inputWidth");
        filter.setValue(Number(0), "inputAngle");
    } else if (name == "PFBarsSwipeTransition") {
        filter.setValue(Number(30), "inputWidth");
        filter.setValue(Number(10), "inputBarOffset");
        filter.setValue(Number(0), "inputAngle");
    } else if (name == "PFIrisTransition") {
        filter.setValue(Number(20), "inputFeather");
        filter.setValue(PFVector::vectorWithX(w / 2.0f, h / 2.0f), "inputCenter");
        filter.setValue(PFVector::vectorWithX(0, 0, static_cast<float>(w), static_cast<float>(h)), "inputExtent");
    } else if (name == "PFMaskTransition") {
        const LMRef<PFImage> mask = PFImage::imageWithContentsOfFile(TORVEL_PRISMFADE_RESOURCES "/Ripples.pgm");
        if (!mask)
            return false;
        filter.setValue(mask->imageByApplyingScale(static_cast<float>(w) / mask->width(),
                                                   static_cast<float>(h) / mask->height()),
                        "inputMaskImage");
    }
    return true;
}

struct OurRun {
    double seconds = 0;
    std::uint64_t hash = 0;
};

// The plug-in's per-frame chain for the whole transition.
OurRun RunOurs(const char* filterName, int w, int h, const std::vector<std::uint32_t>& from,
               const std::vector<std::uint32_t>& to)
{
    const LMRef<PFFilter> filter = PFFilter::filterWithName(filterName);
    if (!filter || !Configure(*filter, w, h)) {
        std::fprintf(stderr, "%s: cannot be made\n", filterName);
        std::exit(1);
    }
    std::vector<std::uint32_t> destination(static_cast<std::size_t>(w) * h);
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(w) * 4;
    const PFRect bounds{0, 0, static_cast<float>(w), static_cast<float>(h)};
    const LMRef<PFBitmapContext> context =
        PFBitmapContext::contextWithBitmap(destination.data(), rowBytes, bounds, PFFormat::ARGB8);
    OurRun run;
    run.hash = 1469598103934665603ull;
    double elapsed = 0;
    for (int i = 0; i < kFrames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        filter->setValue(PFImage::imageWithBytesNoCopy(from.data(), rowBytes, w, h, PFFormat::ARGB8), "inputImage");
        filter->setValue(PFImage::imageWithBytesNoCopy(to.data(), rowBytes, w, h, PFFormat::ARGB8),
                         "inputTargetImage");
        filter->setValue(Number(static_cast<float>(i + 1) / kFrames), "inputTime");
        context->setBitmap(destination.data(), rowBytes, bounds, PFFormat::ARGB8);
        const LMRef<LMObject> output = filter->valueForKey("outputImage");
        context->render(dynamic_cast<const PFImage*>(output.get()));
        filter->setValue({}, "inputImage");
        filter->setValue({}, "inputTargetImage");
        elapsed += Seconds(start);
        // FNV-1a over the words of the frame, outside the timing.
        for (std::uint32_t p : destination)
            run.hash = (run.hash ^ p) * 1099511628211ull;
    }
    run.seconds = elapsed;
    return run;
}

void Check(int status, const char* what)
{
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, text, sizeof text);
        std::fprintf(stderr, "%s: %s\n", what, text);
        std::exit(1);
    }
}

// A planar GBRA frame holding the packed picture's channels.
AVFrame* PlanarFrame(const std::vector<std::uint32_t>& pixels, int w, int h)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_GBRAP;
    frame->width = w;
    frame->height = h;
    Check(av_frame_get_buffer(frame, 0), "frame");
    // GBRAP planes: 0 = G, 1 = B, 2 = R, 3 = A.
    const int shifts[4] = {8, 0, 16, 24};
    for (int plane = 0; plane < 4; ++plane)
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane];
            for (int x = 0; x < w; ++x)
                row[x] = static_cast<std::uint8_t>(pixels[static_cast<std::size_t>(y) * w + x] >> shifts[plane]);
        }
    return frame;
}

// xfade over the same number of frames: both inputs pushed, the output
// taken as it comes; returns the seconds and the frames it made.
double RunXfade(const char* transition, int w, int h, AVFrame* from, AVFrame* to, int* made)
{
    AVFilterGraph* graph = avfilter_graph_alloc();
    graph->nb_threads = 1;
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:frame_rate=25/1:pixel_aspect=1/1", w, h,
                  AV_PIX_FMT_GBRAP);
    AVFilterContext *in0 = nullptr, *in1 = nullptr, *xfade = nullptr, *out = nullptr;
    Check(avfilter_graph_create_filter(&in0, avfilter_get_by_name("buffer"), "in0", args, nullptr, graph), "in0");
    Check(avfilter_graph_create_filter(&in1, avfilter_get_by_name("buffer"), "in1", args, nullptr, graph), "in1");
    char xfadeArgs[128];
    // The transition spans the frames given: kFrames at 25 a second.
    std::snprintf(xfadeArgs, sizeof xfadeArgs, "transition=%s:duration=%g:offset=0", transition, kFrames / 25.0);
    Check(avfilter_graph_create_filter(&xfade, avfilter_get_by_name("xfade"), "xfade", xfadeArgs, nullptr, graph),
          "xfade");
    Check(avfilter_graph_create_filter(&out, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph),
          "out");
    Check(avfilter_link(in0, 0, xfade, 0), "link");
    Check(avfilter_link(in1, 0, xfade, 1), "link");
    Check(avfilter_link(xfade, 0, out, 0), "link");
    Check(avfilter_graph_config(graph, nullptr), "graph");

    AVFrame* result = av_frame_alloc();
    *made = 0;
    auto drain = [&]() {
        while (av_buffersink_get_frame(out, result) >= 0) {
            ++*made;
            av_frame_unref(result);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        from->pts = to->pts = i;
        Check(av_buffersrc_add_frame_flags(in0, from, AV_BUFFERSRC_FLAG_KEEP_REF), "push");
        Check(av_buffersrc_add_frame_flags(in1, to, AV_BUFFERSRC_FLAG_KEEP_REF), "push");
        drain();
    }
    Check(av_buffersrc_add_frame(in0, nullptr), "end");
    Check(av_buffersrc_add_frame(in1, nullptr), "end");
    drain();
    const double seconds = Seconds(start);
    av_frame_free(&result);
    avfilter_graph_free(&graph);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (argc > 2 && std::string(argv[2]) == "sse2")
        FLSetCPUFeatureCap(kFLCPUFeatureSSE2);
    const std::uint32_t features = FLGetCPUFeatures();
    std::printf("Prismfade transition filters: %d-frame transitions on 32-bit frames, best of %d runs, one thread "
                "each side\n",
                kFrames, runs);
    std::printf("processor features used: %s%s%s%s\n", features & kFLCPUFeatureSSE2 ? "SSE2 " : "",
                features & kFLCPUFeatureSSSE3 ? "SSSE3 " : "", features & kFLCPUFeatureSSE41 ? "SSE4.1 " : "",
                features & kFLCPUFeatureAVX2 ? "AVX2" : "");
    std::printf("ours: inputs set, output image made and rendered into a packed 0xAARRGGBB frame buffer\n");
    std::printf("xfade: libavfilter's nearest transition on the same frames as planar GBRA, frames in and out of "
                "the graph in memory\n\n");
    std::printf("%-10s %-22s %10s  %-11s %6s %10s %8s  %s\n", "size", "filter", "ours fps", "xfade", "frames",
                "xfade fps", "ours/ref", "hash of our frames");
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{720, 576}, Size{1440, 1080}}) {
        const std::vector<std::uint32_t> from = Picture(size.w, size.h, 1), to = Picture(size.w, size.h, 2);
        AVFrame* planarFrom = PlanarFrame(from, size.w, size.h);
        AVFrame* planarTo = PlanarFrame(to, size.w, size.h);
        for (const Transition& transition : kTransitions) {
            double ours = 1e30, reference = 1e30;
            std::uint64_t hash = 0;
            int made = 0;
            for (int run = 0; run < runs; ++run) {
                const OurRun our = RunOurs(transition.filter, size.w, size.h, from, to);
                ours = std::min(ours, our.seconds);
                hash = our.hash;
                reference = std::min(reference, RunXfade(transition.xfade, size.w, size.h, planarFrom, planarTo, &made));
            }
            const double oursFps = kFrames / ours, referenceFps = made / reference;
            char sizeText[32];
            std::snprintf(sizeText, sizeof sizeText, "%dx%d", size.w, size.h);
            std::printf("%-10s %-22s %10.1f  %-11s %6d %10.1f %8.2f  %016llx\n", sizeText, transition.filter, oursFps,
                        transition.xfade, made, referenceFps, oursFps / referenceFps,
                        static_cast<unsigned long long>(hash));
            std::fflush(stdout);
        }
        av_frame_free(&planarFrom);
        av_frame_free(&planarTo);
    }
    std::printf("\nours/ref above 1: ours makes more frames a second than xfade.\n");
    return 0;
}
