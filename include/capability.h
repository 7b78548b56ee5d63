// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: LGPL-2.1-or-later

/*
 * libCapability: a capability value type for Qt 5 and Qt 6 programs, carried
 * over D-Bus and turned into JSON text.
 */
#ifndef CAPABILITY_H
#define CAPABILITY_H

#include "capability_export.h"
#include "capability_version.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QLatin1String>
#include <QMap>
#include <QMetaType>
#include <QMultiMap>
#include <QString>
#include <QVariant>

/**
 * @brief One capability: a name together with its availability state.
 *
 * A plain value class. It is copied, moved and assigned member-wise; a copy
 * shares its name's text with the source until either of them changes it.
 * Neither field is validated: any text is a valid name, and any @c int is a
 * valid state, not only the four constants below.
 *
 * A default-constructed capability has a null (empty) name and the state
 * Capability::UNKNOWN.
 *
 * @code
 * Capability camera;
 * camera.setName(QStringLiteral("camera"));
 * camera.setState(Capability::AVAILABLE);
 * QVariant v = QVariant::fromValue(camera);
 * @endcode
 */
class CAPABILITY_EXPORT Capability
{
public:
    // The values are given here so that the constants serve in a switch and
    // other constant expressions; each is still defined in the library, as
    // read-only data that a caller can take the address of.

    /// Availability has not been determined. The state of a default-constructed capability.
    static const int UNKNOWN = -1;
    /// Available.
    static const int AVAILABLE = 0;
    /// Unavailable.
    static const int UNAVAILABLE = 1;
    /// Unavailable for the time being.
    static const int TEMPORARY_UNAVAILABLE = 2;

    /// Returns the name. A default-constructed capability returns a null string.
    QString getName() const;
    /// Replaces the name, unchanged: no trimming, no validation.
    void setName(QString name);
    /// Returns the state.
    int getState() const;
    /// Stores @p state unchanged, whatever its value.
    void setState(int state);

private:
    QString name;
    int state = UNKNOWN;
};

Q_DECLARE_METATYPE(Capability)

/**
 * @brief Appends @p capability to @p argument as a D-Bus structure @c (si):
 * the name as a STRING, then the state as an INT32.
 */
CAPABILITY_EXPORT QDBusArgument &operator<<(QDBusArgument &argument, const Capability &capability);

/**
 * @brief Reads one @c (si) structure from @p argument into @p capability.
 *
 * Both fields of @p capability are overwritten, and only once the whole
 * structure has been read. If the current element of @p argument is not a
 * @c (si) structure, it is skipped and @p capability gets an empty name and
 * the state Capability::UNKNOWN; a peer sending another shape can never crash
 * the reader. Either way only @p argument moves on: other copies of it, such
 * as the one in the variant it came from, still read from where they were.
 */
CAPABILITY_EXPORT const QDBusArgument &operator>>(const QDBusArgument &argument,
                                                  Capability &capability);

