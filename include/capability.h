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
#include <QDataStream>
#include <QDebug>
#include <QHash>
#include <QLatin1String>
#include <QMap>
#include <QMetaType>
#include <QMultiMap>
#include <QString>
#include <QVariant>
#include <QtGlobal>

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
 * Two capabilities are equal when their names and their states are
 * (operator==()), so they serve in QList::contains(), as keys of QSet and
 * QHash (qHash()), in qDebug() (operator<<(QDebug, const Capability &)) and
 * in a QDataStream (operator<<(QDataStream &, const Capability &)). Variants
 * holding them compare, print and stream through these operators as well:
 * under Qt 6 always, under Qt 5 once registerDBusCapability() has run.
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

// The value operators come before Q_DECLARE_METATYPE: Qt 6 records a type's
// equality, debug and data stream operators when its meta-type is first
// made, and finds only those declared by then.

/// @cond internal
// Not API: what the operators below share. It may change in any release.
namespace CapabilityValue {

// qHash()'s seed: Qt 5's QHash passes a uint, Qt 6's a size_t.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
typedef uint HashSeed;
#else
typedef size_t HashSeed;
#endif

// The first byte of the data stream form; a reader refuses any other.
const quint8 dataStreamForm = 1;

inline const char *stateName(int state)
{
    switch (state) {
    case Capability::UNKNOWN:
        return "UNKNOWN";
    case Capability::AVAILABLE:
        return "AVAILABLE";
    case Capability::UNAVAILABLE:
        return "UNAVAILABLE";
    case Capability::TEMPORARY_UNAVAILABLE:
        return "TEMPORARY_UNAVAILABLE";
    default:
        return nullptr;
    }
}

inline void appendHex(QByteArray &text, uint value, int digits)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text.append(hexDigits[(value >> shift) & 0xfU]);
}

// The debug text, in ASCII whatever the name holds. QDebug's own quoting of
// a QString differs between Qt versions (Qt 5.2 escapes nothing, later ones
// depend on what their Unicode tables call printable), so the name is
// escaped here, the same on every version: printable ASCII as it is, a
// backslash before a quote or a backslash, the short escapes of a newline,
// a carriage return and a tab, a surrogate pair as \UXXXXXXXX and every
// other UTF-16 unit, a lone surrogate included, as \uXXXX.
inline QByteArray debugText(const Capability &capability)
{
    const QString name = capability.getName();
    QByteArray text("Capability(\"");
    const QChar *unit = name.constData();
    const QChar *const end = unit + name.size();
    for (; unit != end; ++unit) {
        const uint code = unit->unicode();
        if (code == '"' || code == '\\') {
            text.append('\\');
            text.append(static_cast<char>(code));
        } else if (code >= 0x20 && code < 0x7f) {
            text.append(static_cast<char>(code));
        } else if (code == '\n') {
            text.append("\\n");
        } else if (code == '\r') {
            text.append("\\r");
        } else if (code == '\t') {
            text.append("\\t");
        } else if (unit->isHighSurrogate() && unit + 1 != end && unit[1].isLowSurrogate()) {
            text.append("\\U");
            appendHex(text, QChar::surrogateToUcs4(unit[0], unit[1]), 8);
            ++unit;
        } else {
            text.append("\\u");
            appendHex(text, code, 4);
        }
    }
    text.append("\", ");
    const int state = capability.getState();
    if (const char *word = stateName(state))
        text.append(word);
    else
        text.append(QByteArray::number(state));
    text.append(')');
    return text;
}

} // namespace CapabilityValue
/// @endcond

/**
 * @brief Returns whether @p lhs and @p rhs have equal names and equal states.
 *
 * Names compare as QString does: a null name equals an empty one.
 */
inline bool operator==(const Capability &lhs, const Capability &rhs)
{
    return lhs.getState() == rhs.getState() && lhs.getName() == rhs.getName();
}

/// @brief Returns whether @p lhs and @p rhs differ in name or in state.
inline bool operator!=(const Capability &lhs, const Capability &rhs)
{
    return !(lhs == rhs);
}

/**
 * @brief Returns a hash of @p capability's name and state, for QHash and QSet.
 *
 * Equal capabilities have equal hashes. The seed is a @c uint under Qt 5 and a
 * @c size_t under Qt 6, as each QHash passes it.
 */
inline CapabilityValue::HashSeed qHash(const Capability &capability,
                                       CapabilityValue::HashSeed seed = 0) noexcept
{
    // Combined as QtPrivate::QHashCombine does, which Qt 5.2 lacks.
    CapabilityValue::HashSeed hash = seed;
    hash ^= qHash(capability.getName(), seed) + 0x9e3779b9U + (hash << 6) + (hash >> 2);
    hash ^= qHash(capability.getState(), seed) + 0x9e3779b9U + (hash << 6) + (hash >> 2);
    return hash;
}

