// The feature dialog: switching features, greying, summaries, dispatch order, trigger groups.
#include "can/canframetext.h"
#include "features/ecufeaturehub.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "modules/ecufeaturemodules/ecufeaturelocks.h"
#include "modules/ecufeaturemodules/eolconfigtable.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

class TestEcuFeatureAssemble : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void formTextsAndDefaults();
    void otaSwitchGreysTransportFields();
    void versionEditReportsSummary();
    void tiredAndCondTrigSwitches();
    void lockAndEolSwitches();
    void lockConfigurationButtonOpensLockDialog();
    void ecuTypeChangeUnchecksSilently();
    void dispatchOnlyToEnabledFeatures();
    void requestIdTextReadForEveryFrame();
    void singleDigitPaddingPads();
    void triggerFileChooserStartsAtConditionPath();
    void sequenceErrorShownAndAppended();
    void fatigueEventsReachEventInfo();
    void maxRpmFollowsLock();
    void triggerFrameFromMatchingCondition();
    void conditionFieldsReadForEveryFrame();
    void missingTriggerFileShown();
    void switchOnWarnsAboutUnusableSettings();
    void groupsLoadedAtStartAndSaved();

private:
    // Clicks 4 pixels in from the top-left corner, so the press falls inside even a small check
    // box or tool button.
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4)); }
    // Looks a widget up by object name, searching all descendants, so a test can reach any field
    // of the form without accessors on the dialog.
    template <typename T> static T *child(QObject *o, const char *name)
    {
        T *c = o->findChild<T *>(QLatin1String(name));
        // qFatal ends the whole run at once, so a renamed widget fails loudly instead of crashing
        // later on a null pointer.
        if (!c)
            qFatal("missing widget %s", name);
        return c;
    }
};

void TestEcuFeatureAssemble::initTestCase()
{
    // Turns off every logging category under the kestrel prefix so feature traffic does not flood
    // the test output.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
}

void TestEcuFeatureAssemble::formTextsAndDefaults()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("功能配置"));
    QTabWidget *tabs = dlg.tabWidget();
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    // The tab order matters to later tests, which pick pages by index: 1 is fatigue, 2 is OTA, 3
    // is condition triggers and 4 is EOL.
    QCOMPARE(titles, (QStringList{QStringLiteral("销贷锁车功能"), QStringLiteral("疲劳驾驶功能"),
                                  QStringLiteral("OTA功能"), QStringLiteral("条件触发功能"),
                                  QStringLiteral("EOL终端")}));
    QCOMPARE(child<QCheckBox>(&dlg, "otaFuncCheckBox")->text(), QStringLiteral("开启OTA升级"));
    QCOMPARE(child<QLineEdit>(&dlg, "reqCanidsLineEdit_UDS")->text(), QStringLiteral("18DBFFF9;18DAF4F9"));
    QCOMPARE(child<QLineEdit>(&dlg, "rspCanidLineEdit_UDS")->text(), QStringLiteral("18DAF9F4"));
    QCOMPARE(child<QLineEdit>(&dlg, "defaultPaddingLineEdit")->text(), QString());
    // Spaces are removed before comparing, so the check holds whether or not the field shows the
    // bytes spaced out.
    QCOMPARE(child<QLineEdit>(&dlg, "seedLineEdit")->text().remove(QLatin1Char(' ')),
             QStringLiteral("3C9A51E7"));
    QCOMPARE(child<QLineEdit>(&dlg, "keyLineEdit")->text().remove(QLatin1Char(' ')),
             QStringLiteral("B40D6F28"));
    QCOMPARE(child<QLineEdit>(&dlg, "continueDidLineEdit")->text(), QStringLiteral("F080"));
    QCOMPARE(child<QSpinBox>(&dlg, "blksizeSpinBox")->value(), 1024);
    QCOMPARE(child<QSpinBox>(&dlg, "streamCountSpinBox")->value(), 8);
    QCOMPARE(child<QSpinBox>(&dlg, "streamIntervalSpinBox")->value(), 10);
    QCOMPARE(child<QSpinBox>(&dlg, "sendIntervalMsSpinBox")->value(), 2);
    QCOMPARE(child<QLineEdit>(&dlg, "maxRunLineEdit")->text(), QStringLiteral("14400"));
    QCOMPARE(dlg.maxRpm(), 3500);
    const IsoTpServerConfig cfg = dlg.otaTransportConfig();
    // An empty padding field means no padding value at all, not a zero byte; the padding tests
    // below build on this.
    QVERIFY(!cfg.padding.has_value());
    QCOMPARE(cfg.responseId, 0x18DAF9F4u);
    // Every feature starts switched off, so no frame gets an answer until a test ticks a box.
    for (const char *name :
         {"lockFuncCheckBox", "tiredFuncCheckBox", "otaFuncCheckBox", "condTrigCheckBox", "eolFuncCheckBox"})
        QVERIFY(!child<QCheckBox>(&dlg, name)->isChecked());
}

