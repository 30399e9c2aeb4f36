# Settings that every target of the project shares.
add_library(kestrovan_common INTERFACE)
target_compile_features(kestrovan_common INTERFACE cxx_std_20)
target_compile_options(kestrovan_common INTERFACE
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor)
target_compile_definitions(kestrovan_common INTERFACE
    QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)

# AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer, for
# test runs. Every report is fatal: undefined behaviour aborts at once instead
# of printing and going on, so a test that meets it fails.
option(KESTROVAN_SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESTROVAN_SANITIZERS)
    set(KESTROVAN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
    target_compile_options(kestrovan_common INTERFACE ${KESTROVAN_SANITIZER_FLAGS} -fno-omit-frame-pointer)
    target_link_options(kestrovan_common INTERFACE ${KESTROVAN_SANITIZER_FLAGS})
endif()

include(Hardening)
