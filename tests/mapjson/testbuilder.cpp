// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Builders that tell the map text's two roads apart. Each writes the
// stand-in's text, escaped as the stand-in escapes, and counts the calls of
// addIntegerValue(), one for each capability text that the library asks
// for: the builder's road asks for one per entry, the direct road for none.
// Which members are defined, how the text differs from the stand-in's, and
// whether the stand-in's marker comes with them, is chosen when built:
//  - TEST_BUILDER_MEMBERS: every member but those named below;
//  - TEST_BUILDER_WITHOUT_END_OBJECT: endObject() left to the stand-in;
//  - TEST_BUILDER_ONLY_INTEGER: addIntegerValue() alone;
//  - TEST_BUILDER_STATE_OFFSET: added to every state, so that the map text
//    itself shows whether it was cut from the builder's texts;
//  - TEST_BUILDER_CHANGED_PIECE: no blank between the state's key and its
//    colon, the marker saying otherwise;
//  - TEST_BUILDER_ESCAPED_SOLIDUS: '/' written as "\/";
//  - TEST_BUILDER_LONG_NEWLINE: a line feed written as "\u000a", not "\n";
//  - TEST_BUILDER_MARKER: the stand-in's marker, with its pieces;
//  - TEST_BUILDER_OTHER_PIECES: the marker, with one piece changed.
// A builder of TEST_BUILDER_MEMBERS throws std::bad_alloc from the
// addStringValue() that follows a call of testbuilder_fail_next().
#include <qjsonobjectbrenk.h>

#include "brenktext_p.h"
#include "jsonstring.h"

#include <QAtomicInt>
#include <QString>

#include <new>

#if !defined(TEST_BUILDER_STATE_OFFSET)
#define TEST_BUILDER_STATE_OFFSET 0
#endif

namespace {

QBasicAtomicInt integerCalls = Q_BASIC_ATOMIC_INITIALIZER(0);

// The text of a key or a string value, between its quotes.
QString escaped(const QString &text)
{
    static const char16_t none[] = u"";
    QString out;
    JsonString::appendEscaped(out, none, 0, text, none, 0);
#if defined(TEST_BUILDER_ESCAPED_SOLIDUS)
    // No escape holds a solidus: each one is a character of the text.
    out.replace(QLatin1Char('/'), QLatin1String("\\/"));
#endif
#if defined(TEST_BUILDER_LONG_NEWLINE)
    QString longForm;
    for (int i = 0; i < out.size(); ++i) {
        if (out.at(i) == QLatin1Char('\\') && out.at(i + 1) == QLatin1Char('n')) {
            longForm += QLatin1String("\\u000a");
            ++i;
        } else {
            longForm += out.at(i);
            if (out.at(i) == QLatin1Char('\\'))
                longForm += out.at(++i);
        }
    }
    out = longForm;
#endif
    return out;
}

#if defined(TEST_BUILDER_MEMBERS)
QBasicAtomicInt failNext = Q_BASIC_ATOMIC_INITIALIZER(0);
#endif

} // namespace

extern "C" __attribute__((visibility("default"))) int testbuilder_integer_calls()
{
    return integerCalls.loadAcquire();
}

#if defined(TEST_BUILDER_MEMBERS)
extern "C" __attribute__((visibility("default"))) void testbuilder_fail_next()
{
    failNext.storeRelease(1);
}

QJsonObjectBrenk::QJsonObjectBrenk() : m_firstMember(true) {}
QJsonObjectBrenk::~QJsonObjectBrenk() {}
void QJsonObjectBrenk::clearJson()
{
    m_json.clear();
    m_firstMember = true;
}
void QJsonObjectBrenk::beginObject(const QString &name)
{
    m_json += QString::fromUtf16(BRENK_TEXT_OBJECT_START) + escaped(name) +
              QString::fromUtf16(BRENK_TEXT_VALUE_START BRENK_TEXT_MEMBERS_START);
    m_firstMember = true;
}
void QJsonObjectBrenk::addStringValue(const QString &key, const QString &value)
{
    if (failNext.testAndSetOrdered(1, 0))
        throw std::bad_alloc();
    m_json += QString::fromUtf16(m_firstMember ? BRENK_TEXT_FIRST_MEMBER_START
                                               : BRENK_TEXT_MEMBER_START) +
              escaped(key) + QString::fromUtf16(BRENK_TEXT_STRING_KEY_END) + escaped(value) +
              QString::fromUtf16(BRENK_TEXT_STRING_END);
    m_firstMember = false;
}
#if !defined(TEST_BUILDER_WITHOUT_END_OBJECT)
void QJsonObjectBrenk::endObject()
{
    m_json += QString::fromUtf16(BRENK_TEXT_MEMBERS_END BRENK_TEXT_OBJECT_END);
}
#endif
QString QJsonObjectBrenk::getJsonOutput()
{
    return m_json;
}
#endif

#if defined(TEST_BUILDER_MEMBERS) || defined(TEST_BUILDER_ONLY_INTEGER)
void QJsonObjectBrenk::addIntegerValue(const QString &key, int value)
{
    integerCalls.ref();
#if defined(TEST_BUILDER_CHANGED_PIECE)
    const char16_t keyEnd[] = u"\": ";
#else
    const char16_t keyEnd[] = BRENK_TEXT_INTEGER_KEY_END;
#endif
    m_json += QString::fromUtf16(m_firstMember ? BRENK_TEXT_FIRST_MEMBER_START
                                               : BRENK_TEXT_MEMBER_START) +
              escaped(key) + QString::fromUtf16(keyEnd) +
              QString::number(qint64(value) + TEST_BUILDER_STATE_OFFSET);
    m_firstMember = false;
}
#endif

#if defined(TEST_BUILDER_MARKER)
namespace {
#if defined(TEST_BUILDER_OTHER_PIECES)
// The stand-in of another version, which writes no blank after a colon.
BrenkText::Piece pieces[] = BRENK_TEXT_PIECES;
struct OtherPieces
{
    OtherPieces() { pieces[5] = BRENK_TEXT_PIECE(u"\" :\""); }
} otherPieces;
#else
const BrenkText::Piece pieces[] = BRENK_TEXT_PIECES;
#endif
} // namespace

extern "C" __attribute__((visibility("default")))
const BrenkText::Marker qjsonobjectbrenk_standin_text = {BrenkText::pieceCount, pieces,
                                                         JsonString::escapeStyle};
#endif
