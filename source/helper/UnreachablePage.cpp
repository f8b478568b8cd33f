/*
 * Assembles a complete HTML document as one string from fixed markup and three texts of the
 * caller. The reason and the address stand in element content and go through escapedForHtml; the
 * retry address stands in the script and goes through quotedForScript, which also supplies its
 * quotes.
 */
#include "UnreachablePage.h"
#include "ScriptText.h"

namespace
{
    std::string escapedForHtml (const std::string& text)
    {
        std::string out;
        // One pass over the input, so the ampersand of an entity just written is not escaped
        // again: a<b becomes a&lt;b.
        for (const auto c : text)
        {
            switch (c)
            {
                case '&':  out += "&amp;";  break;
                case '<':  out += "&lt;";   break;
                case '>':  out += "&gt;";   break;
                case '"':  out += "&quot;"; break;
                case '\'': out += "&#39;";  break;
                default:   out += c;
            }
        }
        return out;
    }
}

std::string unreachablePage (const std::string& address, const std::string& reason, const std::string& retryAddress)
{
    // The script acts on a click and holds no timer, so the automatic tries the text speaks of
    // must come from whoever shows the page.
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kelo</title><style>"
           "html,body{margin:0;height:100%;background:#000;color:#ddd;font:16px sans-serif}"
           "main{display:flex;flex-direction:column;align-items:center;justify-content:center;height:100%;gap:14px;text-align:center}"
           "h1{font-size:22px;color:#fff;margin:0}code{color:#999;word-break:break-all;max-width:80%}"
           "button{font:inherit;padding:8px 22px;border:1px solid #555;background:#111;color:#fff;border-radius:4px;cursor:pointer}"
           "</style></head><body><main><h1>Kelo cannot reach its page</h1>"
           "<p>" + escapedForHtml (reason) + "</p><code>" + escapedForHtml (address) + "</code>"
           "<button id=\"retry\">Retry</button><p style=\"color:#777\">Kelo tries again by itself every few seconds.</p>"
           "</main><script>document.getElementById('retry').onclick=function(){location.href=" + quotedForScript (retryAddress) + ";};</script>"
           "</body></html>";
}
