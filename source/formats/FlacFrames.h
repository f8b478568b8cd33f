#pragma once

#include <juce_core/juce_core.h>

/** One frame of a FLAC stream of fixed block size, as an encoder wrote it,
    written to destination with its frame number changed to frameNumber: the
    header's coded number, its CRC-8 and the frame's CRC-16 are rewritten,
    the encoded audio is kept as it is. This is what joins pieces encoded by
    separate encoders into one stream. False (and nothing written) when the
    bytes are not one frame of a fixed block size stream with an intact header.
*/
bool writeRenumberedFlacFrame (const juce::uint8* frame, size_t size, juce::uint64 frameNumber,
                               juce::OutputStream& destination);