void TestEcuFeatureAssemble::otaSwitchGreysTransportFields()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    dlg.tabWidget()->setCurrentIndex(2);
    // featureTypeChanged carries three arguments: the feature, a text summary of its settings, and
    // whether it is now on.
    QSignalSpy spy(&dlg, &EcuFeatureAssemble::featureTypeChanged);
    click(child<QCheckBox>(&dlg, "otaFuncCheckBox"));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<FeatureType>(), FTypeEcuOta);
    // The summary puts the request ID list, the response ID and the version field each on its own
    // line.
    QCOMPARE(spy.at(0).at(1).toString(),
             QStringLiteral("请求ID:(18DBFFF9;18DAF4F9)\n响应ID:(18DAF9F4)\n版本:(A0BMUC6F5D11BT30)"));
    QCOMPARE(spy.at(0).at(2).toBool(), true);
    // These transport fields are locked while OTA runs; the fields checked in the next loop stay
    // editable.
    const char *greyed[] = {"continueAddrLineEdit", "continueDidLineEdit", "reqCanidsLineEdit_UDS",
                            "rspCanidLineEdit_UDS", "blksizeSpinBox",      "streamCountSpinBox",
                            "streamIntervalSpinBox"};
    for (const char *name : greyed)
        QVERIFY2(!child<QWidget>(&dlg, name)->isEnabled(), name);
    for (const char *name : {"versionLineEdit", "seedLineEdit", "keyLineEdit", "defaultPaddingLineEdit",
                             "securityAccessCheckBox", "autoSlaveFileCheckBox"})
        QVERIFY2(child<QWidget>(&dlg, name)->isEnabled(), name);
    // A second click turns OTA off again, emits once more with false and unlocks every field
    // locked above.
    click(child<QCheckBox>(&dlg, "otaFuncCheckBox"));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(2).toBool(), false);
    for (const char *name : greyed)
        QVERIFY2(child<QWidget>(&dlg, name)->isEnabled(), name);
}

void TestEcuFeatureAssemble::versionEditReportsSummary()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    dlg.tabWidget()->setCurrentIndex(2);
    QSignalSpy spy(&dlg, &EcuFeatureAssemble::featureTypeChanged);
    QLineEdit *version = child<QLineEdit>(&dlg, "versionLineEdit");
    // Clearing the field also emits, so the test later checks only the last emission, not the
    // count.
    version->clear();
    QTest::keyClicks(version, QStringLiteral("V2"));
    // Editing the version emits a new summary even while OTA is off, with the enabled flag false.
    QVERIFY(spy.size() >= 1);
    QCOMPARE(spy.last().at(1).toString(),
             QStringLiteral("请求ID:(18DBFFF9;18DAF4F9)\n响应ID:(18DAF9F4)\n版本:(V2)"));
    QCOMPARE(spy.last().at(2).toBool(), false);
    // With OTA switched on, the next edit reports true, and the summary shows the appended digit
    // (V2 plus 3 gives V23).
    click(child<QCheckBox>(&dlg, "otaFuncCheckBox"));
    QTest::keyClicks(version, QStringLiteral("3"));
    QCOMPARE(spy.last().at(1).toString(),
             QStringLiteral("请求ID:(18DBFFF9;18DAF4F9)\n响应ID:(18DAF9F4)\n版本:(V23)"));
    QCOMPARE(spy.last().at(2).toBool(), true);
}

void TestEcuFeatureAssemble::tiredAndCondTrigSwitches()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    QSignalSpy spy(&dlg, &EcuFeatureAssemble::featureTypeChanged);
    dlg.tabWidget()->setCurrentIndex(1);
    click(child<QCheckBox>(&dlg, "tiredFuncCheckBox"));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<FeatureType>(), FTypeTiredDriver);
    // The fatigue feature sends an empty summary.
    QCOMPARE(spy.at(0).at(1).toString(), QString());
    for (const char *name : {"maxRunLineEdit", "minRestLineEdit", "preWarnLineEdit"})
        QVERIFY2(!child<QWidget>(&dlg, name)->isEnabled(), name);

    dlg.tabWidget()->setCurrentIndex(3);
    click(child<QCheckBox>(&dlg, "condTrigCheckBox"));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).value<FeatureType>(), FTypeCondTrigs);
    // With no trigger group chosen, the summary has the group label and nothing after it.
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("组别:\n"));
    for (const char *name :
         {"condTrig1GroupBox", "condTrig2GroupBox", "condTrig3GroupBox", "condTrig4GroupBox",
          "condTrigClassComboBox", "condTrigSaveButton", "sendIntervalMsSpinBox"})
        QVERIFY2(!child<QWidget>(&dlg, name)->isEnabled(), name);
    // The condition fields inside the first group box are locked along with the box itself.
    QVERIFY(child<QLineEdit>(&dlg, "cond1CanidLineEdit")->isEnabled() == false);
}

