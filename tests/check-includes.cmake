# Fails, naming file and line, for any #include "..." in engine/, ui/, cli/ or
# app/ that reaches a layer above its own or a peer it must not know.
# Usage: cmake -DSOURCE_DIR=<project root> -P tests/check-includes.cmake
#
# Layers, lowest first; a file may include its own layer and those below:
#   0 engine/ itself (file I/O, errors, capabilities, the version)
#   1 engine/package/
#   2 engine/sheet/ and engine/docx/ (docx may read sheet, never the reverse)
#   3 engine/convert/
#   4 engine/batch/
#   5 ui/ and cli/ (neither includes the other)
#   6 app/
cmake_minimum_required(VERSION 3.16)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<project root> -P check-includes.cmake")
endif()

# Edges that break the layering today, kept until their files move: the
# template loader (docx/WordHandler) converts .doc templates through convert/,
# and the capability flags ask that converter whether it can run. An entry
# that no longer matches an include fails the check as well, so the list can
# only shrink.
set(known_edges
    "engine/Capabilities.cpp|convert/DocConverter.h"
    "engine/docx/WordHandler.cpp|convert/ConversionFolder.h"
    "engine/docx/WordHandler.cpp|convert/DocConverter.h")

# The layer of a source file or header, by its folder below the project root.
function(layer_of relative out_layer out_group)
    if(relative MATCHES "^engine/package/")
        set(layer 1)
        set(group package)
    elseif(relative MATCHES "^engine/sheet/")
        set(layer 2)
        set(group sheet)
    elseif(relative MATCHES "^engine/docx/")
        set(layer 2)
        set(group docx)
    elseif(relative MATCHES "^engine/convert/")
        set(layer 3)
        set(group convert)
    elseif(relative MATCHES "^engine/batch/")
        set(layer 4)
        set(group batch)
    elseif(relative MATCHES "^engine/[^/]+$")
        set(layer 0)
        set(group engine)
    elseif(relative MATCHES "^(ui|cli)/")
        set(layer 5)
        string(REGEX REPLACE "/.*" "" group "${relative}")
    elseif(relative MATCHES "^app/")
        set(layer 6)
        set(group app)
    else()
        set(layer -1)
        set(group "")
    endif()
    set(${out_layer} ${layer} PARENT_SCOPE)
    set(${out_group} ${group} PARENT_SCOPE)
endfunction()

# Where an include resolves, as the build's include paths find it: the
# including file's own folder, then engine/ (and its generated headers), then
# the folders of the libraries above it.
function(resolve include from_dir out)
    set(found "")
    foreach(base "${from_dir}" engine ui cli app)
        if(EXISTS "${SOURCE_DIR}/${base}/${include}" OR EXISTS "${SOURCE_DIR}/${base}/${include}.in")
            set(found "${base}/${include}")
            break()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/engine/*.h" "${SOURCE_DIR}/engine/*.cpp"
     "${SOURCE_DIR}/ui/*.h" "${SOURCE_DIR}/ui/*.cpp" "${SOURCE_DIR}/cli/*.h" "${SOURCE_DIR}/cli/*.cpp"
     "${SOURCE_DIR}/app/*.h" "${SOURCE_DIR}/app/*.cpp")
list(SORT sources)
set(failures 0)
foreach(source IN LISTS sources)
    layer_of("${source}" own_layer own_group)
    get_filename_component(own_dir "${source}" DIRECTORY)
    # One list element per line: the characters a list gives meaning to go first.
    file(READ "${SOURCE_DIR}/${source}" content)
    foreach(special ";" "[" "]" "\\")
        string(REPLACE "${special}" "_" content "${content}")
    endforeach()
    string(REPLACE "\n" ";" lines "${content}")
    set(line_number 0)
    foreach(line IN LISTS lines)
        math(EXPR line_number "${line_number} + 1")
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
            continue()
        endif()
        set(include "${CMAKE_MATCH_1}")
        resolve("${include}" "${own_dir}" target)
        if(target STREQUAL "")
            message("${source}:${line_number}: #include \"${include}\" is not a file of the project")
            math(EXPR failures "${failures} + 1")
            continue()
        endif()
        layer_of("${target}" target_layer target_group)
        set(why "")
        if(target_layer GREATER own_layer)
            set(why "reaches up from ${own_group} to ${target_group}")
        elseif(own_group STREQUAL "sheet" AND target_group STREQUAL "docx")
            set(why "reaches across from sheet to docx")
        elseif(target_layer EQUAL 5 AND own_layer EQUAL 5 AND NOT own_group STREQUAL target_group)
            set(why "reaches across from ${own_group} to ${target_group}")
        endif()
        if(why AND "${source}|${include}" IN_LIST known_edges)
            list(REMOVE_ITEM known_edges "${source}|${include}")
        elseif(why)
            message("${source}:${line_number}: #include \"${include}\" ${why}")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
endforeach()
foreach(edge IN LISTS known_edges)
    message("${edge}: listed as a known edge but no longer included; take it off the list")
    math(EXPR failures "${failures} + 1")
endforeach()
if(failures GREATER 0)
    message(FATAL_ERROR "${failures} include(s) break the layering")
endif()
