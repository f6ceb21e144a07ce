# KORAVENT_SANITIZE=address builds every target of this tree (libraries, plugin, programs, tests) with
# AddressSanitizer. A separate tree is meant for it: the sanitizer's run-time must be in the program
# before any instrumented library is loaded.
set(KORAVENT_SANITIZE "" CACHE STRING "Sanitizer for every target of this tree: empty or address")
set_property(CACHE KORAVENT_SANITIZE PROPERTY STRINGS "" address)
if(KORAVENT_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address)
    # GCC's uninitialised-use analysis sees the sanitizer's checks and reports uses that cannot happen.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
elseif(NOT KORAVENT_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORAVENT_SANITIZE: unknown value '${KORAVENT_SANITIZE}' (empty or address)")
endif()
