// The lock dialogs with real widgets: the lock configuration dialog over the database and
// "./Settings.ini", the table browser, the terminal panel and the TEA tool.
#include "boxanswerer.h"
#include "can/canframetext.h"
#include "features/lockcontroller.h"
#include "features/weichailocklogic.h"
#include "features/yuchailocklogic.h"
#include "lockterminals.h"
#include "modules/ecufeaturemodules/ecufeaturelocks.h"
#include "modules/ecufeaturemodules/featurelockdatabase.h"
#include "modules/ecufeaturemodules/featurelockoperation.h"
#include "modules/ecufeaturemodules/teaverifytool.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace
{
// Decodes hex text to bytes. For example, "0100" gives the bytes 0x01 0x00.
QByteArray hex(const char *t)
{
    return QByteArray::fromHex(t);
}

// Finds a named descendant of type T. A missing widget stops the whole run with `qFatal` instead
// of letting a test use a null pointer.
template <typename T> T *child(QObject *o, const char *name)
{
    T *c = o->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("missing widget %s", name);
    return c;
}

void click(QWidget *w)
{
    // Clicks at a point near the top-left corner of the widget rather than its centre.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
}

// Opens "./Settings.ini" in the current directory as INI with UTF-8, so groups whose names contain
// Chinese characters match what the dialog writes. Keys are read as "group/key".
QString settingsValue(const QString &group, const QString &key)
{
    QSettings s(QStringLiteral("./Settings.ini"), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    return s.value(group + QLatin1Char('/') + key).toString();
}
} // namespace

class TestLockDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formTextsMasksAndDefaults();
    void logicChoiceShowsItsWidgets_data();
    void logicChoiceShowsItsWidgets();
    void hostileVendorThroughSaveLoadBrowseDelete();
    void browserOkWithoutRowIsIgnored();
    void vendorWithoutRowClearsTheFields();
    void identifyAndStateSettingsPerVendor();
    void fieldsPushedToController();
    void writeBacksReachForm();
    void clearTerminalIdButton();
    void unchangedEcuTypeKeepsTheBinding();
    void editModeAndSaveButton();

    void operationPanel();
    void teaToolDefaultsAreAValidActivation();
    void teaToolModesAndBadInput();

private:
    std::unique_ptr<TestSupport::ScopedWorkDir> work;
};

void TestLockDialogs::initTestCase()
{
    // Turns off every logging category matching "kestrel.*" for the whole run.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
}

// Only the connection is opened here. `formTextsMasksAndDefaults` shows that constructing the
// dialog creates all 17 tables. Tests that save rows before building a dialog call `createTables`
// themselves.
void TestLockDialogs::init()
{
    work.reset(new TestSupport::ScopedWorkDir);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QStringLiteral("database.db"));
    QVERIFY(db.open());
}

void TestLockDialogs::cleanup()
{
    // The temporary handle is gone by the next line, so the connection can be removed.
    QSqlDatabase::database().close();
    QSqlDatabase::removeDatabase(QString::fromLatin1(QSqlDatabase::defaultConnection));
    work.reset();
}

