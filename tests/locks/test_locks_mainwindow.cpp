// The vehicle lock end to end through the real main window: "database.db" opened as the program
// does at start, the ECU type chosen in its dialog, the vendor row typed into the lock dialog and
// saved, the feature switched on in the feature dialog, ACC on. A terminal written from the
// protocol (on a private virtual bus) then binds, handshakes after power-on, orders a limit,
// releases, unbinds, and stays silent until the passive lock. The ceiling is checked where it
// matters: in the engine-speed frames on the bus. KangMingSi runs entirely in real time; the
// slower makers' long rounds are driven through the controller's timeout slot.
#include "boxanswerer.h"
#include "can/canbusdevice.h"
#include "features/ecufeaturehub.h"
#include "features/featuretype.h"
#include "features/lockcontroller.h"
#include "features/locklogic.h"
#include "lockterminals.h"
#include "mainwindow/eventlogtable.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/startup.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "modules/ecufeaturemodules/ecufeaturelocks.h"
#include "modules/ecufeaturemodules/featurelockoperation.h"
#include "modules/ecutypeparameter/ecutypeparameter.h"
#include "testsupport.h"

#include <QAction>
#include <QCanBusDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>

namespace
{
constexpr quint32 EngineSpeedId = 0x0CF00400;
constexpr int BaseRpm = 1750; // the slider's start value
// Over its 15-second cycle the simulated engine stays within these bounds of its target (the
// base speed or the ceiling below it): it restarts 200 below, climbs seven steps and falls seven,
// each by less than 50.
constexpr int CycleBelow = 200 + 7 * 49;
constexpr int CycleAbove = 7 * 49 - 151;
constexpr int EngineSteps = 4;
const QString LockCategory = QStringLiteral("销贷锁车");

QByteArray hex(const char *t)
{
    return QByteArray::fromHex(t);
}

template <typename T> T *child(QObject *o, const char *name)
{
    T *c = o->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("missing widget %s", name);
    return c;
}

// Fails the current test and leaves it when a helper failed.
#define STEP(call)                                                                                           \
    do {                                                                                                     \
        call;                                                                                                \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)
} // namespace

class TestLocksMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void weiChai();
    void yuChai();
    void kangMingSiInRealTime();
    void man();

private:
    // The ECU type through its dialog, the vendor row typed into the lock dialog and saved, the
    // lock feature switched on. The terminal is fed every frame the peer sees from then on.
    void prepare(const QString &engineVendor, const QString &vehicleVendor, const LockFrameConfig &row,
                 LockTerminals::Terminal *terminal);
    // ACC on; once the lock's power-on report set the ceiling, one engine step on the bus.
    void accOn(int expectedCeiling = 3500);
    void accOff();
    // ACC off and on again; the ceiling the lock orders at power-on reaches the engine step.
    void powerCycle(int expectedCeiling);
    // A few engine steps; every engine-speed frame they put on the bus lies within [low, high].
    void engineFramesWithin(int low, int high);
    void engineFollowsCeiling(int ceiling);
    void driveEcuTimeout();
    int lockStatus();
    bool locked();

    QStringList lockEvents() const;
    int eventCount(const QString &text) const { return lockEvents().count(text); }
    bool eventSeen(const QString &prefix) const;
    QString statusLabel() const { return child<QLabel>(window.get(), "lockStatusLabel")->text(); }
    QString labelFor(const QString &event) const { return QStringLiteral("ECU状态：%1").arg(event); }
    LockTerminals::Send terminalSend();

    quint16 busPort = 0;
    std::unique_ptr<TestSupport::ScopedWorkDir> work;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QCanBusDevice> peer;
    LockTerminals::Terminal *terminal = nullptr;
    QList<int> engineRpms;
};

void TestLocksMainWindow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus.plugins.virtualcan=false"));
    // One private bus for the whole process: the first device opened hosts it until the end.
    busPort = TestSupport::freeTcpPort();
    QVERIFY(busPort != 0);
}

void TestLocksMainWindow::init()
{
    work.reset(new TestSupport::ScopedWorkDir);
    QVERIFY(createConnection());
    QVERIFY(QFile::exists(QStringLiteral("database.db")));
    window.reset(new MainWindow);
    window->canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, busPort);
    engineRpms.clear();
}