void TestEcuFeatureAssemble::lockAndEolSwitches()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    QSignalSpy spy(&dlg, &EcuFeatureAssemble::featureTypeChanged);
    click(child<QCheckBox>(&dlg, "lockFuncCheckBox"));
    dlg.tabWidget()->setCurrentIndex(4);
    click(child<QCheckBox>(&dlg, "eolFuncCheckBox"));
    // One emission per switch, in click order: lock first, EOL second.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).value<FeatureType>(), FTypeLoanLock);
    QCOMPARE(spy.at(0).at(2).toBool(), true);
    QCOMPARE(spy.at(1).at(0).value<FeatureType>(), FTypeEolTrigs);
    // The summary carries the sequence table's identifiers.
    EOLConfigTable *eol = dlg.eolConfigTableDialog();
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("请求ID:(%1)\n响应ID:(%2)\n支持:[ 触发 ]")
                                             .arg(eol->requestCanIdText(), eol->responseCanIdsText()));
    // No sequence composed yet: a trigger sends nothing.
    QSignalSpy sent(&dlg, &EcuFeatureAssemble::sendData);
    // eolTrigger with an empty sequence table, followed by an incoming frame, must not emit
    // sendData.
    dlg.eolTrigger();
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DAF4F9, QByteArray::fromHex("023E00")));
    QCOMPARE(sent.size(), 0);
    // "EOL配置表" opens the sequence table.
    auto *button = child<QPushButton>(&dlg, "eolConfigTableButton");
    QVERIFY(button->isEnabled());
    click(button);
    QVERIFY(eol->isVisible());
    QCOMPARE(eol->windowTitle(), QStringLiteral("EOL配置表"));
}

void TestEcuFeatureAssemble::lockConfigurationButtonOpensLockDialog()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    // An ECU type change writes the two names into the lock dialog; the expected lock logic below
    // joins them with underscores and adds a fixed suffix.
    dlg.doEcuTypeChanged(QStringLiteral("BOSCH"), QStringLiteral("MAN"));
    auto *button = child<QPushButton>(&dlg, "lockVehicleButton");
    QCOMPARE(button->text(), QStringLiteral("锁车配置表"));
    // The lock dialog is built by the feature dialog and stays hidden until its button is clicked.
    EcuFeatureLocks *locks = dlg.featureLocksDialog();
    QVERIFY(!locks->isVisible());
    click(button);
    QVERIFY(locks->isVisible());
    QCOMPARE(locks->windowTitle(), QStringLiteral("锁车功能配置"));
    QCOMPARE(child<QLineEdit>(locks, "lockLogicLineEdit")->text(), QStringLiteral("BOSCH_MAN_LOCKCFG"));
    // Still there with the feature on: only the vehicle vendor is fixed then.
    locks->hide();
    // Turning the lock feature on leaves the button usable but disables the vendor choice in the
    // lock dialog.
    click(child<QCheckBox>(&dlg, "lockFuncCheckBox"));
    click(button);
    QVERIFY(locks->isVisible());
    QVERIFY(!child<QComboBox>(locks, "vehicleVendorComboBox")->isEnabled());
}

void TestEcuFeatureAssemble::ecuTypeChangeUnchecksSilently()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    click(child<QCheckBox>(&dlg, "lockFuncCheckBox"));
    dlg.tabWidget()->setCurrentIndex(1);
    click(child<QCheckBox>(&dlg, "tiredFuncCheckBox"));
    // The spy starts only after both features are on, so it records only what the ECU type change
    // emits.
    QSignalSpy spy(&dlg, &EcuFeatureAssemble::featureTypeChanged);
    dlg.doEcuTypeChanged(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    QVERIFY(!child<QCheckBox>(&dlg, "lockFuncCheckBox")->isChecked());
    QVERIFY(!child<QCheckBox>(&dlg, "tiredFuncCheckBox")->isChecked());
    // The change unchecks both boxes without emitting featureTypeChanged, so listeners are not
    // told that the features went off.
    QCOMPARE(spy.size(), 0);
    // The fatigue fields, locked while the feature was on, are unlocked again by the silent
    // switch-off.
    QVERIFY(child<QWidget>(&dlg, "maxRunLineEdit")->isEnabled());
}

