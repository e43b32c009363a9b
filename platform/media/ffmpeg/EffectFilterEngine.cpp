// A libavfilter chain over one picture: a buffer source of the picture's
// size in BGRA (the byte order of a 0xAARRGGBB word here) or packed 4:2:2
// (Cb Y0 Cr Y1), the chain, a conversion back to that format and a buffer
// sink.
#include "platform/media/internal/EffectFilters.h"
#include "platform/media/KSErrors.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <memory>

namespace {

struct GraphFree {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct InOutFree {
    void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

} // namespace

OSErr ksfx::RunFilter(const std::string& chain, void* pixels, int width, int height, long rowBytes, Layout layout)
{
    const bool packed = layout == Layout::Packed422;
    const int pixelBytes = packed ? 2 : 4;
    const AVPixelFormat format = packed ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_BGRA;
    if (!pixels || width <= 0 || height <= 0 || rowBytes < static_cast<long>(width) * pixelBytes || chain.empty() ||
        (packed && (width & 1)))
        return paramErr;
    std::unique_ptr<AVFilterGraph, GraphFree> graph(avfilter_graph_alloc());
    if (!graph)
        return memFullErr;
    // One picture: the filters' own threads would only cost their start-up.
    graph->nb_threads = 1;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    const std::string arguments = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                                  ":pix_fmt=" + std::to_string(format) + ":time_base=1/25:pixel_aspect=1/1";
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments.c_str(), nullptr,
                                     graph.get()) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     graph.get()) < 0)
        return codecErr;
    std::unique_ptr<AVFilterInOut, InOutFree> outputs(avfilter_inout_alloc());
    std::unique_ptr<AVFilterInOut, InOutFree> inputs(avfilter_inout_alloc());
    if (!outputs || !inputs)
        return memFullErr;
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    // A packed picture is filtered in RGB as a 32-bit one is, so that the
    // monitor's picture and the one written out show the same effect.
    const std::string text = packed ? "format=bgra," + chain + ",format=uyvy422" : chain + ",format=bgra";
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int parsed = avfilter_graph_parse_ptr(graph.get(), text.c_str(), &in, &out, nullptr);
    avfilter_inout_free(&in);
    avfilter_inout_free(&out);
    if (parsed < 0 || avfilter_graph_config(graph.get(), nullptr) < 0)
        return codecErr;

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!frame)
        return memFullErr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->pts = 0;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return memFullErr;
    for (int y = 0; y < height; ++y)
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    reinterpret_cast<const std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * rowBytes,
                    static_cast<std::size_t>(width) * pixelBytes);
    if (av_buffersrc_add_frame_flags(source, frame.get(), 0) < 0 || av_buffersrc_add_frame_flags(source, nullptr, 0) < 0)
        return codecErr;
    std::unique_ptr<AVFrame, FrameFree> result(av_frame_alloc());
    if (!result)
        return memFullErr;
    if (av_buffersink_get_frame(sink, result.get()) < 0 || result->width != width || result->height != height ||
        result->format != format)
        return codecErr;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(y) * rowBytes;
        std::memcpy(row, result->data[0] + static_cast<std::ptrdiff_t>(y) * result->linesize[0],
                    static_cast<std::size_t>(width) * pixelBytes);
        // The chain's conversions may drop alpha: the picture is opaque.
        if (!packed)
            for (int x = 0; x < width; ++x)
                row[x * 4 + 3] = 0xFF;
    }
    return noErr;
}
