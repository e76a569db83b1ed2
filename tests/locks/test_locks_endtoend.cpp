// End to end on a private virtual CAN bus: the lock controller behind the program's CAN device,
// and for each maker a terminal (written from the protocol, on a Qt virtualcan peer) that binds,
// handshakes after power-on, orders a limit, releases, unbinds, and stays silent until the
// passive lock. KangMingSi runs entirely in real time; the slower makers' long rounds are
// driven through the controller's timeout slot.
#include "can/canbusdevice.h"
#include "features/lockcontroller.h"
#include "lockterminals.h"
#include "testsupport.h"

#include <QCanBusDevice>
#include <QtTest>

#include <memory>

namespace
{
// Turns hex text into raw bytes so tests can compare the terminal's last payload with a literal.
QByteArray hex(const char *t)
{
    return QByteArray::fromHex(t);
}

// The controller on the program's CAN device (what the feature hub does with channel 0), and a
// terminal on a second client of the same bus.
class LockBusRig
{
public:
    LockController controller;
    std::unique_ptr<CanBusDevice> device;
    std::unique_ptr<QCanBusDevice> peer;
    QStringList events;
    QList<int> maxRpms;

    // Builds a fresh device on every call, wires it both ways to the controller, and returns false
    // if either the device or the Qt peer cannot be opened.
    bool open(quint16 port)
    {
        device.reset(new CanBusDevice(QStringLiteral("./ControlCAN.dll")));
        // The device and the peer get the same port, so they join one virtual bus and see each
        // other's frames.
        device->setVirtualBusAddress(QHostAddress::LocalHost, port);
        if (!device->open(CanBusDevice::VirtualCanType, 0)) {
            qWarning() << device->errorString();
            return false;
        }
        CanBusDevice *dev = device.get();
        LockController *c = &controller;
        // Only channel 0 reaches the controller, and each frame of a batch is passed on in arrival
        // order.
        QObject::connect(dev, &CanBusDevice::detailedData, c, [c](int channel, QList<CanBusData> &frames) {
            if (channel != 0)
                return;
            for (const CanBusData &f : frames)
                c->receiveCanData(f);
        });
        // Every frame the controller emits is written back out on the channel it names, keeping
        // its id, type, format and send mode.
        QObject::connect(c, &LockController::sendData, dev, [dev](int channel, CanBusData f) {
            dev->write(channel, f.canid, f.data, f.frameType, f.frameFormat, f.sendType);
        });
        // Events and speed limits are only recorded here, so tests can assert on them after the
        // signals have fired.
        QObject::connect(c, &LockController::eventInfo, c, [this](const QString &e) { events << e; });
        QObject::connect(c, &LockController::maxRpmChanged, c, [this](int rpm) { maxRpms << rpm; });
        peer = TestSupport::qtPeer(port, 0);
        return peer != nullptr;
    }

    void attach(LockTerminals::Terminal *terminal)
    {
        QCanBusDevice *p = peer.get();
        // Drains every pending frame in a loop, because one framesReceived signal can cover
        // several frames.
        QObject::connect(p, &QCanBusDevice::framesReceived, p, [p, terminal] {
            while (p->framesAvailable()) {
                const QCanBusFrame f = p->readFrame();
                terminal->onFrame(f.frameId(), f.payload());
            }
        });
    }

    // Returns a callback the terminal uses to put frames on the bus through the peer.
    LockTerminals::Send sender()
    {
        return [this](quint32 canid, const QByteArray &data) {
            QCanBusFrame f(canid, data);
            // Ids above 0x7FF do not fit the 11-bit standard CAN identifier, so they are sent as
            // extended frames.
            f.setExtendedFrameFormat(canid > 0x7FF);
            peer->writeFrame(f);
        };
    }

    // Picks the lock logic for the maker, installs that maker's frame row with an 800 rpm
    // passive-lock limit, then announces the vehicle vendor to the controller.
    void configure(const char *vendor, const LockFrameConfig &row)
    {
        controller.setEcuLockLogics(QStringLiteral("BOSCH"), QString::fromLatin1(vendor));
        LockSettings s;
        s.frames = row;
        s.passiveLockRpm = 800;
        s.vehicleVendor = QStringLiteral("测试车厂");
        controller.setSettings(s);
        controller.vendorChanged(s.vehicleVendor);
    }

