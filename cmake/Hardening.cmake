# Release builds (and so the package) are hardened with the flags Debian's
# dpkg-buildflags gives for this release, with every hardening feature on:
# stack protector, fortified libc calls, format checks, read-only relocations
# bound at start-up, position-independent executable. The program reads PDF,
# ZIP, CSV and picture files from outside. The optimisation and debug flags
# stay the build type's, so only the hardening ones are taken. A sanitizer
# build keeps its own flags; a system without dpkg-buildflags builds without.
include_guard(GLOBAL)

set(kestrovan_release_types Release RelWithDebInfo MinSizeRel)
if(NOT KESTROVAN_SANITIZERS AND CMAKE_BUILD_TYPE IN_LIST kestrovan_release_types)
    find_program(KESTROVAN_DPKG_BUILDFLAGS dpkg-buildflags)
    if(KESTROVAN_DPKG_BUILDFLAGS)
        set(KESTROVAN_HARDENING ON)
    else()
        message(STATUS "dpkg-buildflags not found: release build without hardening flags")
    endif()
endif()

if(KESTROVAN_HARDENING)
    # Flags of one kind (CPPFLAGS, CXXFLAGS, LDFLAGS) without those that the
    # build type or the build folder decide.
    function(kestrovan_buildflags kind out)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${KESTROVAN_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-ffile-prefix-map=|^-fdebug-prefix-map=")
        set(${out} ${flags} PARENT_SCOPE)
    endfunction()
    kestrovan_buildflags(CPPFLAGS cppflags)
    kestrovan_buildflags(CXXFLAGS cxxflags)
    kestrovan_buildflags(LDFLAGS ldflags)
    message(STATUS "Hardening flags from dpkg-buildflags: ${cppflags} ${cxxflags} ${ldflags}")
    target_compile_options(kestrovan_common INTERFACE ${cppflags} ${cxxflags})
    target_link_options(kestrovan_common INTERFACE ${ldflags})

    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
