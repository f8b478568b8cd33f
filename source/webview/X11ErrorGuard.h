#pragma once

/** Keeps X errors of ours away from the host.

    Inside a plug-in the framework installs no X error handler, so an error on
    its display connection (a window that the window manager destroyed a moment
    before the framework asked about it) reaches the host's handler, and many
    hosts exit on any X error.

    The first call installs a handler that swallows errors on the framework's
    own display and hands every other error to the handler that was installed
    before. It stays until that display is closed (the framework destroys
    windows until then), and then puts the previous handler back; if the host
    has installed another on top of ours since, ours cannot leave the chain:
    it stays, only forwarding, and the module is kept loaded so that it never
    disappears from under the host. When the framework starts again in the
    same module, a host handler that chains back to ours is never called in a
    loop: an error that comes back to ours goes to the handler that was there
    before ours first went in. Message thread only.
*/
void keepX11ErrorsFromTheHost();

/** How many errors on the framework's display have been kept from the host. */
int swallowedX11Errors();
