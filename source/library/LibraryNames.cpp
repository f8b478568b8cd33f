/*
 * Turns free text into file names and take ids that fit a byte limit, and builds the numbered
 * variants tried when a name is taken. The numbering functions are pure: the caller raises attempt
 * from 0 until a name is free, and the added number is not counted against the limit.
 */
#include "library/LibraryNames.h"

namespace
{
    // Cuts whole characters off the end until the text fits the byte limit.
    juce::String cutToBytes (juce::String text, int maximumBytes)
    {
        while ((int) text.getNumBytesAsUTF8() > maximumBytes)
            text = text.dropLastCharacters (1);
        return text;
    }

    // A decimal number plus a small one, in text, so that no count wraps around.
    juce::String addToDecimal (const juce::String& digits, int amount)
    {
        // Leading zeros go first, so "007" plus 1 gives "8", and "0" becomes empty text whose
        // result is the carry alone.
        auto text = digits.trimCharactersAtStart ("0").toStdString();
        auto carry = amount;

        // Adds from the last digit: "99" plus 3 gives 2 carry 1, then 0 carry 1, and the carry
        // left over is put in front as "102".
        for (auto i = text.size(); i-- > 0 && carry > 0;)
        {
            const auto sum = (text[i] - '0') + carry;
            text[i] = (char) ('0' + sum % 10);
            carry = sum / 10;
        }

        return (carry > 0 ? juce::String (carry) : juce::String()) + juce::String (text);
    }
}

juce::String makeLegalName (const juce::String& text)
{
    const auto legal = juce::File::createLegalFileName (text);

    if ((int) legal.getNumBytesAsUTF8() <= maximumNameBytes)
        return legal;

    // Keep a short extension, as the framework's rule does for characters.
    const auto dot = legal.lastIndexOfChar ('.');
    // A dot at the very start does not begin an extension, and one longer than 12 characters with
    // its dot is cut like the rest.
    const auto extension = dot > 0 && legal.length() - dot <= 12 ? legal.substring (dot) : juce::String();
    const auto stem = legal.dropLastCharacters (extension.length());
    return cutToBytes (stem, maximumNameBytes - (int) extension.getNumBytesAsUTF8()) + extension;
}

juce::String makeVisibleName (const juce::String& wished, const juce::String& fallback)
{
    // Leading dots and spaces are trimmed, so the name is not hidden; a wish of only those falls
    // through to the fallback.
    for (const auto& text : { wished, fallback })
        if (const auto visible = makeLegalName (text).trimCharactersAtStart (". "); visible.isNotEmpty())
            return visible;

    return "Kelo";
}

juce::String sanitiseTakeId (const juce::String& text)
{
    // The characters kept are all ASCII, so cutting by characters also keeps the byte limit.
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789-").substring (0, maximumNameBytes);
}

juce::String numberedLibraryName (const juce::String& name, const juce::String& extension, int attempt)
{
    if (attempt == 0)
        return name + extension;

    auto prefix = name;
    juce::String lastNumber ("1");

    if (prefix.trim().endsWithChar (')'))
    {
        const auto open  = prefix.lastIndexOfChar ('(');
        const auto close = prefix.lastIndexOfChar (')');

        // An existing number is counted on: "Song(4)" at attempt 1 becomes "Song(5)", while "Song"
        // starts from 1 and becomes "Song(2)". A name that is only "(3)" keeps it and becomes
        // "(3)(2)".
        if (open > 0 && close > open && prefix.substring (open + 1, close).containsOnly ("0123456789"))
        {
            lastNumber = prefix.substring (open + 1, close);
            prefix = prefix.substring (0, open);
        }
    }

    return prefix + "(" + addToDecimal (lastNumber, attempt) + ")" + extension;
}

juce::String numberedDragCopyName (const juce::String& name, const juce::String& extension, int attempt)
{
    if (attempt == 0)
        return name + extension;

    // A number already in the name is not counted on here: "Song(4)" at attempt 1 becomes "Song(4)
    // (2)".
    return name + " (" + juce::String (attempt + 1) + ")" + extension;
}
