# Our own translation units get strict warnings as errors; the JUCE modules,
# compiled into the same shared-code target, keep the framework's own flags.
option (KELO_WARNINGS_AS_ERRORS "Treat warnings in our own code as errors" ON)

set (KELO_STRICT_WARNINGS
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wunused -Wconversion -Wsign-conversion)

if (KELO_WARNINGS_AS_ERRORS)
    list (APPEND KELO_STRICT_WARNINGS -Werror)
endif()

# Applies our warnings to the given source files only.
function (kelo_strict_sources)
    set_property (SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${KELO_STRICT_WARNINGS})
endfunction()
