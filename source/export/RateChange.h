#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The quality every change of sample rate is made at: libsoxr's high
    quality (20-bit precision, linear phase, the passband kept to 91 % of the
    lower rate's Nyquist frequency), the quality sox's "rate -h" names.
*/
unsigned long rateChangeRecipe() noexcept;

/** A change of sample rate streamed through libsoxr, one resampler for all
    channels. The blocks together give, sample for sample, what one call over
    the whole signal gives; the resampler's own delay is compensated, so the
    first output frame lies at the first input frame.
*/
class RateChange
{
public:
    RateChange (double inputRate, double outputRate, int channels);
    ~RateChange();

    /** False when libsoxr could not set itself up for these rates. */
    bool isReady() const noexcept  { return resampler != nullptr; }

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
    void* resampler = nullptr;   // a soxr_t, kept out of this header
    int channels = 0;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;

    JUCE_DECLARE_NON_COPYABLE (RateChange)
};
