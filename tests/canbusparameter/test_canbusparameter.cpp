/*
 * Drives the CAN parameter dialog through its public slots and its named child widgets. It checks
 * three things: the frames the dialog emits on sendData, the state it gives the device, and the
 * ini file it writes. Each test gets a fresh working directory, a device on its own local port,
 * and a dialog built over that device. cleanup tears these down in reverse order. Signals are
 * observed with QSignalSpy, and each spy's first argument is the channel.
 */
#include "can/canbusdevice.h"
#include "can/canframetext.h"
#include "modules/canbusparameter/canbusparameter.h"

#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QtTest>

// The CAN parameter dialog over a device on a private virtual bus.
class TestCanBusParameter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sendCanDataFrameType_data();
    void sendCanDataFrameType();
    void engineFramesFollowTemplates();
    void brakeAndMinimumRpm();
    void timerBytesFollowBaudRate();
    void openSavesSettingsAndLocksConfig();
    void settingsLoadedAtNextStart();
    void deviceErrorsShowOneBox();
    void closeKeepsOtherReceivers();
    void maxRowsSavedAndAnnounced();

private:
    // Looks the widget up under the dialog on each call and returns null for an unknown name, so a
    // renamed widget fails the test at its first use.
    template <typename T> T *child(const char *name) { return dialog->findChild<T *>(QLatin1String(name)); }

    std::unique_ptr<TestSupport::ScopedWorkDir> workDir;
    std::unique_ptr<CanBusDevice> device;
    std::unique_ptr<CanBusParameter> dialog;
};

void TestCanBusParameter::init()
{
    // Created first because the tests expect the relative path configs/CanBusParameter.ini to be
    // absent at the start and to appear only when the dialog writes it.
    workDir = std::make_unique<TestSupport::ScopedWorkDir>();
    device = std::make_unique<CanBusDevice>(QStringLiteral("./ControlCAN.dll"));
    // A free port for each test keeps one test's bus traffic away from another test's device.
    device->setVirtualBusAddress(QHostAddress::LocalHost, TestSupport::freeTcpPort());
    dialog = std::make_unique<CanBusParameter>(device.get());
}

void TestCanBusParameter::cleanup()
{
    // The dialog holds the raw device pointer, so it is destroyed before the device, and the work
    // directory goes last.
    dialog.reset();
    if (device->isOpen())
        device->close();
    device.reset();
    workDir.reset();
}

void TestCanBusParameter::sendCanDataFrameType_data()
{
    QTest::addColumn<QString>("canid");
    QTest::addColumn<int>("frameType");
    // Ids up to FFFF still give frame type 0; only 10000 and above give type 1, and text that is
    // not hex also gives 0.
    QTest::newRow("7FF") << "7FF" << 0;
    QTest::newRow("FFFF") << "FFFF" << 0;
    QTest::newRow("10000") << "10000" << 1;
    QTest::newRow("not hex") << "GG" << 0;
}

void TestCanBusParameter::sendCanDataFrameType()
{
    QFETCH(QString, canid);
    QFETCH(int, frameType);
    QSignalSpy sent(dialog.get(), &CanBusParameter::sendData);
    // Channel 1 and the space-separated hex text go in, and the CanBusData built from that text
    // comes out as the spy's second argument.
    dialog->sendCanData(1, canid, QStringLiteral("01 02 03"));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toInt(), 1);
    const auto frame = sent.at(0).at(1).value<CanBusData>();
    QCOMPARE(int(frame.frameType), frameType);
    QCOMPARE(frame.data, QByteArray::fromHex("010203"));
    QCOMPARE(frame.frameFormat, CanBusTypes::DataFrame);
}

void TestCanBusParameter::engineFramesFollowTemplates()
{
    QSignalSpy sent(dialog.get(), &CanBusParameter::sendData);
    // setRpm writes the encoded value into the rpm template field and emits a channel 0 frame
    // built from that field; setSpeed then emits a second frame from the speed template.
    dialog->setRpm(1750);
    QCOMPARE(child<QLineEdit>("rpmDataLineEdit")->text(), QStringLiteral("00 00 00 B0 36 00 00 00"));
    dialog->setSpeed(89.99);
    QCOMPARE(sent.count(), 2);
    auto rpmFrame = sent.at(0).at(1).value<CanBusData>();
    QCOMPARE(sent.at(0).at(0).toInt(), 0);
    QCOMPARE(rpmFrame.canid, 0x0CF00400u);
    QCOMPARE(rpmFrame.frameType, CanBusTypes::ExtendedFrame);
    QCOMPARE(rpmFrame.data, QByteArray::fromHex("000000B036000000"));
    const auto speedFrame = sent.at(1).at(1).value<CanBusData>();
    QCOMPARE(sent.at(1).at(0).toInt(), 0);
    QCOMPARE(speedFrame.canid, 0x18FEF100u);
    QCOMPARE(speedFrame.data, QByteArray::fromHex("00FD590000000000"));

    // An emptied template gives a 5-byte engine-speed payload.
    child<QLineEdit>("rpmDataLineEdit")->clear();
    // The template is read from the field on every call, so clearing the field changes the very
    // next frame.
    dialog->setRpm(1750);
    rpmFrame = sent.last().at(1).value<CanBusData>();
    QCOMPARE(rpmFrame.data, QByteArray::fromHex("000000B036"));
}

