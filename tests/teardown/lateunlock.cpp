// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Preloaded into a program: the lock that ~QDBusServer holds while it hands
// its connection to Qt D-Bus's thread for deletion is released 20 ms late.
// That thread then waits for it every time, which only happens now and then
// under load otherwise; a program that exits in that moment hangs in Qt 5
// D-Bus's teardown. At exit it prints how many unlocks were late, so that a
// test can tell that the delay took effect.
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using Unlock = void (*)(void *);

const char unlockName[] = "_ZN14QReadWriteLock6unlockEv";
const char destructorName[] = "_ZN11QDBusServerD2Ev";

int lateUnlocks = 0;

[[noreturn]] void setupFailed(const char *what)
{
    std::fprintf(stderr, "lateunlock: cannot find %s: %s\n", what, dlerror());
    std::abort();
}

struct Code
{
    const char *from;
    const char *to;
};

// Where ~QDBusServer's code lies, from its symbol's size.
Code destructorCode()
{
    void *symbol = dlsym(RTLD_DEFAULT, destructorName);
    Dl_info info = {};
    const ElfW(Sym) *entry = nullptr;
    if (!symbol ||
        !dladdr1(symbol, &info, reinterpret_cast<void **>(const_cast<ElfW(Sym) **>(&entry)),
                 RTLD_DL_SYMENT) ||
        !entry || entry->st_size == 0)
        setupFailed(destructorName);
    const char *from = static_cast<const char *>(symbol);
    return Code{from, from + entry->st_size};
}

struct Report
{
    ~Report() { std::fprintf(stderr, "lateunlock: late unlocks: %d\n", lateUnlocks); }
} report;

} // namespace

extern "C" void _ZN14QReadWriteLock6unlockEv(void *lock)
{
    static const Unlock unlock = [] {
        void *found = dlsym(RTLD_NEXT, unlockName);
        if (!found)
            setupFailed(unlockName);
        return reinterpret_cast<Unlock>(found);
    }();
    static const Code destructor = destructorCode();
    const char *caller = static_cast<const char *>(__builtin_return_address(0));
    if (caller >= destructor.from && caller < destructor.to) {
        ++lateUnlocks;
        const timespec late = {0, 20 * 1000 * 1000};
        nanosleep(&late, nullptr);
    }
    unlock(lock);
}
