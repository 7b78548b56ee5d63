// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

#include "terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>

QString shortened(const QString &text, int length)
{
    QString line = text.section(QLatin1Char('\n'), 0, 0);
    if (line.size() <= length && line.size() == text.size())
        return line;
    line.truncate(length);
    if (!line.isEmpty() && line.at(line.size() - 1).isHighSurrogate())
        line.chop(1);
    return line + QStringLiteral("...");
}

QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
