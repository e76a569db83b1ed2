// The "EOL配置表" dialog clicked through its widgets: rows, masks and defaults, entries, file
// choosers, save/restore/clear, and the runner it drives (on this thread and on another one).
#include "can/canframetext.h"
#include "features/eolsequence.h"
#include "modules/ecufeaturemodules/eolconfigtable.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

namespace
{
// Looks a widget up by object name anywhere under o, searching children recursively; a missing
// name ends the whole run with qFatal rather than failing one test, so a renamed widget shows at
// once instead of as a null dereference later.
template <typename T> T *child(QObject *o, const QString &name)
{
    T *c = o->findChild<T *>(name);
    if (!c)
        qFatal("missing widget %s", qPrintable(name));
    return c;
}

// Types into a line edit from its start, as after clicking into an empty masked field.
void type(QLineEdit *edit, const QString &text)
{
    // Focus first so the key clicks land in this edit; home(false) moves the cursor to position 0
    // without selecting, so in a masked field the typed characters fill the mask's slots from the
    // left.
    edit->setFocus();
    edit->home(false);
    QTest::keyClicks(edit, text);
}

// Clicks 4 pixels in from the top-left corner, which lands on a check box's indicator and inside
// any button, so the widget reacts as to a real click and emits its clicked and toggled signals.
void click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
}

// Collects every item text in index order so a whole list can be compared with one QCOMPARE.
QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Builds the mask text for n hex byte pairs: for n = 3 it gives "HH HH HH", the form of a
// QLineEdit mask before its ';' blank character.
QString pairs(int n)
{
    QStringList p;
    for (int i = 0; i < n; ++i)
        p << QStringLiteral("HH");
    return p.join(QLatin1Char(' '));
}

// Chooses a file in an open file dialog as a user typing its path and pressing Open would.
void choose(QFileDialog *fd, const QString &path)
{
    // The file-name field is looked up by object name inside the Qt-drawn dialog; QVERIFY returns
    // from this helper only, so if the field is missing the dialog stays open and withFileDialog's
    // poll later rejects it.
    QLineEdit *name = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(path);
    static_cast<QDialog *>(fd)->done(QDialog::Accepted); // as accept(), without its asynchronous checks
}

// Runs action while a file dialog is expected; handle gets the dialog when it shows.
void withFileDialog(const std::function<void()> &action, const std::function<void(QFileDialog *)> &handle)
{
    // The poll timer fires inside the nested event loop that the dialog's exec() runs within
    // action(), so it sees the dialog while action() is still blocked on it.
    QTimer poll;
    bool handled = false;
    // stuck counts polls after the handler ran: at 10 ms a poll, 100 polls give about one second
    // before the dialog is rejected.
    int stuck = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *fd = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!fd)
            return;
        // handled keeps handle from running twice, because the timer keeps firing during the qWait
        // below; those ticks already count into stuck, 30 of the 100 for 300 ms.
        if (!handled) {
            handled = true;
            // The dialog lists its folder in the background and then selects its start file again:
            // let that happen before the test chooses.
            QTest::qWait(300);
            handle(fd);
        } else if (++stuck == 100) {
            // The handler did not close it: fail instead of hanging.
            qWarning() << "file dialog still open:" << fd->windowTitle() << fd->selectedFiles();
            fd->reject();
        }
    });
    poll.start(10);
    // action() returns only after the dialog closed, so stopping the timer here ends the polling
    // for this dialog.
    action();
    poll.stop();
    // Fails the test if no file dialog ever became the active modal widget while action() ran.
    QVERIFY(handled);
}
} // namespace

// Each slot builds its own dialog inside a TestSupport::ScopedWorkDir, and the saved settings are
// read back through the relative path Configs/EOLConfigTable.ini, so each test starts from the
// dialog's defaults rather than from an earlier test's save.
class TestEolConfigTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rows_data();
    void rows();
    void otherWidgets();
    void tickingRowsAddsEntries();
    void didGroupsAdd();
    void didFileChoosers();
    void transferDataFileChooser();
    void saveRestoreAndClear();
    void saveFailureShown();
    void runnerFollowsTheDialog();
    void runnerOnAnotherThread();
};

