/*
 * Tests the ECU type dialog, whose two combo boxes show a display text per item and hold an
 * identifier as item data. The dialog reads the display texts from Configs/EcuTypeParameter.ini
 * and maps them to identifiers. It announces these through ecuTypeChanged only after a start
 * delay. Each close writes the texts back and announces again, and the config group is disabled
 * while the bus runs. Each test builds its dialog inside a ScopedWorkDir, and the missing-file row
 * expects no INI to exist there.
 */
#include "modules/ecutypeparameter/ecutypeparameter.h"

#include "testsupport.h"

#include <QComboBox>
#include <QGroupBox>
#include <QSettings>
#include <QTextCodec>
#include <QtTest>

class TestEcuTypeParameter : public QObject
{
    Q_OBJECT
private slots:
    void lists();
    void storedTexts_data();
    void storedTexts();
    void closeSavesAndAnnounces();
    void lockedWhileBusRuns();
};

void TestEcuTypeParameter::lists()
{
    TestSupport::ScopedWorkDir dir;
    EcuTypeParameter dialog;
    auto *brands = dialog.findChild<QComboBox *>("ecuBrandComboBox");
    auto *vendors = dialog.findChild<QComboBox *>("engineVendorComboBox");
    // Item text is what the INI stores, and item data is the identifier that ecuBrand(),
    // engineVendor() and ecuTypeChanged carry.
    QCOMPARE(brands->count(), 3);
    QCOMPARE(brands->itemText(2), QStringLiteral("大陆(VDO)"));
    QCOMPARE(brands->itemData(1).toString(), QStringLiteral("DENSO"));
    QCOMPARE(vendors->count(), 7);
    QCOMPARE(vendors->itemText(6), QStringLiteral("康明斯(KANGMINGSI)"));
    QCOMPARE(vendors->itemData(3).toString(), QStringLiteral("YUCHAI"));
}

void TestEcuTypeParameter::storedTexts_data()
{
    QTest::addColumn<QString>("brandText");
    QTest::addColumn<QString>("vendorText");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("vendor");
    // An empty brandText writes no INI at all, so both combos fall back to BOSCH and DEFAULT.
    QTest::newRow("missing file") << QString() << QString() << "BOSCH"
                                  << "DEFAULT";
    QTest::newRow("stored pair") << "电装(DENSO)"
                                 << "潍柴(WEICHAI)"
                                 << "DENSO"
                                 << "WEICHAI";
    // The vendor is stored as a bare identifier rather than a display text, so it matches no item
    // and falls back to DEFAULT while the brand still resolves.
    QTest::newRow("unknown vendor text") << "大陆(VDO)"
                                         << "WEICHAI"
                                         << "VDO"
                                         << "DEFAULT";
}

void TestEcuTypeParameter::storedTexts()
{
    QFETCH(QString, brandText);
    QFETCH(QString, vendorText);
    QFETCH(QString, brand);
    QFETCH(QString, vendor);
    TestSupport::ScopedWorkDir dir;
    if (!brandText.isEmpty()) {
        QSettings settings(QStringLiteral("Configs/EcuTypeParameter.ini"), QSettings::IniFormat);
        // The display texts are not ASCII, and UTF-8 keeps them equal to the combo texts the
        // dialog matches against.
        settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
        settings.setValue(QStringLiteral("EcuType/ecuBrand"), brandText);
        settings.setValue(QStringLiteral("EcuType/engineVendor"), vendorText);
    }
    EcuTypeParameter dialog;
    QSignalSpy announced(&dialog, &EcuTypeParameter::ecuTypeChanged);
    QCOMPARE(announced.count(), 0); // announced only after the start delay
    // Waits up to 2000 ms for the delayed announcement, then requires that exactly one was sent.
    QVERIFY(announced.wait(2000));
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.at(0).at(0).toString(), brand);
    QCOMPARE(announced.at(0).at(1).toString(), vendor);
}

void TestEcuTypeParameter::closeSavesAndAnnounces()
{
    TestSupport::ScopedWorkDir dir;
    {
        EcuTypeParameter dialog;
        dialog.show();
        // Indexes 2 and 6 are the last items, the VDO brand and the KANGMINGSI vendor checked in
        // lists().
        dialog.findChild<QComboBox *>("ecuBrandComboBox")->setCurrentIndex(2);
        dialog.findChild<QComboBox *>("engineVendorComboBox")->setCurrentIndex(6);
        // The spy is attached after the index changes, so the counts below cover only the closes.
        QSignalSpy announced(&dialog, &EcuTypeParameter::ecuTypeChanged);
        dialog.close();
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("VDO"));
        QCOMPARE(announced.at(0).at(1).toString(), QStringLiteral("KANGMINGSI"));
        dialog.show();
        dialog.close(); // every close announces again, changed or not
        QCOMPARE(announced.count(), 2);
    }
    // The dialog's scope has ended, so this reads what its closes wrote.
    QSettings settings(QStringLiteral("Configs/EcuTypeParameter.ini"), QSettings::IniFormat);
    settings.setIniCodec(QTextCodec::codecForName("UTF-8"));
    QCOMPARE(settings.value(QStringLiteral("EcuType/ecuBrand")).toString(), QStringLiteral("大陆(VDO)"));
    QCOMPARE(settings.value(QStringLiteral("EcuType/engineVendor")).toString(),
             QStringLiteral("康明斯(KANGMINGSI)"));
    // A fresh dialog reads the saved display texts back and resolves them to the same identifiers.
    EcuTypeParameter next;
    QCOMPARE(next.ecuBrand(), QStringLiteral("VDO"));
    QCOMPARE(next.engineVendor(), QStringLiteral("KANGMINGSI"));
}

void TestEcuTypeParameter::lockedWhileBusRuns()
{
    TestSupport::ScopedWorkDir dir;
    EcuTypeParameter dialog;
    auto *group = dialog.findChild<QGroupBox *>("ecuConfigGroupBox");
    // All three flags true disables the group, and all false enables it again.
    dialog.controlStateChanged(true, true, true);
    QVERIFY(!group->isEnabled());
    dialog.controlStateChanged(false, false, false);
    QVERIFY(group->isEnabled());
}

QTEST_MAIN(TestEcuTypeParameter)
#include "test_ecutypeparameter.moc"