void TestLocksMainWindow::cleanup()
{
    peer.reset();
    window.reset();
    terminal = nullptr;
    QSqlDatabase::database().close();
    QSqlDatabase::removeDatabase(QString::fromLatin1(QSqlDatabase::defaultConnection));
    work.reset();
}

LockTerminals::Send TestLocksMainWindow::terminalSend()
{
    return [this](quint32 canid, const QByteArray &data) {
        QCanBusFrame f(canid, data);
        f.setExtendedFrameFormat(canid > 0x7FF);
        QVERIFY(peer);
        peer->writeFrame(f);
    };
}

QStringList TestLocksMainWindow::lockEvents() const
{
    const QStandardItemModel *m = window->eventLogTable()->model();
    QStringList texts;
    // Columns: number, time, category, text.
    for (int r = 0; r < m->rowCount(); ++r) {
        if (m->index(r, 2).data().toString() == LockCategory)
            texts << m->index(r, 3).data().toString();
    }
    return texts;
}

bool TestLocksMainWindow::eventSeen(const QString &prefix) const
{
    for (const QString &e : lockEvents()) {
        if (e.startsWith(prefix))
            return true;
    }
    return false;
}

int TestLocksMainWindow::lockStatus()
{
    int status = -1;
    window->runInTrafficThread([&] { status = window->featureHub()->lockController().lockStatus(); });
    return status;
}

bool TestLocksMainWindow::locked()
{
    return lockStatus() == 8;
}

void TestLocksMainWindow::driveEcuTimeout()
{
    window->runInTrafficThread([&] { window->featureHub()->lockController().doEcuTimeout(); });
}

void TestLocksMainWindow::prepare(const QString &engineVendor, const QString &vehicleVendor,
                                  const LockFrameConfig &row, LockTerminals::Terminal *t)
{
    terminal = t;
    // The persisted type (none yet: BOSCH, DEFAULT) is announced once after start; then the user
    // chooses in the dialog, and closing it announces the choice.
    EcuTypeParameter *ecuType = window->ecuTypeParameter();
    QSignalSpy announced(ecuType, &EcuTypeParameter::ecuTypeChanged);
    QTRY_COMPARE(announced.size(), 1);
    QCOMPARE(announced[0], (QVariantList{QStringLiteral("BOSCH"), QStringLiteral("DEFAULT")}));
    child<QAction>(window.get(), "ecuConfigAction")->trigger();
    QVERIFY(ecuType->isVisible());
    auto *brandBox = child<QComboBox>(ecuType, "ecuBrandComboBox");
    auto *vendorBox = child<QComboBox>(ecuType, "engineVendorComboBox");
    brandBox->setCurrentIndex(brandBox->findData(QStringLiteral("BOSCH")));
    vendorBox->setCurrentIndex(vendorBox->findData(engineVendor));
    QVERIFY(vendorBox->currentIndex() >= 0);
    ecuType->close();
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced[1], (QVariantList{QStringLiteral("BOSCH"), engineVendor}));
    QCOMPARE(child<QLabel>(window.get(), "ecuTypeLabel")->text(),
             QStringLiteral("ECU类型：BOSCH-%1").arg(engineVendor));

    // The lock dialog from the feature dialog's "锁车配置表".
    EcuFeatureAssemble *features = window->ecuFeatureAssemble();
    child<QAction>(window.get(), "funcConfigAction")->trigger();
    QVERIFY(features->isVisible());
    EcuFeatureLocks *locks = features->featureLocksDialog();
    child<QPushButton>(features, "lockVehicleButton")->click();
    QVERIFY(locks->isVisible());
    const QString table = QStringLiteral("BOSCH_%1_LOCKCFG").arg(engineVendor);
    QTRY_COMPARE(child<QLineEdit>(locks, "lockLogicLineEdit")->text(), table);

    // A new vehicle vendor: typed in edit mode, its fields typed, saved to the database.
    auto *editBox = child<QCheckBox>(locks, "editCheckBox");
    auto *vehicleBox = child<QComboBox>(locks, "vehicleVendorComboBox");
    QCOMPARE(vehicleBox->count(), 0);
    editBox->click();
    QVERIFY(vehicleBox->isEditable());
    vehicleBox->lineEdit()->clear();
    vehicleBox->lineEdit()->insert(vehicleVendor);
    for (int f = 0; f < LockFrameFieldCount; ++f) {
        auto *edit = child<QLineEdit>(locks, LockFrameConfig::widgetNames().at(f).toLatin1().constData());
        const QString wanted = LockLogic::compact(row[LockFrameField(f)]);
        if (LockLogic::compact(edit->text()) == wanted)
            continue;
        QVERIFY2(edit->isEnabled(), qPrintable(edit->objectName()));
        edit->clear();
        QTest::keyClicks(edit, wanted);
        QCOMPARE(LockLogic::compact(edit->text()), wanted);
    }
    TestSupport::BoxAnswerer boxes;
    auto *save = child<QPushButton>(locks, "saveToDBButton");
    QVERIFY(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(boxes.seen, (QStringList{QStringLiteral("是否更新数据库|确定要更新到数据库中吗？\t"),
                                      QStringLiteral("提示|插入数据库成功！")}));
    // Leaving edit mode selects the new row: the controller gets its fields and vendor.
    editBox->click();
    QVERIFY(!vehicleBox->isEditable());
    QCOMPARE(vehicleBox->count(), 1);
    QCOMPARE(vehicleBox->currentText(), vehicleVendor);
    LockSettings inCore;
    window->runInTrafficThread([&] { inCore = window->featureHub()->lockController().settings(); });
    QCOMPARE(inCore.vehicleVendor, vehicleVendor);
    for (int f = 0; f < LockFrameFieldCount; ++f)
        QCOMPARE(LockLogic::compact(inCore.frames[LockFrameField(f)]),
                 LockLogic::compact(row[LockFrameField(f)]));
    QCOMPARE(inCore.passiveLockRpm, 800);
    locks->close();

    // The feature on: the main window shows the lock group with the vendor, the panel appears.
    QSignalSpy summaries(features, &EcuFeatureAssemble::featureTypeChanged);
    child<QCheckBox>(features, "lockFuncCheckBox")->click();
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries[0][0].value<FeatureType>(), FTypeLoanLock);
    QCOMPARE(summaries[0][1].toString(), vehicleVendor);
    QCOMPARE(summaries[0][2].toBool(), true);
    QVERIFY(!child<QGroupBox>(window.get(), "lockGroupBox")->isHidden());
    QCOMPARE(child<QLabel>(window.get(), "vehicleVendorLabel")->text(), vehicleVendor);
    QCOMPARE(statusLabel(), QStringLiteral("ECU状态："));
    QVERIFY(features->lockOperationPanel()->isVisible());
    QVERIFY(!vehicleBox->isEnabled());
    features->close();
}