void TestEolConfigTable::initTestCase()
{
    // Turns off every logging category under kestrel so the output holds only the test results.
    QLoggingCategory::setFilterRules(QStringLiteral("kestrel.*=false"));
}

// Each row names a check box, its label, the line edit that goes with it, that edit's default text
// with blanks removed, and the first section of its input mask; an empty mask means the field
// takes free text.
void TestEolConfigTable::rows_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("mask");
    const QString eight = pairs(8);
    const QString thirtyTwo = pairs(32);
    QTest::newRow("session control") << "sessionControlCheckBox"
                                     << "会话控制(0x10) - DATA：0x"
                                     << "sessionControlLineEdit"
                                     << "03" << eight;
    QTest::newRow("security level") << "securityAccessCheckBox"
                                    << "安全访问(0x27) - LEVEL：0x"
                                    << "securityAccessLevelLineEdit"
                                    << "01" << QString();
    // The security row owns two edits, so it appears twice with the same check box; the seed/key
    // mask has no blanks between its pairs.
    QTest::newRow("security seed/key") << "securityAccessCheckBox"
                                       << "安全访问(0x27) - LEVEL：0x"
                                       << "securityAccessSeedKeyLineEdit"
                                       << "3C9A51E7"
                                       << "HHHHHHHH";
    QTest::newRow("routine control") << "routingControlCheckBox"
                                     << "例程控制(0x31) - DATA：0x"
                                     << "routingControlLineEdit"
                                     << "013300" << thirtyTwo;
    QTest::newRow("request download") << "requestDownloadCheckBox"
                                      << "请求下载(0x34) - DATA：0x"
                                      << "requestDownloadLineEdit"
                                      << "" << thirtyTwo;
    // The transfer data field carries the same 32-pair mask although its label asks for a path;
    // transferDataFileChooser shows a chosen path replacing that text.
    QTest::newRow("transfer data") << "transferDataCheckBox"
                                   << "传输数据(0x36) - 数据读取路径："
                                   << "transferDataPathLineEdit"
                                   << "" << thirtyTwo;
    QTest::newRow("request exit") << "requestExitCheckBox"
                                  << "请求退出(0x37) - DATA：0x"
                                  << "requestExitLineEdit"
                                  << "01" << eight;
    QTest::newRow("tester present") << "testerPresentCheckBox"
                                    << "测试在线(0x3E) - DATA：0x"
                                    << "testerPresentLineEdit"
                                    << "80" << eight;
    // addRow formats the row names "custom 1" to "custom 3"; none of the custom rows has default
    // data.
    for (int n = 1; n <= 3; ++n)
        QTest::addRow("custom %d", n)
            << QStringLiteral("custom%1CheckBox").arg(n) << QStringLiteral("自定义%1 - DATA：0x").arg(n)
            << QStringLiteral("custom%1LineEdit").arg(n) << "" << thirtyTwo;
}

void TestEolConfigTable::rows()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, edit);
    QFETCH(QString, defaultText);
    QFETCH(QString, mask);
    // The work directory is declared before the dialog so it outlives it: locals are destroyed in
    // reverse order.
    TestSupport::ScopedWorkDir work;
    EOLConfigTable dlg(nullptr);
    QCOMPARE(child<QCheckBox>(&dlg, box)->text(), text);
    QVERIFY(!child<QCheckBox>(&dlg, box)->isChecked());
    QLineEdit *line = child<QLineEdit>(&dlg, edit);
    // withoutWhiteSpace drops the blanks a spaced mask leaves in text(), so the default compares
    // as plain hex digits such as "03".
    QCOMPARE(EolSequence::withoutWhiteSpace(line->text()), defaultText);
    // section(';', 0, 0) keeps the mask before its blank-character part, so only the pattern
    // itself is compared.
    QCOMPARE(line->inputMask().section(QLatin1Char(';'), 0, 0), mask);
}

