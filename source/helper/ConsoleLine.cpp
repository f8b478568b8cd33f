/*
 * Builds the one line that shows a page's console message, with its level, text and source. Text
 * and source go through safeText, which decodes them sequence by sequence and escapes whatever
 * could break the line, steer a terminal or pass for an escape. The level is matched against a
 * fixed list instead.
 */
#include "ConsoleLine.h"

#include <cstdio>

namespace
{
    // The length of the UTF-8 sequence starting at i, and its code point;
    // 0 when the bytes there are not one.
    size_t sequenceAt (const std::string& text, size_t i, char32_t& codePoint)
    {
        const auto lead = (unsigned char) text[i];
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;

        if (length == 0 || i + length > text.size())
            return 0;

        // Keeps the payload bits of the lead byte. For c3 a9 the length is 2 and c3 & 1f is 3; the
        // next byte then gives (3 << 6) | 29, which is e9.
        codePoint = length == 1 ? lead : (char32_t) (lead & (0x7f >> length));

        for (size_t k = 1; k < length; ++k)
        {
            const auto next = (unsigned char) text[i + k];
            if ((next >> 6) != 0x2)
                return 0;
            codePoint = (codePoint << 6) | (next & 0x3f);
        }

        // Indexed by length, to refuse a code point written in more bytes than it needs: c0 af
        // would give 2f, below 80.
        const char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return 0;

        return length;
    }

    // What a terminal would act on, or what would make the line read other
    // than it is: C0 and C1 controls, and the marks that reorder text.
    bool mustBeEscaped (char32_t c)
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)
            || c == 0x200e || c == 0x200f || c == 0x061c;
    }

    std::string escaped (char32_t c)
    {
        char buffer[16];

        switch (c)
        {
            case '\n': return "\\n";
            case '\r': return "\\r";
            case '\t': return "\\t";
            default: break;
        }

        if (c < 0x80)
            std::snprintf (buffer, sizeof (buffer), "\\x%02x", (unsigned) c);
        else
            std::snprintf (buffer, sizeof (buffer), "\\u%04x", (unsigned) c);
        return buffer;
    }

    /** The text made safe, at most limit bytes of it read. */
    std::string safeText (const std::string& text, size_t limit)
    {
        std::string out;
        size_t i = 0;

        while (i < text.size())
        {
            char32_t c = 0;
            const auto length = sequenceAt (text, i, c);
            const auto taken = length == 0 ? 1 : length;

            // The limit counts bytes read, not written, and no sequence is split: with a limit of
            // 4, "abc" and a two-byte letter stop after "abc" with 2 more bytes reported.
            if (i + taken > limit)
                break;

            // An invalid byte is taken alone, so decoding starts afresh at the next one.
            if (length == 0)
            {
                char buffer[8];
                std::snprintf (buffer, sizeof (buffer), "\\x%02x", (unsigned) (unsigned char) text[i]);
                out += buffer;
            }
            else if (c == '\\')
                out += "\\\\";
            else if (mustBeEscaped (c))
                out += escaped (c);
            else
                out.append (text, i, length);

            i += taken;
        }

        if (i < text.size())
            out += "... (" + std::to_string (text.size() - i) + " more bytes)";

        return out;
    }
}

std::string pageConsoleLine (const std::string& level, const std::string& text, const std::string& source)
{
    static const char* const levels[] = { "log", "info", "warn", "error", "debug", "uncaught error", "unhandled rejection" };
    std::string shownLevel = "log";

    // An unknown level stays "log", so the page's own string is not printed.
    for (const auto* known : levels)
        if (level == known)
            shownLevel = known;

    auto line = "Kelo page: " + shownLevel + ": " + safeText (text, ConsoleLineLimits::maximumTextBytes);

    if (! source.empty())
        line += " (" + safeText (source, ConsoleLineLimits::maximumSourceBytes) + ")";

    return line;
}
