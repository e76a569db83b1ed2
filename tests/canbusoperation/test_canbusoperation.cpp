/*
 * Drives the CanBusOperation window through its named child widgets and timers, covering basic
 * send, the eight periodic rows, file playback, the CAN upgrade flow, saved settings and the
 * elapsed-time label. Tests mostly stop the widget's timers, or ignore them, and call its timeout
 * slots by hand, so every tick happens exactly when the test wants. Outgoing frames are captured
 * by a spy on sendData, whose first argument is the channel and second the CanBusData. Each test
 * runs in its own TestSupport::ScopedWorkDir, where Configs/CanBusOperation.ini is written.
 * setCanState(true, true, true) comes before sending, because the send, play and upgrade buttons
 * start disabled.
 */
#include "modules/canbusoperation/canbusoperation.h"

#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

namespace
{

// The five editors of one row in the periodic list, all found inside that row's item widget.
struct Row {
    QCheckBox *check;
    QComboBox *channel;
    QLineEdit *canid;
    QLineEdit *data;
    QSpinBox *period;
};

// Looks up row i of periodListWidget, one of the eight rows created by the window. The combo box
// and the two line edits are found by object name, the spin box likewise, and the check box by
// type alone.
Row row(CanBusOperation &op, int i)
{
    auto *list = op.findChild<QListWidget *>("periodListWidget");
    QWidget *frame = list->itemWidget(list->item(i));
    return {frame->findChild<QCheckBox *>(), frame->findChild<QComboBox *>("comboBox"),
            frame->findChild<QLineEdit *>("canidLineEdit"), frame->findChild<QLineEdit *>("dataLineEdit"),
            frame->findChild<QSpinBox *>("periodSpinBox")};
}

// A missing widget aborts the whole run with qFatal instead of failing one check, so a renamed
// object name shows up at once.
template <typename T> T *child(CanBusOperation &op, const char *name)
{
    T *w = op.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("missing widget %s", name);
    return w;
}

QTimer *timer(CanBusOperation &op, const char *name)
{
    return child<QTimer>(op, name);
}


// Collects the frame argument of each sendData emission in emission order. This needs CanBusData
// registered as a meta type, which initTestCase does.
QList<CanBusData> framesOf(const QSignalSpy &spy)
{
    QList<CanBusData> out;
    for (const auto &args : spy)
        out << args.at(1).value<CanBusData>();
    return out;
}

} // namespace

class TestCanBusOperation : public QObject
{
    Q_OBJECT
private slots:
    // Registration lets QSignalSpy store the CanBusData argument of sendData.
    void initTestCase() { qRegisterMetaType<CanBusData>(); }
    void freshDefaults();
    void basicSend();
    void periodRows_data();
    void periodRows();
    void periodRowEmptyFieldsSkipped();
    void busStopStopsEverything();
    void settingsRoundTrip();
    void playbackLoop();
    void playbackSequentialCap();
    void playbackTimed();
    void playbackBadInput();
    void upgradeValidation();
    void upgradeSilentTerminal();
    void elapsedTime();
};

