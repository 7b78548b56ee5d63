// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_COMMON_UTF8LOCALE_H
#define CAPABILITY_COMMON_UTF8LOCALE_H

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>
#include <strings.h>

// The registry and the client speak UTF-8 whatever the locale: D-Bus strings
// and their JSON are UTF-8, and so are the arguments they take. Where the
// environment names no UTF-8 character type (a minimal container without
// LANG, LC_ALL=C), Qt 6.8 switches to one itself and says so on stderr
// ("Detected locale "C" ..."), before every command's output and at every
// start of a service in its journal; Qt 5 decodes the arguments as ASCII
// there. So both programs make that switch quietly, first thing in main(),
// before Qt reads the environment: to the UTF-8 variant of the character
// type asked for, else C.UTF-8, as Qt would. Qt reads the locale with
// setlocale(LC_ALL, ""), so the switch is made in the environment: LC_CTYPE
// names it, and an LC_ALL, which would override it, is spread over the other
// categories, which keep what they had. Where the environment's locale does
// not load at all, every category is C, and LC_ALL names the UTF-8 one. A
// UTF-8 locale is left as it is, and so is everything where no UTF-8 locale
// exists (Qt then says so, rightly). The process's own locale is left as C,
// as it is at the start of main().
namespace Utf8Locale {

inline bool isUtf8(const char *codeset)
{
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

inline void useUtf8CharacterType()
{
    const bool loaded = std::setlocale(LC_ALL, "") != nullptr;
    if (loaded && isUtf8(nl_langinfo(CODESET))) {
        std::setlocale(LC_ALL, "C");
        return;
    }
    std::string wanted = loaded ? std::setlocale(LC_CTYPE, nullptr) : "C";
    wanted = wanted.substr(0, wanted.find_first_of(".@")) + ".UTF-8";
    const char *chosen = std::setlocale(LC_CTYPE, wanted.c_str());
    if (!chosen)
        chosen = std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::string utf8 = chosen ? chosen : "";
    std::setlocale(LC_ALL, "C");
    if (utf8.empty())
        return;

    if (!loaded) {
        setenv("LC_ALL", utf8.c_str(), 1);
        return;
    }
    const char *all = std::getenv("LC_ALL");
    if (all && *all) {
        const std::string value = all;
        for (const char *category :
             {"LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_ADDRESS",
              "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_NAME", "LC_PAPER", "LC_TELEPHONE"})
            setenv(category, value.c_str(), 1);
        unsetenv("LC_ALL");
    }
    setenv("LC_CTYPE", utf8.c_str(), 1);
}

} // namespace Utf8Locale

#endif
