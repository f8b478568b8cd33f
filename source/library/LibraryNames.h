#pragma once

#include <juce_core/juce_core.h>

/** The naming rules for files we write: pure text functions, no disk access. */

/** A file name made from page text: path and reserved characters removed,
    at most 128 characters with a short extension kept.
*/
juce::String makeLegalName (const juce::String& text);

/** The take identifier: only the characters a-z, 0-9 and '-' are kept
    (capitals are dropped, not lowered). Empty means "no take".
*/
juce::String sanitiseTakeId (const juce::String& text);

/** The n-th name tried for a library file: n = 0 is "<name><ext>", then
    "<name>(2)<ext>", "<name>(3)<ext>"... A name that already ends in a bracketed
    number continues from it: "song (4)" goes on with "song (5)".
*/
juce::String numberedLibraryName (const juce::String& name, const juce::String& extension, int attempt);

/** The n-th name tried for a drag copy: n = 0 is "<name><ext>", then
    "<name> (2)<ext>", "<name> (3)<ext>"...
*/
juce::String numberedDragCopyName (const juce::String& name, const juce::String& extension, int attempt);