void TestEolConfigTable::otherWidgets()
{
    TestSupport::ScopedWorkDir work;
    EOLConfigTable dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("EOL配置表"));
    QCOMPARE(dlg.objectName(), QStringLiteral("EOLConfigTable")); // names the traffic log
    QCOMPARE(child<QLabel>(&dlg, "securityAccessSeedKeyLabel")->text(), QStringLiteral("    SEED/KEY：0x"));
    QCOMPARE(child<QGroupBox>(&dlg, "didReadGroupBox")->title(), QStringLiteral("标识读取(0x22)"));
    QCOMPARE(child<QGroupBox>(&dlg, "didWriteGroupBox")->title(), QStringLiteral("标识写入(0x2E)"));
    QCOMPARE(child<QLabel>(&dlg, "didReadDataLabel")->text(), QStringLiteral("DATA(DID)：0x"));
    QCOMPARE(child<QLabel>(&dlg, "didReadPathLabel")->text(), QStringLiteral("数据写入路径："));
    QCOMPARE(child<QLabel>(&dlg, "didWriteDataLabel")->text(), QStringLiteral("DATA(DID)：0x"));
    QCOMPARE(child<QLabel>(&dlg, "didWritePathLabel")->text(), QStringLiteral("数据读取路径："));
    QCOMPARE(child<QPushButton>(&dlg, "didReadAddButton")->text(), QStringLiteral("添加"));
    QCOMPARE(child<QPushButton>(&dlg, "didWriteAddButton")->text(), QStringLiteral("添加"));
    // All three file choosers show the same "..." text.
    for (const char *tool : {"didReadToolButton", "didWriteToolButton", "transferDataToolButton"})
        QCOMPARE(child<QToolButton>(&dlg, tool)->text(), QStringLiteral("..."));
    QCOMPARE(child<QLineEdit>(&dlg, "didReadLineEdit")->inputMask().section(';', 0, 0), pairs(32));
    QCOMPARE(EolSequence::withoutWhiteSpace(child<QLineEdit>(&dlg, "didWriteLineEdit")->text()),
             QStringLiteral("D1E0"));
    // The read path field has no mask, so any path can be typed into it.
    QCOMPARE(child<QLineEdit>(&dlg, "didReadPathLineEdit")->inputMask(), QString());
    QVERIFY(!child<QLineEdit>(&dlg, "didWritePathLineEdit")->text().isEmpty());
    QCOMPARE(child<QLabel>(&dlg, "executionSequencesLabel")->text(), QStringLiteral("EOL执行报文集合："));
    QCOMPARE(child<QComboBox>(&dlg, "executionSequencesComboBox")->toolTip(),
             QStringLiteral("<font color='blue'>Tip:每次选中/添加即生成新指令</font>"));
    QCOMPARE(child<QPushButton>(&dlg, "saveButton")->text(), QStringLiteral("保存"));
    QCOMPARE(child<QPushButton>(&dlg, "clearButton")->text(), QStringLiteral("清空"));
    QCOMPARE(child<QLabel>(&dlg, "reqCanidsLabel")->text(), QStringLiteral("请求CANID：0x"));
    QCOMPARE(child<QLabel>(&dlg, "rspCanidsLabel")->text(), QStringLiteral("响应CANID：0x"));
    QCOMPARE(child<QLabel>(&dlg, "rspCanidsTipLabel")->text(), QStringLiteral(" Tip：多个ID用';'隔开"));
    // The default identifiers are eight hex digits each, which fits the eight-H mask checked
    // below.
    QCOMPARE(dlg.requestCanIdText(), QStringLiteral("0CFF7C21"));
    QCOMPARE(dlg.responseCanIdsText(), QStringLiteral("18FF7225"));
    QCOMPARE(child<QLineEdit>(&dlg, "reqCanidsLineEdit_UDS")->inputMask().section(';', 0, 0),
             QStringLiteral("HHHHHHHH"));
    // isVisibleTo(&dlg) checks that the status bar would show along with the dialog, without
    // showing the dialog.
    QVERIFY(dlg.statusBarWidget()->isVisibleTo(&dlg));
}

