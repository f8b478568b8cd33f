#pragma once

#include "export/RateChange.h"
#include "export/RenderAhead.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <functional>
#include <memory>

struct ExportJob;

/** What the edits make of a source of a given shape: which frames of it
    are read, where the fades lie, and the rendered shape. Lengths are in
    frames, 64-bit: a source may be longer than a 32-bit count.
*/
struct RenderPlan
{
    juce::int64 first = 0;            // first frame of the region in the source
    juce::int64 length = 0;           // frames in the region, at least 1
    bool reverse = false;
    juce::int64 fadeInLength = 0;     // in the region's own time, after reversing
    juce::int64 fadeOutLength = 0;
    int sourceChannels = 0;
    bool mono = false;                // folds several channels into one
    double rate = 1.0;
    bool changesSpeed = false;
    float gain = 1.0f;
    bool changesGain = false;
    juce::int64 lengthAtSourceRate = 0;   // after the speed change
    double sampleRate = 0.0;              // the source's
    double outputRate = 0.0;              // the written file's
    bool changesRate = false;
    juce::int64 outputLength = 0;         // at the output rate

    int outputChannels() const noexcept  { return mono ? 1 : sourceChannels; }
};

/** The plan for a job's edits on a source of this length, channel count and
    rate: the region (start rounded to the nearest frame, ties to even; an end
    not after the start means the source's end; at least one frame), fades
    measured in the region and never overlapping, the fade-in first, the
    length after the speed change (at least one frame), and the rate it is
    written at: the job's when it asks for one that differs from the
    source's by half a hertz or more, the length then converted to it
    (rounded to the nearest frame, at least one).
*/
RenderPlan planRender (const ExportJob& job, juce::int64 sourceLength, int sourceChannels, double sampleRate);

/** The one-channel state of a change of speed that runs across blocks: the
    framework's Lagrange interpolator, which keeps its position and its last
    inputs from one block to the next.
*/
struct SpeedState
{
    juce::LagrangeInterpolator interpolator;
};

struct SpeedBlock
{
    int consumed = 0;
    int produced = 0;
};

/** Produces as many of wanted outputs as the available input surely
    covers, and says how much input they took: the blocks together give
    exactly what one call over the whole input would. Silence must be fed
    past the input's end.
*/
SpeedBlock renderSpeedBlock (SpeedState& state, const float* input, int available, float* output, int wanted, double ratio);

/** Reads count frames of the source, from frame start, into the first count
    samples of destination (which has the source's channels). False on failure.
*/
using SourceFrames = std::function<bool (juce::int64 start, int count, juce::AudioBuffer<float>& destination)>;

/** Where a renderer of the plan with blocks of framesPerBlock reads the
    source the index-th time (from 0): the region in blocks, from its end
    backwards when reversed. A count of 0 once the region is all read.
*/
struct SourceRead
{
    juce::int64 start = 0;
    int count = 0;
};

SourceRead nthSourceRead (const RenderPlan& plan, int framesPerBlock, juce::int64 index);

/** Renders a plan block by block from a source read where it lies: the
    region, read backwards in blocks when reversed, then the fades, the fold
    to mono, the speed change and the gain, sample for sample as the edits
    on the whole buffer would give them, and last the change of sample rate,
    which runs on the caller's thread while the edits before it are made a
    few blocks ahead on a thread of their own. Holds a few blocks, whatever
    the source's length.
*/
class BlockRenderer
{
public:
    static constexpr int blockFrames = 1 << 15;

    BlockRenderer (RenderPlan plan, SourceFrames read, int framesPerBlock = blockFrames);

    /** The next block, at most the block size, into output (resized to the
        output's channels). Returns the frames rendered, 0 once all are, -1
        when the source could not be read.
    */
    int renderNext (juce::AudioBuffer<float>& output);

    juce::int64 framesRendered() const noexcept  { return rendered; }

private:
    int readEdited (juce::AudioBuffer<float>& into, int offset, int wanted);
    int renderWithSpeed (juce::AudioBuffer<float>& output, int wanted);
    int renderAtSourceRate (juce::AudioBuffer<float>& output);
    int renderWithRateChange (juce::AudioBuffer<float>& output);

    RenderPlan plan;
    SourceFrames readSource;
    int framesPerBlock;
    juce::int64 regionDone = 0;     // region frames edited so far
    juce::int64 rendered = 0;
    juce::int64 renderedAtSourceRate = 0;
    juce::AudioBuffer<float> sourceBlock, edited;
    int editedStart = 0, editedEnd = 0;   // what of edited the speed change has not used
    std::vector<SpeedState> speed;

    // The change of rate: what the edits gave and the resampler has not taken yet.
    std::unique_ptr<RateChange> rateChange;
    juce::AudioBuffer<float> atSourceRate;
    int pendingStart = 0, pendingEnd = 0;
    bool sourceRateEnded = false;

    // Last, so that its thread ends before anything it uses goes.
    std::unique_ptr<RenderAhead> ahead;
};
