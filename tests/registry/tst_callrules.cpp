// SPDX-FileCopyrightText: 2026 libCapability developers <libcapability@example.org>
//
// SPDX-License-Identifier: BSD-3-Clause

// Which calls the registry serves, from their header, and what it says to
// the others: the same whether RegistryObject or the gate in front of Qt
// D-Bus answers.
#include "callrules.h"
#include "registrylimits.h"

#include "../../common/registrynames.h"

#include <QtTest>

using namespace CallRules;

// Method is a column type in both tables below; QTest carries each cell in a QVariant, which needs
// the enum declared as a metatype.
Q_DECLARE_METATYPE(CallRules::Method)

class CallRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void method_data();
    void method();
    void beyond_data();
    void beyond();
};

// Each row is a call header, the method it must be read as, and the name of the error. Rows for
// calls that are served leave the error empty, and method() then checks that the refusal stayed
// empty too.
void CallRulesTest::method_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<Method>("method");
    QTest::addColumn<QString>("error"); // the refusal's, for Refused
    const QString registry = QStringLiteral("/registry");
    const QString ours = QString::fromLatin1(RegistryNames::interfaceName);
    const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString unknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
    const QString unknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    QTest::newRow("GetAll") << registry << ours << "GetAll"
                            << "" << GetAll << QString();
    // D-Bus lets a call leave its interface out, which is the empty string here; path, member and
    // signature are then enough to find Get.
    QTest::newRow("Get, no interface") << registry << ""
                                       << "Get"
                                       << "s" << Get << QString();
    // The signature reads as one string, then a struct of a string and a 32-bit integer.
    QTest::newRow("Set") << registry << ours << "Set"
                         << "s(si)" << Set << QString();
    QTest::newRow("Remove") << registry << ours << "Remove"
                            << "s" << Remove << QString();
    QTest::newRow("Get of another shape") << registry << ours << "Get"
                                          << "as" << Refused << unknownMethod;
    // Two flat strings are not a string and a struct: the signature has to match as well as the
    // member, or the call counts as an unknown method.
    QTest::newRow("Set of another shape") << registry << ours << "Set"
                                          << "ss" << Refused << unknownMethod;
    QTest::newRow("Introspect") << registry << introspectable << "Introspect"
                                << "" << Introspect << QString();
    // The root path answers Introspect, though the same path refuses GetAll further down.
    QTest::newRow("Introspect of /") << "/"
                                     << ""
                                     << "Introspect"
                                     << "" << Introspect << QString();
    QTest::newRow("Introspect with an argument") << registry << introspectable << "Introspect"
                                                 << "s" << Refused << unknownMethod;
    // The interface is known and the member is not, so the error names the method and not the
    // interface.
    QTest::newRow("a member Introspectable does not have") << registry << introspectable << "Foo"
                                                           << "as" << Refused << unknownMethod;
    // Get, Set and GetAll are also members of the registry's own interface; the interface in the
    // header tells the two sets apart.
    QTest::newRow("Properties.Get") << registry << properties << "Get"
                                    << "ss" << PropertiesGet << QString();
    QTest::newRow("Properties.Set") << registry << properties << "Set"
                                    << "ssv" << PropertiesSet << QString();
    QTest::newRow("Properties.GetAll") << registry << properties << "GetAll"
                                       << "s" << PropertiesGetAll << QString();
    QTest::newRow("Properties of another shape") << registry << properties << "Get"
                                                 << "sas" << Refused << unknownMethod;
    // Interface, member and signature would all be served at /registry, so the path alone decides
    // the error.
    QTest::newRow("another path") << "/x" << ours << "GetAll"
                                  << "" << Refused << unknownObject;
    QTest::newRow("GetAll of /") << "/" << ours << "GetAll"
                                 << "" << Refused << unknownObject;
    QTest::newRow("another interface")
        << registry << "org.example.Other"
        << "GetAll"
        << "" << Refused << QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
}

