# Refuses an #include that reaches up the layers. Every library exports the
# whole src/ folder as its include path, so the compiler would let a lower
# layer include a higher one; this check does not.
#
#   cmake -DSOURCE_DIR=<src folder> -P CheckLayers.cmake
#
# The layers, lowest first: core, core/gui, dealdb, store, app, ui. A file may
# include its own folder and what lies below it:
#   core        core
#   core/gui    core, core/gui
#   dealdb      core, dealdb              (the data layers link no widgets)
#   store       core, dealdb, store
#   app         core, core/gui, dealdb, store, app
#   ui/common   all of the above, ui/common
#   ui/<window> all of the above, ui/common, its own folder
#   ui/windows  all of the above, every ui/<window> (it names every window)
#   main.cpp    anything
# An include is named by its first folder ("core/gui" and "ui/<folder>" by
# two). A name without a folder is a file beside the includer. A quoted name is
# also read beside the includer, as the compiler looks there first: "gui/X.h"
# in core names core/gui. A file in a folder that has no rule fails too, so a
# new layer needs one here.
# Only a plain name is judged. One holding "..", a "." folder or an empty one
# ("//"), or starting with "/", is refused rather than normalised: the compiler
# takes "./app/App.h" and "core//gui/X.h" as app/App.h and core/gui/X.h, so a
# check that reads names as written would misplace them, and the plain spelling
# always does the same job. ".." could step round the rule outright.
# #include_next and #import are read as #include. The reading goes line by
# line: an include named by a macro or split over lines is not seen.
# Prints each offending line and ends with status 1 when there is any.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
    message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not a folder: '${SOURCE_DIR}'")
endif()

set(below_core "")
set(below_coregui core)
set(below_dealdb core)
set(below_store core dealdb)
set(below_app core core/gui dealdb store)
set(below_ui core core/gui dealdb store app)

# The layer of a path relative to the src folder (a file's folder, or an
# included name's folders): core, core/gui, dealdb, store, app, ui/<folder>,
# "." for the src folder itself, or empty when it is none of these.
function(layer_of relative out)
    if(relative STREQUAL "" OR relative STREQUAL ".")
        set(layer ".")
    elseif(relative MATCHES "^core/gui(/|$)")
        set(layer core/gui)
    elseif(relative MATCHES "^(core|dealdb|store|app)(/|$)")
        set(layer ${CMAKE_MATCH_1})
    elseif(relative MATCHES "^ui/([^/]+)")
        set(layer ui/${CMAKE_MATCH_1})
    else()
        set(layer "")
    endif()
    set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# The layers a file of the given layer may include, itself included.
function(allowed_for layer out)
    if(layer STREQUAL ".")
        set(allowed ANY)
    elseif(layer STREQUAL "core")
        set(allowed core)
    elseif(layer STREQUAL "core/gui")
        set(allowed ${below_coregui} core/gui)
    elseif(layer MATCHES "^(dealdb|store|app)$")
        set(allowed ${below_${layer}} ${layer})
    elseif(layer STREQUAL "ui/common")
        set(allowed ${below_ui} ui/common)
    elseif(layer STREQUAL "ui/windows")
        set(allowed ${below_ui} UI_ANY)
    elseif(layer MATCHES "^ui/")
        set(allowed ${below_ui} ui/common ${layer})
    else()
        set(allowed NONE)
    endif()
    set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

# Sets <out> to why a file of <fileLayer> may not include from <nameLayer>,
# or to empty when it may.
function(refusal_for nameLayer fileLayer allowed out)
    set(refusal "")
    if(nameLayer STREQUAL "" OR nameLayer STREQUAL ".")
    elseif(nameLayer MATCHES "^ui/" AND "UI_ANY" IN_LIST allowed)
    elseif(NOT nameLayer IN_LIST allowed)
        string(REPLACE ";" ", " allowedText "${allowed}")
        set(refusal "src/${fileLayer} may include only ${allowedText}, not ${nameLayer}")
    endif()
    set(${out} "${refusal}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.cc" "${SOURCE_DIR}/*.c")
list(SORT sources)

set(faults 0)
foreach(source IN LISTS sources)
    get_filename_component(folder "${source}" DIRECTORY)
    layer_of("${folder}" fileLayer)
    allowed_for("${fileLayer}" allowed)
    if(allowed STREQUAL "NONE" OR fileLayer STREQUAL "")
        message("${source}: src/${folder} belongs to no layer; give it a rule in CheckLayers.cmake")
        math(EXPR faults "${faults} + 1")
        continue()
    endif()
    if(allowed STREQUAL "ANY")
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${source}" lines
        REGEX "^[ \t]*#[ \t]*(include_next|include|import)[ \t]*[\"<]")
    foreach(line IN LISTS lines)
        if(line MATCHES "#[ \t]*(include_next|include|import)[ \t]*\"([^\"]*)\"")
            set(quoted TRUE)
        elseif(line MATCHES "#[ \t]*(include_next|include|import)[ \t]*<([^>]*)>")
            set(quoted FALSE)
        else()
            continue()
        endif()
        set(name "${CMAKE_MATCH_2}")
        set(refusal "")
        if(name MATCHES "(^|/)\\.\\.(/|$)")
            set(refusal "a name holding \"..\" steps round the layers")
        elseif(name MATCHES "^/|//|(^|/)\\.(/|$)")
            set(refusal "write the plain name: with \"./\", \"//\" or a leading \"/\" its layer is misread")
        elseif(name MATCHES "/")
            get_filename_component(nameFolder "${name}" DIRECTORY)
            # A name whose first folder is no layer is a library's own header.
            layer_of("${nameFolder}" nameLayer)
            refusal_for("${nameLayer}" "${fileLayer}" "${allowed}" refusal)
            if(NOT refusal AND quoted)
                layer_of("${folder}/${nameFolder}" besideLayer)
                refusal_for("${besideLayer}" "${fileLayer}" "${allowed}" refusal)
                if(refusal)
                    string(APPEND refusal " (read beside the including file)")
                endif()
            endif()
        endif()
        if(refusal)
            string(STRIP "${line}" shown)
            message("${source}: ${shown}: ${refusal}")
            math(EXPR faults "${faults} + 1")
        endif()
    endforeach()
endforeach()

list(LENGTH sources count)
if(faults GREATER 0)
    message(FATAL_ERROR "${faults} include(s) against the layers in ${SOURCE_DIR}")
endif()
message("Layers kept: ${count} files in ${SOURCE_DIR}")