void TestLockDialogs::formTextsMasksAndDefaults()
{
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("锁车功能配置"));
    QCOMPARE(QSqlDatabase::database().tables().size(), 17);
    const LockFrameConfig defaults = LockFrameConfig::defaults();
    // Every frame field is checked. CAN id fields use an 8-hex-digit mask and the others 8 spaced
    // bytes. Only the part before ';' is compared, because the mask's blank character follows it.
    // Texts are compared through `compact` so mask spaces do not count. Only fields before
    // HeartbeatRecvCanid are enabled.
    for (int f = 0; f < LockFrameFieldCount; ++f) {
        auto *e = child<QLineEdit>(&dlg, LockFrameConfig::widgetNames().at(f).toLatin1().constData());
        const bool canid = LockFrameConfig::isCanidField(LockFrameField(f));
        QCOMPARE(e->inputMask().section(QLatin1Char(';'), 0, 0),
                 canid ? QStringLiteral("HHHHHHHH") : QStringLiteral("HH HH HH HH HH HH HH HH"));
        QCOMPARE(LockLogic::compact(e->text()), LockLogic::compact(defaults[LockFrameField(f)]));
        QCOMPARE(e->isEnabled(), f < HeartbeatRecvCanid);
    }
    QCOMPARE(child<QLineEdit>(&dlg, "lockRpmLineEdit")->text(), QStringLiteral("800"));
    QVERIFY(!child<QLineEdit>(&dlg, "lockLogicLineEdit")->isEnabled());
    QCOMPARE(child<QLineEdit>(&dlg, "encryptionKeyLineEdit")->text(),
             QStringLiteral("5A 17 C3 E8 09 B4 6D 21 F0 8E 3C 47 A9 12 D5 6B"));
    // Both period spin boxes share the same maximum and step, but start at different values.
    for (const char *name : {"identifyPeriodSpinBox", "statePeriodSpinBox"}) {
        auto *spin = child<QSpinBox>(&dlg, name);
        QCOMPARE(spin->maximum(), 100000);
        QCOMPARE(spin->singleStep(), 10);
    }
    QCOMPARE(child<QSpinBox>(&dlg, "identifyPeriodSpinBox")->value(), 1000);
    QCOMPARE(child<QSpinBox>(&dlg, "statePeriodSpinBox")->value(), 100);
    QCOMPARE(child<QCheckBox>(&dlg, "identifyCheckBox")->text(), QStringLiteral(" 启用 识别帧：0x"));
    QCOMPARE(child<QCheckBox>(&dlg, "stateCheckBox")->text(), QStringLiteral(" 启用 状态帧：0x"));
    QCOMPARE(child<QPushButton>(&dlg, "clearGpsidButton")->text(), QStringLiteral("清除终端ID"));
    QCOMPARE(child<QLabel>(&dlg, "encryptionKeyLabel")->text(), QStringLiteral("加密密钥(大端)：0x"));
    // The controller holds what the form shows.
    QCOMPARE(controller.settings().frames, dlg.formSettings().frames);
    QCOMPARE(controller.settings().passiveLockRpm, 800);
}

void TestLockDialogs::logicChoiceShowsItsWidgets_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("terminalId");
    QTest::addColumn<bool>("identifyState");
    QTest::addColumn<bool>("key");
    // The first four rows each show one widget group or none, depending on the vendor. The last
    // row is a pair outside the logic list. It falls back to the default table and shows none of
    // the groups.
    QTest::newRow("WEICHAI") << "BOSCH"
                             << "WEICHAI"
                             << "BOSCH_WEICHAI_LOCKCFG" << false << true << false;
    QTest::newRow("YUCHAI") << "BOSCH"
                            << "YUCHAI"
                            << "BOSCH_YUCHAI_LOCKCFG" << true << false << false;
    QTest::newRow("KANGMINGSI") << "BOSCH"
                                << "KANGMINGSI"
                                << "BOSCH_KANGMINGSI_LOCKCFG" << false << false << true;
    QTest::newRow("MAN") << "BOSCH"
                         << "MAN"
                         << "BOSCH_MAN_LOCKCFG" << false << false << false;
    QTest::newRow("DENSO KANGMINGSI: row 0") << "DENSO"
                                             << "KANGMINGSI"
                                             << "BOSCH_DEFAULT_LOCKCFG" << false << false << false;
}

void TestLockDialogs::logicChoiceShowsItsWidgets()
{
    QFETCH(QString, brand);
    QFETCH(QString, vendor);
    QFETCH(QString, table);
    QFETCH(bool, terminalId);
    QFETCH(bool, identifyState);
    QFETCH(bool, key);
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(brand, vendor);
    // The dialog is shown so that `isVisible` reflects each widget's own state, since widgets of a
    // hidden window always report false.
    dlg.show();
    QCOMPARE(child<QLineEdit>(&dlg, "lockLogicLineEdit")->text(), table);
    QCOMPARE(dlg.databaseBrowser()->brand(), brand);
    QCOMPARE(dlg.databaseBrowser()->vendor(), vendor);
    for (const char *name : {"gpsidLabel", "gpsidLineEdit", "clearGpsidButton"})
        QCOMPARE(child<QWidget>(&dlg, name)->isVisible(), terminalId);
    for (const char *name :
         {"identifyCheckBox", "identifyCanidLineEdit", "identifyDataLineEdit", "identifyPeriodSpinBox",
          "stateCheckBox", "stateCanidLineEdit", "stateDataLineEdit", "statePeriodSpinBox"})
        QCOMPARE(child<QWidget>(&dlg, name)->isVisible(), identifyState);
    for (const char *name : {"encryptionKeyLabel", "encryptionKeyLineEdit"})
        QCOMPARE(child<QWidget>(&dlg, name)->isVisible(), key);
}