void TestLocksMainWindow::accOn(int expectedCeiling)
{
    auto *acc = child<QPushButton>(window.get(), "accSwitchButton");
    QCOMPARE(acc->text(), QStringLiteral("ACC打开"));
    QTest::mouseClick(acc, Qt::LeftButton);
    QCOMPARE(acc->text(), QStringLiteral("ACC关闭"));
    QVERIFY(window->canBusDevice()->isOpen());
    QCOMPARE(child<QPushButton>(window.get(), "canStartButton")->text(), QStringLiteral("CAN停止"));
    auto *rpm = child<QCheckBox>(window.get(), "rpmCheckBox");
    QVERIFY(rpm->isEnabled());
    if (!peer) {
        // The bus exists once the first device joined it: the terminal's peer joins now.
        peer = TestSupport::qtPeer(busPort, 0);
        QVERIFY(peer);
        QCanBusDevice *p = peer.get();
        connect(p, &QCanBusDevice::framesReceived, this, [this, p] {
            while (p->framesAvailable()) {
                const QCanBusFrame f = p->readFrame();
                const QByteArray d = f.payload();
                if (f.frameId() == EngineSpeedId && d.size() >= 5) {
                    engineRpms << (quint8(d.at(3)) | quint8(d.at(4)) << 8) / 8;
                    continue;
                }
                if (terminal)
                    terminal->onFrame(f.frameId(), d);
            }
        });
    }
    QTRY_COMPARE(window->ecuFeatureAssemble()->maxRpm(), expectedCeiling);
    if (!rpm->isChecked())
        rpm->click();
    QVERIFY(rpm->isChecked());
    // One engine step seen on the bus: the device has joined, so what the terminal sends from
    // now on reaches it.
    engineRpms.clear();
    window->doSecTimeout();
    QTRY_VERIFY(!engineRpms.isEmpty());
}

