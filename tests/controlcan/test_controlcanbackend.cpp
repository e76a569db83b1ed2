// The ControlCAN backend of CanBusDevice against a loopback driver library whose two channels are
// wired to each other: configuration reaching VCI_InitCAN, frames both ways, error information and
// libraries that cannot be used.

#include "can/canbusdevice.h"
#include "can/controlcanlibrary.h"

#include <QLibrary>
#include <QSignalSpy>
#include <QTest>

#include <cstring>

namespace
{

// The loopback's own view of its structures, as the interface's documentation lays them out.
struct LoopInitConfig {
    // Must match INIT_CONFIG field for field, because LOOPBACK_GetInitConfig writes the library's
    // struct through this pointer.
    quint32 AccCode, AccMask, Reserved;
    quint8 Filter, Timing0, Timing1, Mode;
};
// Must match CAN_OBJ exactly, because LOOPBACK_Inject copies the whole struct.
struct LoopCanObj {
    quint32 ID, TimeStamp;
    quint8 TimeFlag, SendType, RemoteFlag, ExternFlag, DataLen;
    quint8 Data[8];
    quint8 Reserved[3];
};

using GetInitConfigFn = int (*)(quint32, quint32, LoopInitConfig *);
using SetErrInfoFn = void (*)(quint32, quint32, quint32, quint8, quint8, quint8, quint8);
using InjectFn = void (*)(quint32, quint32, const LoopCanObj *);
using UnplugFn = void (*)(quint32);
using IsOpenFn = int (*)(quint32);

// One delivered frame and the channel it came on; the list keeps the order in which the signal
// delivered them.
struct Received {
    int channel;
    CanBusData frame;
};

} // namespace

// Each test builds its own CanBusDevice on the loopback library. The library's state outlives each
// test because hooks keeps it loaded, and each successful VCI_OpenDevice resets device 0.
class TestControlCanBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void platformFileNames();
    void openPassesFiltersTimingAndListenOnly();
    void framesBothWays();
    void selfReceptionComesBackOnce();
    void errorInfoReachesErrorSignal();
    void unpluggedAdapterStopsTheDevice();
    void unusableLibrariesAreRefused_data();
    void unusableLibrariesAreRefused();
    void unloadAndReload();

private:
    void collect(CanBusDevice &device);
    bool open(CanBusDevice &device, int index = 0);

    // Loaded in initTestCase and held for the whole run; the five pointers below resolve into it.
    QLibrary hooks{QStringLiteral(LOOPBACK_LIBRARY)};
    GetInitConfigFn getInitConfig = nullptr;
    SetErrInfoFn setErrInfo = nullptr;
    InjectFn inject = nullptr;
    UnplugFn unplug = nullptr;
    IsOpenFn isOpen = nullptr;
    // Filled by the handler that collect connects, and cleared there as well.
    QList<Received> received;
};

void TestControlCanBackend::initTestCase()
{
    // Registers the list type with Qt's meta-type system, so it can be carried by queued signal
    // connections.
    qRegisterMetaType<QList<CanBusData>>();
    // Holding the library keeps its state between the device's loads, so the test can look into it.
    QVERIFY2(hooks.load(), qPrintable(hooks.errorString()));
    getInitConfig = reinterpret_cast<GetInitConfigFn>(hooks.resolve("LOOPBACK_GetInitConfig"));
    setErrInfo = reinterpret_cast<SetErrInfoFn>(hooks.resolve("LOOPBACK_SetErrInfo"));
    inject = reinterpret_cast<InjectFn>(hooks.resolve("LOOPBACK_Inject"));
    unplug = reinterpret_cast<UnplugFn>(hooks.resolve("LOOPBACK_Unplug"));
    isOpen = reinterpret_cast<IsOpenFn>(hooks.resolve("LOOPBACK_IsOpen"));
    // QLibrary::resolve gives null for a symbol that is absent, so one check covers all five
    // hooks.
    QVERIFY(getInitConfig && setErrInfo && inject && unplug && isOpen);
}

