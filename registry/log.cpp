// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "log.h"

#include <cstdio>

namespace {

void write(const char *label, const QString &text)
{
    std::fprintf(stderr, "capability-registry: %s%s\n", label, qPrintable(text));
    std::fflush(stderr);
}

} // namespace

namespace Log {

void error(const QString &text)
{
    write("", text);
}

void warning(const QString &text)
{
    write("warning: ", text);
}

void notice(const QString &text)
{
    write("", text);
}

void info(const QString &text)
{
    write("", text);
}

} // namespace Log
