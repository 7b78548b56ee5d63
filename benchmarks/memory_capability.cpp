// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Peak extra memory of turning one capability map into JSON text, one
// writer per process:
//
//   capability_memory WRITER ENTRIES      WRITER: library, qjsondocument, rapidjson
//
// prints one JSON line. The map is built first; then the live heap and the
// resident set are taken, the writer runs once, and the highest live heap
// and resident set during the run are reported as the extra over that base.
//
// The live heap is counted by this program's own malloc family, which
// forwards to glibc's and adds up malloc_usable_size of every block; it is
// exact for the blocks themselves (glibc's per-block header and the
// allocator's free lists are not included). A realloc counts as the change
// in size, never as old and new blocks at once: glibc grows large blocks
// with mremap, without a copy. The peak resident set (VmHWM, reset through
// /proc/self/clear_refs before the run) is the operating system's view and
// includes pages that glibc keeps after a free.
#include "input.h"
#include "writers.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

inline void grew(long long delta)
{
    const long long now = liveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

inline void *counted(void *p)
{
    if (p)
        grew((long long)malloc_usable_size(p));
    return p;
}

} // namespace

extern "C" {

void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}

void *calloc(size_t count, size_t size)
{
    return counted(__libc_calloc(count, size));
}

void free(void *p)
{
    if (!p)
        return;
    grew(-(long long)malloc_usable_size(p));
    __libc_free(p);
}

void *realloc(void *p, size_t size)
{
    const long long before = p ? (long long)malloc_usable_size(p) : 0;
    void *q = __libc_realloc(p, size);
    if (q)
        grew((long long)malloc_usable_size(q) - before);
    else if (p && size == 0)
        grew(-before);
    return q;
}

void *memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = counted(p);
    return 0;
}

void *valloc(size_t size)
{
    return counted(__libc_memalign(4096, size));
}

void *pvalloc(size_t size)
{
    return counted(__libc_memalign(4096, (size + 4095) & ~size_t(4095)));
}

} // extern "C"

namespace {

long long statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atoll(line.c_str() + length + 1);
    }
    return -1;
}

bool resetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s library|qjsondocument|rapidjson ENTRIES\n", argv[0]);
        return 2;
    }
    const std::string writer = argv[1];
    const int entries = std::atoi(argv[2]);
    bool known = writer == "library" || writer == "qjsondocument" || writer == "rapidjson";
    if (entries <= 0 || !known) {
        std::fprintf(stderr, "usage: %s library|qjsondocument|rapidjson ENTRIES\n", argv[0]);
        return 2;
    }

    const BenchInput::CapabilityMap map = BenchInput::makeMap(entries);
    {
        // One-time registrations and caches of Qt and of the library are not
        // part of a conversion's cost.
        const BenchInput::CapabilityMap small = BenchInput::makeMap(16);
        BenchWriters::library(small);
        BenchWriters::qjsonDocument(small);
        rapidjson::StringBuffer buffer;
        BenchWriters::rapidJson(small, buffer);
    }
    malloc_trim(0);

    const bool rssReset = resetPeakRss();
    const long long rssBefore = statusKiB("VmRSS");
    const long long heapBefore = liveBytes.load();
    peakBytes.store(heapBefore);

    long long textBytes = 0;
    long long textChars = 0;
    long long heapAfter = 0;
    if (writer == "library") {
        const QString text = BenchWriters::library(map);
        heapAfter = liveBytes.load();
        textChars = text.size();
        textBytes = textChars * qint64(sizeof(QChar));
    } else if (writer == "qjsondocument") {
        const QByteArray text = BenchWriters::qjsonDocument(map);
        heapAfter = liveBytes.load();
        textChars = text.size();
        textBytes = text.size();
    } else {
        rapidjson::StringBuffer text;
        BenchWriters::rapidJson(map, text);
        heapAfter = liveBytes.load();
        textChars = (long long)text.GetSize();
        textBytes = textChars;
    }
    const long long heapPeak = peakBytes.load() - heapBefore;
    const long long rssPeak = rssReset ? (statusKiB("VmHWM") - rssBefore) * 1024 : -1;

    std::printf("{\"writer\":\"%s\",\"entries\":%d,\"text_chars\":%lld,\"text_bytes\":%lld,"
                "\"heap_peak_extra\":%lld,\"heap_kept\":%lld,\"rss_peak_extra\":%lld,"
                "\"heap_ratio\":%.3f,\"rss_ratio\":%.3f}\n",
                writer.c_str(), entries, textChars, textBytes, heapPeak, heapAfter - heapBefore,
                rssPeak, double(heapPeak) / double(textBytes),
                rssPeak < 0 ? -1.0 : double(rssPeak) / double(textBytes));
    return 0;
}
