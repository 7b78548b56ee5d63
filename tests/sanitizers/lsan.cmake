# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# Read by ctest before it runs the tests of a build with AddressSanitizer:
# every test, and every program a test starts, gets LeakSanitizer's
# suppressions of Qt's own leaks, however ctest was started. A caller's own
# LSAN_OPTIONS is kept; ./run sanitize names the same file. The stacks stay
# the fast unwinder's: unwound from the tables instead, every allocation of
# the suites costs ten times as much (json_mapmemory: 5.8 s and 82 s).
set(_capability_lsan "$ENV{LSAN_OPTIONS}")
if(NOT _capability_lsan MATCHES "suppressions=")
    set(_capability_lsan
        "${_capability_lsan}:suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
endif()
string(REGEX REPLACE "^:+" "" _capability_lsan "${_capability_lsan}")
set(ENV{LSAN_OPTIONS} "${_capability_lsan}")
