# Compile settings shared by all of our own targets. Third-party code (GoogleTest) does not get them.

add_library(qv_options INTERFACE)
target_compile_options(qv_options INTERFACE -Wall -Wextra -Werror)

if(WIN32)
    # Wide-character Win32 throughout; Windows 7 headers, with newer interfaces looked up at run time.
    target_compile_definitions(qv_options INTERFACE
        UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
    # wmain is the entry point of our console programs, so that arguments arrive as UTF-16.
    set(QV_WIN_CONSOLE_LINK_OPTIONS -municode)
endif()

if(QV_SANITIZE AND NOT WIN32)
    set(QV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_options(${QV_SANITIZER_FLAGS})
    add_link_options(${QV_SANITIZER_FLAGS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Coverage for the fuzzers reaches into the libraries they exercise.
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()

# qv_add_console_program(NAME SOURCES...): a console program of ours, built for every preset.
function(qv_add_console_program name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE qv_options)
    if(WIN32)
        target_link_options(${name} PRIVATE ${QV_WIN_CONSOLE_LINK_OPTIONS})
    endif()
endfunction()
