/*
 * Resamples audio through libsoxr, with one resampler for each channel so that the channels can be
 * shared between two threads. The caller's thread takes the channels below split and a worker,
 * started in the constructor, takes the rest. Each process call posts its arguments under the lock
 * and wakes the worker. It then resamples its own share and returns once both shares are done.
 * There is one slot for the posted call and one for the worker's result, so calls to process must
 * not overlap.
 */
#include "export/RateChange.h"

#include <soxr.h>
#include <system_error>

unsigned long rateChangeRecipe() noexcept
{
    // The high quality rather than the very high one: against sox's "rate -v"
    // the difference signal stays about 85 dB below full scale on broadband
    // noise, and the resampler takes a quarter less time.
    return SOXR_HQ;
}

RateChange::RateChange (double inputRate, double outputRate, int channels)
{
    if (channels <= 0 || inputRate <= 0.0 || outputRate <= 0.0)
        return;

    // A resampler a channel gives what one for all channels gives (libsoxr
    // treats them apart), and lets the channels go to two threads.
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (rateChangeRecipe(), 0);
    const auto runtime = soxr_runtime_spec (1);
    ready = true;

    for (int c = 0; c < channels; ++c)
    {
        soxr_error_t error = nullptr;
        auto* created = soxr_create (inputRate, outputRate, 1, &error, &io, &quality, &runtime);

        if (error != nullptr && created != nullptr)
        {
            soxr_delete (created);
            created = nullptr;
        }

        ready = ready && created != nullptr;
        // A failed channel keeps its null entry, so an index in resamplers stays the channel
        // number; the destructor skips it.
        resamplers.push_back (created);
    }

    split = channels;

    if (ready && channels > 1)
    {
        try
        {
            worker = std::thread ([this] { resampleUpperChannels(); });
            // Rounded down, so of 5 channels the caller takes 0 and 1 and the worker 2 to 4.
            // Setting this after the thread has started is sound: the worker reads split only once
            // a call has been posted under the lock.
            split = channels / 2;
        }
        catch (const std::system_error&)
        {
            // No second thread: the caller resamples every channel.
        }
    }
}

RateChange::~RateChange()
{
    {
        // Set under the lock, or the worker could test the condition, miss the change and sleep
        // through the notification, leaving the join waiting forever.
        const std::lock_guard<std::mutex> guard (lock);
        quitting = true;
    }

    changed.notify_all();

    if (worker.joinable())
        worker.join();

    for (auto* resampler : resamplers)
        if (resampler != nullptr)
            soxr_delete (static_cast<soxr_t> (resampler));
}

RateChange::Step RateChange::processChannels (const Call& c, int first, int last)
{
    Step step;

    for (int channel = first; channel < last; ++channel)
    {
        const float* in = c.input != nullptr ? c.input->getReadPointer (channel, c.inputOffset) : nullptr;
        float* out = c.outputChannels[channel] + c.outputOffset;
        size_t consumed = 0, produced = 0;

        const auto error = soxr_process (static_cast<soxr_t> (resamplers[(size_t) channel]),
                                         c.input != nullptr ? &in : nullptr, c.input != nullptr ? (size_t) c.count : 0, &consumed,
                                         &out, (size_t) c.space, &produced);

        // Every channel's resampler takes and gives as much as the first's.
        const auto agrees = channel == first || (step.consumed == (int) consumed && step.produced == (int) produced);
        // Once false, ok stays false through the remaining channels.
        step = { (int) consumed, (int) produced, step.ok && error == nullptr && agrees };
    }

    return step;
}

void RateChange::resampleUpperChannels()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        changed.wait (guard, [this] { return quitting || callsDone < calls; });

        if (quitting)
            return;

        // Copied under the lock, which is then released so that both threads resample at the same
        // time.
        const auto asked = call;
        guard.unlock();
        const auto step = processChannels (asked, split, (int) resamplers.size());
        guard.lock();

        upperStep = step;
        ++callsDone;
        changed.notify_all();
    }
}

RateChange::Step RateChange::process (const juce::AudioBuffer<float>* input, int inputOffset, int count,
                                      juce::AudioBuffer<float>& output, int outputOffset, int space)
{
    if (! ready)
        return { 0, 0, false };

    const Call asked { input, inputOffset, count, output.getArrayOfWritePointers(), outputOffset, space };

    if (! worker.joinable())
        return processChannels (asked, 0, (int) resamplers.size());

    {
        const std::lock_guard<std::mutex> guard (lock);
        call = asked;
        ++calls;
    }

    changed.notify_all();
    const auto lower = processChannels (asked, 0, split);

    std::unique_lock<std::mutex> guard (lock);
    // The worker uses the caller's buffers until this wait ends, and upperStep belongs to this
    // call only from then on.
    changed.wait (guard, [this] { return callsDone == calls; });

    return { lower.consumed, lower.produced,
             lower.ok && upperStep.ok && upperStep.consumed == lower.consumed && upperStep.produced == lower.produced };
}
