#ifndef CAPABILITY_DBUSCAST_P_H
#define CAPABILITY_DBUSCAST_P_H

#include <QDBusArgument>
#include <QLatin1String>
#include <QVariant>

namespace CapabilityPrivate {

extern const char capabilitySignature[];    // "(si)"
extern const char capabilityMapSignature[]; // "a{s(si)}"

// Qt D-Bus extracts blindly: reading an argument of another shape can abort
// inside libdbus or crash. Everything the library reads is checked first.
inline bool hasSignature(const QDBusArgument &argument, const char *signature)
{
    return argument.currentSignature() == QLatin1String(signature);
}

/**
 * qdbus_cast<T>() for a variant that may hold an undecoded D-Bus argument,
 * made safe: an argument whose signature is not @p signature is treated like
 * a variant of another type and gives a default-constructed T.
 */
template <typename T> T fromVariant(const QVariant &value, const char *signature)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return qvariant_cast<T>(value);
    // A copy, so that reading it leaves the caller's variant where it was.
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    T result;
    // An argument still being written has a signature too, but reading it
    // only gives warnings and zeroes: it is no value to read. Its current
    // type, unlike any read, is reported without a warning.
    if (argument.currentType() != QDBusArgument::UnknownType && hasSignature(argument, signature))
        argument >> result;
    return result;
}

} // namespace CapabilityPrivate

#endif // CAPABILITY_DBUSCAST_P_H
