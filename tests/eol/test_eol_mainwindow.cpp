// End to end through the real program: a sequence composed in the "EOL配置表" dialog of the feature
// dialog, saved and selected, switched on with "开启EOL终端" and run with the main window's "EOL触发"
// button, over a private virtual bus against an ECU simulated from ISO 14229 / ISO 15765-2, and once
// against the program's own OTA server in a second main window. The traffic log is read line by line.
#include "can/canbusdevice.h"
#include "features/ecufeaturehub.h"
#include "features/eolsequencerunner.h"
#include "mainwindow/eventlogtable.h"
#include "mainwindow/mainwindow.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "modules/ecufeaturemodules/eolconfigtable.h"
#include "testecu.h"
#include "testsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

namespace
{
constexpr int RunTimeoutMs = 15000;
const QByteArray Vin("LFWADRJF011002346");
const QString OtaVersion = QStringLiteral("A0BMUC6F5D11BT30");

template <typename T> T *child(QObject *o, const char *name)
{
    T *c = o->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("missing widget %s", name);
    return c;
}

void click(QWidget *w)
{
    // Near the top left corner: a check box reacts to its indicator and text, not to its whole width.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
}

// Replaces a field's text as a user would: select all, delete, type (masked fields keep their mask).
void retype(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    edit->home(false);
    QTest::keyClicks(edit, text);
}

QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

QStringList hexList(const QList<QByteArray> &frames)
{
    QStringList out;
    for (const QByteArray &f : frames)
        out << QString::fromLatin1(f.toHex().toUpper());
    return out;
}

QStringList directionList(const QList<TestSupport::TrafficLogLine> &lines, const char *direction)
{
    QStringList out;
    for (const TestSupport::TrafficLogLine &l : lines) {
        if (l.direction == QLatin1String(direction))
            out << l.hex;
    }
    return out;
}

QStringList eventTexts(MainWindow &window)
{
    QStringList texts;
    const QStandardItemModel *model = window.eventLogTable()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->item(row, model->columnCount() - 1)->text();
    return texts;
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// A main window of the program with its bus started on the private port.
struct ProgramWindow {
    MainWindow window;
    EcuFeatureAssemble *features = window.ecuFeatureAssemble();
    EOLConfigTable *eol = features->eolConfigTableDialog();

    // The traffic log goes to "<logDir>/Record/<day>/" instead of beside the test executable.
    bool start(quint16 port, const QString &logDir = QString())
    {
        if (!logDir.isEmpty()) {
            EolSequenceRunner *runner = &window.featureHub()->eolSequenceRunner();
            window.runInTrafficThread([runner, logDir] { runner->setLogDirectory(logDir); });
        }
        window.canBusDevice()->setVirtualBusAddress(QHostAddress::LocalHost, port);
        QTest::mouseClick(child<QPushButton>(&window, "accSwitchButton"), Qt::LeftButton);
        return window.canBusDevice()->isOpen();
    }

    void showTab(const char *tabName)
    {
        features->tabWidget()->setCurrentWidget(child<QWidget>(features, tabName));
    }

    // The feature dialog from the menu, its EOL tab, and the sequence table from its button.
    void openEolTable()
    {
        child<QAction>(&window, "funcConfigAction")->trigger();
        showTab("eolTab");
        click(child<QPushButton>(features, "eolConfigTableButton"));
    }

    QString eolStatus() const { return eol->statusBarWidget()->currentMessage(); }

    EolRunStatus runStatus()
    {
        EolSequenceRunner *runner = &window.featureHub()->eolSequenceRunner();
        EolRunStatus status;
        window.runInTrafficThread([runner, &status] { status = runner->status(); });
        return status;
    }

    // Today's traffic log, once the traffic thread has finished what it was handling.
    QList<TestSupport::TrafficLogLine> trafficLog(const QString &logDir, QString *error)
    {
        window.runInTrafficThread([] {});
        const QString path = QStringLiteral("%1/Record/%2/EOLConfigTable.log")
                                 .arg(logDir, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
        return TestSupport::readTrafficLog(path, error);
    }
};
} // namespace

class TestEolMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sequenceAgainstStrictEcu_data();
    void sequenceAgainstStrictEcu();
    void sequenceAgainstOwnOtaServer();

private:
    // Qt's virtual CAN plugin keeps one hub per process: every test here shares this private port.
    quint16 busPort = 0;
};

void TestEolMainWindow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false\nqt.canbus.plugins.virtualcan=false"));
    busPort = TestSupport::freeTcpPort();
    QVERIFY(busPort != 0);
}

