#include "registry.h"

#include "../common/registrynames.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

void report(const QString &text)
{
    std::fprintf(stderr, "capability-registry: %s\n", qPrintable(text));
    std::fflush(stderr);
}

bool isIntegral(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::floor(number) == number && number >= INT_MIN && number <= INT_MAX;
}

// The shape the registry itself writes: {"type":"Capabilitymap", "value":{KEY:
// {"name": string, "state": integer}, ...}}. Anything else is not ours to
// guess at.
QString shapeProblem(const QJsonDocument &document)
{
    if (!document.isObject())
        return QStringLiteral("the top level is not a JSON object");
    const QJsonObject top = document.object();
    if (top.value(QLatin1String("type")).toString() != QLatin1String("Capabilitymap"))
        return QStringLiteral("\"type\" is not \"Capabilitymap\"");
    if (!top.value(QLatin1String("value")).isObject())
        return QStringLiteral("\"value\" is not an object");
    const QJsonObject entries = top.value(QLatin1String("value")).toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        if (!it.value().isObject() || !entry.value(QLatin1String("name")).isString() ||
            !isIntegral(entry.value(QLatin1String("state"))))
            return QStringLiteral("the entry \"%1\" is not an object with a string \"name\" and "
                                  "an integer \"state\"")
                .arg(it.key());
    }
    return QString();
}

} // namespace

Registry::Registry(const QString &statePath, QObject *parent)
    : QObject(parent), m_statePath(statePath)
{
}

Registry::LoadResult Registry::load()
{
    m_map.clear();
    QFile file(m_statePath);
    if (!file.exists())
        return StartedEmpty;
    if (!file.open(QIODevice::ReadOnly)) {
        report(QStringLiteral("cannot read the state file %1: %2")
                   .arg(m_statePath, file.errorString()));
        return Failed;
    }
    const QByteArray text = file.readAll();
    file.close();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QString problem;
    if (error.error != QJsonParseError::NoError)
        problem = QStringLiteral("it is not JSON (%1 at byte %2)")
                      .arg(error.errorString())
                      .arg(error.offset);
    else
        problem = shapeProblem(document);
    if (!problem.isEmpty())
        return moveAside(problem) ? StartedEmpty : Failed;

    const QJsonObject entries = document.object().value(QLatin1String("value")).toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QVariant value = convertCapabilityFromJson(it.value().toObject().toVariantMap());
        m_map.insert(it.key(), qvariant_cast<Capability>(value));
    }
    return Loaded;
}

bool Registry::moveAside(const QString &why)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    const QString base = m_statePath + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    // QFile::rename never replaces an existing file; a taken name just moves on.
    for (int n = 1; n < 1000; ++n) {
        if (!QFileInfo::exists(target) && QFile::rename(m_statePath, target)) {
            report(QStringLiteral("the state file %1 is damaged: %2. It was moved to %3; "
                                  "starting with an empty registry.")
                       .arg(m_statePath, why, target));
            return true;
        }
        target = base + QLatin1Char('.') + QString::number(n);
    }
    report(QStringLiteral("the state file %1 is damaged (%2) and could not be moved aside; "
                          "not starting, so that it is not overwritten.")
               .arg(m_statePath, why));
    return false;
}

bool Registry::save(const CapabilityMap &map)
{
    QSaveFile file(m_statePath);
    const QByteArray text =
        convertQStringCapabilitymapToJson(QVariant::fromValue(map)).toUtf8() + '\n';
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    const QString message =
        QStringLiteral("cannot write the state file %1: %2").arg(m_statePath, file.errorString());
    report(message);
    if (calledFromDBus())
        sendErrorReply(QLatin1String(RegistryNames::writeFailedError), message);
    return false;
}

CapabilityMap Registry::GetAll()
{
    return m_map;
}

Capability Registry::Get(const QString &key)
{
    const auto it = m_map.constFind(key);
    if (it == m_map.constEnd()) {
        sendErrorReply(QLatin1String(RegistryNames::unknownKeyError),
                       QStringLiteral("no capability is registered under \"%1\"").arg(key));
        return Capability();
    }
    return it.value();
}

void Registry::Set(const QString &key, Capability capability)
{
    CapabilityMap next = m_map;
    next.insert(key, capability);
    if (!save(next))
        return;
    m_map.swap(next);
    emit Changed(key, capability);
}

void Registry::Remove(const QString &key)
{
    if (!m_map.contains(key)) {
        sendErrorReply(QLatin1String(RegistryNames::unknownKeyError),
                       QStringLiteral("no capability is registered under \"%1\"").arg(key));
        return;
    }
    CapabilityMap next = m_map;
    next.remove(key);
    if (!save(next))
        return;
    m_map.swap(next);
    // A default-constructed capability: empty name, state UNKNOWN.
    emit Changed(key, Capability());
}
