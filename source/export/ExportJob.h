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
    juce::String take;
    juce::uint64 requestNumber = 0;   // the order of arrival, for takes of one identifier
};

/** Reads an "export-audio" payload; never fails (an empty id refuses it). */
ExportJob readExportRequest (const juce::var& payload);