void TestLocksMainWindow::accOff()
{
    auto *acc = child<QPushButton>(window.get(), "accSwitchButton");
    QCOMPARE(acc->text(), QStringLiteral("ACC关闭"));
    QTest::mouseClick(acc, Qt::LeftButton);
    QCOMPARE(acc->text(), QStringLiteral("ACC打开"));
    QVERIFY(!window->canBusDevice()->isOpen());
    QTRY_VERIFY(!window->featureHub()->lockController().isPowered());
}

void TestLocksMainWindow::powerCycle(int expectedCeiling)
{
    STEP(accOff());
    STEP(accOn(expectedCeiling));
}

void TestLocksMainWindow::engineFramesWithin(int low, int high)
{
    engineRpms.clear();
    for (int i = 0; i < EngineSteps; ++i)
        window->doSecTimeout();
    QTRY_VERIFY(engineRpms.size() >= EngineSteps);
    for (int rpm : qAsConst(engineRpms))
        QVERIFY2(rpm >= low && rpm <= high,
                 qPrintable(QStringLiteral("%1 rpm not in [%2, %3]").arg(rpm).arg(low).arg(high)));
}

void TestLocksMainWindow::engineFollowsCeiling(int ceiling)
{
    const int target = qMin(BaseRpm, ceiling);
    engineFramesWithin(target - CycleBelow, qMin(ceiling, target + CycleAbove));
}

void TestLocksMainWindow::weiChai()
{
    using T = LockTerminals::WeiChaiTerminal;
    T t(terminalSend());
    STEP(prepare(QStringLiteral("WEICHAI"), QStringLiteral("福田-潍柴"), T::vendorRow(), &t));
    STEP(accOn());
    STEP(engineFollowsCeiling(3500));

    t.bind();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(t.lastStatus, hex("00000C0000010000"));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已绑定")));

    // After power-on the first round comes after 1270 ms; the terminal answers its seed.
    STEP(powerCycle(3500));
    QTRY_VERIFY_WITH_TIMEOUT(eventSeen(QStringLiteral("握手成功 - 密钥：0x")), 4000);
    QVERIFY(eventSeen(QStringLiteral("握手中 - 随机值：0x")));
    QCOMPARE(t.seeds, 1);

    // The limit is stored now and caps the engine from the next power-on.
    t.limit(1000);
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 限速1000rpm")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("锁车配置 - 限速1000rpm")));
    STEP(engineFollowsCeiling(3500));
    STEP(powerCycle(1000));
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已锁车 - 限速1000rpm")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已锁车 - 限速1000rpm")));
    STEP(engineFollowsCeiling(1000));

    t.release();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 解除限制")));
    STEP(engineFollowsCeiling(1000));
    STEP(powerCycle(3500));
    STEP(engineFollowsCeiling(3500));

    t.unbind(hex("000000"));
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("解绑失败")));
    t.unbind();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已解绑")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已解绑")));
    QCOMPARE(lockStatus(), 4);

    // Bound again and silent: the third unanswered seed stores the passive lock.
    t.bind();
    QTRY_COMPARE(eventCount(QStringLiteral("已绑定")), 2);
    STEP(powerCycle(3500));
    t.silent = true;
    for (int round = 0; round < 3 && !locked(); ++round) {
        const int seeds = t.seeds;
        driveEcuTimeout();
        QTRY_VERIFY(t.seeds > seeds);
    }
    QVERIFY(locked());
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("被动锁车 - 限速800rpm")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("被动锁车 - 限速800rpm")));
    STEP(powerCycle(799));
    QTRY_VERIFY(eventCount(QStringLiteral("已锁车 - 限速800rpm")) == 1);
    STEP(engineFollowsCeiling(799));

    // The terminal answers again: the passive lock ends, and with it the ceiling.
    t.silent = false;
    driveEcuTimeout();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("被动锁车 - 解除限速")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("被动锁车 - 解除限速")));
    QCOMPARE(lockStatus(), 10);
    STEP(powerCycle(3500));
    STEP(engineFollowsCeiling(3500));
    STEP(accOff());
}