void TestEcuFeatureAssemble::dispatchOnlyToEnabledFeatures()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    QList<QString> order;
    QList<CanBusData> sent;
    // Every reply goes out on channel 0; each send is also logged into order so its place next to
    // eventInfo can be checked.
    connect(&dlg, &EcuFeatureAssemble::sendData, this, [&](int ch, CanBusData f) {
        QCOMPARE(ch, 0);
        sent << f;
        order << QStringLiteral("send");
    });
    // Only OTA is on in this test, so every eventInfo must come from OTA.
    connect(&dlg, &EcuFeatureAssemble::eventInfo, this, [&](FeatureType t, QString info) {
        QCOMPARE(t, FTypeEcuOta);
        order << info;
    });
    const CanBusData request = CanFrameText::buildFrame(0x18DAF4F9, QByteArray::fromHex("0210030000000000"));
    // The same request before OTA is switched on: the hub answers nothing.
    dlg.featureHub()->canDataEntry(request);
    QVERIFY(sent.isEmpty());
    dlg.tabWidget()->setCurrentIndex(2);
    click(child<QCheckBox>(&dlg, "otaFuncCheckBox"));
    dlg.featureHub()->canDataEntry(request);
    // The event text is emitted before the reply frame is sent, as the recorded order shows.
    QCOMPARE(order, (QList<QString>{QStringLiteral("诊断会话控制(5003)"), QStringLiteral("send")}));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).canid, 0x18DAF9F4u);
    QVERIFY(sent.at(0).isExtended());
    // Without padding the reply is 7 bytes long, its length byte 06 plus six bytes, and it goes
    // out on the configured extended response ID.
    QCOMPARE(sent.at(0).data, QByteArray::fromHex("065003003201F4"));
    // Padding typed into the form applies to the next answer.
    QLineEdit *pad = child<QLineEdit>(&dlg, "defaultPaddingLineEdit");
    // Focus and cursor position 0 make the typed digits land at the start of the field.
    pad->setFocus();
    pad->setCursorPosition(0);
    QTest::keyClicks(pad, QStringLiteral("AA"));
    QCOMPARE(pad->text(), QStringLiteral("AA"));
    dlg.featureHub()->canDataEntry(request);
    // The padding value is read for each reply: the same 7-byte answer now ends with AA, filling
    // all 8 bytes.
    QCOMPARE(sent.last().data, QByteArray::fromHex("065003003201F4AA"));
}

void TestEcuFeatureAssemble::requestIdTextReadForEveryFrame()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    QList<CanBusData> sent;
    connect(&dlg, &EcuFeatureAssemble::sendData, this, [&](int, CanBusData f) { sent << f; });
    // The dialog is never shown here, yet the click still switches OTA on and replies go out.
    click(child<QCheckBox>(&dlg, "otaFuncCheckBox"));
    const QByteArray session = QByteArray::fromHex("0210030000000000");
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DAF4F9, session));
    QCOMPARE(sent.size(), 1);
    // A changed list applies to the next frame, parts taken exactly as written.
    QLineEdit *ids = child<QLineEdit>(&dlg, "reqCanidsLineEdit_UDS");
    // The lowercase part is not accepted, while 000007E0 matches identifier 0x7E0; the old default
    // 18DAF4F9 is gone from the list.
    ids->setText(QStringLiteral("18da00f1;000007E0"));
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DAF4F9, session));
    // Neither the removed ID nor the lowercase one gets an answer, so the count stays at 1.
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DA00F1, session));
    QCOMPARE(sent.size(), 1);
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x7E0, session));
    QCOMPARE(sent.size(), 2);
    // Once written in upper case, 18DA00F1 is accepted; 0x7E0 is no longer listed and gets no
    // answer.
    ids->setText(QStringLiteral("18DA00F1"));
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x7E0, session));
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DA00F1, session));
    QCOMPARE(sent.size(), 3);
    // An empty list matches no request at all.
    ids->clear();
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DA00F1, session));
    QCOMPARE(sent.size(), 3);
}

void TestEcuFeatureAssemble::singleDigitPaddingPads()
{
    // A padding field that is not empty pads, also with one digit only.
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    dlg.tabWidget()->setCurrentIndex(2);
    click(child<QCheckBox>(&dlg, "otaFuncCheckBox"));
    QLineEdit *pad = child<QLineEdit>(&dlg, "defaultPaddingLineEdit");
    pad->setFocus();
    pad->setCursorPosition(0);
    // One typed digit is enough: "5" gives the padding byte 0x05.
    QTest::keyClicks(pad, QStringLiteral("5"));
    QCOMPARE(pad->text(), QStringLiteral("5"));
    QList<CanBusData> sent;
    connect(&dlg, &EcuFeatureAssemble::sendData, this, [&](int, CanBusData f) { sent << f; });
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DAF4F9, QByteArray::fromHex("023E00")));
    QCOMPARE(sent.size(), 1);
    // The 3-byte reply 027E00 is filled with 05 to 8 bytes, five padding bytes in all.
    QCOMPARE(sent.at(0).data, QByteArray::fromHex("027E000505050505"));
}