void TestCanBusParameter::brakeAndMinimumRpm()
{
    int minRpm = -1;
    // Both boxes start unchecked, so brakeRpm returns false, and it still writes 0 over the
    // caller's -1.
    QVERIFY(!dialog->brakeRpm(&minRpm));
    QCOMPARE(minRpm, 0);
    child<QCheckBox>("brakeCheckBox")->setChecked(true);
    child<QCheckBox>("clutchCheckBox")->setChecked(true);
    child<QLineEdit>("minRpmLineEdit")->setText(QStringLiteral("600"));
    QVERIFY(dialog->brakeRpm(&minRpm));
    QCOMPARE(minRpm, 600);
    // setText does not pass through the field's validator, so this text reaches brakeRpm, which
    // reads it as 0.
    child<QLineEdit>("minRpmLineEdit")->setText(QStringLiteral("x1"));
    dialog->brakeRpm(&minRpm);
    QCOMPARE(minRpm, 0);
    // Typing keeps the digits only.
    child<QLineEdit>("minRpmLineEdit")->clear();
    // Of the typed characters only the digits 7, 5, 0 and 1 could be kept, and the final 1 is
    // refused as well, leaving 750.
    QTest::keyClicks(child<QLineEdit>("minRpmLineEdit"), QStringLiteral("x-7a5b0c1"));
    QCOMPARE(child<QLineEdit>("minRpmLineEdit")->text(), QStringLiteral("750"));
    dialog->brakeRpm(&minRpm);
    QCOMPARE(minRpm, 750);

    QSignalSpy sent(dialog.get(), &CanBusParameter::sendData);
    // Both boxes are still checked, so the speed frame carries the brake and clutch bits even at 0
    // km/h.
    dialog->setSpeed(0);
    QCOMPARE(sent.at(0).at(1).value<CanBusData>().data, QByteArray::fromHex("0400004000000000"));
}

void TestCanBusParameter::timerBytesFollowBaudRate()
{
    auto *baud = child<QComboBox>("baudrate1ComboBox");
    QCOMPARE(baud->count(), 10);
    QCOMPARE(baud->itemText(3), QStringLiteral("250 Kbps"));
    // Choosing a rate for channel 1 fills that channel's two timer fields and disables them;
    // channel 0's fields keep their own values.
    baud->setCurrentIndex(3);
    QCOMPARE(child<QLineEdit>("timer10LineEdit")->text(), QStringLiteral("01"));
    QCOMPARE(child<QLineEdit>("timer11LineEdit")->text(), QStringLiteral("1C"));
    QVERIFY(!child<QLineEdit>("timer10LineEdit")->isEnabled());
    QCOMPARE(child<QLineEdit>("timer00LineEdit")->text(), QStringLiteral("00"));
    QCOMPARE(child<QLineEdit>("timer01LineEdit")->text(), QStringLiteral("14"));
}

void TestCanBusParameter::openSavesSettingsAndLocksConfig()
{
    QVERIFY(!QFile::exists(QStringLiteral("configs/CanBusParameter.ini")));
    child<QComboBox>("baudrate0ComboBox")->setCurrentIndex(3);
    child<QLineEdit>("accessCode1LineEdit")->setText(QStringLiteral("12345678"));
    // Opening reads the form, opens the device at the chosen rate, writes the ini file and
    // disables the configuration group until the device is closed.
    QVERIFY(dialog->openDevice());
    QVERIFY(device->isOpen());
    QCOMPARE(device->baudRate(0), 250);
    // 1838 matches the ceiling the payload tests expect for 250 kbps.
    QCOMPARE(dialog->maxFrameCountInSecond(0), 1838);
    QVERIFY(!child<QGroupBox>("canConfigGroupBox")->isEnabled());
    QVERIFY(QFile::exists(QStringLiteral("configs/CanBusParameter.ini")));

    dialog->closeDevice();
    QVERIFY(!device->isOpen());
    QVERIFY(child<QGroupBox>("canConfigGroupBox")->isEnabled());
}