void TestCanBusOperation::freshDefaults()
{
    TestSupport::ScopedWorkDir dir;
    CanBusOperation op;
    QTabWidget *tabs = op.tabWidget();
    // Tabs after the first four belong to conversion features and are not checked here.
    QVERIFY(tabs->count() >= 4); // the conversion tabs follow these four
    QCOMPARE(tabs->tabText(0), QStringLiteral("基本操作"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("周期操作"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("播放操作"));
    QCOMPARE(tabs->tabText(3), QStringLiteral("CAN升级"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(op.windowTitle(), QStringLiteral("CAN操作"));
    QCOMPARE(child<QListWidget>(op, "periodListWidget")->count(), 8);
    for (int i = 0; i < 8; ++i) {
        const Row r = row(op, i);
        QVERIFY(r.check && r.channel && r.canid && r.data && r.period);
        QCOMPARE(r.channel->currentText(), QStringLiteral("通道 0"));
        QVERIFY(r.canid->text().trimmed().isEmpty());
        QCOMPARE(r.period->value(), 10);
        QVERIFY(!r.check->isChecked());
    }
    // All three action buttons and the periodic list stay disabled until setCanState enables them.
    for (const char *name : {"sendDataButton", "playButton", "upgradeStartButton"})
        QVERIFY(!child<QPushButton>(op, name)->isEnabled());
    QVERIFY(!child<QListWidget>(op, "periodListWidget")->isEnabled());
    QCOMPARE(child<QLineEdit>(op, "DLCLineEdit")->text(), QStringLiteral("08"));
    QCOMPARE(child<QLabel>(op, "upgradeStateLabel")->text(), QStringLiteral("-/-"));
    QCOMPARE(child<QComboBox>(op, "filePurposeComboBox")->currentText(), QStringLiteral("MCU程序"));
    QCOMPARE(child<QComboBox>(op, "frameTypeComboBox")->currentText(), QStringLiteral("扩展帧"));
    // The periodic timer runs from construction with a 10 ms tick, the same as every row's default
    // period.
    QVERIFY(timer(op, "periodTimer")->isActive());
    QCOMPARE(timer(op, "periodTimer")->interval(), 10);
    QCOMPARE(timer(op, "playTimer")->timerType(), Qt::PreciseTimer);

    op.setCanState(true, true, true);
    for (const char *name : {"sendDataButton", "playButton", "upgradeStartButton"})
        QVERIFY(child<QPushButton>(op, name)->isEnabled());
    op.setCanState(false, false, true); // not opened but ready: nothing changes
    QVERIFY(child<QPushButton>(op, "playButton")->isEnabled());
}

void TestCanBusOperation::basicSend()
{
    TestSupport::ScopedWorkDir dir;
    CanBusOperation op;
    op.setCanState(true, true, true);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    child<QSpinBox>(op, "sendFrameNumSpinBox")->setValue(3);
    child<QSpinBox>(op, "sendIntervalMsSpinBox")->setValue(1000);
    child<QComboBox>(op, "chanelComboBox")->setCurrentIndex(1);
    child<QLineEdit>(op, "sendDataLineEdit")->setText(QStringLiteral("01 02 03"));
    // The DLC field follows the number of bytes typed, so three bytes give "3", without the
    // two-digit padding of the default "08".
    QCOMPARE(child<QLineEdit>(op, "DLCLineEdit")->text(), QStringLiteral("3"));

    auto *button = child<QPushButton>(op, "sendDataButton");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("停止"));
    QVERIFY(!child<QLineEdit>(op, "frameIDLineEdit")->isEnabled());
    QTimer *t = timer(op, "basicSendTimer");
    QVERIFY(t->isActive());
    QCOMPARE(t->interval(), 1000);
    QCOMPARE(spy.count(), 0); // the first frame leaves one interval after the click
    // Stopping the timer lets the test drive each send by calling the timeout slot itself.
    t->stop();
    for (int i = 0; i < 3; ++i)
        op.doBasicSendTimeout();
    QCOMPARE(spy.count(), 3);
    QCOMPARE(button->text(), QStringLiteral("停止"));
    // The count of 3 is used up, so this fourth tick sends nothing, resets the button to "发送" and
    // unlocks the identifier field.
    op.doBasicSendTimeout();
    QCOMPARE(spy.count(), 3);
    QCOMPARE(button->text(), QStringLiteral("发送"));
    QVERIFY(child<QLineEdit>(op, "frameIDLineEdit")->isEnabled());
    const CanBusData frame = spy.at(0).at(1).value<CanBusData>();
    // Channel combo box index 1 sends on channel 1.
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    // The identifier field was left at its default and yields 0x80. The type is extended because
    // the frame type combo box defaults to "扩展帧".
    QCOMPARE(frame.canid, 0x80u);
    QCOMPARE(frame.frameType, CanBusTypes::ExtendedFrame);
    QCOMPARE(frame.frameFormat, CanBusTypes::DataFrame);
    QCOMPARE(frame.sendType, CanBusTypes::NormalSend);
    QCOMPARE(frame.data, QByteArray::fromHex("010203"));

    // Stop in the middle.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("发送"));
    QVERIFY(!t->isActive());
}

void TestCanBusOperation::periodRows_data()
{
    QTest::addColumn<QString>("canid");
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("frameType");
    // The period timer ticks every 10 ms, and a row sends once its accumulated ticks reach its
    // period, rounded up to whole ticks. A period of 15 sends on ticks 2 and 4 of 4, giving 2
    // frames. A period of 30 sends on ticks 3 and 6 of 7, and a period of 100 sends only on tick
    // 10.
    QTest::newRow("period 15 fires every 20 ms") << "700" << 15 << 4 << 2 << int(CanBusTypes::StandardFrame);
    QTest::newRow("period 10 fires every tick") << "12345" << 10 << 3 << 3 << int(CanBusTypes::ExtendedFrame);
    // As in frame building, identifiers up to 0xFFFF are sent as standard frames and 0x10000
    // upwards as extended.
    QTest::newRow("0xFFFF is standard") << "FFFF" << 100 << 10 << 1 << int(CanBusTypes::StandardFrame);
    QTest::newRow("0x10000 is extended") << "10000" << 30 << 7 << 2 << int(CanBusTypes::ExtendedFrame);
}

void TestCanBusOperation::periodRows()
{
    QFETCH(QString, canid);
    QFETCH(int, period);
    QFETCH(int, ticks);
    QFETCH(int, frames);
    QFETCH(int, frameType);

    TestSupport::ScopedWorkDir dir;
    CanBusOperation op;
    // The running timer is stopped so only the manual doPeriodTimeout calls below advance the
    // rows.
    timer(op, "periodTimer")->stop();
    op.setCanState(true, true, true);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    const Row r = row(op, 2);
    r.channel->setCurrentIndex(1);
    r.canid->setText(canid);
    r.data->setText(QStringLiteral("11 22 33 44"));
    r.period->setValue(period);
    // Checking a row locks all four of its editors, so a running row cannot be changed mid-send.
    QTest::mouseClick(r.check, Qt::LeftButton);
    QVERIFY(r.check->isChecked());
    QVERIFY(!r.canid->isEnabled() && !r.data->isEnabled() && !r.period->isEnabled() &&
            !r.channel->isEnabled());
    for (int i = 0; i < ticks; ++i)
        op.doPeriodTimeout();
    QCOMPARE(spy.count(), frames);
    const CanBusData frame = spy.at(0).at(1).value<CanBusData>();
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(frame.canid, canid.toUInt(nullptr, 16));
    QCOMPARE(int(frame.frameType), frameType);
    QCOMPARE(frame.data, QByteArray::fromHex("11223344"));

    // Unchecking unlocks the editors and stops the row, so the next tick adds nothing.
    QTest::mouseClick(r.check, Qt::LeftButton);
    QVERIFY(r.canid->isEnabled() && r.period->isEnabled());
    op.doPeriodTimeout();
    QCOMPARE(spy.count(), frames);
}

void TestCanBusOperation::periodRowEmptyFieldsSkipped()
{
    TestSupport::ScopedWorkDir dir;
    CanBusOperation op;
    timer(op, "periodTimer")->stop();
    op.setCanState(true, true, true);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    Row r = row(op, 0);
    // A checked row with an empty data or identifier field is passed over on every tick without
    // any message.
    r.canid->setText(QStringLiteral("123"));
    r.check->click(); // data empty
    r = row(op, 1);
    r.data->setText(QStringLiteral("01"));
    r.check->click(); // identifier empty
    for (int i = 0; i < 5; ++i)
        op.doPeriodTimeout();
    QCOMPARE(spy.count(), 0);
}

void TestCanBusOperation::busStopStopsEverything()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(TestSupport::writeFile(dir.filePath("play.csv"), "1,0x18FEF100,0x08,01,02,03,04,05,06,07,08\n"));
    QVERIFY(TestSupport::writeFile(dir.filePath("fw.bin"), QByteArray(100, 'x')));
    CanBusOperation op;
    op.setMessageBoxesShown(false);
    op.setCanState(true, true, true);
    // Three periodic rows are started together with playback and an upgrade, so one bus stop can
    // be checked against every running sender.
    for (int i : {0, 3, 7}) {
        const Row r = row(op, i);
        r.canid->setText(QStringLiteral("18FEF100"));
        r.data->setText(QStringLiteral("01"));
        r.check->click();
    }
    child<QLineEdit>(op, "filepathLineEdit")->setText(dir.filePath("play.csv"));
    child<QPushButton>(op, "playButton")->click();
    child<QLineEdit>(op, "upgradePathLineEdit")->setText(dir.filePath("fw.bin"));
    child<QLineEdit>(op, "upgradeVersionLineEdit")->setText(QStringLiteral("V1"));
    child<QPushButton>(op, "upgradeStartButton")->click();
    QCOMPARE(child<QPushButton>(op, "playButton")->text(), QStringLiteral("停止"));
    QCOMPARE(child<QPushButton>(op, "upgradeStartButton")->text(), QStringLiteral("停止"));

    // Passing false for all three states stops everything at once. Rows are unchecked, play and
    // upgrade buttons go back to their start texts, and the play, transport and elapsed-time
    // timers stop.
    op.setCanState(false, false, false);
    for (int i : {0, 3, 7}) {
        const Row r = row(op, i);
        QVERIFY(!r.check->isChecked());
        // isEnabledTo is used because the list itself becomes disabled. This checks that the row's
        // own editor was unlocked, which plain isEnabled would hide.
        QVERIFY(r.canid->isEnabledTo(child<QListWidget>(op, "periodListWidget")));
    }
    QCOMPARE(child<QPushButton>(op, "playButton")->text(), QStringLiteral("播放"));
    QCOMPARE(child<QPushButton>(op, "upgradeStartButton")->text(), QStringLiteral("开始"));
    QVERIFY(!timer(op, "playTimer")->isActive());
    QVERIFY(!timer(op, "j1939Timer")->isActive());
    QVERIFY(!timer(op, "usetimeTimer")->isActive());
    QVERIFY(!child<QListWidget>(op, "periodListWidget")->isEnabled());
    QVERIFY(!child<QPushButton>(op, "playButton")->isEnabled());
    QVERIFY(!child<QPushButton>(op, "upgradeStartButton")->isEnabled());
}

void TestCanBusOperation::settingsRoundTrip()
{
    TestSupport::ScopedWorkDir dir;
    {
        CanBusOperation op;
        const Row r = row(op, 5);
        r.channel->setCurrentIndex(1);
        r.canid->setText(QStringLiteral("18FEF100"));
        r.data->setText(QStringLiteral("01 02 03 04 05 06 07 08"));
        r.period->setValue(250);
        child<QLineEdit>(op, "filepathLineEdit")->setText(QStringLiteral("/data/录制 1.asc"));
        child<QLineEdit>(op, "upgradePathLineEdit")->setText(QStringLiteral("/data/车台.bin"));
        child<QLineEdit>(op, "upgradeVersionLineEdit")->setText(QStringLiteral("V5.0.5"));
        child<QComboBox>(op, "upgradeTypeComboBox")->setCurrentIndex(1);
        child<QComboBox>(op, "filePurposeComboBox")->setCurrentIndex(4);
        child<QSpinBox>(op, "packetLenSpinBox")->setValue(256);
        // The calls with 1, 3 and 5 precede the checks of the CanPeriodParams, CanPlayParams and
        // CanUpgradeParams groups below.
        op.saveOrLoadParams(1);
        op.saveOrLoadParams(3);
        op.saveOrLoadParams(5);
    }
    QVERIFY(QFile::exists(dir.filePath("Configs/CanBusOperation.ini")));
    QSettings ini(dir.filePath("Configs/CanBusOperation.ini"), QSettings::IniFormat);
    // The stored paths contain Chinese characters, so the file has to be read back as UTF-8.
    ini.setIniCodec("UTF-8");
    // Periodic keys carry the row index as suffix, for example CANID_5 for row 5.
    QCOMPARE(ini.value("CanPeriodParams/CANID_5").toString(), QStringLiteral("18FEF100"));
    QCOMPARE(ini.value("CanPeriodParams/CANCH_5").toInt(), 1);
    QCOMPARE(ini.value("CanPeriodParams/CANPERIOD_5").toInt(), 250);
    QCOMPARE(ini.value("CanPlayParams/playPath").toString(), QStringLiteral("/data/录制 1.asc"));
    QCOMPARE(ini.value("CanUpgradeParams/upgradeIndex").toInt(), 1);
    QCOMPARE(ini.value("CanUpgradeParams/fileIndex").toInt(), 4);
    QCOMPARE(ini.value("CanUpgradeParams/packetLen").toInt(), 256);

    // A new window built in the same work directory must restore what the previous one saved.
    CanBusOperation op;
    const Row r = row(op, 5);
    QCOMPARE(r.channel->currentIndex(), 1);
    QCOMPARE(r.canid->text(), QStringLiteral("18FEF100"));
    QCOMPARE(r.data->text(), QStringLiteral("01 02 03 04 05 06 07 08"));
    QCOMPARE(r.period->value(), 250);
    // A row that was never edited keeps the default period of 10.
    QCOMPARE(row(op, 4).period->value(), 10);
    QCOMPARE(child<QLineEdit>(op, "filepathLineEdit")->text(), QStringLiteral("/data/录制 1.asc"));
    QCOMPARE(child<QLineEdit>(op, "upgradePathLineEdit")->text(), QStringLiteral("/data/车台.bin"));
    QCOMPARE(child<QLineEdit>(op, "upgradeVersionLineEdit")->text(), QStringLiteral("V5.0.5"));
    QCOMPARE(child<QComboBox>(op, "upgradeTypeComboBox")->currentText(), QStringLiteral("SIMCOM-CAN 升级"));
    // filePurposeComboBox offers five purposes, and the saved index 4 selects "录音文件".
    QCOMPARE(child<QComboBox>(op, "filePurposeComboBox")->count(), 5);
    QCOMPARE(child<QComboBox>(op, "filePurposeComboBox")->currentText(), QStringLiteral("录音文件"));
    QCOMPARE(child<QSpinBox>(op, "packetLenSpinBox")->value(), 256);
    // The saved upgrade path does not exist in the work directory, so the size label reads 0 B.
    QCOMPARE(child<QLabel>(op, "upgradeSizeLabel")->text(), QStringLiteral("文件大小：0 B"));
}

void TestCanBusOperation::playbackLoop()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(TestSupport::writeFile(dir.filePath("three.csv"), "1,0x18FEF101,0x08,01,02,03,04,05,06,07,08\n"
                                         "not a frame\n"
                                         "2,0x18FEF102,0x08,01,02,03,04,05,06,07,08\n"));
    CanBusOperation op;
    op.setCanState(true, true, true);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    // Play type index 2 replays the file in a loop with a 1 ms tick. Each tick here sends a whole
    // pass and counts passes in the file name label.
    child<QComboBox>(op, "playTypeComboBox")->setCurrentIndex(2);
    // Channel index 2 sends every frame on channel 1, whatever channel the file line names.
    child<QComboBox>(op, "channelComboBox")->setCurrentIndex(2);
    child<QSpinBox>(op, "frameNumSpinBox")->setValue(10);
    child<QLineEdit>(op, "filepathLineEdit")->setText(dir.filePath("three.csv"));
    QTest::mouseClick(child<QPushButton>(op, "playButton"), Qt::LeftButton);
    QCOMPARE(child<QLabel>(op, "filenameLabel")->text(), QStringLiteral("进度："));
    QVERIFY(!child<QComboBox>(op, "playTypeComboBox")->isEnabled());
    QTimer *t = timer(op, "playTimer");
    QCOMPARE(t->interval(), 1);
    op.doFileSendTimeout();
    t->stop();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(child<QLabel>(op, "filenameLabel")->text(), QStringLiteral("已播放 1 次："));
    op.doFileSendTimeout();
    QCOMPARE(spy.count(), 4);
    QCOMPARE(child<QLabel>(op, "filenameLabel")->text(), QStringLiteral("已播放 2 次："));
    const QList<CanBusData> frames = framesOf(spy);
    QCOMPARE(frames.at(0).canid, 0x18FEF101u);
    QCOMPARE(frames.at(1).canid, 0x18FEF102u);
    QCOMPARE(frames.at(2).canid, 0x18FEF101u);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QTest::mouseClick(child<QPushButton>(op, "playButton"), Qt::LeftButton);
    // Stopping restores the file name label and the path editor and hides the progress bar.
    QCOMPARE(child<QLabel>(op, "filenameLabel")->text(), QStringLiteral("文件名："));
    QVERIFY(!child<QLineEdit>(op, "filepathLineEdit")->isHidden());
    QVERIFY(child<QProgressBar>(op, "filepathProgressBar")->isHidden());
}

void TestCanBusOperation::playbackSequentialCap()
{
    TestSupport::ScopedWorkDir dir;
    QByteArray text;
    for (int i = 0; i < 500; ++i)
        text += QByteArray("   0.") + QByteArray::number(100000 + i) + " 1  " +
                QByteArray::number(0x100 + i, 16) + "       Rx   d 1 01\n";
    QVERIFY(TestSupport::writeFile(dir.filePath("many.asc"), text));
    CanBusOperation op;
    op.setCanState(true, true, true);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    child<QSpinBox>(op, "frameNumSpinBox")->setValue(1000);
    child<QSpinBox>(op, "timeIntervalSpinBox")->setValue(10);
    child<QLineEdit>(op, "filepathLineEdit")->setText(dir.filePath("many.asc"));
    child<QPushButton>(op, "playButton")->click();
    // The first tick sends 160 frames even though the frame count allows 1000, so 160 is the most
    // a single tick sends in sequential play.
    op.doFileSendTimeout();
    QTimer *t = timer(op, "playTimer");
    // In sequential play the tick interval comes from timeIntervalSpinBox.
    QCOMPARE(t->interval(), 10);
    t->stop();
    QCOMPARE(spy.count(), 160);
    // The lines are counted beside the playback; the bar learns the count shortly after the start.
    QTRY_COMPARE(child<QProgressBar>(op, "filepathProgressBar")->maximum(), 500);
    // The bar's value is the number of frames sent so far, against a maximum of 500 lines.
    QCOMPARE(child<QProgressBar>(op, "filepathProgressBar")->value(), 160);
    for (int i = 0; i < 2; ++i)
        op.doFileSendTimeout();
    // Two more ticks of 160 reach 480.
    QCOMPARE(spy.count(), 480);
    // The last tick sends the remaining 20 and stops because the file has ended.
    op.doFileSendTimeout(); // the rest, then end of file stops
    QCOMPARE(spy.count(), 500);
    QCOMPARE(child<QPushButton>(op, "playButton")->text(), QStringLiteral("播放"));
    const QList<CanBusData> frames = framesOf(spy);
    for (int i = 0; i < 500; ++i)
        QCOMPARE(frames.at(i).canid, quint32(0x100 + i));
}

void TestCanBusOperation::playbackTimed()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(TestSupport::writeFile(dir.filePath("timed.asc"), "date Sat Dec 12 05:30:45.250 pm 2026\n"
                                         "   1.100000 1  101x       Rx   d 1 01\n"
                                         "   1.350000 2  102x       Rx   d 1 02\n"
                                         "   1.350000 1  103x       Rx   d 1 03\n"
                                         "   1.350000 1  104x       Rx   d 1 04\n"
                                         "   1.350000 1  105x       Rx   d 1 05\n"
                                         "   1.351000 1  106x       Rx   d 1 06\n"
                                         "   1.351000 1  107x       Rx   d 1 07\n"));
    CanBusOperation op;
    op.setCanState(true, true, true);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    child<QComboBox>(op, "playTypeComboBox")->setCurrentIndex(1);
    QVERIFY(!child<QSpinBox>(op, "frameNumSpinBox")->isEnabled());
    child<QLineEdit>(op, "filepathLineEdit")->setText(dir.filePath("timed.asc"));
    // The file's clock against a clock the test moves: deadlines are absolute, so a tick sends
    // what is due by then, however late it comes.
    qint64 nowUs = 5000000;
    // The injected clock returns microseconds, and the playback reads it instead of real time.
    op.playbackPlayer()->setClock([&nowUs] { return nowUs; });
    child<QPushButton>(op, "playButton")->click();
    QTimer *t = timer(op, "playTimer");

    // The first tick takes the current clock value, 5,000,000 µs, as time 0 of the playback.
    op.doFileSendTimeout(); // header skipped, 1.100 is due 100 ms after time 0
    QCOMPARE(spy.count(), 0);
    QCOMPARE(t->interval(), 100);
    nowUs += 60000;
    op.doFileSendTimeout(); // an early tick sends nothing and waits the rest
    QCOMPARE(spy.count(), 0);
    // 60 ms have passed of the 100 ms wait, so the timer is set to the remaining 40 ms.
    QCOMPARE(t->interval(), 40);
    nowUs += 40000;
    op.doFileSendTimeout(); // 101 out, 1.350 due 250 ms later
    QCOMPARE(spy.count(), 1);
    QCOMPARE(t->interval(), 250);
    nowUs += 250000 + 3000; // a tick 3 ms late: everything due goes, 4 per tick
    op.doFileSendTimeout(); // 102..105 out, then 1 ms
    QCOMPARE(spy.count(), 5);
    // Five frames were due by now, but only four left on this tick, so the fifth goes on a 1 ms
    // follow-up tick.
    QCOMPARE(t->interval(), 1);
    op.doFileSendTimeout(); // 106 and 107 were due 2 ms ago: out at once, then end of file
    t->stop();
    QCOMPARE(spy.count(), 7);
    QCOMPARE(child<QPushButton>(op, "playButton")->text(), QStringLiteral("播放"));
    const QList<CanBusData> frames = framesOf(spy);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(frames.at(i).canid, quint32(0x101 + i));
        QCOMPARE(frames.at(i).data, QByteArray(1, char(i + 1)));
    }
    // With the default channel choice, recorded channel 1 plays on channel 0 and recorded channel
    // 2 on channel 1.
    QCOMPARE(spy.at(1).at(0).toInt(), 1); // recorded channel 2 plays on channel 1
    QCOMPARE(spy.at(0).at(0).toInt(), 0);

    // A second playback starts from time 0 again, not from the last stamp of the first one (351 ms,
    // which would hold the first frame back 749 ms).
    child<QPushButton>(op, "playButton")->click();
    op.doFileSendTimeout();
    // The first frame is again 100 ms away, so the time base was reset at the new start.
    QCOMPARE(t->interval(), 100);
    nowUs += 100000;
    op.doFileSendTimeout();
    QCOMPARE(spy.count(), 8);
    QCOMPARE(t->interval(), 250);
    child<QPushButton>(op, "playButton")->click();
    // The third click stops the second playback and its timer.
    QVERIFY(!t->isActive());
}

