#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <mutex>
#include <thread>

/** The quality every change of sample rate is made at: libsoxr's high
    quality (20-bit precision, linear phase, the passband kept to 91 % of the
    lower rate's Nyquist frequency), the quality sox's "rate -h" names.
*/
unsigned long rateChangeRecipe() noexcept;

/** A change of sample rate streamed through libsoxr, a resampler for each
    channel, the upper half of the channels resampled on a second thread
    while the caller does the rest. The blocks together give, sample for
    sample, what one call over the whole signal gives; the resampler's own
    delay is compensated, so the first output frame lies at the first input
    frame.
*/
class RateChange
{
public:
    RateChange (double inputRate, double outputRate, int channels);
    ~RateChange();

    /** False when libsoxr could not set itself up for these rates. */
    bool isReady() const noexcept  { return ready; }

    struct Step
    {
        int consumed = 0;
        int produced = 0;
        bool ok = true;
    };

    /** Takes up to count frames of input from inputOffset on and writes up
        to space frames into output from outputOffset on; both buffers have
        the resampler's channels. With input null the signal has ended and
        what the resampler still holds comes out; 0 produced then means all
        of it has.
    */
    Step process (const juce::AudioBuffer<float>* input, int inputOffset, int count,
                  juce::AudioBuffer<float>& output, int outputOffset, int space);

private:
    struct Call
    {
        const juce::AudioBuffer<float>* input = nullptr;
        int inputOffset = 0, count = 0;
        // Taken once by the caller: asking a buffer for a write pointer marks
        // it as written, which the two threads must not both do.
        float* const* outputChannels = nullptr;
        int outputOffset = 0, space = 0;
    };

    Step processChannels (const Call& call, int first, int last);
    void resampleUpperChannels();

    std::vector<void*> resamplers;   // soxr_t, one a channel, kept out of this header
    bool ready = false;
    int split = 0;                   // the first channel of the second thread's half

    std::mutex lock;
    std::condition_variable changed;
    Call call;
    Step upperStep;
    juce::uint64 calls = 0, callsDone = 0;
    bool quitting = false;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (RateChange)
};
