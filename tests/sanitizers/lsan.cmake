# SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
#
# SPDX-License-Identifier: BSD-3-Clause

# Read by ctest before it runs the tests of a build with AddressSanitizer:
# every test, and every program a test starts, gets LeakSanitizer's
# suppressions of Qt's own leaks, however ctest was started. A caller's own
# LSAN_OPTIONS is kept; ./run sanitize names the same file.
#
# The suppressions name Qt's functions, and a leak's stack holds them only if
# it is unwound through Qt's own frames: Debian builds Qt without frame
# pointers, so the fast unwinder, which follows them, stops at the first
# frame inside Qt ("QThread::QThread(QObject*) (libQt5Core.so.5+0xca30a)"
# and nothing after it), and no suppression of Qt's callers could ever match.
# So the stacks of allocations are unwound from the unwinding tables, which
# every frame has; that makes the sanitizer suites about a quarter slower.
set(_capability_lsan "$ENV{LSAN_OPTIONS}")
if(NOT _capability_lsan MATCHES "suppressions=")
    set(_capability_lsan
        "${_capability_lsan}:suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
endif()
if(NOT _capability_lsan MATCHES "fast_unwind_on_malloc=")
    set(_capability_lsan "${_capability_lsan}:fast_unwind_on_malloc=0")
endif()
string(REGEX REPLACE "^:+" "" _capability_lsan "${_capability_lsan}")
set(ENV{LSAN_OPTIONS} "${_capability_lsan}")
