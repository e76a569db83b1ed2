/*
 * Checks the helpers behind the engine frames and the settings store. The engine-speed and
 * vehicle-speed encoders patch bytes into a template, and a helper gives the frame ceiling for
 * each baud rate. The ini-backed settings store is checked for its defaults and for a
 * save-and-load round trip. The encoder tests are table-driven and compare hex text, so a failure
 * prints both payloads readably. Each settings test runs in its own working directory, where
 * configs/CanBusParameter.ini starts absent.
 */
#include "modules/canbusparameter/canbusparametersettings.h"
#include "simulation/enginepayload.h"

#include "testsupport.h"

#include <QtTest>

class TestEnginePayload : public QObject
{
    Q_OBJECT
private slots:
    void rpm_data();
    void rpm();
    void speed_data();
    void speed();
    void maxFrameCount_data();
    void maxFrameCount();
    void settingsDefaults();
    void settingsRoundTrip();
};

void TestEnginePayload::rpm_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("rpm");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("1750 into 8 bytes keeps the rest")
        << QByteArray::fromHex("1122334455667788") << 1750 << QByteArray::fromHex("112233B036667788");
    QTest::newRow("empty template grows to 5") << QByteArray() << 1750 << QByteArray::fromHex("000000B036");
    // A template shorter than 5 bytes is padded with zeros before the value goes in, so even rpm 0
    // yields five bytes.
    QTest::newRow("short template grows to 5")
        << QByteArray::fromHex("AA") << 0 << QByteArray::fromHex("AA00000000");
    // 6D60 is exactly twice 36B0, just as 3500 is twice 1750.
    QTest::newRow("3500 rpm") << QByteArray(8, '\0') << 3500 << QByteArray::fromHex("000000606D000000");
}

void TestEnginePayload::rpm()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, rpm);
    QFETCH(QByteArray, expected);
    QCOMPARE(EnginePayload::encodeRpm(payload, rpm).toHex(), expected.toHex());
}

void TestEnginePayload::speed_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<double>("kmh");
    QTest::addColumn<bool>("brake");
    QTest::addColumn<bool>("clutch");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("89.99 km/h") << QByteArray(8, '\0') << 89.99 << false << false
                                << QByteArray::fromHex("00FD590000000000");
    // Speed lands in bytes 1 and 2, lowest byte first, and the rest of the template stays as it
    // was apart from the brake and clutch bits.
    QTest::newRow("1750 rpm speed") << QByteArray(8, '\0') << 96.44654 << false << false
                                    << QByteArray::fromHex("0072600000000000");
    QTest::newRow("brake and clutch set")
        << QByteArray(8, '\0') << 0.0 << true << true << QByteArray::fromHex("0400004000000000");
    QTest::newRow("brake and clutch cleared, other bits kept")
        << QByteArray::fromHex("FFFFFFFFFFFFFFFF") << 0.0 << false << false
        << QByteArray::fromHex("FB0000BFFFFFFFFF");
    QTest::newRow("empty template grows to 4")
        << QByteArray() << 1.0 << true << false << QByteArray::fromHex("04000100");
}

void TestEnginePayload::speed()
{
    QFETCH(QByteArray, payload);
    QFETCH(double, kmh);
    QFETCH(bool, brake);
    QFETCH(bool, clutch);
    QFETCH(QByteArray, expected);
    QCOMPARE(EnginePayload::encodeSpeed(payload, kmh, brake, clutch).toHex(), expected.toHex());
}

void TestEnginePayload::maxFrameCount_data()
{
    QTest::addColumn<int>("kbps");
    QTest::addColumn<int>("frames");
    QTest::newRow("250") << 250 << 1838;
    // The ceiling grows in step with the rate, with 500 giving twice the figure for 250, and 5
    // kbps gives 36 whole frames.
    QTest::newRow("500") << 500 << 3676;
    QTest::newRow("1000") << 1000 << 7352;
    QTest::newRow("5") << 5 << 36;
}

void TestEnginePayload::maxFrameCount()
{
    QFETCH(int, kbps);
    QFETCH(int, frames);
    QCOMPARE(EnginePayload::maxFrameCountInSecond(kbps), frames);
}

void TestEnginePayload::settingsDefaults()
{
    TestSupport::ScopedWorkDir dir;
    CanBusParameterSettings settings;
    // With no file present, loading gives the defaults for every channel and writes nothing, as
    // the last check confirms.
    const CanParamsSettings params = settings.loadCanParams();
    QCOMPARE(params.devtypeIndex, 0);
    QCOMPARE(params.deviceIndex, 0);
    for (const auto &ch : params.channels) {
        QCOMPARE(ch.accessCode, QStringLiteral("00000000"));
        QCOMPARE(ch.maskCode, QStringLiteral("FFFFFFFF"));
        QCOMPARE(ch.filterType, 1);
        QCOMPARE(ch.workMode, 0);
        QCOMPARE(ch.baudrateId, 0);
    }
    QCOMPARE(settings.loadMaxRows(), 300000);
    QVERIFY(!QFile::exists(QStringLiteral("configs/CanBusParameter.ini")));
}

void TestEnginePayload::settingsRoundTrip()
{
    TestSupport::ScopedWorkDir dir;
    CanParamsSettings params;
    params.devtypeIndex = 1;
    params.deviceIndex = 6;
    // The fields in the braces are, in order, access code, mask code, filter type, work mode and
    // baud rate id, as the read-back checks confirm.
    params.channels[0] = {QStringLiteral("18FEF100"), QStringLiteral("00000007"), 0, 1, 3};
    params.channels[1] = {QStringLiteral("00000000"), QStringLiteral("FFFFFFFF"), 1, 0, 9};
    {
        CanBusParameterSettings writer;
        writer.saveCanParams(params);
        writer.saveMaxRows(1234);
    }
    QFile file(QStringLiteral("configs/CanBusParameter.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("[CanParams]"));
    // Per-channel keys carry the channel index as a suffix under [CanParams], while maxRows sits
    // under [AdditionInfo].
    QVERIFY(text.contains("accessCode0=18FEF100"));
    QVERIFY(text.contains("baudrateId1=9"));
    QVERIFY(text.contains("[AdditionInfo]"));
    QVERIFY(text.contains("maxRows=1234"));

    CanBusParameterSettings reader;
    const CanParamsSettings back = reader.loadCanParams();
    QCOMPARE(back.devtypeIndex, 1);
    QCOMPARE(back.deviceIndex, 6);
    QCOMPARE(back.channels[0].accessCode, QStringLiteral("18FEF100"));
    QCOMPARE(back.channels[0].maskCode, QStringLiteral("00000007"));
    QCOMPARE(back.channels[0].filterType, 0);
    QCOMPARE(back.channels[0].workMode, 1);
    QCOMPARE(back.channels[0].baudrateId, 3);
    QCOMPARE(back.channels[1].baudrateId, 9);
    QCOMPARE(reader.loadMaxRows(), 1234);
}

// No QApplication is needed, because nothing here builds a widget.
QTEST_GUILESS_MAIN(TestEnginePayload)
#include "test_enginepayload.moc"