void TestCanBusOperation::playbackBadInput()
{
    TestSupport::ScopedWorkDir dir;
    CanBusOperation op;
    op.setMessageBoxesShown(false);
    op.setCanState(true, true, true);
    QSignalSpy messages(&op, &CanBusOperation::messageShown);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    auto *button = child<QPushButton>(op, "playButton");

    // Empty path: nothing happens.
    child<QLineEdit>(op, "filepathLineEdit")->clear();
    button->click();
    QCOMPARE(button->text(), QStringLiteral("播放"));
    QVERIFY(!timer(op, "playTimer")->isActive());

    const QString missing = dir.filePath("gone.asc");
    child<QLineEdit>(op, "filepathLineEdit")->setText(missing);
    button->click();
    // The file is opened on the first tick, so the warning only appears after that tick, and
    // playback ends.
    op.doFileSendTimeout();
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("警告"));
    QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("打开失败: %1").arg(missing));
    QCOMPARE(button->text(), QStringLiteral("播放"));
    QVERIFY(!timer(op, "playTimer")->isActive());

    // Unparsable lines, an over-long DLC and binary junk are skipped; the good frame still goes out.
    static const char junkBytes[] = "\x00\x01\xfe\xff garbage , , ,\n";
    // Building from the array and its size minus the terminator keeps the embedded zero bytes that
    // a plain C string would cut short.
    const QByteArray junk(junkBytes, int(sizeof(junkBytes)) - 1);
    QVERIFY(TestSupport::writeFile(dir.filePath("bad.asc"),
              junk + "   0.100000 1  18FEF100x       Rx   d 9 01 02 03 04 05 06 07 08 09\n" +
                  "   0.200000 1  18FEF101x       Rx   d 8 01 02\n" +
                  "   0.300000 1  18FEF102x       Rx   d 2 0A 0B\n" + "\n\n"));
    child<QLineEdit>(op, "filepathLineEdit")->setText(dir.filePath("bad.asc"));
    child<QSpinBox>(op, "frameNumSpinBox")->setValue(100);
    button->click();
    op.doFileSendTimeout();
    op.doFileSendTimeout();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<CanBusData>().canid, 0x18FEF102u);
    QCOMPARE(button->text(), QStringLiteral("播放"));

    // A file of one endless line (no record is that long) is read in pieces, not all at once.
    QVERIFY(TestSupport::writeFile(dir.filePath("blob.txt"),
              QByteArray(3 * 1024 * 1024, 'A') + "\n" + "1,0x18FEF1AA,0x08,01,02,03,04,05,06,07,08\n"));
    child<QLineEdit>(op, "filepathLineEdit")->setText(dir.filePath("blob.txt"));
    child<QSpinBox>(op, "frameNumSpinBox")->setValue(1000);
    spy.clear();
    button->click();
    // The loop stops early once playback ends, and at most five ticks are tried.
    for (int i = 0; i < 5 && button->text() == QStringLiteral("停止"); ++i)
        op.doFileSendTimeout();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).value<CanBusData>().canid, 0x18FEF1AAu);
    // The single 3 MiB line still counts towards the progress maximum, and the valid frame after
    // it is sent.
    QVERIFY(child<QProgressBar>(op, "filepathProgressBar")->maximum() > 40);

    // An empty file in timed play ends at once.
    QVERIFY(TestSupport::writeFile(dir.filePath("empty.asc"), ""));
    // Play type index 1 is timed play.
    child<QComboBox>(op, "playTypeComboBox")->setCurrentIndex(1);
    child<QLineEdit>(op, "filepathLineEdit")->setText(dir.filePath("empty.asc"));
    button->click();
    op.doFileSendTimeout();
    QCOMPARE(button->text(), QStringLiteral("播放"));
}

