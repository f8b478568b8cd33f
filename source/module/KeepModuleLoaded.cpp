/*
 * dladdr finds the module from this function's own address; RTLD_NOLOAD makes dlopen add the
 * no-delete flag without loading anything.
 */
#include "module/KeepModuleLoaded.h"

#include <dlfcn.h>

void keepModuleLoaded()
{
    Dl_info info {};

    if (::dladdr (reinterpret_cast<void*> (&keepModuleLoaded), &info) != 0 && info.dli_fname != nullptr)
        ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