void TestEolConfigTable::tickingRowsAddsEntries()
{
    TestSupport::ScopedWorkDir work;
    EOLConfigTable dlg(nullptr);
    dlg.show();
    auto *combo = child<QComboBox>(&dlg, "executionSequencesComboBox");
    QCheckBox *session = child<QCheckBox>(&dlg, "sessionControlCheckBox");
    click(session);
    // An entry is "<n> name|service|data": here the session row's name, service 10 and default 03,
    // numbered from 1.
    QCOMPARE(comboItems(combo), QStringList{"<1> 会话控制|10|03"});
    QCOMPARE(dlg.statusBarWidget()->currentMessage(),
             QStringLiteral("状态: 报文 ( <1> 会话控制|10|03 ) 添加成功!\t"));
    click(child<QCheckBox>(&dlg, "securityAccessCheckBox"));
    // The security row puts level and seed/key in two fields of one entry.
    QCOMPARE(combo->itemText(1), QStringLiteral("<2> 安全访问|27|01|3C9A51E7"));
    // Unchecking adds and removes nothing; checking again adds the row again.
    click(session);
    QCOMPARE(combo->count(), 2);
    click(session);
    QCOMPARE(combo->itemText(2), QStringLiteral("<3> 会话控制|10|03"));
    // Lower-case data stays as typed; an empty field gives the head only.
    QLineEdit *routine = child<QLineEdit>(&dlg, "routingControlLineEdit");
    // The default is cleared first so the typed digits are the only data; the entry keeps them in
    // lower case as typed.
    routine->clear();
    type(routine, QStringLiteral("01ff00"));
    click(child<QCheckBox>(&dlg, "routingControlCheckBox"));
    QCOMPARE(combo->itemText(3), QStringLiteral("<4> 例程控制|31|01ff00"));
    click(child<QCheckBox>(&dlg, "requestDownloadCheckBox"));
    // An empty data field ends the entry at the service, with no trailing '|'.
    QCOMPARE(combo->itemText(4), QStringLiteral("<5> 请求下载|34"));
    click(child<QCheckBox>(&dlg, "requestExitCheckBox"));
    click(child<QCheckBox>(&dlg, "testerPresentCheckBox"));
    QCOMPARE(combo->itemText(5), QStringLiteral("<6> 请求退出|37|01"));
    QCOMPARE(combo->itemText(6), QStringLiteral("<7> 测试在线|3E|80"));
    type(child<QLineEdit>(&dlg, "custom2LineEdit"), QStringLiteral("2ef190"));
    click(child<QCheckBox>(&dlg, "custom2CheckBox"));
    click(child<QCheckBox>(&dlg, "custom3CheckBox"));
    // Custom rows use their whole check box label as the name and carry no service field; an empty
    // field still leaves the trailing '|', unlike the fixed rows.
    QCOMPARE(combo->itemText(7), QStringLiteral("<8> 自定义2 - DATA：0x|2ef190"));
    QCOMPARE(combo->itemText(8), QStringLiteral("<9> 自定义3 - DATA：0x|"));
    click(child<QCheckBox>(&dlg, "transferDataCheckBox"));
    QCOMPARE(combo->itemText(9), QStringLiteral("<10> 传输数据|36"));
}