    // ACC off and on again: the next power-on applies what was ordered.
    void powerCycle()
    {
        controller.controlStateChanged(false, false, false);
        // Cleared between off and on, so maxRpms keeps only what the power-on applies; tests
        // compare it with a one-element list.
        maxRpms.clear();
        controller.controlStateChanged(true, true, true);
    }

    // Counts exact matches, which lets a test tell a second bind from the first one, since events
    // pile up for the whole test.
    int count(const QString &event) const { return events.count(event); }
    // Matches by prefix, for events whose text ends in a variable part such as the handshake key.
    bool seen(const QString &prefix) const
    {
        for (const QString &e : events) {
            if (e.startsWith(prefix))
                return true;
        }
        return false;
    }
};
} // namespace

// Each slot builds its own rig on the shared port and powers the controller off before it returns.
class TestLocksEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void weiChai();
    void yuChai();
    void kangMingSiInRealTime();
    void man();

private:
    // Stays 0 until initTestCase picks a port, and 0 fails that check.
    quint16 busPort = 0;
};

void TestLocksEndToEnd::initTestCase()
{
    // Silences the program's log categories and the virtualcan plugin so the test output stays
    // readable.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus.plugins.virtualcan=false"));
    // Qt's virtual CAN hub is one per process: the tests here share this private port.
    busPort = TestSupport::freeTcpPort();
    QVERIFY(busPort != 0);
}

void TestLocksEndToEnd::weiChai()
{
    using T = LockTerminals::WeiChaiTerminal;
    // The rig lives only for this slot, so its device and peer leave the bus when the slot
    // returns.
    LockBusRig rig;
    QVERIFY(rig.open(busPort));
    T terminal(rig.sender());
    rig.attach(&terminal);
    rig.configure("WEICHAI", T::vendorRow());
    // The controller is powered on before the terminal binds.
    rig.controller.controlStateChanged(true, true, true);

    terminal.bind();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(terminal.lastStatus, hex("00000C0000010000"));
    QCOMPARE(rig.controller.lockStatus(), 6);

    // After power-on the first round comes after 1270 ms; the terminal answers its seed.
    rig.powerCycle();
    // Waits up to 4 s, long enough to cover the 1270 ms delay before the first round.
    QTRY_VERIFY_WITH_TIMEOUT(rig.seen(QStringLiteral("握手成功 - 密钥：0x")), 4000);
    QCOMPARE(terminal.seeds, 1);
    QCOMPARE(rig.controller.timer(LockTimer::Ecu)->interval(), 20000);

    terminal.limit(1000);
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 限速1000rpm")));
    rig.powerCycle();
    // A single entry shows that the power-on applied the ordered limit once.
    QCOMPARE(rig.maxRpms, QList<int>{1000});
    QVERIFY(rig.events.contains(QStringLiteral("已锁车 - 限速1000rpm")));
    QCOMPARE(rig.controller.lockStatus(), 8);

    terminal.release();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 解除限制")));
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{3500});

    // Unbinding with an explicit wrong argument must fail first; the default unbind that follows
    // succeeds.
    terminal.unbind(hex("000000"));
    QTRY_VERIFY(rig.events.contains(QStringLiteral("解绑失败")));
    terminal.unbind();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已解绑")));
    QCOMPARE(rig.controller.lockStatus(), 4);

    // Bound again, and silent: the third unanswered seed stores the passive lock.
    terminal.bind();
    // Waits for a second bind event, because contains() would already be true from the first bind.
    QTRY_COMPARE(rig.count(QStringLiteral("已绑定")), 2);
    rig.powerCycle();
    terminal.silent = true;
    const int seedsBefore = terminal.seeds;
    // Each call to the timeout slot runs one round by hand, and the test waits for that seed to
    // arrive before it starts the next, so the rounds never overlap.
    for (int round = 1; round <= 3; ++round) {
        rig.controller.doEcuTimeout();
        QTRY_COMPARE(terminal.seeds, seedsBefore + round);
    }
    QVERIFY(rig.events.contains(QStringLiteral("被动锁车 - 限速800rpm")));
    rig.powerCycle();
    // The applied limit is 799, one below the 800 rpm configured as passiveLockRpm.
    QCOMPARE(rig.maxRpms, QList<int>{799});
    QVERIFY(rig.events.contains(QStringLiteral("已锁车 - 限速800rpm")));

    // The terminal answers again: the passive lock ends.
    terminal.silent = false;
    // One more round, this time answered, is enough to end the passive lock.
    rig.controller.doEcuTimeout();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("被动锁车 - 解除限速")));
    QCOMPARE(rig.controller.lockStatus(), 10);
    rig.controller.controlStateChanged(false, false, false);
}

