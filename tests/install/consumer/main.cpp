// A program built against the installed package only.
#include <capability.h>

#include <QDBusMetaType>

#include <cstdio>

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

    const bool ok =
        QDBusMetaType::typeToSignature(qMetaTypeId<Capability>()) == QByteArray("(si)") &&
        QDBusMetaType::typeToSignature(qMetaTypeId<QMap<QString, Capability>>()) ==
            QByteArray("a{s(si)}") &&
        text.contains(QLatin1String("camera")) && back.getName() == QLatin1String("gps") &&
        back.getState() == Capability::UNAVAILABLE && Capability::UNKNOWN == -1;
    std::printf("%s %s\n", ok ? "ok" : "FAILED", text.toUtf8().constData());
    return ok ? 0 : 1;
}
