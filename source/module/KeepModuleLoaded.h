#pragma once

/** Pins the shared object that holds our code for the life of the process:
    used when something of ours (an X error handler in the host's chain, a job
    stuck inside a reader) may still run after the host unloads the module.
    Harmless in a program, where the code is never unloaded.
*/
void keepModuleLoaded();
