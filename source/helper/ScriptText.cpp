/*
 * Builds the literal byte by byte; the bytes of multi-byte UTF-8 characters are 0x80 or above and
 * pass through unchanged.
 */
#include "ScriptText.h"

#include <cstdio>

std::string quotedForScript (const std::string& text)
{
    std::string out = "\"";
    for (const auto c : text)
    {
        const auto byte = (unsigned char) c;

        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'')
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\u%04x", (unsigned) byte);
            out += escape;
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}
