#pragma once

#include <juce_core/juce_core.h>

/** The naming rules for files we write: pure text functions, no disk access. */

/** The longest name, in UTF-8 bytes, that the naming rules give before "(n)"
    and an extension: with both, and with a scratch file's decoration, a name
    stays within the 255 bytes a Linux file name may have.
*/
constexpr int maximumNameBytes = 180;

/** A file name made from page text: path and reserved characters removed,
    at most 128 characters and maximumNameBytes, cut on a character boundary,
    with a short extension kept.
*/
juce::String makeLegalName (const juce::String& text);

/** The legal name of the wished text, without the leading dots that would hide
    the file; when nothing is left, the fallback's, and when nothing is left of
    that either, "Kelo".
*/
juce::String makeVisibleName (const juce::String& wished, const juce::String& fallback);

/** The take identifier: only the characters a-z, 0-9 and '-' are kept
    (capitals are dropped, not lowered), at most maximumNameBytes of them.
    Empty means "no take".
*/
juce::String sanitiseTakeId (const juce::String& text);

/** The n-th name tried for a library file: n = 0 is "<name><ext>", then
    "<name>(2)<ext>", "<name>(3)<ext>"... A name that already ends in a bracketed
    number continues from it, however large: "song (4)" goes on with "song (5)".
*/
juce::String numberedLibraryName (const juce::String& name, const juce::String& extension, int attempt);

/** The n-th name tried for a drag copy: n = 0 is "<name><ext>", then
    "<name> (2)<ext>", "<name> (3)<ext>"...
*/
juce::String numberedDragCopyName (const juce::String& name, const juce::String& extension, int attempt);
