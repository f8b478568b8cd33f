#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** The formats every job reads: WAV, AIFF, FLAC, Ogg Vorbis and MP3. */
void registerReadableFormats (juce::AudioFormatManager& formats);

/** A reader for a stream, which the reader owns, chosen by content. WAV and
    AIFF are read only as the canonical file of a container that
    parseAudioContainer accepted, FLAC only by createFlacReader. Returns
    nothing when no format reads it, when its container is refused, when it
    has no or more than 64 channels, or when it claims more audio than a
    stream of its length can plausibly hold. A sample that is not a number
    (NaN, an infinity) reads as 0 (zeroNonFiniteSamples), whatever the format.
*/
std::unique_ptr<juce::AudioFormatReader> readerForStream (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream);

/** The same for bytes in memory, which must outlive the reader. */
std::unique_ptr<juce::AudioFormatReader> readerForBytes (juce::AudioFormatManager& formats, const juce::MemoryBlock& bytes);

/** A reader for a local file, chosen by content, its samples read as
    readerForStream's are; nothing when it is no regular file, when no format
    reads it, or when its container is refused.
*/
std::unique_ptr<juce::AudioFormatReader> readerForFile (juce::AudioFormatManager& formats, const juce::File& file);

/** True when the reader reads any frame exactly where it lies (WAV, AIFF,
    FLAC); other formats are decoded from their start.
*/
bool readsFramesWhereTheyLie (const juce::AudioFormatReader& reader);