void TestCanBusParameter::settingsLoadedAtNextStart()
{
    child<QComboBox>("baudrate0ComboBox")->setCurrentIndex(2);
    child<QComboBox>("filterType1ComboBox")->setCurrentIndex(0);
    child<QComboBox>("workMode1ComboBox")->setCurrentIndex(1);
    child<QLineEdit>("maskCode0LineEdit")->setText(QStringLiteral("000007FF"));
    // Opening the device is what writes the file here, so this open and close give the second
    // dialog something to read back.
    QVERIFY(dialog->openDevice());
    dialog->closeDevice();

    CanBusParameter next(device.get());
    QSignalSpy info(&next, &CanBusParameter::deviceInfo);
    // LoadCanParams refills the form from the file and emits deviceInfo exactly once; that
    // signal's third argument is 0 here.
    next.accessSettings(CanBusParameter::LoadCanParams);
    QCOMPARE(next.findChild<QComboBox *>("baudrate0ComboBox")->currentText(), QStringLiteral("500 Kbps"));
    QCOMPARE(next.findChild<QComboBox *>("filterType1ComboBox")->currentText(), QStringLiteral("双滤波"));
    QCOMPARE(next.findChild<QComboBox *>("workMode1ComboBox")->currentText(), QStringLiteral("只听"));
    QCOMPARE(next.findChild<QLineEdit *>("maskCode0LineEdit")->text(), QStringLiteral("000007FF"));
    QCOMPARE(info.count(), 1);
    QCOMPARE(info.at(0).at(2).toInt(), 0);
}

void TestCanBusParameter::deviceErrorsShowOneBox()
{
    QVERIFY(dialog->openDevice());
    QSignalSpy errors(dialog.get(), &CanBusParameter::canError);
    // An error on channel 0 comes first, then one on channel 1. Each is re-emitted as canError
    // with its channel first, but both share one message box whose text still begins with channel
    // 0's error.
    emit device->error(0, 7, QByteArray::fromHex("0102"), 3);
    emit device->error(1, 8, QByteArray(), 0);
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(1).at(0).toInt(), 1);
    QVERIFY(dialog->errorBox()->isVisible());
    QVERIFY(dialog->errorBox()->text().startsWith(QStringLiteral("CAN(0)错误：")));
    QCOMPARE(dialog->errorBox()->windowTitle(), QStringLiteral("错误"));
    QCOMPARE(dialog->findChildren<QMessageBox *>().size(), 1);
    // Hidden so that no visible box outlives the test.
    dialog->errorBox()->hide();
}

void TestCanBusParameter::closeKeepsOtherReceivers()
{
    // The traffic core stays connected to the device across stops; the dialog's own error box
    // follows the device only while it is open, once per error however often it was opened.
    int frames = 0;
    // The lambda takes the batch by non-const reference, so the batch emitted below has to be a
    // named list, not a temporary.
    connect(device.get(), &CanBusDevice::detailedData, this,
            [&frames](int, QList<CanBusData> &) { ++frames; });
    QSignalSpy errors(device.get(), &CanBusDevice::error);
    QSignalSpy shown(dialog.get(), &CanBusParameter::canError);
    // Two open/close cycles, so a receiver connected again at every open would show up twice
    // later.
    for (int start = 0; start < 2; ++start) {
        QVERIFY(dialog->openDevice());
        dialog->closeDevice();
    }
    QList<CanBusData> batch{CanFrameText::buildFrame(0x123, QByteArray::fromHex("01"))};
    emit device->detailedData(0, batch);
    emit device->error(0, 7, QByteArray(), 0);
    QCOMPARE(frames, 1);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(shown.count(), 0);
    // Reopening reconnects the error box, and the single error emitted next must reach canError
    // exactly once.
    QVERIFY(dialog->openDevice());
    emit device->error(0, 7, QByteArray(), 0);
    QCOMPARE(shown.count(), 1);
    dialog->errorBox()->hide();
}

void TestCanBusParameter::maxRowsSavedAndAnnounced()
{
    QSignalSpy rows(dialog.get(), &CanBusParameter::maxRowsValueChanged);
    // A change is announced once and saved at once, without opening the device, so a fresh
    // settings object reads 1000.
    child<QSpinBox>("maxRowsSpinBox")->setValue(1000);
    QCOMPARE(rows.count(), 1);
    QCOMPARE(rows.at(0).at(0).toInt(), 1000);
    CanBusParameterSettings settings;
    QCOMPARE(settings.loadMaxRows(), 1000);

    CanBusParameter next(device.get());
    QSignalSpy nextRows(&next, &CanBusParameter::maxRowsValueChanged);
    next.accessSettings(CanBusParameter::LoadAdditionInfo);
    // Any number of announcements during loading is accepted; only the last one is checked.
    QVERIFY(nextRows.count() >= 1);
    QCOMPARE(nextRows.last().at(0).toInt(), 1000);
}

// QTEST_MAIN builds a QApplication, which the dialog's widgets need.
QTEST_MAIN(TestCanBusParameter)
#include "test_canbusparameter.moc"
