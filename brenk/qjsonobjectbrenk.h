// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef QJSONOBJECTBRENK_H
#define QJSONOBJECTBRENK_H

#include "qjsonobjectbrenk_export.h"

#include <QString>

/**
 * @brief JSON text builder for one named object of string and integer members.
 *
 * The text has the form
 * @code
 * { "type" : "Capability", "value" : { "name" : "camera", "state" : 2 } }
 * @endcode
 * with the object's name as "type" and its members inside "value". Keys and
 * string values are escaped as RFC 8259 requires.
 *
 * Every member is defined out of line, so that a process that defines the
 * class itself is the one that libraries calling it reach.
 */
class QJSONOBJECTBRENK_EXPORT QJsonObjectBrenk
{
public:
    QJsonObjectBrenk();
    ~QJsonObjectBrenk();

    /// Drops everything built so far.
    void clearJson();
    /// Opens the object called @p name.
    void beginObject(const QString &name);
    /// Adds the member @p key with the string @p value to the open object.
    void addStringValue(const QString &key, const QString &value);
    /// Adds the member @p key with the integer @p value to the open object.
    void addIntegerValue(const QString &key, int value);
    /// Closes the open object.
    void endObject();
    /// Returns the text built so far.
    QString getJsonOutput();

private:
    Q_DISABLE_COPY(QJsonObjectBrenk)

    QString m_json;
    bool m_firstMember;
};

#endif // QJSONOBJECTBRENK_H