void TestCanBusOperation::upgradeValidation()
{
    TestSupport::ScopedWorkDir dir;
    CanBusOperation op;
    op.setMessageBoxesShown(false);
    op.setCanState(true, true, true);
    QSignalSpy messages(&op, &CanBusOperation::messageShown);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    auto *start = child<QPushButton>(op, "upgradeStartButton");
    child<QLineEdit>(op, "upgradePathLineEdit")->clear();
    child<QLineEdit>(op, "upgradeVersionLineEdit")->setText(QStringLiteral("V1"));
    // With no path, a click warns "请指定升级包路径" and leaves the button on "停止" with no timer running.
    // Another click is needed to reset it.
    start->click();
    QCOMPARE(messages.last().at(1).toString(), QStringLiteral("请指定升级包路径"));
    // Nothing is sent and the button keeps "停止" until it is clicked again.
    QCOMPARE(start->text(), QStringLiteral("停止"));
    QVERIFY(!timer(op, "j1939Timer")->isActive() && !timer(op, "usetimeTimer")->isActive());
    start->click();
    QCOMPARE(start->text(), QStringLiteral("开始"));
    QCOMPARE(messages.count(), 1);
    child<QLineEdit>(op, "upgradePathLineEdit")->setText(dir.filePath("none.bin"));
    child<QLineEdit>(op, "upgradeVersionLineEdit")->clear();
    start->click();
    // A missing version is checked after the path and warns in the same way.
    QCOMPARE(messages.last().at(1).toString(), QStringLiteral("请指定升级包版本号"));
    QCOMPARE(start->text(), QStringLiteral("停止"));
    start->click();
    child<QLineEdit>(op, "upgradeVersionLineEdit")->setText(QStringLiteral("V1"));
    start->click();
    // Once path and version are set, a file that cannot be opened warns with its path.
    QCOMPARE(messages.last().at(1).toString(), QStringLiteral("打开失败: %1").arg(dir.filePath("none.bin")));
    QCOMPARE(start->text(), QStringLiteral("停止"));
    QVERIFY(!timer(op, "j1939Timer")->isActive() && !timer(op, "usetimeTimer")->isActive());
    // A version the request cannot carry is refused the same way, before anything is sent.
    start->click();
    QVERIFY(TestSupport::writeFile(dir.filePath("fw.bin"), QByteArray(30, 'f')));
    child<QLineEdit>(op, "upgradePathLineEdit")->setText(dir.filePath("fw.bin"));
    child<QLineEdit>(op, "upgradeVersionLineEdit")->setText(QStringLiteral("版本1"));
    start->click();
    // A version containing non-ASCII characters is refused with a message that starts with the
    // rejected text.
    QVERIFY(messages.last().at(1).toString().startsWith(QStringLiteral("升级包版本号无效: 版本1")));
    QCOMPARE(start->text(), QStringLiteral("停止"));
    QVERIFY(!timer(op, "j1939Timer")->isActive() && !timer(op, "usetimeTimer")->isActive());
    // None of the refused starts sends a single frame.
    QCOMPARE(spy.count(), 0);
    // Stopping the bus returns the button to "开始".
    op.setCanState(false, false, false);
    QCOMPARE(start->text(), QStringLiteral("开始"));
}

