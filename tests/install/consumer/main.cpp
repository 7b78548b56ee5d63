// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A program built against the installed package only.
#include <capability.h>

#include <QDBusMetaType>

#include <cstdio>

// The one version branch stays: QDBusMetaType::typeToSignature() takes the
// type's int id in Qt 5 and a QMetaType in Qt 6, with no overload common to
// both, and no other public call tells the D-Bus signature of a registered
// type without a bus.
template <typename T> const char *signatureOf()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QDBusMetaType::typeToSignature(QMetaType::fromType<T>());
#else
    return QDBusMetaType::typeToSignature(qMetaTypeId<T>());
#endif
}

int main()
{
    registerDBusCapability();
    Capability camera;
    camera.setName(QStringLiteral("camera"));
    camera.setState(Capability::TEMPORARY_UNAVAILABLE);
    const QVariant value = QVariant::fromValue(camera);
    const QString text = convertCapabilityToJson(value);
    const Capability back = qvariant_cast<Capability>(convertCapabilityFromJson(
        {{QStringLiteral("name"), QStringLiteral("gps")}, {QStringLiteral("state"), 1}}));

    const bool ok = signatureOf<Capability>() == QByteArray("(si)") &&
                    signatureOf<QMap<QString, Capability>>() == QByteArray("a{s(si)}") &&
                    text.contains(QLatin1String("camera")) &&
                    back.getName() == QLatin1String("gps") &&
                    back.getState() == Capability::UNAVAILABLE && Capability::UNKNOWN == -1;
    std::printf("%s %s\n", ok ? "ok" : "FAILED", text.toUtf8().constData());
    return ok ? 0 : 1;
}