void TestEolConfigTable::didGroupsAdd()
{
    TestSupport::ScopedWorkDir work;
    EOLConfigTable dlg(nullptr);
    dlg.show();
    auto *combo = child<QComboBox>(&dlg, "executionSequencesComboBox");
    click(child<QCheckBox>(&dlg, "sessionControlCheckBox"));
    QLineEdit *did = child<QLineEdit>(&dlg, "didReadLineEdit");
    type(did, QStringLiteral("F190"));
    // setText writes the path directly; the path field has no mask to get past.
    child<QLineEdit>(&dlg, "didReadPathLineEdit")->setText(QStringLiteral("C:/data/vin.bin"));
    click(child<QPushButton>(&dlg, "didReadAddButton"));
    // With a path, the read group adds a fourth field: FOP_W_ followed by the path.
    QCOMPARE(combo->itemText(1), QStringLiteral("<2> 标识读取|22|F190|FOP_W_C:/data/vin.bin"));
    // The add button always adds.
    child<QLineEdit>(&dlg, "didReadPathLineEdit")->clear();
    click(child<QPushButton>(&dlg, "didReadAddButton"));
    QCOMPARE(combo->itemText(2), QStringLiteral("<3> 标识读取|22|F190")); // read, not saved
    child<QLineEdit>(&dlg, "didWritePathLineEdit")->setText(QStringLiteral("/tmp/cal data.bin"));
    click(child<QPushButton>(&dlg, "didWriteAddButton"));
    // The write group uses its default D1E0 and puts FOP_R_ before the path; the blank in the path
    // is kept as typed.
    QCOMPARE(combo->itemText(3), QStringLiteral("<4> 标识写入|2E|D1E0|FOP_R_/tmp/cal data.bin"));
    QCOMPARE(dlg.statusBarWidget()->currentMessage(),
             QStringLiteral("状态: 报文 ( <4> 标识写入|2E|D1E0|FOP_R_/tmp/cal data.bin ) 添加成功!\t"));
}

void TestEolConfigTable::didFileChoosers()
{
    TestSupport::ScopedWorkDir work;
    // A real folder and file give the chooser somewhere to start and something to pick.
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QFile cal(QStringLiteral("data/cal.bin"));
    QVERIFY(cal.open(QIODevice::WriteOnly));
    cal.close();
    // The absolute path is used since the dialog reports absolute directories.
    const QString calPath = QFileInfo(cal).absoluteFilePath();
    EOLConfigTable dlg(nullptr);
    dlg.show();
    QLineEdit *writePath = child<QLineEdit>(&dlg, "didWritePathLineEdit");
    writePath->setText(calPath);

    // Cancelled: the field keeps its text; the dialog starts at it and offers the filters.
    QString title, shownDir, filters;
    withFileDialog([&] { click(child<QToolButton>(&dlg, "didWriteToolButton")); },
                   [&](QFileDialog *fd) {
                       title = fd->windowTitle();
                       shownDir = fd->directory().absolutePath();
                       filters = fd->nameFilters().join(QStringLiteral(";;"));
                       fd->reject();
                   });
    QCOMPARE(title, QStringLiteral("打开文件"));
    // The dialog opened in the folder of the file the field held.
    QCOMPARE(shownDir, QFileInfo(calPath).absolutePath());
    QCOMPARE(filters, QStringLiteral("所有支持的文件(*.*);;bin文件(*.bin);;hex文件(*.hex);;dat文件(*.dat)"));
    QCOMPARE(writePath->text(), calPath);

    // A chosen file replaces the text.
    writePath->setText(QStringLiteral("elsewhere.bin"));
    withFileDialog([&] { click(child<QToolButton>(&dlg, "didWriteToolButton")); },
                   [&](QFileDialog *fd) { choose(fd, calPath); });
    QCOMPARE(writePath->text(), calPath);

    // The DID read path names the file the answer goes to: a file that does not exist yet will do.
    const QString newFile = work.filePath(QStringLiteral("data/vin.bin"));
    withFileDialog([&] { click(child<QToolButton>(&dlg, "didReadToolButton")); },
                   [&](QFileDialog *fd) {
                       title = fd->windowTitle();
                       choose(fd, newFile);
                   });
    QCOMPARE(title, QStringLiteral("打开文件"));
    // Both sides go through absoluteFilePath because the field may hold the path in another form
    // than the one given.
    QCOMPARE(QFileInfo(child<QLineEdit>(&dlg, "didReadPathLineEdit")->text()).absoluteFilePath(),
             QFileInfo(newFile).absoluteFilePath());
}

