#pragma once

/** Keeps X errors of ours away from the host.

    Inside a plug-in the framework installs no X error handler, so an error on
    its display connection (a window that the window manager destroyed a moment
    before the framework asked about it) reaches the host's handler, and many
    hosts exit on any X error.

    The first call installs a handler that swallows errors on the framework's
    own display and hands every other error to the handler that was installed
    before. It stays while the framework runs in this module, so that errors
    which arrive late, after an editor has gone, are still ours to swallow.
    When the framework shuts down it puts the previous handler back; if the
    host has installed another on top of ours since, ours cannot leave the
    chain: it stays, only forwarding, and the module is kept loaded so that it
    never disappears from under the host. Message thread only.
*/
void keepX11ErrorsFromTheHost();

/** How many errors on the framework's display have been kept from the host. */
int swallowedX11Errors();
