#pragma once

// The messages between the plug-in and its web helper program, over two pipes.
// A frame is: payload length (4 bytes, little-endian), view id (4 bytes,
// little-endian), command (1 byte), payload (UTF-8 text). Shared by both sides,
// so it uses nothing but the standard library.

#include <cstdint>
#include <string>

namespace HelperProtocol
{
    // Plug-in to helper.
    constexpr char createView    = 'C';   // payload: the page world's script, scriptSeparator, the bridge world's script
    constexpr char navigate      = 'N';   // payload: address
    constexpr char evaluate      = 'E';   // payload: script
    constexpr char evaluateAndConfirm = 'e';   // payload: a number, '\n', a script; answered by scriptRan when it evaluates to true, else scriptDeclined
    constexpr char startDrag     = 'G';   // payload: file URI
    constexpr char dropFiles     = 'F';   // payload: the page's origin, x and y, then a file URI a line
    constexpr char setZoom       = 'Z';   // payload: the page's zoom factor, a decimal number
    constexpr char destroyView   = 'D';
    constexpr char quit          = 'Q';
    constexpr char releaseKept   = 'r';   // no plug-in is left to open an editor: the web process kept for one may go

    // Within the plug-in only, to a view: a new helper took over from one that died.
    constexpr char helperRestarted = 'R';
    // Within the plug-in only, to a view: the helper is gone for good.
    constexpr char helperGone      = 'X';

    // Helper to plug-in.
    constexpr char plugReady     = 'P';   // payload: the X window id to embed, in decimal
    constexpr char pageMessage   = 'M';   // payload: the text the page posted
    constexpr char loadFinished  = 'L';   // payload: the address now shown
    constexpr char documentCommitted = 'c';   // payload: the address of the new document in the top frame: the page before it is gone
    constexpr char webProcessGone    = 'W';   // the page's web process died: the page is gone until a document commits again
    constexpr char scriptRan     = 'K';   // payload: the number of an evaluateAndConfirm whose script evaluated to true
    constexpr char scriptDeclined = 'J';  // payload: the number of one whose script evaluated to anything else, or failed
    constexpr char zoomKey       = 'z';   // payload: "in", "out" or "reset": Ctrl+= / Ctrl+- / Ctrl+0 the page did not take
    constexpr char unhandledKey  = 'k';   // payload: "press" or "release", keycode, modifier state, X time, space-separated
    constexpr char dragEnded     = 'g';   // payload: "dropped" or "given-up"; one for each startDrag, in their order

    // The isolated script world that alone can post to the native side.
    constexpr auto bridgeWorld = "kelo";

    constexpr char scriptSeparator = '\x1e';   // never in a script we write: a record separator

    /** How long to wait before bringing back something that died (the helper,
        or a page's web process), given how many times in a row it died young
        (within youngMs of its start). The first comes back at once; one that
        keeps dying backs off from 250 ms up to half a minute instead of
        spinning.
    */
    constexpr int youngMs = 10000;

    inline int restartDelayMs (int diedYoungInARow)
    {
        if (diedYoungInARow <= 1)
            return 0;

        const auto doublings = diedYoungInARow - 2 < 7 ? diedYoungInARow - 2 : 7;
        const auto delay = 250 << doublings;
        return delay < 30000 ? delay : 30000;
    }

    constexpr size_t headerSize = 9;
    constexpr uint32_t maximumPayload = 64u << 20;

    /** The frame's bytes; empty when the payload is over maximumPayload, which
        is never sent in part.
    */
    inline std::string frame (uint32_t viewId, char command, const std::string& payload)
    {
        if (payload.size() > maximumPayload)
            return {};

        std::string out (headerSize, '\0');
        const auto length = (uint32_t) payload.size();
        for (int i = 0; i < 4; ++i)
        {
            out[(size_t) i]     = (char) ((length >> (8 * i)) & 0xff);
            out[(size_t) i + 4] = (char) ((viewId >> (8 * i)) & 0xff);
        }
        out[8] = command;
        return out + payload;
    }

    struct Frame
    {
        uint32_t viewId = 0;
        char command = 0;
        std::string payload;
    };

    enum class FrameState { incomplete, complete, broken };

    /** Takes one whole frame off the front of buffer. A header announcing more
        than maximumPayload means the peer is broken: nothing after it can be trusted.
    */
    inline FrameState readFrame (std::string& buffer, Frame& result)
    {
        if (buffer.size() < headerSize)
            return FrameState::incomplete;

        uint32_t length = 0, viewId = 0;
        for (int i = 0; i < 4; ++i)
        {
            length |= (uint32_t) (unsigned char) buffer[(size_t) i] << (8 * i);
            viewId |= (uint32_t) (unsigned char) buffer[(size_t) i + 4] << (8 * i);
        }

        if (length > maximumPayload)
            return FrameState::broken;

        if (buffer.size() < headerSize + length)
            return FrameState::incomplete;

        result.viewId = viewId;
        result.command = buffer[8];
        result.payload = buffer.substr (headerSize, length);
        buffer.erase (0, headerSize + length);
        return FrameState::complete;
    }
}