void TestControlCanBackend::collect(CanBusDevice &device)
{
    received.clear();
    // Appends each frame of every detailedData emission with its channel, so received keeps
    // arrival order across calls.
    connect(&device, &CanBusDevice::detailedData, this, [this](int channel, QList<CanBusData> &frames) {
        for (const CanBusData &f : qAsConst(frames))
            received.append({channel, f});
    });
}

bool TestControlCanBackend::open(CanBusDevice &device, int index)
{
    collect(device);
    // Returns false on failure and leaves the reason in errorString, which the unusable-library
    // rows check.
    return device.open(CanBusDevice::ControlCanType, index);
}

void TestControlCanBackend::platformFileNames()
{
#ifndef Q_OS_WIN
    // Off Windows, the DLL file name maps to the shared-object name and any directory prefix is
    // kept; a path that already names the shared object is returned unchanged.
    QCOMPARE(ControlCanDevice::platformPath(QStringLiteral("./ControlCAN.dll")),
             QStringLiteral("./libcontrolcan.so"));
    QCOMPARE(ControlCanDevice::platformPath(QStringLiteral("ControlCAN.dll")),
             QStringLiteral("libcontrolcan.so"));
    QCOMPARE(ControlCanDevice::platformPath(QStringLiteral("/opt/usbcan/libcontrolcan.so")),
             QStringLiteral("/opt/usbcan/libcontrolcan.so"));
#endif
}

void TestControlCanBackend::openPassesFiltersTimingAndListenOnly()
{
    CanBusDevice device(QStringLiteral(LOOPBACK_LIBRARY));
    // Channel 0 uses a dual filter at 250, and channel 1 a single filter, listen-only, at 500, so
    // every field below differs between the two.
    device.setAccessCode(0, 0x12345678);
    device.setAccessMask(0, 0x0000FFFF);
    device.setFilterType(0, CanBusDevice::DualFilter);
    device.setBaudRate(0, 250);
    device.setAccessCode(1, 0);
    device.setAccessMask(1, 0xFFFFFFFF);
    device.setFilterType(1, CanBusDevice::SingleFilter);
    device.setWorkMode(1, CanBusDevice::ListenOnlyMode);
    device.setBaudRate(1, 500);
    QVERIFY2(open(device), qPrintable(device.errorString()));

    LoopInitConfig c0{};
    LoopInitConfig c1{};
    // The return value is the started flag, so these checks also prove that open started both
    // channels.
    QVERIFY(getInitConfig(0, 0, &c0)); // started
    QVERIFY(getInitConfig(0, 1, &c1));
    QCOMPARE(c0.AccCode, 0x12345678u);
    QCOMPARE(c0.AccMask, 0x0000FFFFu);
    // These compares fix the mapping: DualFilter becomes Filter 0, SingleFilter becomes 1, the
    // default work mode becomes Mode 0 and ListenOnlyMode becomes 1.
    QCOMPARE(int(c0.Filter), 0);
    QCOMPARE(int(c0.Timing0), 0x01); // 250 kbit/s
    QCOMPARE(int(c0.Timing1), 0x1C);
    QCOMPARE(int(c0.Mode), 0);
    QCOMPARE(int(c1.Filter), 1);
    QCOMPARE(int(c1.Timing0), 0x00); // 500 kbit/s
    QCOMPARE(int(c1.Timing1), 0x1C);
    QCOMPARE(int(c1.Mode), 1); // listen only
    // In listen-only mode the loopback's VCI_Transmit returns 0, so the write must report failure.
    QVERIFY(!device.write(1, 0x100, QByteArray(2, 'a'), CanBusDevice::StandardFrame, CanBusDevice::DataFrame,
                          CanBusDevice::NormalSend));

    device.close();
    QVERIFY(!isOpen(0)); // the adapter is closed with its last channel
    // False means channel 0 no longer reports started once the device is closed.
    QVERIFY(!getInitConfig(0, 0, &c0));
}