/// @cond internal
// Not API: the library's own helpers, inline here so that the map operators
// below and the library share them without adding a symbol to the library.
// They may change in any release.
namespace CapabilityDBus {

// An argument that was never received (one still being written, or a
// default-constructed one) reports no current type, and any read of it only
// prints warnings. Its current type, unlike a read, is had without a warning.
inline bool isReceived(const QDBusArgument &argument)
{
    return argument.currentType() != QDBusArgument::UnknownType;
}

// Qt D-Bus extracts blindly: reading an argument of another shape can abort
// inside libdbus or crash. So nothing is read before its signature is known.
inline bool holdsCapability(const QDBusArgument &argument)
{
    return isReceived(argument) && argument.currentSignature() == QLatin1String("(si)");
}

inline bool holdsCapabilityMap(const QDBusArgument &argument)
{
    return isReceived(argument) && argument.currentSignature() == QLatin1String("a{s(si)}");
}

// Steps over the current element of a received argument, as a successful
// read would, so that a caller reading a sequence cannot loop on an element
// of the wrong shape. Copies of a QDBusArgument share one read position
// until a read detaches them; every extraction and begin...() detaches first,
// but asVariant() does not, so stepping over with it would move every other
// copy too. Each element is taken with the extraction of its own type.
template <typename T> void skipAs(const QDBusArgument &argument)
{
    T value = T();
    argument >> value;
}

inline void skipElement(const QDBusArgument &argument)
{
    if (!isReceived(argument))
        return;
    const QString signature = argument.currentSignature();
    switch (signature.isEmpty() ? 0 : signature.at(0).unicode()) {
    case 'a':
        if (signature.size() > 1 && signature.at(1) == QLatin1Char('{')) {
            argument.beginMap();
            argument.endMap();
        } else {
            argument.beginArray();
            argument.endArray();
        }
        break;
    case '(':
        argument.beginStructure();
        argument.endStructure();
        break;
    case '{':
        argument.beginMapEntry();
        argument.endMapEntry();
        break;
    case 'v':
        skipAs<QDBusVariant>(argument);
        break;
    case 'y':
        skipAs<uchar>(argument);
        break;
    case 'b':
        skipAs<bool>(argument);
        break;
    case 'n':
        skipAs<short>(argument);
        break;
    case 'q':
        skipAs<ushort>(argument);
        break;
    case 'i':
        skipAs<int>(argument);
        break;
    case 'u':
        skipAs<uint>(argument);
        break;
    case 'x':
        skipAs<qlonglong>(argument);
        break;
    case 't':
        skipAs<qulonglong>(argument);
        break;
    case 'd':
        skipAs<double>(argument);
        break;
    case 's':
        skipAs<QString>(argument);
        break;
    case 'o':
        skipAs<QDBusObjectPath>(argument);
        break;
    case 'g':
        skipAs<QDBusSignature>(argument);
        break;
    case 'h':
        // Taken over and closed again, as any received descriptor is.
        skipAs<QDBusUnixFileDescriptor>(argument);
        break;
    default:
        break;
    }
}

// Reads a dictionary known to be an a{s(si)}: its signature fixes the shape
// of every entry, so none is looked at again. beginMap() detaches the
// argument first, so other copies of it keep their place.
template <typename Map> void readKnownMap(const QDBusArgument &argument, Map &map)
{
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QString name;
        int state = Capability::UNKNOWN;
        argument.beginMapEntry();
        argument >> key;
        argument.beginStructure();
        argument >> name >> state;
        argument.endStructure();
        argument.endMapEntry();
        Capability capability;
        capability.setName(name);
        capability.setState(state);
        map.insert(key, capability);
    }
    argument.endMap();
}

// The one reading behind the map operators below. An argument still being
// written is not read at all; any other shape than a{s(si)} is skipped.
template <typename Map> void readMap(const QDBusArgument &argument, Map &map)
{
    map.clear();
    if (holdsCapabilityMap(argument))
        readKnownMap(argument, map);
    else
        skipElement(argument);
}

} // namespace CapabilityDBus
/// @endcond

/**
 * @brief Reads one @c a{s(si)} dictionary from @p argument into @p map.
 *
 * @p map is emptied first, then holds the dictionary's entries. Among entries
 * with one key the one read last comes first. If the current element of
 * @p argument is not an @c a{s(si)} dictionary, it is skipped and @p map
 * stays empty; an argument still being written gives an empty map without a
 * warning. Only @p argument moves on: other copies of it still read from
 * where they were. This is the reading that qdbus_cast<QMap<QString, Capability>>(),
 * of a QDBusArgument or of a variant holding one, and Qt D-Bus's own
 * demarshalling of the registered map type use, so a peer sending another
 * shape can never crash them.
 *
 * A dictionary that holds a key twice gives both entries under Qt 5. A Qt 6
 * QMap holds one value per key and keeps the one read last; read into a
 * QMultiMap<QString, Capability> there to keep both.
 *
 * Defined here, inline, so that it adds no symbol to the library.
 */
inline const QDBusArgument &operator>>(const QDBusArgument &argument,
                                       QMap<QString, Capability> &map)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // A Qt 5 QMap holds a repeated key as often as it arrives. Only a
    // QMultiMap still inserts that way without a deprecated call, and a Qt 5
    // QMultiMap is a QMap: assigning it shares its entries, no copy.
    QMultiMap<QString, Capability> received;
    CapabilityDBus::readMap(argument, received);
    map = received;
