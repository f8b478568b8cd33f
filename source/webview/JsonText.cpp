#include "webview/JsonText.h"

namespace
{
    constexpr juce::juce_wchar replacementCharacter = 0xfffd;

    bool isSurrogate (juce::juce_wchar c)      { return c >= 0xd800 && c <= 0xdfff; }
    bool isHighSurrogate (juce::juce_wchar c)  { return c >= 0xd800 && c <= 0xdbff; }
    bool isLowSurrogate (juce::juce_wchar c)   { return c >= 0xdc00 && c <= 0xdfff; }

    bool isEncodable (juce::juce_wchar c)
    {
        return c > 0 && c <= 0x10ffff && ! isSurrogate (c);
    }

    void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        if (! isEncodable (c))
            c = replacementCharacter;

        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    // The code point of a "\uXXXX" escape starting at p, or -1 when p holds none.
    int escapedCodePoint (juce::CharPointer_UTF8 p)
    {
        if (p.getAndAdvance() != '\\' || p.getAndAdvance() != 'u')
            return -1;

        auto value = 0;

        for (int i = 0; i < 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

            if (digit < 0)
                return -1;

            value = (value << 4) | digit;
        }

        return value;
    }

    // Reads one escape inside a string, starting at its backslash, and writes
    // what the framework's parser may safely see in its place.
    void copyEscape (juce::CharPointer_UTF8& p, std::string& out)
    {
        const auto value = escapedCodePoint (p);

        if (value < 0)
        {
            // Not a \u escape: the backslash and the character it escapes, as they are.
            appendUtf8 (out, p.getAndAdvance());

            if (! p.isEmpty())
                appendUtf8 (out, p.getAndAdvance());

            return;
        }

        p += 6;

        if (isHighSurrogate ((juce::juce_wchar) value))
        {
            const auto next = escapedCodePoint (p);

            if (next >= 0 && isLowSurrogate ((juce::juce_wchar) next))
            {
                p += 6;
                appendUtf8 (out, (juce::juce_wchar) (0x10000 + ((value - 0xd800) << 10) + (next - 0xdc00)));
                return;
            }
        }

        if (value == 0 || isSurrogate ((juce::juce_wchar) value))
            appendUtf8 (out, replacementCharacter);
        else
            out += "\\u" + juce::String::toHexString (value).paddedLeft ('0', 4).toStdString();
    }
}

std::optional<juce::String> cleanPageJson (const juce::String& text)
{
    std::string out;
    out.reserve ((size_t) text.getNumBytesAsUTF8());

    auto depth = 0;
    juce::juce_wchar openQuote = 0;   // the quote of the string we are in, if any

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = *p;

        if (openQuote != 0)
        {
            if (c == '\\')
            {
                copyEscape (p, out);
                continue;
            }

            if (c == openQuote)
                openQuote = 0;
        }
        else if (c == '"' || c == '\'')   // the framework's parser takes either quote
        {
            openQuote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maximumPageJsonDepth)
                return std::nullopt;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }

        appendUtf8 (out, c);
        ++p;
    }

    return fromUtf8 (out);
}

juce::var parsePageJson (const juce::String& text)
{
    if (const auto cleaned = cleanPageJson (text))
        return juce::JSON::parse (*cleaned);

    return {};
}

// Written by hand rather than with the framework's JSON writer, which turns a
// BEL character into "\a": valid in neither JSON nor JavaScript.
juce::String quoteAsJsonString (const juce::String& text)
{
    std::string out;
    out.reserve ((size_t) text.getNumBytesAsUTF8() + 16);
    out += '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':   out += "\\\""; break;
            case '\\':  out += "\\\\"; break;
            case '\b':  out += "\\b";  break;
            case '\f':  out += "\\f";  break;
            case '\n':  out += "\\n";  break;
            case '\r':  out += "\\r";  break;
            case '\t':  out += "\\t";  break;
            default:
                // Control characters, and the two line separators that older
                // JavaScript engines refuse inside a string literal.
                if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029)
                    out += "\\u" + juce::String::toHexString ((int) c).paddedLeft ('0', 4).toStdString();
                else
                    appendUtf8 (out, c);
        }
    }

    out += '"';
    return fromUtf8 (out);
}

juce::String toJsonText (const juce::var& value)
{
    if (value.isString())
        return quoteAsJsonString (value.toString());

    if (value.isBool())
        return (bool) value ? "true" : "false";

    if (value.isInt() || value.isInt64() || value.isDouble())
        return juce::JSON::toString (value);

    if (const auto* items = value.getArray())
    {
        juce::StringArray parts;
        for (const auto& item : *items)
            parts.add (toJsonText (item));
        return "[" + parts.joinIntoString (",") + "]";
    }

    if (auto* object = value.getDynamicObject())
    {
        juce::StringArray parts;
        for (const auto& property : object->getProperties())
            parts.add (quoteAsJsonString (property.name.toString()) + ":" + toJsonText (property.value));
        return "{" + parts.joinIntoString (",") + "}";
    }

    return "null";
}
