/*
 * Turns page text into JSON that the framework's parser can take, and native values into JSON text
 * for the page. Both directions read through Utf8Reader, one code point at a time, and build UTF-8
 * in a std::string. Inward, cleanPageJson follows open quotes and nesting, leaves escapes to
 * copyEscape, and parsePageJson parses the result. Outward, toJsonText walks a value recursively
 * and sends each string and property name through quoteAsJsonString. Characters that cannot be
 * encoded are replaced at one place, appendUtf8.
 */
#include "webview/JsonText.h"

namespace
{
    constexpr juce::juce_wchar replacementCharacter = 0xfffd;

    bool isSurrogate (juce::juce_wchar c)      { return c >= 0xd800 && c <= 0xdfff; }
    bool isHighSurrogate (juce::juce_wchar c)  { return c >= 0xd800 && c <= 0xdbff; }
    bool isLowSurrogate (juce::juce_wchar c)   { return c >= 0xdc00 && c <= 0xdfff; }

    // Zero is left out although UTF-8 can encode it: these strings are measured up to their first
    // zero byte, so a written one would cut off the rest.
    bool isEncodable (juce::juce_wchar c)
    {
        return c > 0 && c <= 0x10ffff && ! isSurrogate (c);
    }

    // Replacing first means the branches below only meet 1 to 0x10ffff. U+20AC takes the
    // three-byte branch: 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c give e2 82 ac.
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

    /** Reads UTF-8 text without ever passing its end, whatever its bytes: a
        malformed or overlong sequence reads as one U+FFFD. Text from a page,
        and file names from a disk, need not be valid UTF-8.
    */
    struct Utf8Reader
    {
        // Borrowed from the String given to the constructor, which must outlive the reader and
        // stay unchanged.
        const unsigned char* bytes;
        size_t size;
        size_t position = 0;

        explicit Utf8Reader (const juce::String& text)
            : bytes (reinterpret_cast<const unsigned char*> (text.toRawUTF8())),
              size (std::strlen (text.toRawUTF8())) {}

        bool atEnd() const noexcept        { return position >= size; }
        // The 0 past the end is no backslash, hex digit or continuation byte, so callers can look
        // ahead and fail there without a bounds test of their own.
        unsigned char byteAt (size_t offset) const noexcept   { return position + offset < size ? bytes[position + offset] : 0; }

        // Call only when atEnd() is false: the lead byte is read unchecked. Each call moves at
        // least one byte, so loops over the reader end. A failed sequence moves exactly one, and
        // the byte after it is tried as a new lead: c3 41 reads as U+FFFD, then "A".
        juce::juce_wchar next() noexcept
        {
            const auto lead = bytes[position];

            if (lead < 0x80)
            {
                ++position;
                return lead;
            }

            // c0 and c1 could only start overlong forms, and f5 upwards would pass 0x10ffff. These
            // and stray continuation bytes get length 0, which is refused after the loop.
            const auto length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
            // The shift keeps the lead's payload bits: 0x1f for two bytes, 0x0f for three, 0x07
            // for four.
            auto value = (juce::juce_wchar) (lead & (0x7f >> length));

            for (int i = 1; i < length; ++i)
            {
                const auto continuation = byteAt ((size_t) i);

                if ((continuation & 0xc0) != 0x80)
                {
                    ++position;
                    return replacementCharacter;
                }

                value = (value << 6) | (continuation & 0x3f);
            }

            // Two-byte forms need no test here, as a lead from c2 already gives 0x80 or more. A
            // surrogate written as three bytes does pass, and appendUtf8 replaces it.
            if (length == 0 || (length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10ffff)))
            {
                ++position;
                return replacementCharacter;
            }

            position += (size_t) length;
            return value;
        }
    };

    // The code point of a "\uXXXX" escape at the reader's position, or -1 when none starts there.
    int escapedCodePoint (const Utf8Reader& reader, size_t offset)
    {
        if (reader.byteAt (offset) != '\\' || reader.byteAt (offset + 1) != 'u')
            return -1;

        auto value = 0;

        // Four digits, at offsets 2 to 5, each shifting the value by four bits: "0041" runs 0, 0,
        // 4, 0x41. The reader itself does not move, so a caller can peek.
        for (size_t i = 2; i < 6; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) reader.byteAt (offset + i));

            if (digit < 0)
                return -1;

            value = (value << 4) | digit;
        }

        return value;
    }

    // Reads one escape inside a string, starting at its backslash, and writes
    // what the framework's parser may safely see in its place.
    void copyEscape (Utf8Reader& reader, std::string& out)
    {
        const auto value = escapedCodePoint (reader, 0);

        if (value < 0)
        {
            // Not a \u escape: the backslash and the character it escapes, as they are.
            appendUtf8 (out, reader.next());

            // The escaped character is consumed together with its backslash, so the quote in \"
            // never reaches the loop that tracks open strings. Text that ends on the backslash has
            // nothing more to copy.
            if (! reader.atEnd())
                appendUtf8 (out, reader.next());

            return;
        }

        reader.position += 6;

        if (isHighSurrogate ((juce::juce_wchar) value))
        {
            // Only a peek: when what follows is no low surrogate, it stays unread and the caller's
            // loop treats it on its own.
            const auto next = escapedCodePoint (reader, 0);

            if (next >= 0 && isLowSurrogate ((juce::juce_wchar) next))
            {
                reader.position += 6;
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

    for (Utf8Reader reader (text); ! reader.atEnd();)
    {
        // Escapes mean something only inside a string; elsewhere a backslash is copied like any
        // other character, and the parser judges it.
        if (openQuote != 0 && reader.byteAt (0) == '\\')
        {
            copyEscape (reader, out);
            continue;
        }

        const auto c = reader.next();

        if (openQuote != 0)
        {
            // Only the quote that opened the string closes it, so an apostrophe in a double-quoted
            // string is plain text. Brackets inside strings are not counted either.
            if (c == openQuote)
                openQuote = 0;
        }
        else if (c == '"' || c == '\'')   // the framework's parser takes either quote
        {
            openQuote = c;
        }
        else if (c == '[' || c == '{')
        {
            // The 64th open level passes and the 65th refuses the whole text at once. Arrays and
            // objects share the one count, and whether brackets match is left to the parser.
            if (++depth > maximumPageJsonDepth)
                return std::nullopt;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }

        appendUtf8 (out, c);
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
    // Room for the two quotes and a few escapes; more escapes just make the string grow.
    out.reserve ((size_t) text.getNumBytesAsUTF8() + 16);
    out += '"';

    for (Utf8Reader reader (text); ! reader.atEnd();)
    {
        const auto c = reader.next();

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

    // Numbers need no quoting, so the framework's writer can do them.
    if (value.isInt() || value.isInt64() || value.isDouble())
        return juce::JSON::toString (value);

    if (const auto* items = value.getArray())
    {
        juce::StringArray parts;
        for (const auto& item : *items)
            parts.add (toJsonText (item));
        return "[" + parts.joinIntoString (",") + "]";
    }

    // Property names are quoted like any string, so a quote or line break in one cannot break the
    // object.
    if (auto* object = value.getDynamicObject())
    {
        juce::StringArray parts;
        for (const auto& property : object->getProperties())
            parts.add (quoteAsJsonString (property.name.toString()) + ":" + toJsonText (property.value));
        return "{" + parts.joinIntoString (",") + "}";
    }

    // What no branch above took, a void value included, becomes null, so an array keeps its
    // positions and an object its keys.
    return "null";
}