void TestLockDialogs::hostileVendorThroughSaveLoadBrowseDelete()
{
    const QString table = QStringLiteral("BOSCH_WEICHAI_LOCKCFG");
    const QString vendor = QStringLiteral("O'Brien\"; drop table %1; --").arg(table);
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    dlg.show();
    auto *box = child<QComboBox>(&dlg, "vehicleVendorComboBox");
    auto *save = child<QPushButton>(&dlg, "saveToDBButton");
    auto *lockRecv = child<QLineEdit>(&dlg, "lockRecvCanidLineEdit");
    // An empty table gives an empty vendor box, and with no vendor the save button starts
    // disabled.
    QCOMPARE(box->count(), 0);
    QVERIFY(!save->isEnabled());

    // A new vendor typed in edit mode, saved: inserted with id 1.
    click(child<QCheckBox>(&dlg, "editCheckBox"));
    QVERIFY(box->isEditable());
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), vendor);
    QCOMPARE(box->currentText(), vendor);
    QVERIFY(save->isEnabled());
    lockRecv->setText(QStringLiteral("18FF121C"));
    // Records each message box as "title|text" and answers it from the queued `answers`. The first
    // save, with no answer queued, went through.
    TestSupport::BoxAnswerer boxes;
    click(save);
    QCOMPARE(boxes.seen, (QStringList{QStringLiteral("是否更新数据库|确定要更新到数据库中吗？\t"),
                                      QStringLiteral("提示|插入数据库成功！")}));
    // Leaving edit mode refills the box from the table and keeps the saved vendor current.
    click(child<QCheckBox>(&dlg, "editCheckBox"));
    QVERIFY(!box->isEditable());
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->currentText(), vendor);

    // Changed and saved again: updated in place.
    lockRecv->setText(QStringLiteral("18FF131C"));
    boxes.seen.clear();
    click(save);
    QCOMPARE(boxes.seen.last(), QStringLiteral("提示|更新数据库成功！"));
    // "No" to the question: nothing is written.
    lockRecv->setText(QStringLiteral("18FF141C"));
    boxes.answers << QMessageBox::No;
    click(save);
    lockRecv->setText(QString());
    dlg.updateLockLogicTable(table, vendor);
    QCOMPARE(lockRecv->text(), QStringLiteral("18FF131C"));

    // Browse: the row is there with id 1; Ok picks the vendor and loads its row.
    click(child<QPushButton>(&dlg, "openDBButton"));
    FeatureLockDatabase *browser = dlg.databaseBrowser();
    QVERIFY(browser->isVisible());
    QCOMPARE(browser->windowTitle(), QStringLiteral("BOSCH_WEICHAI_LOCKCFG 表预览"));
    auto *view = child<QTableView>(browser, "tableView");
    QCOMPARE(view->model()->rowCount(), 1);
    QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("车厂产商"));
    QCOMPARE(view->model()->index(0, 0).data().toInt(), 1);
    QCOMPARE(view->model()->index(0, 1).data().toString(), vendor);
    // The field is set to zeros before Ok, so the reload from the chosen row is visible.
    lockRecv->setText(QStringLiteral("00000000"));
    view->setCurrentIndex(view->model()->index(0, 1));
    click(child<QPushButton>(browser, "okButton"));
    QVERIFY(!browser->isVisible());
    QCOMPARE(lockRecv->text(), QStringLiteral("18FF131C"));

    // Delete, "No" first, then "Ok": the row goes, the table stays.
    click(child<QPushButton>(&dlg, "openDBButton"));
    view->setCurrentIndex(view->model()->index(0, 0));
    boxes.seen.clear();
    boxes.answers << QMessageBox::No;
    click(child<QPushButton>(browser, "deleteButton"));
    QCOMPARE(view->model()->rowCount(), 1);
    click(child<QPushButton>(browser, "deleteButton"));
    QCOMPARE(boxes.seen, (QStringList{QStringLiteral("删除|确定要删除该条目？\t"),
                                      QStringLiteral("删除|确定要删除该条目？\t")}));
    QCOMPARE(view->model()->rowCount(), 0);
    QVERIFY(QSqlDatabase::database().tables().contains(table));
    QCOMPARE(QSqlDatabase::database().tables().size(), 17);
    click(child<QPushButton>(browser, "cancelButton"));
    QVERIFY(!browser->isVisible());
}

// With no row selected, Ok still emits the vendor signal once, with an empty name, and the form
// keeps the text that was typed.
void TestLockDialogs::browserOkWithoutRowIsIgnored()
{
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("MAN"));
    auto *lockRecv = child<QLineEdit>(&dlg, "lockRecvCanidLineEdit");
    lockRecv->setText(QStringLiteral("12345678"));
    QSignalSpy picked(dlg.databaseBrowser(), &FeatureLockDatabase::signalsVehicleVendor);
    click(child<QPushButton>(&dlg, "openDBButton"));
    click(child<QPushButton>(dlg.databaseBrowser(), "okButton"));
    QCOMPARE(picked.size(), 1);
    QCOMPARE(picked[0][0].toString(), QString());
    QCOMPARE(lockRecv->text(), QStringLiteral("12345678"));
}