void TestEcuFeatureAssemble::triggerFileChooserStartsAtConditionPath()
{
    TestSupport::ScopedWorkDir work;
    // A real file in its own directory, so the chooser's start directory can be compared against
    // the folder of the path that was entered.
    QVERIFY(QDir().mkpath(QStringLiteral("trigs")));
    QFile trig(QStringLiteral("trigs/a.csv"));
    QVERIFY(trig.open(QIODevice::WriteOnly));
    trig.close();
    const QString trigPath = QFileInfo(trig).absoluteFilePath();
    EcuFeatureAssemble dlg;
    dlg.show();
    dlg.tabWidget()->setCurrentIndex(3);
    QLineEdit *path = child<QLineEdit>(&dlg, "trig2PathLineEdit");
    path->setText(trigPath);
    QString title;
    QString shownDir;
    QString filter;
    QTimer poll;
    // The file dialog runs modally and blocks the click below, so a timer polls for it, reads its
    // settings and cancels it from inside its event loop.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *fd = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            title = fd->windowTitle();
            shownDir = fd->directory().absolutePath();
            filter = fd->nameFilters().join(QStringLiteral(";;"));
            fd->reject();
        }
    });
    poll.start(10);
    // Control returns here only after the poll has rejected the chooser.
    click(child<QWidget>(&dlg, "trig2ToolButton"));
    poll.stop();
    QCOMPARE(title, QStringLiteral("打开"));
    QCOMPARE(shownDir, QFileInfo(trigPath).absolutePath());
    QCOMPARE(filter, QStringLiteral("CSV文件 (*.csv);;所有文件 (*.*)"));
    // Cancelled: the path stays.
    QCOMPARE(path->text(), trigPath);
}

void TestEcuFeatureAssemble::sequenceErrorShownAndAppended()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    dlg.tabWidget()->setCurrentIndex(2);
    click(child<QCheckBox>(&dlg, "otaFuncCheckBox"));
    auto feed = [&](const char *hex) {
        dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18DAF4F9, QByteArray::fromHex(hex)));
    };
    // A first frame, followed by consecutive frames whose sequence numbers do not follow on from
    // it; both bad frames are reported.
    feed("1020360141424344");
    feed("2301020304050607");
    feed("2601020304050607");
    QMessageBox *box = nullptr;
    for (QMessageBox *b : dlg.findChildren<QMessageBox *>())
        if (b->isVisible())
            box = b;
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("错误"));
    // Each error gets its own line ending with a tab, lines joined by a newline; the second
    // frame's error is added to the same box rather than opening a new one.
    QCOMPARE(box->text(), QStringLiteral("OTA功能：SLEN:(23 01 02 03 04 05 06 07), MSLEN:21\t\n"
                                         "OTA功能：SLEN:(26 01 02 03 04 05 06 07), MSLEN:24\t"));
    box->hide();
}

void TestEcuFeatureAssemble::fatigueEventsReachEventInfo()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    // A 10-second running limit with a 2-second pre-warning; the feature need not be switched on
    // for the ticks to count.
    child<QLineEdit>(&dlg, "maxRunLineEdit")->setText(QStringLiteral("10"));
    child<QLineEdit>(&dlg, "preWarnLineEdit")->setText(QStringLiteral("2"));
    QSignalSpy spy(&dlg, &EcuFeatureAssemble::eventInfo);
    // Each tick counts as one second of driving, so ten ticks give 10 seconds of running time and
    // no rest.
    for (int i = 0; i < 10; ++i)
        dlg.tiredDriverTick(true, 30.0);
    QCOMPARE(dlg.runTimeText(), QStringLiteral("000 00:00:10"));
    QCOMPARE(dlg.restTimeText(), QStringLiteral("000 00:00:00"));
    // Two events: the pre-warning at 10 − 2 = 8 seconds and the limit reached at 10 seconds.
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(0).at(0).value<FeatureType>(), FTypeTiredDriver);
    QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("您即将疲劳行驶 - 000 00:00:08"));
    QCOMPARE(spy.at(1).at(1).toString(), QStringLiteral("您已疲劳行驶 - 000 00:00:10"));
}

void TestEcuFeatureAssemble::maxRpmFollowsLock()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    // The value passed to doMaxRpmChanged replaces the default of 3500.
    dlg.doMaxRpmChanged(800);
    QCOMPARE(dlg.maxRpm(), 800);
}