void TestLocksEndToEnd::yuChai()
{
    using T = LockTerminals::YuChaiTerminal;
    LockBusRig rig;
    QVERIFY(rig.open(busPort));
    T terminal(rig.sender());
    rig.attach(&terminal);
    rig.configure("YUCHAI", T::vendorRow());
    rig.controller.controlStateChanged(true, true, true);

    terminal.bind();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(terminal.lastStatus.size(), 8);
    QCOMPARE(terminal.lastStatus.at(5) & 0xC0, 0x40); // bound

    rig.powerCycle();
    // Here the handshake starts when the terminal asks for a seed, not from a controller round.
    terminal.requestSeed();
    QTRY_VERIFY(rig.seen(QStringLiteral("握手成功 - 密钥：0x")));
    QTRY_COMPARE((terminal.lastStatus.at(5) >> 4) & 3, 1); // key accepted

    terminal.lock(2, 1000);
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 限速或扭矩1000rpm")));
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{1000});
    QVERIFY(rig.events.contains(QStringLiteral("已锁车 - 限速1000rpm")));

    // The seed is still valid after the power cycle: the same passwords release the limit.
    terminal.requestSeed();
    // The second seed comes from this request; the first was used for the lock order.
    QTRY_COMPARE(terminal.seeds, 2);
    terminal.lock(0, 0);
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 解除限制")));
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{3500});

    terminal.unbind();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已解绑")));
    QCOMPARE(rig.controller.lockStatus(), 4);

    // Bound again; a key of zeros asks for a fresh seed, which the terminal leaves unanswered.
    terminal.bind();
    QTRY_COMPARE(rig.count(QStringLiteral("已绑定")), 2);
    rig.powerCycle();
    terminal.silent = true;
    terminal.sendKey(QByteArray(8, '\0'));
    terminal.requestSeed();
    QTRY_COMPARE(terminal.seeds, 3);
    // Runs at most three timeout rounds, stopping early as soon as the handshake timeout has been
    // reported.
    for (int i = 0; i < 3 && !rig.events.contains(QStringLiteral("握手超时")); ++i)
        rig.controller.doEcuTimeout();
    QVERIFY(rig.events.contains(QStringLiteral("握手超时")));
    QVERIFY(rig.events.contains(QStringLiteral("被动锁车 - 限速800rpm")));
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{799});

    terminal.silent = false;
    // Once the terminal answers a requested seed, the passive lock ends without a timeout round.
    terminal.requestSeed();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("被动锁车 - 解除限速")));
    QCOMPARE(rig.controller.lockStatus(), 10);
    rig.controller.controlStateChanged(false, false, false);
}