// A vendor with no row empties every frame field, and the controller follows with an empty value.
void TestLockDialogs::vendorWithoutRowClearsTheFields()
{
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    dlg.updateLockLogicTable(QStringLiteral("BOSCH_WEICHAI_LOCKCFG"), QStringLiteral("无此车厂"));
    for (const QString &name : LockFrameConfig::widgetNames())
        QVERIFY2(LockLogic::compact(dlg.findChild<QLineEdit *>(name)->text()).isEmpty(), qPrintable(name));
    QCOMPARE(controller.settings().frames[BindRecvCanid], QString());
}

// Identify and state settings live in "./Settings.ini", in a group made of the brand, the logic
// vendor, the vehicle vendor and "_IS". They are kept per vehicle vendor, apart from the database
// row.
void TestLockDialogs::identifyAndStateSettingsPerVendor()
{
    LockConfigDatabase db;
    db.createTables();
    db.save(QStringLiteral("BOSCH_WEICHAI_LOCKCFG"), QStringLiteral("甲"), LockFrameConfig::defaults());
    db.save(QStringLiteral("BOSCH_WEICHAI_LOCKCFG"), QStringLiteral("乙"), LockFrameConfig::defaults());
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    auto *box = child<QComboBox>(&dlg, "vehicleVendorComboBox");
    // The first vendor saved is current once the logic is set.
    QCOMPARE(box->currentText(), QStringLiteral("甲"));

    auto *identify = child<QCheckBox>(&dlg, "identifyCheckBox");
    child<QLineEdit>(&dlg, "identifyCanidLineEdit")->setText(QStringLiteral("18FF1400"));
    child<QLineEdit>(&dlg, "identifyDataLineEdit")->setText(QStringLiteral("01 02 03 04 05 06 07 08"));
    child<QSpinBox>(&dlg, "identifyPeriodSpinBox")->setValue(500);
    identify->setChecked(true);
    // Checking the box locks its CAN id field and switches identify on in the controller at once.
    QVERIFY(!child<QLineEdit>(&dlg, "identifyCanidLineEdit")->isEnabled());
    QVERIFY(controller.settings().identifyEnabled);
    // State data is typed, but the state frame is left unchecked. On save, its CAN id is stored
    // empty, its period as 0, and the data field is cleared.
    child<QLineEdit>(&dlg, "stateDataLineEdit")->setText(QStringLiteral("AA"));

    TestSupport::BoxAnswerer boxes;
    click(child<QPushButton>(&dlg, "saveToDBButton"));
    const QString group = QStringLiteral("BOSCH_WEICHAI_甲_IS");
    QCOMPARE(settingsValue(group, QStringLiteral("identifyCanid")), QStringLiteral("18FF1400"));
    QCOMPARE(settingsValue(group, QStringLiteral("identifyContent")),
             QStringLiteral("01 02 03 04 05 06 07 08"));
    QCOMPARE(settingsValue(group, QStringLiteral("identifyPeriod")), QStringLiteral("500"));
    QCOMPARE(settingsValue(group, QStringLiteral("stateCanid")), QString());
    QCOMPARE(settingsValue(group, QStringLiteral("statePeriod")), QStringLiteral("0"));
    // The unchecked state frame's data field is cleared.
    QCOMPARE(LockLogic::compact(child<QLineEdit>(&dlg, "stateDataLineEdit")->text()), QString());

    // Another vendor: unchecked and empty; back again: loaded.
    box->setCurrentIndex(1);
    QVERIFY(!identify->isChecked());
    QCOMPARE(child<QLineEdit>(&dlg, "identifyCanidLineEdit")->text(), QString());
    QVERIFY(!controller.settings().identifyEnabled);
    box->setCurrentIndex(0);
    QVERIFY(identify->isChecked());
    QCOMPARE(child<QLineEdit>(&dlg, "identifyDataLineEdit")->text(),
             QStringLiteral("01 02 03 04 05 06 07 08"));
    QCOMPARE(child<QSpinBox>(&dlg, "identifyPeriodSpinBox")->value(), 500);
    QCOMPARE(controller.settings().vehicleVendor, QStringLiteral("甲"));
}

