#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** FLAC read on the system's libFLAC.

    The framework's FLAC reader narrows the byte offsets libFLAC seeks to to
    32 bits: past 2 GiB it reads from the wrong place, finds nothing, and
    hands back silence as if it were the audio. This reader seeks by the
    whole offset, and a read fails unless every frame it returns is the one
    asked for and decoded intact.
*/

/** True when the stream starts as FLAC does: "fLaC", or an ID3v2 tag and then "fLaC". */
bool startsAsFlac (juce::InputStream& stream);

/** A reader for the FLAC stream, which it owns; nothing when the stream has
    no usable STREAMINFO (its length, channels, sample size and rate known).
*/
std::unique_ptr<juce::AudioFormatReader> createFlacReader (std::unique_ptr<juce::InputStream> stream);
