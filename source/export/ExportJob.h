#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KeloEditor;

/** One "export-audio" request with every value defaulted, converted, limited
    and cleaned. Owned by its job's thread; shares only the weak editor reference.
*/
struct ExportJob
{
    juce::Component::SafePointer<KeloEditor> editor;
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

/** Reads an "export-audio" payload; never fails (the editor is left empty). */
ExportJob readExportRequest (const juce::var& payload);

/** Reads the payload and, unless its "id" is empty, starts the export on a
    thread of its own. The page hears nothing here; the job answers when done.
*/
void startExport (KeloEditor& editor, const juce::var& payload);

/** Reads, edits and writes the job's audio a block at a time; returns the
    written file's path, or empty text.
*/
juce::String renderAndWriteExport (const ExportJob& job);

/** The job: renders, writes, then posts its one answer to the message thread. */
void runExport (ExportJob job);