// Each edit reaches the controller right away. The bind receive id 0x18FF111C is listened to once
// a logic is set.
void TestLockDialogs::fieldsPushedToController()
{
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    child<QLineEdit>(&dlg, "bindRecvCanidLineEdit")->setText(QStringLiteral("18FF111C"));
    child<QLineEdit>(&dlg, "lockRpmLineEdit")->setText(QStringLiteral("650"));
    child<QLineEdit>(&dlg, "encryptionKeyLineEdit")->setText(QStringLiteral("00 11"));
    QCOMPARE(controller.settings().frames[BindRecvCanid], QStringLiteral("18FF111C"));
    QCOMPARE(controller.settings().passiveLockRpm, 650);
    QCOMPARE(LockLogic::compact(controller.settings().encryptionKey), QStringLiteral("0011"));
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    QVERIFY(controller.listenedCanids().contains(0x18FF111Cu));
}

void TestLockDialogs::writeBacksReachForm()
{
    using T = LockTerminals::WeiChaiTerminal;
    LockConfigDatabase db;
    db.createTables();
    db.save(QStringLiteral("BOSCH_WEICHAI_LOCKCFG"), QStringLiteral("甲"), T::vendorRow());
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("WEICHAI"));
    child<QLineEdit>(&dlg, "stateCanidLineEdit")->setText(QStringLiteral("18FF1300"));
    // A bind frame from the terminal makes the dialog fill in the state data and persist it.
    // QTRY_COMPARE keeps polling with the event loop running, so an update that arrives later can
    // still land.
    controller.receiveCanData(CanFrameText::buildFrame(T::BindId, hex("0100123456ABCDEF")));
    QTRY_COMPARE(child<QLineEdit>(&dlg, "stateDataLineEdit")->text(),
                 QStringLiteral("00 00 0D 00 00 00 00 00"));
    QCOMPARE(settingsValue(QStringLiteral("BOSCH_WEICHAI_甲_IS"), QStringLiteral("stateContent")),
             QStringLiteral("00 00 0D 00 00 00 00 00"));
    QCOMPARE(settingsValue(QStringLiteral("BOSCH_WEICHAI_甲_IS"), QStringLiteral("stateCanid")),
             QStringLiteral("18FF1300"));
}

// A bind frame carries the terminal id in bytes 2 to 5, here "1A2B3C4D", which sets the field and
// lock status 6. The clear button empties the field and the logic's state, and sets the status to
// 0.
void TestLockDialogs::clearTerminalIdButton()
{
    using T = LockTerminals::YuChaiTerminal;
    LockConfigDatabase db;
    db.createTables();
    db.save(QStringLiteral("BOSCH_YUCHAI_LOCKCFG"), QStringLiteral("甲"), T::vendorRow());
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("YUCHAI"));
    dlg.show();
    controller.receiveCanData(CanFrameText::buildFrame(T::BindId, hex("FFFF1A2B3C4D5A5A")));
    auto *gpsid = child<QLineEdit>(&dlg, "gpsidLineEdit");
    QTRY_COMPARE(gpsid->text(), QStringLiteral("1A2B3C4D"));
    QCOMPARE(controller.lockStatus(), 6);
    click(child<QPushButton>(&dlg, "clearGpsidButton"));
    QCOMPARE(gpsid->text(), QString());
    QCOMPARE(controller.lockStatus(), 0);
    QVERIFY(controller.yuChai().state().gpsid.isEmpty());
}

void TestLockDialogs::unchangedEcuTypeKeepsTheBinding()
{
    using T = LockTerminals::YuChaiTerminal;
    LockConfigDatabase db;
    db.createTables();
    db.save(QStringLiteral("BOSCH_YUCHAI_LOCKCFG"), QStringLiteral("甲"), T::vendorRow());
    db.save(QStringLiteral("BOSCH_YUCHAI_LOCKCFG"), QStringLiteral("乙"), T::vendorRow());
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("YUCHAI"));
    auto *box = child<QComboBox>(&dlg, "vehicleVendorComboBox");
    // The second vendor is chosen before binding, so the checks below show that re-setting the
    // same logic and vendor keeps it current.
    box->setCurrentIndex(1);
    controller.receiveCanData(CanFrameText::buildFrame(T::BindId, hex("FFFF1A2B3C4D5A5A")));
    QCOMPARE(controller.yuChai().state().gpsid, QStringLiteral("1A2B3C4D"));
    // The ECU type dialog closed without a change: same logic, same vendor, still bound.
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("YUCHAI"));
    QCOMPARE(box->currentText(), QStringLiteral("乙"));
    QCOMPARE(controller.yuChai().state().gpsid, QStringLiteral("1A2B3C4D"));
    // Picking the same vendor in the browser keeps it too; another vendor resets it.
    click(child<QPushButton>(&dlg, "openDBButton"));
    auto *view = child<QTableView>(dlg.databaseBrowser(), "tableView");
    // Row 1, column 1 of the browser holds the second vendor, which is the one already current.
    view->setCurrentIndex(view->model()->index(1, 1));
    click(child<QPushButton>(dlg.databaseBrowser(), "okButton"));
    QCOMPARE(box->currentText(), QStringLiteral("乙"));
    QCOMPARE(controller.yuChai().state().gpsid, QStringLiteral("1A2B3C4D"));
    box->setCurrentIndex(0);
    QVERIFY(controller.yuChai().state().gpsid.isEmpty());
}