void TestLocksMainWindow::yuChai()
{
    using T = LockTerminals::YuChaiTerminal;
    T t(terminalSend());
    STEP(prepare(QStringLiteral("YUCHAI"), QStringLiteral("柳汽-玉柴"), T::vendorRow(), &t));
    STEP(accOn());

    t.bind();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(t.lastStatus.size(), 8);
    QCOMPARE(t.lastStatus.at(5) & 0xC0, 0x40); // bound
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已绑定")));
    // The bound terminal shows in the lock dialog.
    QTRY_COMPARE(
        child<QLineEdit>(window->ecuFeatureAssemble()->featureLocksDialog(), "gpsidLineEdit")->text(),
        QStringLiteral("1A2B3C4D"));

    STEP(powerCycle(3500));
    t.requestSeed();
    QTRY_VERIFY(eventSeen(QStringLiteral("握手成功 - 密钥：0x")));
    QVERIFY(eventSeen(QStringLiteral("握手中 - 随机值：0x")));
    QTRY_COMPARE((t.lastStatus.at(5) >> 4) & 3, 1); // key accepted

    t.lock(2, 1000);
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 限速或扭矩1000rpm")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("锁车配置 - 限速或扭矩1000rpm")));
    STEP(engineFollowsCeiling(3500));
    STEP(powerCycle(1000));
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已锁车 - 限速1000rpm")));
    STEP(engineFollowsCeiling(1000));

    // The seed is still valid after the power cycle: the same passwords release the limit.
    t.requestSeed();
    QTRY_COMPARE(t.seeds, 2);
    t.lock(0, 0);
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 解除限制")));
    STEP(powerCycle(3500));
    STEP(engineFollowsCeiling(3500));

    t.unbind();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已解绑")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已解绑")));
    QCOMPARE(lockStatus(), 4);
    QTRY_COMPARE(
        child<QLineEdit>(window->ecuFeatureAssemble()->featureLocksDialog(), "gpsidLineEdit")->text(),
        QString());

    // Bound again; a key of zeros asks for a fresh seed, which the terminal leaves unanswered.
    t.bind();
    QTRY_COMPARE(eventCount(QStringLiteral("已绑定")), 2);
    STEP(powerCycle(3500));
    t.silent = true;
    t.sendKey(QByteArray(8, '\0'));
    t.requestSeed();
    QTRY_COMPARE(t.seeds, 3);
    for (int i = 0; i < 3 && !locked(); ++i)
        driveEcuTimeout();
    QVERIFY(locked());
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("被动锁车 - 限速800rpm")));
    QVERIFY(lockEvents().contains(QStringLiteral("握手超时")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("被动锁车 - 限速800rpm")));
    STEP(powerCycle(799));
    STEP(engineFollowsCeiling(799));

    t.silent = false;
    t.requestSeed();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("被动锁车 - 解除限速")));
    QCOMPARE(lockStatus(), 10);
    STEP(powerCycle(3500));
    STEP(engineFollowsCeiling(3500));
    STEP(accOff());
}

void TestLocksMainWindow::kangMingSiInRealTime()
{
    using T = LockTerminals::KangMingSiTerminal;
    T t(terminalSend());
    STEP(prepare(QStringLiteral("KANGMINGSI"), QStringLiteral("解放-康明斯"), T::vendorRow(), &t));
    STEP(accOn());

    t.activate();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(t.lastStatus, hex("B17104FFFFFCFFFF"));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已绑定")));

    // After power-on the status comes every 100 ms until the terminal speaks; a bound ECU that
    // never got a speed command runs unlimited.
    STEP(powerCycle(3500));
    QTRY_VERIFY(t.statusFrames >= 4);
    t.limit(1000);
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 限速1000rpm")));
    QTRY_COMPARE(t.lastStatus, hex("B15104401FFCFFFF"));
    const int rounds = t.statusFrames;
    STEP(engineFollowsCeiling(3500));
    QTest::qWait(300);
    QCOMPARE(t.statusFrames, rounds); // the terminal spoke: no more rounds

    STEP(powerCycle(1000));
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已锁车 - 限速1000rpm")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已锁车 - 限速1000rpm")));
    STEP(engineFollowsCeiling(1000));
    t.release();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 解锁配置")));
    STEP(powerCycle(3500));
    STEP(engineFollowsCeiling(3500));
    t.unbind();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已解绑")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已解绑")));
    QCOMPARE(lockStatus(), 4);

    // Bound again and silent after power-on: the 21st round (about 2.1 s) locks passively, in
    // real time, and the rounds stop.
    t.activate();
    QTRY_COMPARE(eventCount(QStringLiteral("已绑定")), 2);
    STEP(powerCycle(3500));
    QTRY_VERIFY_WITH_TIMEOUT(lockEvents().contains(QStringLiteral("被动锁车 - 限速800rpm")), 6000);
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("被动锁车 - 限速800rpm")));
    QTRY_COMPARE((quint8(t.lastStatus.at(1)) >> 2) & 0xF, 0x9);
    const int stopped = t.statusFrames;
    QTest::qWait(250);
    QCOMPARE(t.statusFrames, stopped);

    STEP(powerCycle(799));
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已锁车 - 限速800rpm")));
    STEP(engineFollowsCeiling(799));
    // A command ends the passive lock; the new limit applies from the next power-on.
    t.limit(1200);
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("被动锁车 - 解除限速")));
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 限速1200rpm")));
    STEP(powerCycle(1200));
    STEP(engineFollowsCeiling(1200));
    STEP(accOff());
}