void TestLocksEndToEnd::kangMingSiInRealTime()
{
    using T = LockTerminals::KangMingSiTerminal;
    LockBusRig rig;
    QVERIFY(rig.open(busPort));
    T terminal(rig.sender());
    rig.attach(&terminal);
    rig.configure("KANGMINGSI", T::vendorRow());
    rig.controller.controlStateChanged(true, true, true);

    // For this maker the terminal binds by activating.
    terminal.activate();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(terminal.lastStatus, hex("B17104FFFFFCFFFF"));

    // After power-on the status comes every 100 ms until the terminal speaks.
    rig.powerCycle();
    // Waits in real time for at least four status frames, about 400 ms at the 100 ms period.
    QTRY_VERIFY(terminal.statusFrames >= 4);
    terminal.limit(1000);
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 限速1000rpm")));
    QTRY_COMPARE(terminal.lastStatus, hex("B15104401FFCFFFF"));
    // Takes a count snapshot and then waits three periods; if the count has not changed, the
    // rounds stopped once the terminal spoke.
    const int rounds = terminal.statusFrames;
    QTest::qWait(300);
    QCOMPARE(terminal.statusFrames, rounds);

    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{1000});
    QVERIFY(rig.events.contains(QStringLiteral("已锁车 - 限速1000rpm")));
    terminal.release();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 解锁配置")));
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{3500});
    terminal.unbind();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已解绑")));
    QCOMPARE(rig.controller.lockStatus(), 4);

    // Bound again and silent after power-on: the 21st round (about 2.1 s) locks passively.
    terminal.activate();
    QTRY_COMPARE(rig.count(QStringLiteral("已绑定")), 2);
    rig.powerCycle();
    const int before = terminal.statusFrames;
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("被动锁车 - 限速800rpm")), 6000);
    // An exact count of before + 22 is awaited, so any frame sent after the passive lock makes the
    // check at the end of this block fail.
    QTRY_COMPARE(terminal.statusFrames, before + 1 + 21);
    // Takes bits 2 to 5 of byte 1 of the last status frame.
    QCOMPARE((quint8(terminal.lastStatus.at(1)) >> 2) & 0xF, 0x9);
    QTest::qWait(250);
    QCOMPARE(terminal.statusFrames, before + 1 + 21); // the rounds have stopped

    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{799});
    QVERIFY(rig.events.contains(QStringLiteral("已锁车 - 限速800rpm")));
    terminal.limit(1000);
    QTRY_VERIFY(rig.events.contains(QStringLiteral("被动锁车 - 解除限速")));
    // Two limit-config events are expected: the one from the first limit and the one from this
    // limit, ordered during the passive lock.
    QTRY_VERIFY(rig.count(QStringLiteral("锁车配置 - 限速1000rpm")) == 2);
    rig.controller.controlStateChanged(false, false, false);
}

void TestLocksEndToEnd::man()
{
    using T = LockTerminals::ManTerminal;
    LockBusRig rig;
    QVERIFY(rig.open(busPort));
    T terminal(rig.sender());
    rig.attach(&terminal);
    rig.configure("MAN", T::vendorRow());
    rig.controller.controlStateChanged(true, true, true);

    terminal.bind();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(terminal.lastAnswer, hex("F4FFFFFFFFFFFFFF"));

    rig.powerCycle();
    terminal.lock(0xAF);
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 限速1200rpm")));
    QTRY_COMPARE(terminal.lastAnswer, hex("F6FFFFFFFFFFFFFF"));
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{1200});
    QVERIFY(rig.events.contains(QStringLiteral("已锁车 - 限速1200rpm")));

    terminal.unlock();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("锁车配置 - 解除限制")));
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{3500});
    terminal.unbind();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("已解绑")));
    QCOMPARE(rig.controller.lockStatus(), 4);

    // Bound again; four seeds without a key: the next 100 ms round locks passively.
    terminal.bind();
    QTRY_COMPARE(rig.count(QStringLiteral("已绑定")), 2);
    terminal.silent = true;
    const int seeds = terminal.seeds;
    // Four seeds are requested one by one, and each must arrive before the next request is made.
    for (int i = 1; i <= 4; ++i) {
        terminal.requestSeed();
        QTRY_COMPARE(terminal.seeds, seeds + i);
    }
    // The check runs right after this call with no retry, so the passive lock has to be stored
    // inside doEcuTimeout itself.
    rig.controller.doEcuTimeout();
    QVERIFY(rig.events.contains(QStringLiteral("被动锁车 - 限速800rpm")));
    // After a quarter second there is still exactly one passive-lock event, so the later 100 ms
    // rounds do not repeat it.
    QTest::qWait(250);
    QCOMPARE(rig.count(QStringLiteral("被动锁车 - 限速800rpm")), 1);
    rig.powerCycle();
    QCOMPARE(rig.maxRpms, QList<int>{799});

    terminal.silent = false;
    // An answered seed request ends the passive lock.
    terminal.requestSeed();
    QTRY_VERIFY(rig.events.contains(QStringLiteral("被动锁车 - 解除限速")));
    QCOMPARE(rig.controller.lockStatus(), 10);
    rig.controller.controlStateChanged(false, false, false);
}

// Runs the tests on a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestLocksEndToEnd)
#include "test_locks_endtoend.moc"
