#pragma once

#include <string>

/** One line of standard error for a message of the page's console (or an
    error it did not catch), marked as the page's:

        Kelo page: warn: the text (http://localhost:8080/app.js:12:5)

    Whatever the page wrote stays on that one line and cannot act on a
    terminal: control characters (newlines among them), the C1 controls and
    the marks that reorder text are written as escapes (\n, \x1b, \u202e), a
    backslash as \\, bytes that are not UTF-8 as \xNN; the text is cut on a
    character boundary at maximumTextBytes, the source at maximumSourceBytes,
    saying how much was left out. No newline at the end. A level outside
    the console's is "log".
*/
std::string pageConsoleLine (const std::string& level, const std::string& text, const std::string& source);

namespace ConsoleLineLimits
{
    constexpr size_t maximumTextBytes = 2048;
    constexpr size_t maximumSourceBytes = 256;
}