void TestEolConfigTable::transferDataFileChooser()
{
    TestSupport::ScopedWorkDir work;
    // The file name holds a blank, and the entry below keeps it.
    QFile block(QStringLiteral("block 1.bin"));
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();
    const QString blockPath = QFileInfo(block).absoluteFilePath();
    EOLConfigTable dlg(nullptr);
    dlg.show();
    auto *combo = child<QComboBox>(&dlg, "executionSequencesComboBox");
    QLineEdit *field = child<QLineEdit>(&dlg, "transferDataPathLineEdit");
    type(field, QStringLiteral("0102"));
    QCheckBox *row = child<QCheckBox>(&dlg, "transferDataCheckBox");
    click(row);
    // Hex typed into the path field goes into the entry as data.
    QCOMPARE(combo->itemText(0), QStringLiteral("<1> 传输数据|36|0102"));
    withFileDialog([&] { click(child<QToolButton>(&dlg, "transferDataToolButton")); },
                   [&](QFileDialog *fd) { choose(fd, blockPath); });
    QCOMPARE(field->text(), blockPath);
    click(row); // off
    click(row); // on again
    // The field is read when the row is ticked, so the row is ticked again to get an entry with
    // FOP_R_ and the chosen path, as the DID write group builds it.
    QCOMPARE(combo->itemText(1), QStringLiteral("<2> 传输数据|36|FOP_R_") + blockPath);
}

