// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Makes the switch as the programs do, starts Qt as they do, and prints the
// locale that Qt set up: the character type's locale and codeset, and the
// locales of two other categories, which the switch must leave as they were.
#include "../../common/utf8locale.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <langinfo.h>

int main(int argc, char *argv[])
{
    Utf8Locale::useUtf8CharacterType();
    QCoreApplication app(argc, argv);
    const char *ctype = std::setlocale(LC_CTYPE, nullptr);
    std::printf("%s %s", ctype, nl_langinfo(CODESET));
    std::printf(" %s", std::setlocale(LC_COLLATE, nullptr));
    std::printf(" %s\n", std::setlocale(LC_MESSAGES, nullptr));
    return 0;
}