void TestEolMainWindow::sequenceAgainstStrictEcu_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("stMin");
    QTest::addColumn<int>("flowControlDelayMs");
    QTest::addColumn<int>("flowControls");
    // 103-byte write: a first frame and 14 consecutive frames.
    QTest::newRow("BS 0") << 0 << 0 << 0 << 1;
    // The ECU takes 20 ms before each flow control: a frame of the next block that arrives earlier
    // breaks the request.
    QTest::newRow("BS 8") << 8 << 1 << 20 << 2;
}

void TestEolMainWindow::sequenceAgainstStrictEcu()
{
    QFETCH(int, blockSize);
    QFETCH(int, stMin);
    QFETCH(int, flowControlDelayMs);
    QFETCH(int, flowControls);
    constexpr quint32 RequestId = 0x18DA10F1;
    constexpr quint32 ResponseId = 0x18DAF110;
    TestSupport::ScopedWorkDir work;
    const QString logDir = work.filePath(QStringLiteral("program"));
    const QString vinPath = work.filePath(QStringLiteral("vin.bin"));
    const QString calPath = work.filePath(QStringLiteral("cal.bin"));
    const QByteArray calibration = randomBytes(100, quint32(blockSize + 7));
    QVERIFY(TestSupport::writeFile(calPath, calibration));

    ProgramWindow program;
    QVERIFY(program.start(busPort, logDir));
    TestEcu::Transport transport;
    transport.requestId = RequestId;
    transport.responseId = ResponseId;
    transport.blockSize = quint8(blockSize);
    transport.stMin = quint8(stMin);
    transport.flowControlDelayMs = flowControlDelayMs;
    TestEcuOnBus ecuOnBus;
    QVERIFY(ecuOnBus.open(busPort, transport));
    TestEcu &ecu = *ecuOnBus.ecu;
    ecu.dids[0xF190] = Vin;
    ecu.dids[0xD1E0] = QByteArray(100, '\0');

    // Compose the sequence in the dialog.
    program.openEolTable();
    EOLConfigTable *eol = program.eol;
    QVERIFY(eol->isVisible());
    click(child<QPushButton>(eol, "clearButton"));
    retype(child<QLineEdit>(eol, "reqCanidsLineEdit_UDS"), QStringLiteral("18DA10F1"));
    retype(child<QLineEdit>(eol, "rspCanidsLineEdit_UDS"), QStringLiteral("18DAF1FF;18DAF110"));
    click(child<QCheckBox>(eol, "sessionControlCheckBox"));
    QCheckBox *security = child<QCheckBox>(eol, "securityAccessCheckBox");
    click(security); // level 01 with the default seed text
    click(security); // unticking adds nothing
    retype(child<QLineEdit>(eol, "securityAccessLevelLineEdit"), QStringLiteral("02"));
    retype(child<QLineEdit>(eol, "securityAccessSeedKeyLineEdit"), QStringLiteral("B40D6F28"));
    click(security);
    retype(child<QLineEdit>(eol, "didReadLineEdit"), QStringLiteral("F190"));
    retype(child<QLineEdit>(eol, "didReadPathLineEdit"), vinPath); // typed instead of chosen
    click(child<QPushButton>(eol, "didReadAddButton"));
    retype(child<QLineEdit>(eol, "didWritePathLineEdit"), calPath);
    click(child<QPushButton>(eol, "didWriteAddButton"));                      // DID D1 E0 by default
    retype(child<QLineEdit>(eol, "custom1LineEdit"), QStringLiteral("8502")); // not supported by the ECU
    click(child<QCheckBox>(eol, "custom1CheckBox"));
    retype(child<QLineEdit>(eol, "testerPresentLineEdit"), QStringLiteral("00"));
    click(child<QCheckBox>(eol, "testerPresentCheckBox"));
    // A custom entry is named by its row's whole text.
    const QString refused = QStringLiteral("<6> 自定义1 - DATA：0x");
    const QStringList entries{
        QStringLiteral("<1> 会话控制|10|03"),
        QStringLiteral("<2> 安全访问|27|01|3C9A51E7"),
        QStringLiteral("<3> 安全访问|27|02|B40D6F28"),
        QStringLiteral("<4> 标识读取|22|F190|FOP_W_") + vinPath,
        QStringLiteral("<5> 标识写入|2E|D1E0|FOP_R_") + calPath,
        refused + QStringLiteral("|8502"),
        QStringLiteral("<7> 测试在线|3E|00"),
    };
    QComboBox *sequences = child<QComboBox>(eol, "executionSequencesComboBox");
    QCOMPARE(comboItems(sequences), entries);
    click(child<QPushButton>(eol, "saveButton"));
    QVERIFY2(program.eolStatus().startsWith(QStringLiteral("状态: ( <1> 会话控制|10|03, ")),
             qPrintable(program.eolStatus()));
    QSettings stored(QStringLiteral("Configs/EOLConfigTable.ini"), QSettings::IniFormat);
    stored.setIniCodec("UTF-8");
    QCOMPARE(stored.value(QStringLiteral("SequConfig/Sequences")).toStringList(), entries);
    sequences->setCurrentIndex(0);

    // The trigger does nothing while the EOL feature is off.
    MainWindow &window = program.window;
    QPushButton *trigger = child<QPushButton>(&window, "triggerButton");
    QVERIFY(trigger->isVisibleTo(&window));
    QCOMPARE(trigger->text(), QStringLiteral("EOL触发"));
    QTest::mouseClick(trigger, Qt::LeftButton);

    // Switched on, the main window shows the EOL box with the dialog's identifiers.
    program.showTab("eolTab");
    click(child<QCheckBox>(program.features, "eolFuncCheckBox"));
    QGroupBox *box = child<QGroupBox>(&window, "otaGroupBox");
    QVERIFY(box->isVisibleTo(&window));
    QCOMPARE(box->title(), QStringLiteral("EOL终端"));
    QCOMPARE(child<QLabel>(&window, "otaLabel")->text(),
             QStringLiteral("请求ID:(18DA10F1)\n响应ID:(18DAF1FF;18DAF110)\n支持:[ 触发 ]"));

    QTest::mouseClick(trigger, Qt::LeftButton);
    const QString stopped = QStringLiteral("状态: ( %1 ) 否定应答 7F 85 11，执行停止!").arg(refused);
    QTRY_COMPARE_WITH_TIMEOUT(program.eolStatus(), stopped, RunTimeoutMs);
    const EolRunStatus status = program.runStatus();
    QCOMPARE(status.state, EolRunState::Stopped);
    QCOMPARE(status.index, 5);

    // The ECU saw the six requests up to the refused one, byte-exact, and nothing after it.
    QVERIFY2(ecu.transportErrors.isEmpty(), qPrintable(ecu.transportErrors.join(';')));
    QCOMPARE(hexList(ecu.requests),
             hexList({QByteArray::fromHex("1003"), QByteArray::fromHex("27013C9A51E7"),
                      QByteArray::fromHex("2702B40D6F28"), QByteArray::fromHex("22F190"),
                      QByteArray::fromHex("2ED1E0") + calibration, QByteArray::fromHex("8502")}));
    QCOMPARE(ecu.dids.value(0xD1E0).toHex(), calibration.toHex());
    QCOMPARE(ecu.flowControlsSent, flowControls);
    QCOMPARE(TestSupport::readFile(vinPath), Vin); // the 17 data bytes of the 20-byte answer
    QVERIFY(ecu.unlocked());
    QCOMPARE(ecu.session(), quint8(0x03));

    // The event log tells the run's story.
    QTRY_VERIFY(
        eventTexts(window).contains(QStringLiteral("EOL：( %1 ) 否定应答 7F 85 11，执行停止").arg(refused)));
    const QStringList events = eventTexts(window);
    QCOMPARE(events.first(), QStringLiteral("EOL：开始执行 ( <1> 会话控制|10|03 )"));
    QVERIFY2(events.contains(QStringLiteral("EOL：( <4> 标识读取 ) 数据 17 字节已保存到 ") + vinPath),
             qPrintable(events.join('\n')));

    // The traffic log: every frame the program sent is a TX line, every frame of the ECU an RX line,
    // in the order of the bus.
    QString error;
    const QList<TestSupport::TrafficLogLine> lines = program.trafficLog(logDir, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(directionList(lines, "TX"), hexList(ecu.framesReceived));
    QCOMPARE(directionList(lines, "RX"), hexList(ecu.framesSent));
    QStringList text;
    for (const TestSupport::TrafficLogLine &l : lines)
        text << l.direction + QLatin1Char(' ') + l.hex;
    QCOMPARE(text.mid(0, 6),
             QStringList({QStringLiteral("TX 0210030000000000"), QStringLiteral("RX 065003003201F4AA"),
                          QStringLiteral("TX 0627013C9A51E700"), QStringLiteral("RX 0667013C9A51E7AA"),
                          QStringLiteral("TX 062702B40D6F2800"), QStringLiteral("RX 026702AAAAAAAAAA")}));
    // The 20-byte answer crosses frames: first frame, our flow control, two consecutive frames.
    QCOMPARE(text.mid(6, 5),
             QStringList({QStringLiteral("TX 0322F19000000000"), QStringLiteral("RX 101462F1904C4657"),
                          QStringLiteral("TX 3000140000000000"), QStringLiteral("RX 214144524A463031"),
                          QStringLiteral("RX 2231303032333436")}));
    QCOMPARE(text.last(), QStringLiteral("RX 037F8511AAAAAAAA"));
    QCOMPARE(text.at(text.size() - 2), QStringLiteral("TX 0285020000000000"));
    int ecuFlowControls = 0;
    for (const QString &l : qAsConst(text))
        ecuFlowControls += l.startsWith(QStringLiteral("RX 30")) ? 1 : 0;
    QCOMPARE(ecuFlowControls, flowControls);

    QTest::mouseClick(child<QPushButton>(&window, "accSwitchButton"), Qt::LeftButton);
    QVERIFY(!window.canBusDevice()->isOpen());
}

void TestEolMainWindow::sequenceAgainstOwnOtaServer()
{
    // The program's OTA server in a second main window answers the EOL tester of the first one.
    // It never answers negatively, so the run goes to its end.
    TestSupport::ScopedWorkDir work;
    const QString logDir = work.filePath(QStringLiteral("program"));
    const QString versionPath = work.filePath(QStringLiteral("version.bin"));
    const QString calPath = work.filePath(QStringLiteral("cal.bin"));
    const QByteArray calibration = randomBytes(100, 11);
    QVERIFY(TestSupport::writeFile(calPath, calibration));

    ProgramWindow server;
    QVERIFY(server.start(busPort));
    EcuFeatureAssemble *otaTab = server.features;
    server.showTab("otaTab");
    retype(child<QLineEdit>(otaTab, "reqCanidsLineEdit_UDS"), QStringLiteral("0CFF7C21"));
    retype(child<QLineEdit>(otaTab, "rspCanidLineEdit_UDS"), QStringLiteral("18FF7225"));
    child<QCheckBox>(otaTab, "securityAccessCheckBox")->setChecked(true); // the default key B4 0D 6F 28
    QCOMPARE(child<QSpinBox>(otaTab, "streamCountSpinBox")->value(), 8);
    click(child<QCheckBox>(otaTab, "otaFuncCheckBox"));
    QCOMPARE(child<QGroupBox>(&server.window, "otaGroupBox")->title(), QStringLiteral("OTA升级"));

    ProgramWindow tester;
    QVERIFY(tester.start(busPort, logDir));
    tester.openEolTable();
    EOLConfigTable *eol = tester.eol;
    // The dialog's default identifiers: requests on 0CFF7C21, answers from 18FF7225.
    click(child<QCheckBox>(eol, "sessionControlCheckBox"));
    QCheckBox *security = child<QCheckBox>(eol, "securityAccessCheckBox");
    click(security);
    click(security);
    retype(child<QLineEdit>(eol, "securityAccessLevelLineEdit"), QStringLiteral("02"));
    retype(child<QLineEdit>(eol, "securityAccessSeedKeyLineEdit"), QStringLiteral("B40D6F28"));
    click(security);
    retype(child<QLineEdit>(eol, "didReadLineEdit"), QStringLiteral("F195"));
    retype(child<QLineEdit>(eol, "didReadPathLineEdit"), versionPath);
    click(child<QPushButton>(eol, "didReadAddButton"));
    retype(child<QLineEdit>(eol, "didWritePathLineEdit"), calPath);
    click(child<QPushButton>(eol, "didWriteAddButton"));
    click(child<QPushButton>(eol, "saveButton"));
    QComboBox *sequences = child<QComboBox>(eol, "executionSequencesComboBox");
    QCOMPARE(sequences->count(), 5);
    sequences->setCurrentIndex(0);
    tester.showTab("eolTab");
    click(child<QCheckBox>(tester.features, "eolFuncCheckBox"));
    QCOMPARE(child<QLabel>(&tester.window, "otaLabel")->text(),
             QStringLiteral("请求ID:(0CFF7C21)\n响应ID:(18FF7225)\n支持:[ 触发 ]"));
    QCOMPARE(child<QGroupBox>(&tester.window, "otaGroupBox")->title(), QStringLiteral("EOL终端"));

    QTest::mouseClick(child<QPushButton>(&tester.window, "triggerButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(tester.eolStatus(), QStringLiteral("状态: EOL报文执行完成! ( 共 5 条 )"),
                              RunTimeoutMs);
    QCOMPARE(tester.runStatus().state, EolRunState::Finished);
    // The 19-byte answer 62 F1 95 + version: the file holds the version.
    QCOMPARE(TestSupport::readFile(versionPath), OtaVersion.toLatin1());

    // The server's event log saw session control and both security steps.
    QTRY_VERIFY(eventTexts(server.window).contains(QStringLiteral("安全访问(6702)")));
    const QStringList serverEvents = eventTexts(server.window);
    QVERIFY2(serverEvents.contains(QStringLiteral("诊断会话控制(5003)")),
             qPrintable(serverEvents.join('\n')));
    QVERIFY2(serverEvents.contains(QStringLiteral("安全访问(67013C9A51E7)")),
             qPrintable(serverEvents.join('\n')));
    QVERIFY(eventTexts(tester.window).contains(QStringLiteral("EOL：报文执行完成")));

    QString error;
    const QList<TestSupport::TrafficLogLine> lines = tester.trafficLog(logDir, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The write went out as a first frame and 14 consecutive frames, the server's flow control
    // (BS 8, STmin 10 ms) after the first frame and after the eighth consecutive frame.
    QByteArray written;
    int consecutive = 0;
    QStringList flowControls;
    const int length = 3 + calibration.size();
    for (const TestSupport::TrafficLogLine &l : lines) {
        const QByteArray bytes = QByteArray::fromHex(l.hex.toLatin1());
        const bool tx = l.direction == QLatin1String("TX");
        if (tx && l.hex.startsWith(QLatin1String("10672ED1E0"))) {
            written = bytes.mid(2);
        } else if (written.isEmpty()) {
            continue; // before the write
        } else if (tx && (quint8(bytes.at(0)) & 0xF0) == 0x20 && written.size() < length) {
            written += bytes.mid(1, qMin(7, length - int(written.size())));
            ++consecutive;
        } else if (!tx && l.hex.startsWith(QLatin1String("30"))) {
            flowControls << QStringLiteral("%1:%2").arg(consecutive).arg(l.hex);
        }
    }
    QCOMPARE(written.toHex(), (QByteArray::fromHex("2ED1E0") + calibration).toHex());
    QCOMPARE(flowControls, QStringList({QStringLiteral("0:30080A"), QStringLiteral("8:30080A")}));
    QCOMPARE(lines.last().direction + QLatin1Char(' ') + lines.last().hex, QStringLiteral("RX 036ED1E0"));

    QTest::mouseClick(child<QPushButton>(&tester.window, "accSwitchButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&server.window, "accSwitchButton"), Qt::LeftButton);
}

QTEST_MAIN(TestEolMainWindow)
#include "test_eol_mainwindow.moc"
