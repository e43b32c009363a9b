/*
 * Paces pictures and hands them to the display functions of ogl_display. The target buffers must
 * be set before openStage, which opens nothing without a size and two buffers; after that
 * beforeFrame sleeps, handleFrame draws and closeStage ends the display. A stage that did not open
 * drops its frames, as m_displayOpen stays false. The max-rate flag is read in setFrameDuration
 * and so has to be set before it.
 */
#include "strandel/display/MP2Dec_VideoDisplay.h"

#include "strandel/common/TSLog.h"
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/display/ogl_display.h"

#include <algorithm>
#include <thread>

namespace {

void displayInvariant(const char* text, bool holds)
{
    if (!holds)
        TSLogImpl("%s:%d: \"%s\" failed (%ld)\n", __FILE_NAME__, __LINE__, text, 0L);
}

} // namespace

MP2Dec_VideoDisplay::MP2Dec_VideoDisplay(EOutputType outputType, MP2Dec_OutputCallBack callBack, void* client)
    : MP2Dec_OutputStage("MP2Dec_VideoDisplay", outputType, callBack, client, {524288, 49})
{
}

// Stopped here because the stage's hooks are overridden in this class and could no longer be
// reached from the base destructor.
MP2Dec_VideoDisplay::~MP2Dec_VideoDisplay() { Stop(); }

void MP2Dec_VideoDisplay::SetTargetImageInfo(void** targetBytes, int width, int height, int rowBytes, int numBuffers)
{
    m_numBuffers = std::clamp(numBuffers, 0, MAX_OUTPUT_QUEUE_SIZE);
    // Slots past the count are cleared, so handleFrame's null test also rejects an index that has
    // no buffer.
    for (int i = 0; i < MAX_OUTPUT_QUEUE_SIZE; ++i)
        m_pTargetBytes[i] = targetBytes && i < m_numBuffers ? targetBytes[i] : nullptr;
    m_targetWidth = width;
    m_targetHeight = height;
    m_targetRowBytes = rowBytes;
}

void MP2Dec_VideoDisplay::setFrameDuration(int duration)
{
    if (!displays())
        m_maxRateFlag = 0;
    m_halfFrameDuration = m_maxRateFlag ? duration / 2 : 0;
}

void MP2Dec_VideoDisplay::SetSourceImageInfo(int, int, int, unsigned char**, unsigned char**, int) {}

int MP2Dec_VideoDisplay::PacingFactor(unsigned long long backlogBytes)
{
    // A backlog of 247000 bytes keeps the full period, 247001 gives 90 and 2470001 gives 85.
    if (backlogBytes >= 2470001)
        return 85;
    if (backlogBytes >= 247001)
        return 90;
    return 100;
}

void MP2Dec_VideoDisplay::openStage()
{
    if (!displays())
        return;
    const bool ready = m_targetWidth > 0 && m_targetHeight > 0 && m_targetRowBytes > 0 && m_pTargetBytes[0] &&
                       m_pTargetBytes[1];
    displayInvariant("m_targetWidth>0", m_targetWidth > 0);
    displayInvariant("m_targetHeight>0", m_targetHeight > 0);
    displayInvariant("m_targetRowBytes>0", m_targetRowBytes > 0);
    displayInvariant("m_pTargetBytes[0] !=NULL", m_pTargetBytes[0] != nullptr);
    displayInvariant("m_pTargetBytes[1] !=NULL", m_pTargetBytes[1] != nullptr);
    if (!ready)
        return;
    init_display(0, 50, m_targetWidth, m_targetHeight, m_targetRowBytes, m_pTargetBytes, m_numBuffers);
    m_displayOpen = true;
}

void MP2Dec_VideoDisplay::closeStage()
{
    if (m_displayOpen)
        end_display(m_numBuffers);
    m_displayOpen = false;
}

void MP2Dec_VideoDisplay::threadEnding()
{
    // A GL context is current on one thread at a time; giving it up here lets another thread take
    // it in end_display.
    if (m_displayOpen)
        ogl_display_release_thread();
}

void MP2Dec_VideoDisplay::beforeFrame()
{
    if (m_halfFrameDuration == 0)
        return;
    using namespace std::chrono;
    // For a duration of 900900, the stored half of 450450 doubles back and divides to 33366
    // microseconds.
    const int64_t period = m_halfFrameDuration * 2 / 27; // microseconds
    TSLogImpl("MP2Dec_VideoDisplay: frame duration in us: %lld\n", static_cast<long long>(period));
    const auto now = steady_clock::now();
    // The first picture counts a whole period as elapsed, so it is shown without a wait.
    const int64_t elapsed = m_havePrevious ? duration_cast<microseconds>(now - m_previous).count() : period;
    const unsigned long long backlog = m_backlog ? m_backlog() : 0;
    TSLogImpl("VideoDisplay: %lld\n", static_cast<long long>(backlog));
    // With a period of 33366 and a factor of 90 the target is 30029; 12000 already elapsed leaves
    // 18029 to sleep.
    const int64_t target = period * PacingFactor(backlog) / 100;
    const int64_t sleep = target - elapsed;
    TSLogImpl("%lld - %lld = %lld\n", static_cast<long long>(target), static_cast<long long>(elapsed),
              static_cast<long long>(sleep));
    if (sleep > 0)
        std::this_thread::sleep_for(microseconds(sleep));
    // Read again after the sleep, so that the next interval includes the drawing of this picture.
    m_previous = steady_clock::now();
    m_havePrevious = true;
}

void MP2Dec_VideoDisplay::handleFrame(MP2Dec_OutputFrame* frame)
{
    if (!displays() || !m_displayOpen)
        return;
    const int displayIndex = frame->index;
    if (displayIndex < 0 || displayIndex >= MAX_OUTPUT_QUEUE_SIZE || !m_pTargetBytes[displayIndex]) {
        displayInvariant("(displayIndex >=0) && (displayIndex < MAX_OUTPUT_QUEUE_SIZE)", false);
        return;
    }
    draw_frame(m_pTargetBytes[displayIndex], m_targetWidth, m_targetHeight, m_targetRowBytes, displayIndex);
}