void TestEolConfigTable::saveRestoreAndClear()
{
    TestSupport::ScopedWorkDir work;
    QStringList saved;
    {
        EOLConfigTable dlg(nullptr);
        dlg.show();
        click(child<QCheckBox>(&dlg, "sessionControlCheckBox"));
        click(child<QCheckBox>(&dlg, "testerPresentCheckBox"));
        click(child<QPushButton>(&dlg, "saveButton"));
        saved = dlg.sequences();
        QCOMPARE(dlg.statusBarWidget()->currentMessage(),
                 QStringLiteral("状态: ( <1> 会话控制|10|03, <2> 测试在线|3E|80 )已保存成功!\t"));
    }
    // The settings file is read as UTF-8 because the entries hold Chinese names; setIniCodec
    // exists in Qt 5.
    QSettings ini(QStringLiteral("Configs/EOLConfigTable.ini"), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    QCOMPARE(ini.value(QStringLiteral("SequConfig/Sequences")).toStringList(), saved);

    EOLConfigTable dlg(nullptr);
    dlg.show();
    auto *combo = child<QComboBox>(&dlg, "executionSequencesComboBox");
    // The second dialog loads the saved entries into its list in the same order.
    QCOMPARE(comboItems(combo), saved);
    // Numbering restarts at 1 after a restart.
    click(child<QCheckBox>(&dlg, "requestExitCheckBox"));
    // The new entry is numbered <1> although the list already holds <1> and <2>, so numbers can
    // repeat after a reload.
    QCOMPARE(combo->itemText(2), QStringLiteral("<1> 请求退出|37|01"));

    // Clear empties the list and unchecks the rows; the file changes only with the next save.
    click(child<QPushButton>(&dlg, "clearButton"));
    QCOMPARE(combo->count(), 0);
    QCOMPARE(dlg.statusBarWidget()->currentMessage(), QStringLiteral("状态: 清空所有执行报文!\t"));
    // Every check box in the dialog is checked, the custom rows included.
    for (QCheckBox *box : dlg.findChildren<QCheckBox *>())
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    // sync() rereads the file, so the value reflects what is on disk rather than the object's
    // cached copy.
    ini.sync();
    QCOMPARE(ini.value(QStringLiteral("SequConfig/Sequences")).toStringList(), saved);
    click(child<QCheckBox>(&dlg, "sessionControlCheckBox"));
    QCOMPARE(combo->itemText(0), QStringLiteral("<1> 会话控制|10|03"));
    click(child<QPushButton>(&dlg, "clearButton"));
    // Saving after a clear writes an empty list, which replaces the two saved entries.
    click(child<QPushButton>(&dlg, "saveButton"));
    ini.sync();
    QCOMPARE(ini.value(QStringLiteral("SequConfig/Sequences")).toStringList(), QStringList());
}

void TestEolConfigTable::saveFailureShown()
{
    TestSupport::ScopedWorkDir work;
    // With a plain file named Configs, the settings folder cannot be made, so the save has to
    // fail.
    QFile blocker(QStringLiteral("Configs")); // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EOLConfigTable dlg(nullptr);
    dlg.show();
    click(child<QCheckBox>(&dlg, "sessionControlCheckBox"));
    click(child<QPushButton>(&dlg, "saveButton"));
    const QString message = dlg.statusBarWidget()->currentMessage();
    // Only the start of the message is checked, so the rest of it may change freely.
    QVERIFY2(message.startsWith(QStringLiteral("状态: 保存失败")), qPrintable(message));
    QVERIFY(!message.contains(QStringLiteral("已保存成功")));
}

void TestEolConfigTable::runnerFollowsTheDialog()
{
    TestSupport::ScopedWorkDir work;
    EolSequenceRunner runner;
    runner.setLogDirectory(work.path());
    QList<CanBusData> sent;
    // Runner and receiver share this thread, so the connection is direct and each frame is in sent
    // as soon as sendData is emitted, which lets the count be checked right after startSequences.
    connect(&runner, &EolSequenceRunner::sendData, this, [&sent](int, CanBusData f) { sent << f; });
    EOLConfigTable dlg(&runner);
    dlg.show();
    // Constructing the dialog already gives the runner its default identifiers, the request parsed
    // as hex.
    QCOMPARE(runner.config().requestId, 0x0CFF7C21u);
    QCOMPARE(runner.config().responseIds, QStringList{"18FF7225"});

    QSignalSpy ids(&dlg, &EOLConfigTable::canIdsChanged);
    QLineEdit *req = child<QLineEdit>(&dlg, "reqCanidsLineEdit_UDS");
    req->selectAll();
    // In a masked edit typed digits overwrite the ones in place from the cursor, so eight digits
    // replace all eight.
    type(req, QStringLiteral("000007E0"));
    QLineEdit *rsp = child<QLineEdit>(&dlg, "rspCanidsLineEdit_UDS");
    rsp->setText(QStringLiteral("000007E8;18DAF110"));
    // The runner follows the fields as they change, with no editingFinished; "000007E0" parses to
    // 0x7E0.
    QCOMPARE(runner.config().requestId, 0x7E0u);
    // The response field is split at ';' and each identifier is kept as text, leading zeros
    // included.
    QCOMPARE(runner.config().responseIds, (QStringList{"000007E8", "18DAF110"}));
    // At least one signal comes for each field, more if each keystroke sends one; the last carries
    // both texts.
    QVERIFY(ids.count() >= 2);
    QCOMPARE(ids.last().at(0).toString(), QStringLiteral("000007E0"));
    QCOMPARE(ids.last().at(1).toString(), QStringLiteral("000007E8;18DAF110"));

    // The trigger runs from the selected entry.
    click(child<QCheckBox>(&dlg, "sessionControlCheckBox"));
    click(child<QCheckBox>(&dlg, "testerPresentCheckBox"));
    // Index 1 selects the tester present entry; only one frame goes out, so the run starts there
    // rather than at the session entry.
    child<QComboBox>(&dlg, "executionSequencesComboBox")->setCurrentIndex(1);
    dlg.startSequences();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).canid, 0x7E0u);
    // 0x7E0 fits in 11 bits, and the frame goes out as a standard frame.
    QCOMPARE(sent.at(0).frameType, CanBusTypes::StandardFrame);
    // A single frame: length byte 02, then 3E 80, padded with zeros to eight bytes.
    QCOMPARE(sent.at(0).data, QByteArray::fromHex("023E800000000000"));
    // The tester present row defaults to 3E 80: no positive answer is asked for.
    QCOMPARE(dlg.statusBarWidget()->currentMessage(),
             QStringLiteral("状态: 等待 ( <2> 测试在线 ) 的应答… (不要求肯定应答)"));
    // The answer comes on 0x7E8 from the response list; its service byte 7E is 3E plus 0x40, the
    // UDS positive answer.
    runner.eolCanRecvDataEntry(CanFrameText::buildFrame(0x7E8, QByteArray::fromHex("027E00")));
    QCOMPARE(dlg.statusBarWidget()->currentMessage(), QStringLiteral("状态: EOL报文执行完成! ( 共 2 条 )"));

    // An identifier that can never match is pointed out.
    rsp->setText(QStringLiteral("7e8"));
    // The check runs on editingFinished, which setText does not emit, so the test emits it itself.
    emit rsp->editingFinished();
    QVERIFY2(dlg.statusBarWidget()->currentMessage().contains(QStringLiteral("“7e8”")),
             qPrintable(dlg.statusBarWidget()->currentMessage()));

    // A traffic log that cannot be written is said in the status bar.
    emit runner.logWriteFailed(QStringLiteral("EOL通信日志无法写入 x"));
    QCOMPARE(dlg.statusBarWidget()->currentMessage(), QStringLiteral("EOL通信日志无法写入 x"));
}

