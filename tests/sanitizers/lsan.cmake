# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# Read by ctest before it runs the tests of a build with AddressSanitizer:
# every test, and every program a test starts, gets LeakSanitizer's
# suppressions of Qt's own leaks, however ctest was started. A caller's own
# LSAN_OPTIONS is kept; ./run sanitize names the same file.
if(NOT "$ENV{LSAN_OPTIONS}" MATCHES "suppressions=")
    set(_capability_lsan "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
    if(NOT "$ENV{LSAN_OPTIONS}" STREQUAL "")
        set(_capability_lsan "$ENV{LSAN_OPTIONS}:${_capability_lsan}")
    endif()
    set(ENV{LSAN_OPTIONS} "${_capability_lsan}")
endif()