void TestLocksMainWindow::man()
{
    using T = LockTerminals::ManTerminal;
    T t(terminalSend());
    STEP(prepare(QStringLiteral("MAN"), QStringLiteral("重汽-曼"), T::vendorRow(), &t));
    STEP(accOn());

    t.bind();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已绑定")));
    QTRY_COMPARE(t.lastAnswer, hex("F4FFFFFFFFFFFFFF"));
    QVERIFY(eventSeen(QStringLiteral("握手成功 - 密钥：0x")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已绑定")));

    STEP(powerCycle(3500));
    t.lock(0xAF);
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 限速1200rpm")));
    QTRY_COMPARE(t.lastAnswer, hex("F6FFFFFFFFFFFFFF"));
    STEP(engineFollowsCeiling(3500));
    STEP(powerCycle(1200));
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已锁车 - 限速1200rpm")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已锁车 - 限速1200rpm")));
    STEP(engineFollowsCeiling(1200));

    t.unlock();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("锁车配置 - 解除限制")));
    STEP(powerCycle(3500));
    STEP(engineFollowsCeiling(3500));
    t.unbind();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("已解绑")));
    QCOMPARE(statusLabel(), labelFor(QStringLiteral("已解绑")));
    QCOMPARE(lockStatus(), 4);

    // Bound again; four seeds without a key lock passively (at the next round of the timer).
    t.bind();
    QTRY_COMPARE(eventCount(QStringLiteral("已绑定")), 2);
    t.silent = true;
    const int seeds = t.seeds;
    for (int i = 1; i <= 4; ++i) {
        t.requestSeed();
        QTRY_COMPARE(t.seeds, seeds + i);
    }
    driveEcuTimeout();
    QVERIFY(locked());
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("被动锁车 - 限速800rpm")));
    QTest::qWait(250);
    QCOMPARE(eventCount(QStringLiteral("被动锁车 - 限速800rpm")), 1);
    STEP(powerCycle(799));
    STEP(engineFollowsCeiling(799));

    t.silent = false;
    t.requestSeed();
    QTRY_VERIFY(lockEvents().contains(QStringLiteral("被动锁车 - 解除限速")));
    QCOMPARE(lockStatus(), 10);

    // The feature off: the main window hides the lock group, and the ECU no longer answers.
    EcuFeatureAssemble *features = window->ecuFeatureAssemble();
    QSignalSpy summaries(features, &EcuFeatureAssemble::featureTypeChanged);
    child<QCheckBox>(features, "lockFuncCheckBox")->click();
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries[0][1].toString(), QStringLiteral("重汽-曼"));
    QCOMPARE(summaries[0][2].toBool(), false);
    QVERIFY(child<QGroupBox>(window.get(), "lockGroupBox")->isHidden());
    QVERIFY(!features->lockOperationPanel()->isVisible());
    const int answers = t.received.size();
    t.requestSeed();
    QTest::qWait(200);
    QCOMPARE(t.received.size(), answers);
    STEP(accOff());
}

QTEST_MAIN(TestLocksMainWindow)
#include "test_locks_mainwindow.moc"