#else
    CapabilityDBus::readMap(argument, map);
#endif
    return argument;
}

/**
 * @brief Reads one @c a{s(si)} dictionary from @p argument into @p map,
 * every entry of a repeated key included, the one read last first.
 *
 * Checked like the QMap operator above: any other shape is skipped and gives
 * an empty map.
 */
inline const QDBusArgument &operator>>(const QDBusArgument &argument,
                                       QMultiMap<QString, Capability> &map)
{
    CapabilityDBus::readMap(argument, map);
    return argument;
}

// C linkage gives a generic caller names it can form from the type's name;
// the functions still take and return Qt types, which is what clang warns of.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

/**
 * @brief Registers Capability and QMap<QString, Capability> with the Qt
 * meta-type system and with Qt D-Bus, as "Capability" (@c (si)) and
 * "QMap<QString,Capability>" (@c a{s(si)}).
 *
 * Call once before the first D-Bus message that carries either type. Calling
 * it again, from any thread, is harmless, and so is a first call from many
 * threads at once, which prints nothing.
 */
CAPABILITY_EXPORT void registerDBusCapability();

/**
 * @brief Returns the JSON text of the capability in @p value.
 *
 * @p value holds a Capability, or a QDBusArgument whose current element is a
 * @c (si) structure. Anything else, a D-Bus argument of another shape or one
 * that is still being written included, gives the text of a
 * default-constructed capability. The text is produced by the platform's JSON
 * text builder, QJsonObjectBrenk, and returned unchanged.
 *
 * @throws std::bad_alloc if the text would be longer than a QString can hold
 * (with the builder that this library ships: a name whose escaped form is too
 * long), as Qt's own string growth does. The builder and everything else the
 * call made are released first; nothing is written out of bounds.
 */
CAPABILITY_EXPORT QString convertCapabilityToJson(const QVariant &value);

/**
 * @brief Returns a variant holding the Capability that @p json describes.
 *
 * Reads only the top-level members "name" (as text) and "state" (as an
 * integer). A missing name gives an empty name. A missing state, one without
 * an integer reading, or a number outside the range of @c int gives 0
 * (Capability::AVAILABLE). The caller's map is never changed.
 *
 * A name that is not a string is read as its text: @c {"name":5} gives the
 * name "5", @c {"name":true} gives "true"; @c null, an array or an object
 * gives a null name.
 *
 * Of the text that convertCapabilityToJson() writes, pass the object under
 * its "value" member, not the whole text.
 */
CAPABILITY_EXPORT QVariant convertCapabilityFromJson(QMap<QString, QVariant> json);

/**
 * @brief Returns the JSON text of the capability map in @p value.
 *
 * @p value holds a QMap<QString, Capability>, under Qt 6 also a
 * QMultiMap<QString, Capability>, or a QDBusArgument whose current element is
 * an @c a{s(si)} dictionary. Anything else, a D-Bus argument that
 * is still being written included, gives the text of an empty map,
 * @c {"type":"Capabilitymap", "value":{}}. Entries are written in the map's
 * order, each under its key, every entry of a repeated key included.
 * Such a text holds the key twice: a JSON reader such as QJsonDocument keeps
 * the member that comes last in the text, while QMap::value() returns the
 * entry that comes first.
 *
 * Each entry's value is the object of the top-level "value" member of the
 * capability's JSON text (see convertCapabilityToJson()). A host's own
 * builder that writes no such member has its whole text, trimmed of blanks,
 * written as the entry's value.
 *
 * A dictionary received with a key twice gives both entries here, the one
 * that came last on the wire first, under Qt 5 and Qt 6 alike. A caller that
 * reads such a dictionary into a QMap itself keeps both under Qt 5, but only
 * the one that came last under Qt 6, whose QMap holds one value per key:
 * read it into a QMultiMap<QString, Capability> there to keep every entry;
 * a variant holding that multimap gives every entry here too.
 *
 * @throws std::bad_alloc if the map text would be longer than a QString can
 * hold, as Qt's own string growth does; everything the call made is released
 * first, and nothing is written out of bounds.
 */
CAPABILITY_EXPORT QString convertQStringCapabilitymapToJson(const QVariant &value);
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#endif // CAPABILITY_H
