# Our own translation units get strict warnings as errors; the JUCE modules,
# compiled into the same shared-code target, keep the framework's own flags.
set (KELO_STRICT_WARNINGS
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wunused -Wconversion -Wsign-conversion -Werror)

# Applies our warnings to the given source files only.
function (kelo_strict_sources)
    set_property (SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${KELO_STRICT_WARNINGS})
endfunction()
