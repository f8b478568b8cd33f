#pragma once

#include <juce_core/juce_core.h>

/** One "export-audio" request with every value defaulted, converted, limited
    and cleaned. Owned by its job's thread; shares nothing.
*/
struct ExportJob
{
    juce::String id;
    juce::String url;
    juce::String path;
    juce::String filename;
    double start = 0.0;
    double end = 0.0;
    bool reverse = false;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    bool mono = false;
    juce::StringArray mix;
    juce::StringPairArray metadata;
    bool flac = false;
    int bitDepth = 24;
    double rate = 1.0;
    float gain = 1.0f;
    double sampleRate = 0.0;   // the written file's rate; 0: the source's
    juce::String take;
    juce::uint64 requestNumber = 0;   // the order of arrival, for takes of one identifier
};

/** The sample rates an export can be asked to write at, in Hz: what WAV and
    FLAC writers and hosts take.
*/
constexpr double lowestExportRate = 8000.0;
constexpr double highestExportRate = 192000.0;

/** Reads an "export-audio" payload; never fails (an empty id refuses it). */
ExportJob readExportRequest (const juce::var& payload);

/** The rate an export is asked to write at: a number (or text holding one)
    above 0, rounded to whole hertz and limited to the rates above; 0 (the
    source's rate) when the member is missing, null, true or false, not a
    number, or 0 or below.
*/
double readExportSampleRate (const juce::var& member);