void CallRulesTest::method()
{
    QFETCH(QString, path);
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QString, signature);
    QFETCH(Method, method);
    QFETCH(QString, error);
    Refusal refusal;
    // Qualified because the fetched local and this test slot are both called method and would hide
    // the function.
    QCOMPARE(CallRules::method({path, interface, member, signature}, &refusal), method);
    QCOMPARE(refusal.error, error);
    // The whole wording is checked for unknown methods. Introspect with an argument, for one,
    // gives "No such method 'Introspect' in interface 'org.freedesktop.DBus.Introspectable' at
    // object path '/registry' (signature 's')". The arg() call takes all four values at once, so a
    // percent sign in one value is not taken for a placeholder.
    if (method == Refused && error.endsWith(QLatin1String("UnknownMethod")))
        QCOMPARE(refusal.text,
                 QStringLiteral("No such method '%1' in %2 at object path '%3' "
                                "(signature '%4')")
                     .arg(member,
                          interface.isEmpty() ? QStringLiteral("any interface")
                                              : QStringLiteral("interface '%1'").arg(interface),
                          path, signature));
}

// The sizes are just numbers handed to beyond(), so a row can speak of 70 MB without such a string
// being built.
void CallRulesTest::beyond_data()
{
    QTest::addColumn<Method>("method");
    QTest::addColumn<qint64>("firstBytes");
    QTest::addColumn<qint64>("secondBytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    using namespace RegistryLimits;
    // With 41 characters the key is the shortest that gets cut: 40 are shown, then three dots.
    const QString key = QString(41, QLatin1Char('k'));
    const QString shownKey = QString(40, QLatin1Char('k')) + QStringLiteral("...");
    // A key beyond the bound gets the answer for a key that is not registered, not the one for
    // something too large.
    QTest::newRow("Get of a 30 MB key")
        << Get << qint64(30000000) << qint64(0)
        << QString::fromLatin1(RegistryNames::unknownKeyError)
        << QStringLiteral("no capability is registered under \"%1\"").arg(shownKey);
    // Here the name is what is too large. The text must quote its full 70000000 bytes, though
    // beyond() is given just one character of it, and the 41-byte key is still cut to 40 for
    // display.
    QTest::newRow("Set of a 70 MB name")
        << Set << qint64(41) << qint64(70000000)
        << QString::fromLatin1(RegistryNames::tooLargeError)
        << QStringLiteral("cannot set \"%1\": the name is 70000000 bytes of UTF-8; the limit is "
                          "%2 bytes")
               .arg(shownKey)
               .arg(maxNameBytes);
    // For Properties.Get the first text is the interface asked for, so an oversized one is
    // answered as an interface that was not found.
    QTest::newRow("Properties.Get of a 20 MB interface")
        << PropertiesGet << qint64(20000000) << qint64(1)
        << QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface")
        << QStringLiteral("Interface %1 was not found in object /registry").arg(shownKey);
}

// Checks the refusal for a call whose texts are too large, made from their sizes and first
// characters alone.
void CallRulesTest::beyond()
{
    QFETCH(Method, method);
    QFETCH(qint64, firstBytes);
    QFETCH(qint64, secondBytes);
    QFETCH(QString, error);
    QFETCH(QString, text);
    Text first;
    first.bytes = firstBytes;
    // One character more than is shown, whatever size the row claims, so that beyond() has
    // something to cut.
    first.start = QString(41, QLatin1Char('k'));
    Text second;
    second.bytes = secondBytes;
    second.start = QStringLiteral("n");
    // Guards the table: if a limit were raised past a row's sizes, the row would fail here and not
    // in the comparison of the texts.
    QVERIFY(firstBytes > maxFirstBytes(method) || secondBytes > maxSecondBytes(method));
    // The path is the one header field filled in, since the expected texts name no other.
    const Refusal refusal = CallRules::beyond(
        method, {QStringLiteral("/registry"), QString(), QString(), QString()}, first, second);
    QCOMPARE(refusal.error, error);
    QCOMPARE(refusal.text, text);
}

// These tests need no display and no bus, so a main without a GUI application is enough.
QTEST_GUILESS_MAIN(CallRulesTest)
#include "tst_callrules.moc"