void TestControlCanBackend::framesBothWays()
{
    CanBusDevice device(QStringLiteral(LOOPBACK_LIBRARY));
    QVERIFY2(open(device), qPrintable(device.errorString()));
    const QByteArray payload = QByteArray::fromHex("0102030405060708");
    // Frames cross over: the one written on 0 must come back on 1, and the two written on 1 come
    // back on 0, in order.
    QVERIFY(device.write(0, 0x18FEF100, payload, CanBusDevice::ExtendedFrame, CanBusDevice::DataFrame,
                         CanBusDevice::NormalSend));
    QVERIFY(device.write(1, 0x7E0, QByteArray::fromHex("0210"), CanBusDevice::StandardFrame,
                         CanBusDevice::DataFrame, CanBusDevice::NormalSend));
    QVERIFY(device.write(1, 0x123, QByteArray(), CanBusDevice::StandardFrame, CanBusDevice::RemoteFrame,
                         CanBusDevice::NormalSend));
    // QTRY keeps the event loop running while it polls, so the device's signals can reach the
    // collect handler.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 2000);

    QList<Received> ch0;
    QList<Received> ch1;
    for (const Received &r : qAsConst(received))
        (r.channel == 0 ? ch0 : ch1).append(r);
    QCOMPARE(ch1.size(), 1);
    QCOMPARE(ch1[0].frame.canid, 0x18FEF100u);
    QCOMPARE(ch1[0].frame.frameType, CanBusDevice::ExtendedFrame);
    QCOMPARE(ch1[0].frame.data, payload);
    // enqueue sets TimeFlag to 1 on every queued frame.
    QVERIFY(ch1[0].frame.timeFlag);
    QCOMPARE(ch0.size(), 2);
    QCOMPARE(ch0[0].frame.canid, 0x7E0u);
    QCOMPARE(ch0[0].frame.frameType, CanBusDevice::StandardFrame);
    QCOMPARE(ch0[0].frame.data, QByteArray::fromHex("0210"));
    QCOMPARE(ch0[1].frame.canid, 0x123u);
    QCOMPARE(ch0[1].frame.frameFormat, CanBusDevice::RemoteFrame);

    // A burst from the bus arrives complete and in order.
    received.clear();
    // 3000 frames fit within the 8192-frame ring, so none overflow. IDs stay 0x100 to 0x6FF (0x100
    // + 0x5FF at most), inside the standard 11-bit range. Each frame carries its index in its
    // first four bytes.
    for (quint32 i = 0; i < 3000; ++i) {
        LoopCanObj obj{};
        obj.ID = 0x100 + (i % 0x600);
        obj.DataLen = 4;
        // Written and read back in native byte order, so the check does not depend on endianness.
        std::memcpy(obj.Data, &i, 4);
        inject(0, 1, &obj);
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3000, 5000);
    for (int i = 0; i < received.size(); ++i) {
        quint32 n = 0;
        std::memcpy(&n, received[i].frame.data.constData(), 4);
        QCOMPARE(n, quint32(i));
        QCOMPARE(received[i].channel, 1);
    }
}

void TestControlCanBackend::selfReceptionComesBackOnce()
{
    CanBusDevice device(QStringLiteral(LOOPBACK_LIBRARY));
    QVERIFY2(open(device), qPrintable(device.errorString()));
    QVERIFY(device.write(0, 0x321, QByteArray::fromHex("AA"), CanBusDevice::StandardFrame,
                         CanBusDevice::DataFrame, CanBusDevice::SelfReceive));
    // SelfReceive must yield one copy on channel 1 and one back on channel 0.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 2000);
    QTest::qWait(50); // a second copy would have arrived by now
    QCOMPARE(received.size(), 2);
    QSet<int> channels{received[0].channel, received[1].channel};
    QCOMPARE(channels, (QSet<int>{0, 1}));
}