void TestEolConfigTable::runnerOnAnotherThread()
{
    TestSupport::ScopedWorkDir work;
    QThread traffic;
    // The runner is created without a parent because moveToThread needs one; it is later deleted
    // on its own thread.
    auto *runner = new EolSequenceRunner;
    runner->setLogDirectory(work.path());
    runner->moveToThread(&traffic);
    traffic.start();
    QList<CanBusData> sent;
    QList<QThread *> senderThreads;
    // The runner lives on the traffic thread and this object on the GUI thread, so the connection
    // is queued and the lambda runs on the GUI thread.
    connect(runner, &EolSequenceRunner::sendData, this, [&](int, CanBusData f) {
        sent << f;
        senderThreads << QThread::currentThread();
    });
    {
        EOLConfigTable dlg(runner);
        dlg.show();
        // The only response identifier is 18DAF110, so the answer below must come from it.
        child<QLineEdit>(&dlg, "rspCanidsLineEdit_UDS")->setText(QStringLiteral("18DAF110"));
        click(child<QCheckBox>(&dlg, "sessionControlCheckBox"));
        dlg.startSequences();
        // QTRY_COMPARE keeps running the event loop until the value matches or its timeout passes,
        // which lets queued calls between the threads arrive.
        QTRY_COMPARE(sent.size(), 1);
        QCOMPARE(senderThreads.at(0), QThread::currentThread()); // delivered to the GUI thread
        // Length 02, then 10 03 from the session row, padded with zeros.
        QCOMPARE(sent.at(0).data, QByteArray::fromHex("0210030000000000"));
        QTRY_COMPARE(dlg.statusBarWidget()->currentMessage(),
                     QStringLiteral("状态: 等待 ( <1> 会话控制 ) 的应答…"));
        const CanBusData answer =
            CanFrameText::buildFrame(0x18DAF110, QByteArray::fromHex("065003003201F4AA"));
        // invokeMethod with a functor queues the call to the runner's thread, so the answer is
        // handled there as incoming traffic would be.
        QMetaObject::invokeMethod(runner, [runner, answer] { runner->eolCanRecvDataEntry(answer); });
        QTRY_COMPARE(dlg.statusBarWidget()->currentMessage(),
                     QStringLiteral("状态: EOL报文执行完成! ( 共 1 条 )"));
    }
    // The dialog is gone once its scope has ended; the deletion is posted to the traffic thread
    // because a QObject is deleted in the thread it lives in.
    QMetaObject::invokeMethod(runner, &QObject::deleteLater);
    traffic.quit();
    // The wait is capped at five seconds so a thread that does not stop fails the test instead of
    // hanging it.
    QVERIFY(traffic.wait(5000));
}

QTEST_MAIN(TestEolConfigTable)
#include "test_eolconfigtable.moc"
