// Sample-rate and channel conversion through libswresample.
#include "platform/sound/internal/SNResampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// The converter and the formats it was built for. swr_free accepts a null context and nulls the
// pointer, so reset() and the destructor can both run in any state.
struct SNResampler::State {
    SwrContext* context = nullptr;
    int inRate = 0;
    int inChannels = 0;
    int outRate = 0;
    ~State() { swr_free(&context); }
};

SNResampler::SNResampler() : mState(std::make_unique<State>()) {}
SNResampler::~SNResampler() = default;

void SNResampler::reset()
{
    swr_free(&mState->context);
    mState->inRate = mState->inChannels = mState->outRate = 0;
}

bool SNResampler::convert(const std::int16_t* in, int frames, int inRate, int inChannels, int outRate,
                          std::vector<std::int16_t>& out)
{
    State& s = *mState;
    // The converter is kept while the formats stay the same, because it holds back samples that
    // belong with the next block; rebuilding drops them.
    if (!s.context || s.inRate != inRate || s.inChannels != inChannels || s.outRate != outRate) {
        reset();
        AVChannelLayout inLayout{};
        AVChannelLayout outLayout{};
        av_channel_layout_default(&inLayout, inChannels);
        av_channel_layout_default(&outLayout, 2);
        const int made = swr_alloc_set_opts2(&s.context, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                                             AV_SAMPLE_FMT_S16, inRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (made < 0 || swr_init(s.context) < 0) {
            reset();
            return false;
        }
        s.inRate = inRate;
        s.inChannels = inChannels;
        s.outRate = outRate;
    }
    // An upper bound in frames that counts input still buffered, not the exact yield.
    const int room = swr_get_out_samples(s.context, frames);
    if (room < 0)
        return false;
    // Output is appended as stereo pairs. With start 100, room 500 and made 480, out grows to 1100
    // and is then trimmed to 1060.
    const std::size_t start = out.size();
    out.resize(start + 2 * static_cast<std::size_t>(room));
    // Taken after the resize, which may move the storage. Interleaved samples need just one plane.
    auto* outPlane = reinterpret_cast<std::uint8_t*>(out.data() + start);
    const auto* inPlane = reinterpret_cast<const std::uint8_t*>(in);
    const int made = swr_convert(s.context, &outPlane, room, &inPlane, frames);
    if (made < 0) {
        out.resize(start);
        return false;
    }
    out.resize(start + 2 * static_cast<std::size_t>(made));
    return true;
}