void TestEcuFeatureAssemble::triggerFrameFromMatchingCondition()
{
    TestSupport::ScopedWorkDir work;
    QFile trig(work.filePath(QStringLiteral("trig.csv")));
    QVERIFY(trig.open(QIODevice::WriteOnly));
    // One CSV line holds an identifier and two data sets, so each playback of this file sends two
    // frames.
    trig.write("0x18FF0017,A1 B2 C3 D4 E5 F6 07 18,AA BB CC DD EE FF 00 12\n");
    trig.close();
    EcuFeatureAssemble dlg;
    dlg.show();
    dlg.tabWidget()->setCurrentIndex(3);
    child<QLineEdit>(&dlg, "cond1CanidLineEdit")->setText(QStringLiteral("18FEF100"));
    // The pattern 01XX matches data whose first byte is 01; XX accepts any second byte.
    child<QLineEdit>(&dlg, "cond1DataLineEdit")->setText(QStringLiteral("01XX"));
    child<QLineEdit>(&dlg, "trig1PathLineEdit")->setText(trig.fileName());
    // Condition 2 on the same identifier with an empty pattern fires after condition 1.
    child<QLineEdit>(&dlg, "cond2CanidLineEdit")->setText(QStringLiteral("18FEF100"));
    child<QLineEdit>(&dlg, "trig2PathLineEdit")->setText(trig.fileName());
    // A 1 ms send interval keeps the QTRY waits short.
    child<QSpinBox>(&dlg, "sendIntervalMsSpinBox")->setValue(1);
    QList<CanBusData> sent;
    connect(&dlg, &EcuFeatureAssemble::sendData, this, [&](int, CanBusData f) { sent << f; });
    click(child<QCheckBox>(&dlg, "condTrigCheckBox"));
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18FEF100, QByteArray::fromHex("027F")));
    // 027F fails condition 1, so only condition 2 plays its two frames.
    QTRY_COMPARE(sent.size(), 2); // only condition 2 (empty pattern)
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18FEF100, QByteArray::fromHex("017F")));
    // 017F matches both conditions: four more frames, 2 + 4 = 6.
    QTRY_COMPARE(sent.size(), 6);
    // Waiting for the player to stop makes sure no frame is still queued before the contents are
    // checked.
    QTRY_VERIFY(!dlg.featureHub()->condTrigPlayer().isPlaying());
    // Index 2 is the first frame of the second round, taken from condition 1, which plays before
    // condition 2.
    QCOMPARE(sent.at(2).canid, 0x18FF0017u);
    QVERIFY(sent.at(2).isExtended());
    QCOMPARE(sent.at(2).data, QByteArray::fromHex("A1B2C3D4E5F60718"));
    QCOMPARE(sent.at(3).data, QByteArray::fromHex("AABBCCDDEEFF0012"));
    // An unconfigured condition (empty id) does not fire on identifier 0.
    sent.clear();
    // Conditions 3 and 4 have empty IDs; a frame on identifier 0 must not match them.
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x0, QByteArray::fromHex("01")));
    QTest::qWait(20);
    QCOMPARE(sent.size(), 0);
}

void TestEcuFeatureAssemble::conditionFieldsReadForEveryFrame()
{
    TestSupport::ScopedWorkDir work;
    QFile trigA(work.filePath(QStringLiteral("a.csv")));
    QVERIFY(trigA.open(QIODevice::WriteOnly));
    trigA.write("0x18FF0017,A1 B2 C3 D4 E5 F6 07 18\n");
    trigA.close();
    QFile trigB(work.filePath(QStringLiteral("b.csv")));
    QVERIFY(trigB.open(QIODevice::WriteOnly));
    trigB.write("0x7E8,0102030405060708\n");
    trigB.close();
    EcuFeatureAssemble dlg;
    QList<CanBusData> sent;
    connect(&dlg, &EcuFeatureAssemble::sendData, this, [&](int, CanBusData f) { sent << f; });
    click(child<QCheckBox>(&dlg, "condTrigCheckBox"));
    QLineEdit *id = child<QLineEdit>(&dlg, "cond4CanidLineEdit");
    QLineEdit *pattern = child<QLineEdit>(&dlg, "cond4DataLineEdit");
    QLineEdit *path = child<QLineEdit>(&dlg, "trig4PathLineEdit");
    id->setText(QStringLiteral("7DF"));
    // Lowercase x counts as a wildcard too, so 02 x1 matches 0201.
    pattern->setText(QStringLiteral("02 x1"));
    path->setText(trigA.fileName());
    // Each frame's playback is flushed by ending the gap at once.
    auto offer = [&](const CanBusData &f) {
        dlg.featureHub()->canDataEntry(f);
        dlg.featureHub()->condTrigPlayer().doGapTimeout();
    };
    const CanBusData frame = CanFrameText::buildFrame(0x7DF, QByteArray::fromHex("0201"));
    offer(frame);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.last().canid, 0x18FF0017u);
    // Each field edited between two frames applies to the second.
    path->setText(trigB.fileName());
    // Only the file path changed; the same frame now plays b.csv and sends on 0x7E8.
    offer(frame);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().canid, 0x7E8u);
    // 03 no longer matches the 02 first byte, so nothing is sent.
    pattern->setText(QStringLiteral("03"));
    offer(frame);
    QCOMPARE(sent.size(), 2);
    pattern->clear();
    // With an empty pattern the condition fires on any data, but only on the new identifier: 0x7DF
    // is now ignored.
    id->setText(QStringLiteral("7E0"));
    offer(frame);
    QCOMPARE(sent.size(), 2);
    // Any data on 0x7E0 matches, here a single FF byte.
    offer(CanFrameText::buildFrame(0x7E0, QByteArray::fromHex("FF")));
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.last().data, QByteArray::fromHex("0102030405060708"));
}

