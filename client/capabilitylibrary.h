// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#ifndef CAPABILITY_CLIENT_CAPABILITYLIBRARY_H
#define CAPABILITY_CLIENT_CAPABILITYLIBRARY_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

// The library's four JSON functions, looked up by names built from the type
// name, as a caller that has never seen the header would. The rooms that
// need them are given them; a test may give its own.
struct TypeFunctions
{
    void (*registerDBus)() = nullptr;
    QString (*toJson)(const QVariant &) = nullptr;
    QVariant (*fromJson)(QMap<QString, QVariant>) = nullptr;
    QString (*mapToJson)(const QVariant &) = nullptr;

    // Loads LIBRARY and looks the functions up; returns why not, or an empty text.
    QString load(const char *library, const QByteArray &type);
};

#endif // CAPABILITY_CLIENT_CAPABILITYLIBRARY_H
