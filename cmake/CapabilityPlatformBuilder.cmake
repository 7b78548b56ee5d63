# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# The platform's own QJsonObjectBrenk, found as a header and a shared library
# (CMAKE_PREFIX_PATH, or CAPABILITY_BUILDER_INCLUDE_DIR and
# CAPABILITY_BUILDER_LIBRARY set by hand). The library places the builder on
# its own stack, so the header found here must be the very class that the
# platform's library implements.
find_path(CAPABILITY_BUILDER_INCLUDE_DIR qjsonobjectbrenk.h
    PATH_SUFFIXES QJsonObjectBrenk${CAPABILITY_SUFFIX} QJsonObjectBrenk
    DOC "Directory of the platform's qjsonobjectbrenk.h")
find_library(CAPABILITY_BUILDER_LIBRARY
    NAMES QJsonObjectBrenk${CAPABILITY_SUFFIX} QJsonObjectBrenk
    DOC "The platform's QJsonObjectBrenk library")
if(NOT CAPABILITY_BUILDER_INCLUDE_DIR OR NOT CAPABILITY_BUILDER_LIBRARY)
    message(FATAL_ERROR "CAPABILITY_PLATFORM_BUILDER: the platform's QJsonObjectBrenk was not found "
        "(header: ${CAPABILITY_BUILDER_INCLUDE_DIR}, library: ${CAPABILITY_BUILDER_LIBRARY}). "
        "Add its prefix to CMAKE_PREFIX_PATH, or set CAPABILITY_BUILDER_INCLUDE_DIR and "
        "CAPABILITY_BUILDER_LIBRARY.")
endif()
message(STATUS "Platform builder: ${CAPABILITY_BUILDER_LIBRARY}, ${CAPABILITY_BUILDER_INCLUDE_DIR}")

# The file name a process loads it by, for the tests that look for it.
find_program(CAPABILITY_READELF readelf)
if(CAPABILITY_READELF)
    execute_process(COMMAND ${CAPABILITY_READELF} -d ${CAPABILITY_BUILDER_LIBRARY}
        OUTPUT_VARIABLE _capability_builder_dynamic ERROR_QUIET)
    if(_capability_builder_dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
        set(CAPABILITY_BUILDER_FILE ${CMAKE_MATCH_1})
    endif()
endif()

# For the tests that load or replace the builder.
add_library(QJsonObjectBrenk SHARED IMPORTED GLOBAL)
set_target_properties(QJsonObjectBrenk PROPERTIES
    IMPORTED_LOCATION ${CAPABILITY_BUILDER_LIBRARY}
    IMPORTED_SONAME ${CAPABILITY_BUILDER_FILE}
    INTERFACE_INCLUDE_DIRECTORIES ${CAPABILITY_BUILDER_INCLUDE_DIR})

# A platform library outside the linker's own directories is found through
# the installed library's run path.
get_filename_component(_capability_builder_dir ${CAPABILITY_BUILDER_LIBRARY} DIRECTORY)
get_filename_component(_capability_builder_dir ${_capability_builder_dir} REALPATH)
set(CAPABILITY_BUILDER_RPATH "")
set(_capability_system_dirs)
foreach(dir ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
    get_filename_component(dir ${dir} REALPATH)
    list(APPEND _capability_system_dirs ${dir})
endforeach()
if(NOT _capability_builder_dir IN_LIST _capability_system_dirs)
    set(CAPABILITY_BUILDER_RPATH "${_capability_builder_dir}")
endif()
