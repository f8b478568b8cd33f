#include "formats/AudioContainer.h"

// XML, in axml and iXML chunks

namespace
{
    // The reader parses these chunks' XML recursively, a few frames of stack
    // per level of nesting, so deep nesting runs it out of stack. We keep XML
    // only when a walk of it, taking each character as the reader's parser
    // does, finds well-formed tags, processing instructions only before the
    // first element, no DTD (whose entities could hide
    // elements from the walk), only predefined and numeric entities (an
    // unknown one makes the parser skip to the next ';', past tags the walk
    // would count), and at most this many levels. Anything else is left out.
    constexpr int maximumXmlDepth = 64;

    using XmlText = juce::String::CharPointerType;

    // The framework's character pointer, which the parser and our walk step
    // with, steps over a character by its first byte alone: a sequence cut
    // short takes it past a zero byte or the text's end, where the walk and
    // the parser could part ways. Only well-formed UTF-8 (no overlong forms,
    // surrogates or code points past U+10FFFF; zero bytes allowed) is walked
    // or handed on.
    bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto lead = bytes[i];
            const size_t length = lead < 0x80 ? 1 : (lead >= 0xc2 && lead <= 0xdf) ? 2
                                : (lead >= 0xe0 && lead <= 0xef) ? 3 : (lead >= 0xf0 && lead <= 0xf4) ? 4 : 0;

            if (length == 0 || size - i < length)
                return false;

            for (size_t k = 1; k < length; ++k)
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

            const auto second = length > 1 ? bytes[i + 1] : 0;

            if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)
                 || (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
                return false;

            i += length;
        }

        return true;
    }

    bool startsWith (XmlText p, const char* text)
    {
        return p.compareUpTo (juce::CharPointer_ASCII (text), (int) std::strlen (text)) == 0;
    }

    // Moves past the next terminator; false when there is none.
    bool skipPast (XmlText& p, const char* terminator)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (terminator));

        if (at < 0)
            return false;

        p += at + (int) std::strlen (terminator);
        return true;
    }

    bool isXmlNameCharacter (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipXmlSpace (XmlText& p)
    {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
    }

    // At '&': moves past a predefined or numeric entity, which the parser
    // reads exactly to its ';'; false for any other.
    bool skipXmlEntity (XmlText& p)
    {
        ++p;

        for (const auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWith (p, name))
            {
                p += (int) std::strlen (name);
                return true;
            }
        }

        if (*p != '#')
            return false;

        ++p;
        const auto isHex = *p == 'x';
        auto digits = 0;

        if (isHex)
            ++p;

        while (isHex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9'))
        {
            ++p;
            ++digits;
        }

        if (digits < 1 || digits > (isHex ? 8 : 12) || *p != ';')
            return false;

        ++p;
        return true;
    }

    // At a tag's name: moves past the tag, counting the level it opens.
    bool skipXmlTag (XmlText& p, int& depth)
    {
        if (! isXmlNameCharacter (*p))
            return false;

        while (isXmlNameCharacter (*p))
            ++p;

        for (;;)
        {
            skipXmlSpace (p);

            if (startsWith (p, "/>"))
            {
                p += 2;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                return ++depth <= maximumXmlDepth;
            }

            // An attribute: a name, '=' and a quoted value.
            if (! isXmlNameCharacter (*p))
                return false;

            while (isXmlNameCharacter (*p))
                ++p;

            skipXmlSpace (p);

            if (*p != '=')
                return false;

            ++p;
            skipXmlSpace (p);
            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return false;

            for (++p; *p != quote; )
            {
                if (*p == 0)
                    return false;

                if (*p != '&')
                    ++p;
                else if (! skipXmlEntity (p))
                    return false;
            }

            ++p;
        }
    }
}

bool isXmlTheReaderParsesSafely (const juce::MemoryBlock& body)
{
    if (! isWellFormedUtf8 (static_cast<const juce::uint8*> (body.getData()), body.getSize()))
        return false;

    // The text exactly as the reader makes it from the chunk.
    const auto text = body.toString();
    auto p = text.getCharPointer();
    auto depth = 0;
    auto hasElement = false;

    while (! p.isEmpty())
    {
        if (*p == '&')
        {
            if (! skipXmlEntity (p))
                return false;

            continue;
        }

        if (*p != '<')
        {
            ++p;
            continue;
        }

        // A section left open runs to the end, where the parser stops too.
        if (startsWith (p, "<!--"))
        {
            p += 4;
            if (! skipPast (p, "-->"))
                return true;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            p += 9;
            if (! skipPast (p, "]]>"))
                return true;
        }
        else if (startsWith (p, "<?"))
        {
            // Inside an element the parser skips a processing instruction,
            // finds text, steps back before it to read the text, and meets
            // it again, for ever: only the prologue may hold one.
            if (hasElement)
                return false;

            p += 2;
            if (! skipPast (p, "?>"))
                return true;
        }
        else if (startsWith (p, "</"))
        {
            if (! skipPast (p, ">"))
                return true;

            depth = juce::jmax (0, depth - 1);
        }
        else if (! skipXmlTag (++p, depth))
        {
            return false;
        }
        else
        {
            hasElement = true;
        }
    }

    return true;
}
