# Shows that the layer check refuses what it must and lets the rest through:
# a small copy of the source tree passes it, then each case plants one file with
# one include into the copy and runs the check again.
#
#   cmake -DSOURCE_DIR=<src> -DCHECKER=<CheckLayers.cmake> -DWORK_DIR=<scratch> -P PlantedIncludes.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var SOURCE_DIR CHECKER WORK_DIR)
    if(NOT ${var})
        message(FATAL_ERROR "PlantedIncludes: ${var} not given")
    endif()
endforeach()

# A small tree: the first file of every folder of the real one, with its
# includes as they are.
set(copy "${WORK_DIR}/src")
file(REMOVE_RECURSE "${WORK_DIR}")
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT sources)
set(folders "")
foreach(source IN LISTS sources)
    get_filename_component(folder "${source}" DIRECTORY)
    if(NOT folder IN_LIST folders)
        list(APPEND folders "${folder}")
        get_filename_component(target "${copy}/${source}" DIRECTORY)
        file(COPY "${SOURCE_DIR}/${source}" DESTINATION "${target}")
    endif()
endforeach()

set(failures 0)

# Runs the check on the copy; sets <status> to its exit status and <output> to
# what it printed.
function(run_check status output)
    execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${copy} -P "${CHECKER}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${status} "${rc}" PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(rc out)
if(NOT rc EQUAL 0)
    message("FAIL: the unchanged copy does not pass:\n${out}")
    math(EXPR failures "${failures} + 1")
endif()

# file planted (relative to src) | the include line | refused or kept
set(cases
    "core/Planted.cpp|#include \"dealdb/DealDatabase.h\"|refused"
    "core/Planted.h|#include \"core/gui/QtUiServices.h\"|refused"
    "core/gui/Planted.cpp|#include \"dealdb/DealDatabase.h\"|refused"
    "core/gui/Planted.cpp|#include \"app/App.h\"|refused"
    "dealdb/Planted.cpp|#include \"store/DocumentStore.h\"|refused"
    "dealdb/Planted.cpp|#include \"core/gui/QtUiServices.h\"|refused"
    "dealdb/Planted.cpp|  #  include \"store/DocumentStore.h\"|refused"
    "dealdb/Planted.cpp|#include \"../store/DocumentStore.h\"|refused"
    "dealdb/Planted.cpp|#include \"./app/App.h\"|refused"
    "dealdb/Planted.cpp|#include \"app/./App.h\"|refused"
    "dealdb/Planted.cpp|#include \".//app/App.h\"|refused"
    "dealdb/Planted.cpp|#include <./app/App.h>|refused"
    "dealdb/Planted.cpp|#include \"core//gui/QtUiServices.h\"|refused"
    "dealdb/Planted.cpp|#include \"/app/App.h\"|refused"
    "core/Planted.cpp|#include \"./TextHelpers.h\"|refused"
    "core/Planted.cpp|#include \"gui/QtUiServices.h\"|refused"
    "dealdb/Planted.cpp|#include_next \"app/App.h\"|refused"
    "dealdb/Planted.cpp|#import <app/App.h>|refused"
    "store/Planted.cpp|#include \"app/App.h\"|refused"
    "store/Planted.h|#include <app/App.h>|refused"
    "store/tsa/Planted.cpp|#include \"app/App.h\"|refused"
    "store/Planted.cpp|#include \"core/gui/QtUiServices.h\"|refused"
    "app/Planted.cpp|#include \"ui/common/ConfirmDialog.h\"|refused"
    "app/Planted.cpp|#include \"ui/windows/AppWindows.h\"|refused"
    "ui/common/Planted.cpp|#include \"ui/ledger/DealPeriodWindow.h\"|refused"
    "ui/ledger/Planted.cpp|#include \"ui/search/AllPeriodsWindow.h\"|refused"
    "ui/ledger/Planted.cpp|#include \"ui/windows/AppWindows.h\"|refused"
    "ui/common/Planted.cpp|#include \"ui//ledger/DealPeriodWindow.h\"|refused"
    "extra/Planted.cpp|#include \"core/TextHelpers.h\"|refused"
    "core/Planted.cpp|#include \"core/TextHelpers.h\"|kept"
    "core/Planted.cpp|#include \"Sibling.h\"|kept"
    "core/gui/Planted.cpp|#include \"core/TextHelpers.h\"|kept"
    "dealdb/Planted.cpp|#include <openssl/evp.h>|kept"
    "store/tsa/Planted.cpp|#include \"dealdb/DealDatabase.h\"|kept"
    "store/Planted.cpp|#include \"tsa/PdfKit.h\"|kept"
    "app/Planted.cpp|#include \"core/gui/QtUiServices.h\"|kept"
    "ui/common/Planted.cpp|#include \"dealdb/DealDatabase.h\"|kept"
    "ui/ledger/Planted.cpp|#include \"ui/common/ConfirmDialog.h\"|kept"
    "ui/ledger/Planted.cpp|#include \"ui/ledger/LedgerModel.h\"|kept"
    "ui/windows/Planted.cpp|#include \"ui/search/AllPeriodsWindow.h\"|kept"
    "Planted.cpp|#include \"ui/windows/AppWindows.h\"|kept")

foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 planted)
    list(GET parts 1 line)
    list(GET parts 2 expected)
    get_filename_component(plantedFolder "${copy}/${planted}" DIRECTORY)
    set(madeFolder FALSE)
    if(NOT IS_DIRECTORY "${plantedFolder}")
        set(madeFolder TRUE)
    endif()
    file(WRITE "${copy}/${planted}" "#pragma once\n\n${line}\n\nint planted();\n")
    run_check(rc out)
    file(REMOVE "${copy}/${planted}")
    if(madeFolder)
        file(REMOVE_RECURSE "${plantedFolder}")
    endif()
    if(expected STREQUAL "refused")
        # Refused, and the file named: a check that failed for another reason
        # would not show the rule works.
        string(FIND "${out}" "${planted}:" named)
        if(rc EQUAL 0 OR named EQUAL -1)
            message("FAIL: ${planted} with '${line}' was not refused (status ${rc}):\n${out}")
            math(EXPR failures "${failures} + 1")
        endif()
    elseif(NOT rc EQUAL 0)
        message("FAIL: ${planted} with '${line}' was refused:\n${out}")
        math(EXPR failures "${failures} + 1")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
list(LENGTH cases count)
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} of ${count} planted includes judged wrongly")
endif()
message("All ${count} planted includes judged as expected")
