// SPDX-License-Identifier: BSD-3-Clause
// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>

// Three roles from one source, against the installed library:
//  - BUILDER_MARKER set: a QJsonObjectBrenk whose text names the marker, built
//    into a host program (exported) or into a library that plays the
//    platform's own builder;
//  - HOST_MAIN set: a program that prints the text libCapability gives for
//    one capability, then the file of every QJsonObjectBrenk library loaded.
#include <qjsonobjectbrenk.h>

#ifdef HOST_MAIN
#include <capability.h>

#include <link.h>

#include <cstdio>
#include <cstring>
#endif

#ifdef BUILDER_MARKER
QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true) {}
QJsonObjectBrenk::~QJsonObjectBrenk() {}
void QJsonObjectBrenk::clearJson()
{
    m_json.clear();
}
void QJsonObjectBrenk::beginObject(const QString &name)
{
    m_json = name;
}
void QJsonObjectBrenk::addStringValue(const QString &, const QString &value)
{
    m_json += QLatin1Char(' ') + value;
}
void QJsonObjectBrenk::addIntegerValue(const QString &, int value)
{
    m_json += QLatin1Char(' ') + QString::number(value);
}
void QJsonObjectBrenk::endObject() {}
QString QJsonObjectBrenk::getJsonOutput()
{
    return QLatin1String("{ \"builder\" : \"" BUILDER_MARKER "\", \"text\" : \"") + m_json +
           QLatin1String("\" }");
}
#endif

#ifdef HOST_MAIN
static int printBuilder(struct dl_phdr_info *info, size_t, void *)
{
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libQJsonObjectBrenk"))
        std::printf("loaded %s\n", info->dlpi_name);
    return 0;
}

int main()
{
    Capability camera;
    camera.setName(QStringLiteral("camera"));
    camera.setState(Capability::TEMPORARY_UNAVAILABLE);
    std::printf("text %s\n",
                convertCapabilityToJson(QVariant::fromValue(camera)).toUtf8().constData());
    dl_iterate_phdr(printBuilder, nullptr);
    return 0;
}
#endif
