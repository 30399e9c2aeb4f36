# Settings that every target of the project shares.
add_library(kestrovan_common INTERFACE)
target_compile_features(kestrovan_common INTERFACE cxx_std_20)
target_compile_options(kestrovan_common INTERFACE
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor)
target_compile_definitions(kestrovan_common INTERFACE
    QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)

option(KESTROVAN_ASAN "Build with AddressSanitizer" OFF)
if(KESTROVAN_ASAN)
    target_compile_options(kestrovan_common INTERFACE -fsanitize=address -fno-omit-frame-pointer)
    target_link_options(kestrovan_common INTERFACE -fsanitize=address)
endif()