void TestControlCanBackend::errorInfoReachesErrorSignal()
{
    CanBusDevice device(QStringLiteral(LOOPBACK_LIBRARY));
    QVERIFY2(open(device), qPrintable(device.errorString()));
    QSignalSpy errors(&device, &CanBusDevice::error);
    setErrInfo(0, 1, 0x0004, 0x80, 0x7F, 0x12, 0x05); // error passive
    QVERIFY(errors.wait(2000));
    // The error signal's arguments are checked in order: channel, code, the three Passive_ErrData
    // bytes as one byte array, then ArLost_ErrData.
    QCOMPARE(errors.at(0).at(0).toInt(), 1);
    QCOMPARE(errors.at(0).at(1).toUInt(), 0x0004u);
    QCOMPARE(errors.at(0).at(2).toByteArray(), QByteArray::fromHex("807F12"));
    QCOMPARE(errors.at(0).at(3).value<uchar>(), uchar(0x05));
    QVERIFY2(device.errorString().contains(QStringLiteral("消极错误")), qPrintable(device.errorString()));
    QVERIFY(device.isOpen()); // a bus error does not close the adapter
}

void TestControlCanBackend::unpluggedAdapterStopsTheDevice()
{
    CanBusDevice device(QStringLiteral(LOOPBACK_LIBRARY));
    QVERIFY2(open(device), qPrintable(device.errorString()));
    QSignalSpy errors(&device, &CanBusDevice::error);
    // After this, receive calls return DEVICE_GONE. The device must emit error, close itself and
    // close the adapter; a later test can reopen device 0 because VCI_OpenDevice clears the mark.
    unplug(0);
    QVERIFY(errors.wait(2000));
    QTRY_VERIFY_WITH_TIMEOUT(!device.isOpen(), 2000);
    QVERIFY(!isOpen(0));
}

void TestControlCanBackend::unusableLibrariesAreRefused_data()
{
    // Each row gives a library path, an adapter index and text that errorString must contain.
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no VCI_Receive") << QStringLiteral(NORECEIVE_LIBRARY) << 0
                                    << QStringLiteral("VCI_Receive");
    QTest::newRow("missing file") << QStringLiteral("/nonexistent/folder/libcontrolcan-test.so") << 0
                                  << QStringLiteral("未找到驱动库");
    QTest::newRow("not a library") << QStringLiteral(KESTREL_TEST_SOURCE_DIR "/CMakeLists.txt") << 0
                                   << QStringLiteral("无法加载驱动库");
    // Index 6 is at least DEVICES (4), so deviceAt gives null and VCI_OpenDevice returns 0 while
    // the library itself loads.
    QTest::newRow("adapter does not open")
        << QStringLiteral(LOOPBACK_LIBRARY) << 6 << QStringLiteral("VCI_OpenDevice");
}

void TestControlCanBackend::unusableLibrariesAreRefused()
{
    QFETCH(QString, library);
    QFETCH(int, index);
    QFETCH(QString, reason);
    CanBusDevice device(library);
    QVERIFY(!open(device, index));
    QVERIFY(!device.isOpen());
    QVERIFY2(device.errorString().contains(reason), qPrintable(device.errorString()));
    QString probeError;
    // probe takes only the library path, so only rows at index 0 check it; the index-6 row uses a
    // library that probes fine.
    if (index == 0) {
        QVERIFY(!ControlCanDevice::probe(library, &probeError));
        QVERIFY2(probeError.contains(reason), qPrintable(probeError));
    }
}

void TestControlCanBackend::unloadAndReload()
{
    CanBusDevice device(QStringLiteral(LOOPBACK_LIBRARY));
    QVERIFY2(open(device), qPrintable(device.errorString()));
    // Unloading must close the adapter first, as the next two checks show.
    QVERIFY(device.dynamicLoad(false, QString()));
    QVERIFY(!device.isOpen()); // the adapter let go of the library
    QVERIFY(!isOpen(0));
    // Opening fails while no library is loaded, until dynamicLoad(true, path) loads one again.
    QVERIFY(!open(device));
    QVERIFY(device.errorString().contains(QStringLiteral("已卸载")));
    QVERIFY(device.dynamicLoad(true, QStringLiteral(LOOPBACK_LIBRARY)));
    QVERIFY2(open(device), qPrintable(device.errorString()));
}

// Runs the tests under a QCoreApplication event loop without a GUI.
QTEST_GUILESS_MAIN(TestControlCanBackend)
#include "test_controlcanbackend.moc"