// Clearing a required field disables save, and refilling it enables save again. In edit mode,
// typing a new name neither loads a row nor changes the controller's vendor. Turning the feature
// on disables the vendor box.
void TestLockDialogs::editModeAndSaveButton()
{
    LockConfigDatabase db;
    db.createTables();
    db.save(QStringLiteral("BOSCH_MAN_LOCKCFG"), QStringLiteral("甲"), LockFrameConfig::defaults());
    LockController controller;
    EcuFeatureLocks dlg(&controller);
    controller.setEcuLockLogics(QStringLiteral("BOSCH"), QStringLiteral("MAN"));
    auto *box = child<QComboBox>(&dlg, "vehicleVendorComboBox");
    auto *save = child<QPushButton>(&dlg, "saveToDBButton");
    auto *handshake = child<QLineEdit>(&dlg, "handshakeRecvCanidLineEdit");
    QVERIFY(save->isEnabled());
    handshake->clear();
    QVERIFY(!save->isEnabled());
    handshake->setText(QStringLiteral("18FF401C"));
    QVERIFY(save->isEnabled());
    // Typing a new name in edit mode loads nothing.
    click(child<QCheckBox>(&dlg, "editCheckBox"));
    box->setEditText(QStringLiteral("乙"));
    QCOMPARE(handshake->text(), QStringLiteral("18FF401C"));
    QCOMPARE(controller.settings().vehicleVendor, QStringLiteral("甲"));
    // The feature on: the vendor cannot be changed.
    dlg.setLockVehicleButton(true);
    QVERIFY(!box->isEnabled());
    dlg.setLockVehicleButton(false);
    QVERIFY(box->isEnabled());
}

void TestLockDialogs::operationPanel()
{
    // Pressing lock emits one frame on channel 0, with extended id 0x10123456 and first byte 04.
    // The data field shows exactly what was sent. The other buttons change only the first byte:
    // 01, 02 and 03.
    FeatureLockOperation panel;
    QCOMPARE(panel.windowTitle(), QStringLiteral("锁车控制 - 通道 0"));
    QSignalSpy sent(&panel, &FeatureLockOperation::sendData);
    auto *data = child<QLineEdit>(&panel, "lockTriggerDataLineEdit");
    click(child<QPushButton>(&panel, "lockButton"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0][0].toInt(), 0);
    CanBusData f = sent[0][1].value<CanBusData>();
    QCOMPARE(f.canid, 0x10123456u);
    QVERIFY(f.isExtended());
    QCOMPARE(f.data, hex("0400000000000000"));
    QCOMPARE(data->text(), QStringLiteral("04 00 00 00 00 00 00 00"));

    struct Press {
        const char *button;
        const char *code;
    };
    for (const Press &p :
         {Press{"bindButton", "01"}, Press{"unbindButton", "02"}, Press{"unlockButton", "03"}}) {
        click(child<QPushButton>(&panel, p.button));
        QCOMPARE(sent.last()[1].value<CanBusData>().data.left(1), hex(p.code));
    }

    // An 8-digit terminal ID in bytes 2..5; unchecking writes zeros there.
    auto *gpsid = child<QLineEdit>(&panel, "GPSIDLineEdit");
    auto *assign = child<QCheckBox>(&panel, "assignGPSIDCheckBox");
    gpsid->setText(QStringLiteral("1A2B3C4D"));
    click(assign);
    QCOMPARE(data->text(), QStringLiteral("03 00 1A 2B 3C 4D 00 00"));
    click(assign);
    QCOMPARE(data->text(), QStringLiteral("03 00 00 00 00 00 00 00"));

    // A 6-digit ID and a 6-digit fixed key: the key in bytes 5..7 (the WeiChai bind layout).
    gpsid->setText(QStringLiteral("123456"));
    click(assign);
    child<QLineEdit>(&panel, "solidkeyLineEdit")->setText(QStringLiteral("ABCDEF"));
    click(child<QCheckBox>(&panel, "solidkeyCheckBox"));
    QCOMPARE(data->text(), QStringLiteral("03 00 12 34 56 AB CD EF"));
    click(child<QPushButton>(&panel, "bindButton"));
    QCOMPARE(sent.last()[1].value<CanBusData>().data, hex("0100123456ABCDEF"));
    // Key and ID together longer than the frame: cut at 8 bytes.
    gpsid->setText(QStringLiteral("112233445566"));
    child<QLineEdit>(&panel, "solidkeyLineEdit")->setText(QStringLiteral("778899AABBCC"));
    click(child<QCheckBox>(&panel, "solidkeyCheckBox"));
    click(child<QCheckBox>(&panel, "solidkeyCheckBox"));
    QCOMPARE(LockLogic::compact(data->text()).size(), 16);
}