#ifndef QT_NO_DEBUG_STREAM
/**
 * @brief Writes @p capability to @p debug as @c Capability("camera", UNAVAILABLE).
 *
 * The state shows by its constant's name, any other value as a decimal
 * number. The name is quoted and escaped to ASCII, alike on every Qt
 * version: printable ASCII stays as it is, a double quote and a backslash
 * get a backslash before them, a newline, a carriage return and a tab their
 * short escapes, a character beyond U+FFFF becomes @c \\UXXXXXXXX, and any
 * other UTF-16 unit, a lone surrogate included, @c \\uXXXX, in upper-case
 * hex. A null name shows as an empty one. For example:
 * @verbatim
   Capability("camera", UNAVAILABLE)
   Capability("", UNKNOWN)
   Capability("a\"b\\c\n\u00E4\U0001F600\uD800", 7)
   @endverbatim
 */
inline QDebug operator<<(QDebug debug, const Capability &capability)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << CapabilityValue::debugText(capability).constData();
    return debug;
}
#endif

#ifndef QT_NO_DATASTREAM
/**
 * @brief Writes @p capability to @p stream.
 *
 * The form, version 1, in the stream's byte order (big-endian unless it was
 * set otherwise):
 * - the form's version, 1, as a @c quint8;
 * - the name, as the stream writes a QString: at any stream version from
 *   QDataStream::Qt_3_0 on (the default is the newest) a @c quint32 count of
 *   bytes, @c 0xFFFFFFFF for a null name, then the name's UTF-16 units;
 * - the state, as a @c qint32.
 *
 * Every name, a null one, an empty one, U+0000 and lone surrogates included,
 * and every state read back unchanged, also in a program built against the
 * other Qt major. The name "camera" with the state Capability::UNAVAILABLE,
 * big-endian, is these 21 bytes in hex: @c 01, @c 0000000c,
 * @c 00630061006d006500720061, @c 00000001.
 */
inline QDataStream &operator<<(QDataStream &stream, const Capability &capability)
{
    stream << CapabilityValue::dataStreamForm << capability.getName()
           << qint32(capability.getState());
    return stream;
}

/**
 * @brief Reads a capability that operator<<(QDataStream &, const Capability &)
 * wrote from @p stream into @p capability.
 *
 * @p capability changes only once the whole of it has been read. If the
 * stream's status is not QDataStream::Ok at the start, nothing is read. A
 * form version other than 1 sets the status QDataStream::ReadCorruptData, a
 * stream that ends too early QDataStream::ReadPastEnd (and an odd byte count
 * of the name ReadCorruptData); either way @p capability is left as it was.
 */
inline QDataStream &operator>>(QDataStream &stream, Capability &capability)
{
    if (stream.status() != QDataStream::Ok)
        return stream;
    quint8 form = 0;
    stream >> form;
    if (stream.status() != QDataStream::Ok)
        return stream;
    if (form != CapabilityValue::dataStreamForm) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return stream;
    }
    QString name;
    qint32 state = 0;
    stream >> name >> state;
    if (stream.status() != QDataStream::Ok)
        return stream;
    capability.setName(name);
    capability.setState(state);
    return stream;
}
#endif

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
 * @warning The text wraps the capability's object in a "value" member, beside
 * "type". To read it back, give convertCapabilityFromJson() the object under
 * "value". The whole text has no "name" or "state" of its own and reads as
 * an empty name and the state 0, Capability::AVAILABLE: an unavailable device
 * would come back available.
 * @code
 * // with #include <QJsonDocument> and #include <QJsonObject>
 * Capability camera;
 * camera.setName(QStringLiteral("camera"));
 * camera.setState(Capability::UNAVAILABLE);
 * const QString text = convertCapabilityToJson(QVariant::fromValue(camera));
 *
 * const QJsonObject whole = QJsonDocument::fromJson(text.toUtf8()).object();
 * const QVariant back = convertCapabilityFromJson(
 *     whole.value(QStringLiteral("value")).toObject().toVariantMap()); // "camera", 1
 * // Not convertCapabilityFromJson(whole.toVariantMap()): "", 0 (AVAILABLE)
 * @endcode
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
 * @warning Of the text that convertCapabilityToJson() writes, pass the
 * object under its "value" member, not the whole text. The whole text has no
 * top-level "name" or "state" and gives an empty name and the state 0,
 * Capability::AVAILABLE, whatever the capability was: an unavailable device
 * comes back available.
 * @code
 * // with #include <QJsonDocument> and #include <QJsonObject>
 * Capability camera;
 * camera.setName(QStringLiteral("camera"));
 * camera.setState(Capability::UNAVAILABLE);
 * const QString text = convertCapabilityToJson(QVariant::fromValue(camera));
 *
 * const QJsonObject whole = QJsonDocument::fromJson(text.toUtf8()).object();
 * const QVariant back = convertCapabilityFromJson(
 *     whole.value(QStringLiteral("value")).toObject().toVariantMap()); // "camera", 1
 * // Not convertCapabilityFromJson(whole.toVariantMap()): "", 0 (AVAILABLE)
 * @endcode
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
