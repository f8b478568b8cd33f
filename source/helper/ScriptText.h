#pragma once

#include <string>

/** Text as a double-quoted script string, safe wherever a script stands: in
    a script the view evaluates and inside an HTML <script> element alike.
    Quotes, backslashes, control characters and the characters that could end
    the element or start markup are written as escapes; the rest as it is.
*/
std::string quotedForScript (const std::string& text);