// The group stays hidden until the show button is pressed. The example ciphertexts equal the three
// activation frames built from the field's seed, key bytes 1122334455667788, id 0A0B0C0D and the
// default key.
void TestLockDialogs::teaToolDefaultsAreAValidActivation()
{
    TeaVerifyTool tool;
    tool.show();
    auto *group = child<QWidget>(&tool, "teaAlgoGroupBox");
    auto *show = child<QPushButton>(&tool, "teaShowButton");
    QVERIFY(!group->isVisible());
    QCOMPARE(show->text(), QStringLiteral("展开 TEA算法校验工具"));
    click(show);
    QVERIFY(group->isVisible());
    QCOMPARE(show->text(), QStringLiteral("隐藏 TEA算法校验工具"));

    // The example fields are what a terminal enciphers for this seed under the default key.
    const QByteArray seed =
        CanFrameText::parseHexBytes(child<QLineEdit>(&tool, "encryptSeedLineEdit")->text());
    const QByteArray mkey = hex("1122334455667788");
    const QByteArray gpsid = hex("0A0B0C0D");
    const QList<QByteArray> frames = LockTerminals::kangMingSiActivationFrames(
        seed, mkey, gpsid, LockTerminals::teaKeyFromBytes(hex("5A17C3E809B46D21F08E3C47A912D56B")));
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("ciphertext%1LineEdit").arg(i + 1);
        QCOMPARE(CanFrameText::parseHexBytes(tool.findChild<QLineEdit *>(name)->text()), frames.at(i));
    }
    // Decrypting lays the frames out as follows. Frame 1 is 01 followed by key bytes 0 to 6. Frame
    // 2 is 02, key byte 7, the id, then seed bytes 1 and 2. Frame 3 is 03, seed bytes 3 and 4,
    // then FF padding. The seed shown is bytes 1 to 4.
    click(child<QPushButton>(&tool, "decryptButton"));
    QCOMPARE(child<QLineEdit>(&tool, "gpsidLineEdit")->text(), QStringLiteral("0A 0B 0C 0D"));
    QCOMPARE(child<QLineEdit>(&tool, "decryptSeedLineEdit")->text(), CanFrameText::toHexText(seed.mid(1, 4)));
    QCOMPARE(child<QLineEdit>(&tool, "manualKeyLineEdit")->text(), QStringLiteral("11 22 33 44 55 66 77 88"));
    QCOMPARE(child<QLineEdit>(&tool, "plaintext1LineEdit")->text(),
             QStringLiteral("01 11 22 33 44 55 66 77"));
    QCOMPARE(child<QLineEdit>(&tool, "plaintext2LineEdit")->text(),
             QStringLiteral("02 88 0A 0B 0C 0D ") + CanFrameText::toHexText(seed.mid(1, 2)));
    QCOMPARE(child<QLineEdit>(&tool, "plaintext3LineEdit")->text(),
             QStringLiteral("03 ") + CanFrameText::toHexText(seed.mid(3, 2)) +
                 QStringLiteral(" FF FF FF FF FF"));
    QVERIFY(child<QLabel>(&tool, "teaResultLabel")->text().startsWith(QStringLiteral("校验通过")));

    // An empty key field means the default key.
    child<QLineEdit>(&tool, "encryptKeyLineEdit")->clear();
    click(child<QPushButton>(&tool, "decryptButton"));
    QCOMPARE(tool.key(), TeaCipher::defaultKey());
    QVERIFY(child<QLabel>(&tool, "teaResultLabel")->text().startsWith(QStringLiteral("校验通过")));
    // Another key: the check bytes do not match, and the tool says so.
    child<QLineEdit>(&tool, "encryptKeyLineEdit")->setText(QStringLiteral("00 00 00 00"));
    click(child<QPushButton>(&tool, "decryptButton"));
    QVERIFY(child<QLabel>(&tool, "teaResultLabel")->text().startsWith(QStringLiteral("校验失败")));
}