void TestEcuFeatureAssemble::missingTriggerFileShown()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    QList<CanBusData> sent;
    connect(&dlg, &EcuFeatureAssemble::sendData, this, [&](int, CanBusData f) { sent << f; });
    // A configured condition whose trigger file does not exist.
    child<QLineEdit>(&dlg, "cond2CanidLineEdit")->setText(QStringLiteral("18FEF100"));
    child<QLineEdit>(&dlg, "trig2PathLineEdit")->setText(QStringLiteral("missing.csv"));
    click(child<QCheckBox>(&dlg, "condTrigCheckBox"));
    auto visibleBox = [&]() -> QMessageBox * {
        for (QMessageBox *b : dlg.findChildren<QMessageBox *>())
            if (b->isVisible())
                return b;
        return nullptr;
    };
    // A frame on another identifier matches nothing, so no error appears.
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18FEF200, QByteArray::fromHex("01")));
    QVERIFY(!visibleBox());
    // The feature dialog itself may be closed: the box still appears.
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18FEF100, QByteArray::fromHex("01")));
    QMessageBox *box = visibleBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("错误"));
    QVERIFY2(box->text().startsWith(QStringLiteral("条件触发：无法打开触发文件 missing.csv\n")),
             qPrintable(box->text()));
    // Repeated matches keep one message rather than a growing list.
    const QString first = box->text();
    // A second match does not add a line to the box text.
    dlg.featureHub()->canDataEntry(CanFrameText::buildFrame(0x18FEF100, QByteArray::fromHex("01")));
    QCOMPARE(box->text(), first);
    QVERIFY(sent.isEmpty());
    box->hide();
}

void TestEcuFeatureAssemble::switchOnWarnsAboutUnusableSettings()
{
    TestSupport::ScopedWorkDir work;
    EcuFeatureAssemble dlg;
    dlg.show();
    QStringList boxes;
    auto clickAndRead = [&](const char *name) {
        // check->click() below runs a modal box when a setting is unusable; a zero-delay timer
        // fires inside that box's event loop, records its title and text, and closes it.
        QTimer::singleShot(0, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                box->accept();
            }
        });
        QCheckBox *check = child<QCheckBox>(&dlg, name);
        check->click();
        // A warning does not stop the switch-on: the feature stays on.
        QVERIFY(check->isChecked()); // the feature is on all the same
        // Lets the pending timer run when no box opened, so it cannot fire during the next click.
        QCoreApplication::processEvents();
    };
    // Defaults are fine: no box.
    clickAndRead("tiredFuncCheckBox");
    clickAndRead("otaFuncCheckBox");
    clickAndRead("condTrigCheckBox");
    QCOMPARE(boxes, QStringList());
    for (const char *name : {"tiredFuncCheckBox", "otaFuncCheckBox", "condTrigCheckBox"})
        child<QCheckBox>(&dlg, name)->click(); // off again, no box on the way
    QCOMPARE(boxes, QStringList());

    // A non-integer pre-warning value is warned about and counted as 0 seconds.
    child<QLineEdit>(&dlg, "preWarnLineEdit")->setText(QStringLiteral("30min"));
    clickAndRead("tiredFuncCheckBox");
    // Only the lowercase ID and 7E0 are reported; the uppercase ID and the empty part after the
    // final semicolon raise no warning.
    child<QLineEdit>(&dlg, "reqCanidsLineEdit_UDS")->setText(QStringLiteral("18daf4f9;18DAF4F9;7E0;"));
    clickAndRead("otaFuncCheckBox");
    child<QLineEdit>(&dlg, "cond1CanidLineEdit")->setText(QStringLiteral("18FEF1GG"));
    // The 0x prefix is accepted for an identifier, so condition 3 is warned about only for its
    // pattern.
    child<QLineEdit>(&dlg, "cond3CanidLineEdit")->setText(QStringLiteral("0x7E0"));
    child<QLineEdit>(&dlg, "cond3DataLineEdit")->setText(QStringLiteral("01 ?? 03"));
    child<QLineEdit>(&dlg, "cond4DataLineEdit")->setText(QStringLiteral("zz")); // no id: not configured
    clickAndRead("condTrigCheckBox");
    // One box per feature, titled with the feature's tab name, each problem on its own line.
    QCOMPARE(boxes,
             (QStringList{
                 QStringLiteral("疲劳驾驶功能|提前预警时间“30min”不是整数，按 0 秒计算"),
                 QStringLiteral("OTA功能|请求ID“18daf4f9”不会被识别：须写成 8 位大写十六进制数，如 "
                                "18DAF4F9\n请求ID“7E0”不会被识别：须写成 8 位大写十六进制数，如 18DAF4F9"),
                 QStringLiteral("条件触发功能|条件 1：CANID“18FEF1GG”不是十六进制数，按 0 处理\n"
                                "条件 3：DATA“01 ?? 03”只能由十六进制数字和 X 组成（最多 8 "
                                "字节），否则不会匹配任何报文")}));
}