void TestCanBusOperation::upgradeSilentTerminal()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(TestSupport::writeFile(dir.filePath("fw.bin"), QByteArray(300, 'k')));
    CanBusOperation op;
    op.setMessageBoxesShown(false);
    op.setCanState(true, true, true);
    QSignalSpy messages(&op, &CanBusOperation::messageShown);
    QSignalSpy spy(&op, &CanBusOperation::sendData);
    child<QLineEdit>(op, "upgradePathLineEdit")->setText(dir.filePath("fw.bin"));
    child<QLineEdit>(op, "upgradeVersionLineEdit")->setText(QStringLiteral("V1.2"));
    auto *start = child<QPushButton>(op, "upgradeStartButton");
    start->click();
    QCOMPARE(child<QLabel>(op, "upgradeStateLabel")->text(), QStringLiteral("开始升级"));
    QTimer *transport = timer(op, "j1939Timer");
    QTimer *timeout = timer(op, "upgradeTimeoutTimer");
    // The transport timer starts with a 2 ms tick.
    QCOMPARE(transport->interval(), 2);

    int announcements = 0;
    // Each pass is one attempt. Transport ticks run until the 2000 ms reply timeout is armed, with
    // the guard limiting them to 10. An idle tick then stops the transport timer, and the timeout
    // fires by hand. Attempts 0 to 9 restart the transport at 10 ms. The timeout after attempt 10
    // ends the upgrade.
    for (int attempt = 0; attempt <= 10; ++attempt) {
        for (int guard = 0; guard < 10 && !timeout->isActive(); ++guard)
            op.doJ1939_21ChannelTimeout();
        QVERIFY(timeout->isActive());
        QCOMPARE(timeout->interval(), 2000);
        op.doJ1939_21ChannelTimeout(); // idle tick stops the transport timer
        QVERIFY(!transport->isActive());
        op.doUpgradeTimeout();
        if (attempt < 10) {
            QCOMPARE(transport->interval(), 10);
            QCOMPARE(start->text(), QStringLiteral("停止"));
        }
    }
    for (const CanBusData &f : framesOf(spy)) {
        // Each attempt sends one frame with identifier 0x18ECFFF9, so eleven attempts give eleven
        // such frames.
        if (f.canid == 0x18ECFFF9)
            ++announcements;
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
    }
    QCOMPARE(announcements, 11);
    QCOMPARE(start->text(), QStringLiteral("开始"));
    // After the last timeout the state label shows "升级失败" in red, the warning names the file, and
    // all three timers are stopped.
    QCOMPARE(child<QLabel>(op, "upgradeStateLabel")->text(), QStringLiteral("升级失败"));
    QVERIFY(child<QLabel>(op, "upgradeStateLabel")->styleSheet().contains("red"));
    QCOMPARE(messages.last().at(1).toString(), QStringLiteral("升级超时：%1").arg(dir.filePath("fw.bin")));
    QVERIFY(!transport->isActive() && !timeout->isActive() && !timer(op, "usetimeTimer")->isActive());
}

void TestCanBusOperation::elapsedTime()
{
    TestSupport::ScopedWorkDir dir;
    CanBusOperation op;
    // Each tick adds one second, so 3661 ticks are 1 h 1 min 1 s and show as 01:01:01.
    for (int i = 0; i < 3661; ++i)
        op.doUsetimeTimeout();
    QCOMPARE(child<QLabel>(op, "upgradeTimeLabel")->text(), QStringLiteral("用时：01:01:01"));
}

QTEST_MAIN(TestCanBusOperation)
#include "test_canbusoperation.moc"