void TestLockDialogs::teaToolModesAndBadInput()
{
    TeaVerifyTool tool;
    tool.show();
    click(child<QPushButton>(&tool, "teaShowButton"));
    click(child<QPushButton>(&tool, "decryptButton"));
    const QString gpsidBefore = child<QLineEdit>(&tool, "gpsidLineEdit")->text();

    // Handshake mode hides the second and third frames and relabels the seed and key fields.
    // Results already shown stay in place.
    click(child<QRadioButton>(&tool, "handshakeRadioButton"));
    for (const char *name :
         {"ciphertext2LineEdit", "ciphertext3LineEdit", "plaintext2LineEdit", "plaintext3LineEdit",
          "ciphertext2Label", "ciphertext3Label", "plaintext2Label", "plaintext3Label"})
        QVERIFY(!child<QWidget>(&tool, name)->isVisible());
    QCOMPARE(child<QLabel>(&tool, "decryptSeedLabel")->text(), QStringLiteral("反激活：0x"));
    QCOMPARE(child<QLabel>(&tool, "manualKeyLabel")->text(), QStringLiteral("限速值：0x"));
    QCOMPARE(child<QLineEdit>(&tool, "gpsidLineEdit")->text(), gpsidBefore); // results stay

    const QByteArray seed = hex("A10102030405060F");
    child<QLineEdit>(&tool, "encryptSeedLineEdit")->setText(CanFrameText::toHexText(seed));
    // Command value 0x1F40 (8000) decrypts to 00, the id, 40 1F with the low byte first, then FF.
    // The label reports it as 1000rpm.
    const QByteArray command = LockTerminals::kangMingSiCommandFrame(
        seed, 0, hex("0A0B0C0D"), 0x1F40,
        LockTerminals::teaKeyFromBytes(hex("5A17C3E809B46D21F08E3C47A912D56B")));
    child<QLineEdit>(&tool, "ciphertext1LineEdit")->setText(CanFrameText::toHexText(command));
    click(child<QPushButton>(&tool, "decryptButton"));
    QCOMPARE(child<QLineEdit>(&tool, "plaintext1LineEdit")->text(),
             QStringLiteral("00 0A 0B 0C 0D 40 1F FF"));
    QCOMPARE(child<QLineEdit>(&tool, "gpsidLineEdit")->text(), QStringLiteral("0A 0B 0C 0D"));
    QCOMPARE(child<QLineEdit>(&tool, "decryptSeedLineEdit")->text(), QStringLiteral("00"));
    QCOMPARE(child<QLineEdit>(&tool, "manualKeyLineEdit")->text(), QStringLiteral("40 1F"));
    QCOMPARE(child<QLabel>(&tool, "teaResultLabel")->text(), QStringLiteral("限速命令：1000rpm"));

    // Fields shorter than a block: a message, no result.
    child<QLineEdit>(&tool, "ciphertext1LineEdit")->setText(QStringLiteral("01 02 03"));
    click(child<QPushButton>(&tool, "decryptButton"));
    QCOMPARE(child<QLineEdit>(&tool, "plaintext1LineEdit")->text(), QString());
    QVERIFY(child<QLabel>(&tool, "teaResultLabel")->text().startsWith(QStringLiteral("密文1不足8字节")));
    click(child<QRadioButton>(&tool, "activeRadioButton"));
    QVERIFY(child<QWidget>(&tool, "ciphertext2LineEdit")->isVisible());
    QCOMPARE(child<QLabel>(&tool, "decryptSeedLabel")->text(), QStringLiteral("SEED：0x"));
    click(child<QPushButton>(&tool, "clearInputButton"));
    for (const char *name :
         {"ciphertext1LineEdit", "ciphertext2LineEdit", "ciphertext3LineEdit", "encryptSeedLineEdit"})
        QCOMPARE(LockLogic::compact(child<QLineEdit>(&tool, name)->text()), QString());
    click(child<QPushButton>(&tool, "decryptButton"));
    QVERIFY(child<QLabel>(&tool, "teaResultLabel")->text().startsWith(QStringLiteral("SEED不足8字节")));
    child<QLineEdit>(&tool, "encryptSeedLineEdit")->setText(CanFrameText::toHexText(seed));
    child<QLineEdit>(&tool, "ciphertext1LineEdit")->setText(QStringLiteral("01 02 03 04 05 06 07 08"));
    click(child<QPushButton>(&tool, "decryptButton"));
    QVERIFY(child<QLabel>(&tool, "teaResultLabel")->text().startsWith(QStringLiteral("密文不足16字节")));
}

QTEST_MAIN(TestLockDialogs)
#include "test_lockdialogs.moc"