void TestEcuFeatureAssemble::groupsLoadedAtStartAndSaved()
{
    TestSupport::ScopedWorkDir work;
    {
        // The settings objects are scoped so they write their INI files before the dialog reads
        // them at construction.
        QSettings group(QStringLiteral("CondTrigs/CONDTRIGS_Truck.ini"), QSettings::IniFormat);
        group.setValue(QStringLiteral("CondTrigs1/condCanid"), QStringLiteral("18FEF100"));
        group.setValue(QStringLiteral("CondTrigs3/trigPath"), QStringLiteral("x.csv"));
        QSettings def(QStringLiteral("CondTrigs/DefaultConfig.ini"), QSettings::IniFormat);
        def.setValue(QStringLiteral("Parameters/KeyName"), QStringLiteral("Truck"));
    }
    EcuFeatureAssemble dlg;
    QComboBox *combo = child<QComboBox>(&dlg, "condTrigClassComboBox");
    // The combo lists the one group file found, and DefaultConfig.ini's KeyName selects it,
    // filling the fields from that group.
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->currentText(), QStringLiteral("Truck"));
    QCOMPARE(child<QLineEdit>(&dlg, "cond1CanidLineEdit")->text(), QStringLiteral("18FEF100"));
    QCOMPARE(child<QLineEdit>(&dlg, "trig3PathLineEdit")->text(), QStringLiteral("x.csv"));

    dlg.show();
    dlg.tabWidget()->setCurrentIndex(3);
    // Typing a name that is not listed picks the group that Save will write.
    combo->setCurrentText(QStringLiteral("Bus"));
    child<QLineEdit>(&dlg, "cond2CanidLineEdit")->setText(QStringLiteral("7E0"));
    QString boxText;
    // Save shows a modal result box; the zero-delay timer reads and closes it from inside that
    // box's event loop.
    QTimer::singleShot(0, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    click(child<QPushButton>(&dlg, "condTrigSaveButton"));
    const QString path = QFileInfo(QStringLiteral("CondTrigs/CONDTRIGS_Bus.ini")).absoluteFilePath();
    QCOMPARE(boxText, QStringLiteral("条件触发|保存配置成功！\r\n保存路径：%1\t").arg(path));
    // The newly saved group is added to the combo, next to Truck.
    QCOMPARE(combo->count(), 2);
    QSettings saved(QStringLiteral("CondTrigs/CONDTRIGS_Bus.ini"), QSettings::IniFormat);
    QCOMPARE(saved.value(QStringLiteral("CondTrigs2/condCanid")).toString(), QStringLiteral("7E0"));
    // Fields loaded from the Truck group and not edited are saved into the new group as well.
    QCOMPARE(saved.value(QStringLiteral("CondTrigs1/condCanid")).toString(), QStringLiteral("18FEF100"));
    // The empty masked pattern of condition 1 reads as blanks and must not be stored.
    QVERIFY(!saved.contains(QStringLiteral("CondTrigs1/condData")));
    QSettings def(QStringLiteral("CondTrigs/DefaultConfig.ini"), QSettings::IniFormat);
    // Saving also makes the saved group the default for the next start.
    QCOMPARE(def.value(QStringLiteral("Parameters/KeyName")).toString(), QStringLiteral("Bus"));

    // A group that cannot be written is not reported as saved.
    QVERIFY(QDir().mkpath(QStringLiteral("CondTrigs/CONDTRIGS_Lost.ini"))); // a folder where the file goes
    combo->setCurrentText(QStringLiteral("Lost"));
    boxText.clear();
    QTimer::singleShot(0, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxText = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
    });
    click(child<QPushButton>(&dlg, "condTrigSaveButton"));
    // A failed write shows the failure text instead of the saved message.
    QVERIFY2(boxText.startsWith(QStringLiteral("条件触发|保存配置失败！")), qPrintable(boxText));
}

// QTEST_MAIN builds a QApplication, because these tests create widgets and modal boxes.
QTEST_MAIN(TestEcuFeatureAssemble)
#include "test_ecufeatureassemble.moc"
