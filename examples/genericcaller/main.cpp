// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// A generic caller: a program that knows the library only by its file name
// and the type only by its name, "Capability", as a plugin host does. It
// neither links the library nor includes its header: it loads the library,
// forms the four function names from the type's name, and finds them with
// dlsym. It is built with the strictest of Qt's string options, the
// QStringBuilder and no implicit cast from a QByteArray included, so what it
// shows compiles in any program.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <dlfcn.h>

#include <cstdio>

int main()
{
    //! [generic]
    // A process loads the library of its own Qt, never both.
    void *library = dlopen(QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) ? "libCapability-qt6.so.1"
                                                                   : "libCapability.so.1",
                           RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const QByteArray type = "Capability";
    const auto function = [library](const QByteArray &name) {
        return dlsym(library, name.constData());
    };
    auto registerTypes = reinterpret_cast<void (*)()>(function("registerDBus" + type));
    auto toJson =
        reinterpret_cast<QString (*)(const QVariant &)>(function("convert" + type + "ToJson"));
    auto fromJson =
        reinterpret_cast<QVariant (*)(QVariantMap)>(function("convert" + type + "FromJson"));
    auto mapToJson = reinterpret_cast<QString (*)(const QVariant &)>(
        function("convertQString" + type + "mapToJson"));
    if (!registerTypes || !toJson || !fromJson || !mapToJson) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    //! [generic]

    // What a host does with them: the value that a D-Bus message or a JSON
    // object brings, into a variant and back into text, without knowing the
    // class.
    registerTypes();
    QVariantMap object;
    object.insert(QStringLiteral("name"), QStringLiteral("camera"));
    object.insert(QStringLiteral("state"), 2);
    const QVariant camera = fromJson(object);
    const QString text = toJson(camera);
    const QString empty = mapToJson(QVariant());
    std::printf("%s\n%s\n%s\n", camera.typeName(), text.toUtf8().constData(),
                empty.toUtf8().constData());

    const bool ok =
        QByteArray(camera.typeName()) == type &&
        text == QLatin1String(
                    R"({ "type" : "Capability", "value" : { "name" : "camera", "state" : 2 } })") &&
        empty == QLatin1String(R"({"type":"Capabilitymap", "value":{}})");
    return ok ? 0 : 1;
}
