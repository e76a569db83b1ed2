// The three conversion tabs clicked like a user would: messages, settings, no second conversion inside the
// first, the encoding choice shared between tabs, and their place in the CAN tools dialog.

#include "formats/blfconverter.h"
#include "modules/canbusoperation/blfconvertwidget.h"
#include "modules/canbusoperation/canbusoperation.h"
#include "modules/canbusoperation/conversiontab.h"
#include "modules/canbusoperation/datahandlewidget.h"
#include "modules/canbusoperation/dbcconvertwidget.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace
{
// Succeeds only when the file opens with truncation and every byte is written, so a short write
// counts as a failure and the QVERIFY around each call stops the test before a widget reads a
// half-written input.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened yields the text "MISSING" rather than an empty array, so a
// comparison with expected content fails instead of matching an empty result.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("MISSING");
}

// findChild searches all descendants by objectName, so a field nested inside a tab or the whole
// tools dialog is found as well; on a miss it logs the name and returns nullptr, which is why the
// first lookup of a button is checked with QVERIFY.
template <typename T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qWarning() << "no widget" << name;
    return c;
}

// Points at the list of the loggedDuring call in progress and is null otherwise; the handler below
// is a lambda without captures so that it converts to a QtMessageHandler function pointer, and
// this global is its only way to reach the list.
QStringList *capturedLog = nullptr;

// The log lines written while action runs.
QStringList loggedDuring(const std::function<void()> &action)
{
    QStringList lines;
    capturedLog = &lines;
    // Every message type (debug, warning and so on) is collected while the handler is installed,
    // including the qWarning from child().
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { capturedLog->append(text); });
    action();
    // The previous handler is restored before the pointer is cleared, so no message can reach the
    // lambda while capturedLog is null; lines lives on this stack frame, so the pointer must not
    // outlive the call.
    qInstallMessageHandler(previous);
    capturedLog = nullptr;
    return lines;
}

// Runs the Python helper to write dir/run.blf with the arguments "mixed" and "2500", waiting at
// most 120000 ms (two minutes); a nonzero exit gives an empty string, which each caller rejects
// with QVERIFY before building a widget.
QString makeBlf(const QString &dir)
{
    const QString path = dir + "/run.blf";
    QProcess p;
    p.start(TestSupport::debianPython(),
            {QStringLiteral(KESTREL_TEST_SOURCE_DIR "/blf_peer.py"), "write", path, "mixed", "2500"});
    p.waitForFinished(120000);
    return p.exitCode() == 0 ? path : QString();
}
} // namespace

// QTEST_MAIN runs each private slot as one test, in the order they are declared here, not the
// order of the definitions below.
class TestConversionTabs : public QObject
{
    Q_OBJECT
private slots:
    void blfTab();
    void blfTabSecondClickIgnored();
    void askBeforeOverwriting();
    void dbcTab();
    void dbcTabIncompleteFill();
    void dataHandleTab();
    void settingsPersist();
    void typedPathsPersist();
    void toolsDialogHasTheTabs();
};

void TestConversionTabs::blfTab()
{
    TestSupport::ScopedWorkDir work;
    const QString blf = makeBlf(work.path());
    QVERIFY(!blf.isEmpty());
    BlfConvertWidget w;
    // With boxes hidden nothing blocks modally; each box is still emitted as messageShown, and the
    // spy records it with the title at argument 0 and the text at argument 1.
    w.setMessageBoxesShown(false);
    QSignalSpy messages(&w, &BlfConvertWidget::messageShown);
    auto *button = child<QPushButton>(&w, "blfToAscCsvButton");
    QVERIFY(button);
    QCOMPARE(button->text(), QString("开始"));

    // The path check runs before any conversion, so exactly one "错误" message arrives and nothing
    // else is emitted.
    child<QLineEdit>(&w, "blfPathLineEdit")->setText(work.filePath("missing.blf"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("错误"));
    QCOMPARE(messages.at(0).at(1).toString(), QString("BLF文件路径不存在\t"));

    child<QLineEdit>(&w, "blfPathLineEdit")->setText(blf);
    child<QLineEdit>(&w, "targetDirLineEdit")->setText(work.path());
    // Index 1 selects CSV output, as the expected name run.csv shows; index 0, used further down,
    // yields .asc.
    child<QComboBox>(&w, "targetComboBox")->setCurrentIndex(1);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1).at(0).toString(), QString("完成"));
    QCOMPARE(
        messages.at(1).at(1).toString(),
        QString("BLF转ASC/CSV：转换完成，返回结果( True )\t\nASC/CSV文件路径：%1/run.csv").arg(work.path()));
    // The same bytes as the conversion class writes (and so kestrel-convert).
    QCOMPARE(BlfConverter::run(1, blf, work.filePath("direct.csv")), 0);
    QCOMPARE(readAll(work.filePath("run.csv")), readAll(work.filePath("direct.csv")));
    auto *bar = child<QProgressBar>(&w, "blfToAscProgressBar");
    // After success the bar sits at its maximum, which must exceed the 2500 passed to the helper
    // script.
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 2500);

    // The output path is "<output directory>/<name>", also when no directory was chosen. A log that cannot
    // be read ends before any output is created, so nothing is written at the top of the file system.
    const QString notBlf = work.filePath("notblf.blf");
    // Two hundred 'x' bytes are not a valid BLF, so the converter must fail while reading the
    // input.
    QVERIFY(writeAll(notBlf, QByteArray(200, 'x')));
    child<QLineEdit>(&w, "blfPathLineEdit")->setText(notBlf);
    // An empty directory with index 0 shows how the path is built: "" + "/" + "notblf.asc" gives
    // "/notblf.asc", the path quoted in the failure text.
    child<QLineEdit>(&w, "targetDirLineEdit")->clear();
    child<QComboBox>(&w, "targetComboBox")->setCurrentIndex(0);
    QTest::mouseClick(button, Qt::LeftButton);
    // A failure is no "完成" box: it says why.
    QCOMPARE(messages.last().at(0).toString(), QString("未完成"));
    QCOMPARE(messages.last().at(1).toString(),
             QString("BLF转ASC/CSV：转换失败，返回结果( False )\t\n输入文件 %1 已损坏：不是有效的 BLF 文件\n"
                     "ASC/CSV文件路径：/notblf.asc")
                 .arg(notBlf));
    // The valid log is restored so the following steps test only the output directory.
    child<QLineEdit>(&w, "blfPathLineEdit")->setText(blf);

    // A missing output folder is made.
    child<QLineEdit>(&w, "targetDirLineEdit")->setText(work.filePath("no/such/dir"));
    QTest::mouseClick(button, Qt::LeftButton);
    // The count reaches 4: missing path, first success, corrupt input, and this success in a
    // folder that had to be created.
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages.last().at(0).toString(), QString("完成"));
    QVERIFY(QFileInfo(work.filePath("no/such/dir/run.asc")).size() > 1000);
    // One that cannot be made is named.
    child<QLineEdit>(&w, "targetDirLineEdit")->setText(blf + "/dir");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 5);
    QCOMPARE(messages.last().at(0).toString(), QString("未完成"));
    QVERIFY2(
        messages.last().at(1).toString().contains(QString("无法创建输出目录 %1/dir：%1 不是目录").arg(blf)),
        qPrintable(messages.last().at(1).toString()));
}

void TestConversionTabs::askBeforeOverwriting()
{
    TestSupport::ScopedWorkDir work;
    const QString dbc = work.filePath("car.dbc");
    // A one-message DBC is enough to produce output; format index 1 below gives the name
    // car.dbc-Detail.csv, which is pre-filled here with user content.
    QVERIFY(writeAll(dbc, "BO_ 256 M1: 8 ECU1\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" B\n"));
    const QString out = work.filePath("car.dbc-Detail.csv");
    QVERIFY(writeAll(out, "my own file\n"));
    DbcConvertWidget w;
    w.setMessageBoxesShown(false);
    QSignalSpy messages(&w, &DbcConvertWidget::messageShown);
    child<QLineEdit>(&w, "dbcPathLineEdit")->setText(dbc);
    child<QLineEdit>(&w, "csvDirLineEdit")->setText(work.path());
    child<QComboBox>(&w, "formatTypeComboBox")->setCurrentIndex(1);
    auto *button = child<QPushButton>(&w, "dbcToCsvButton");

    // "No" keeps the file and converts nothing.
    w.setOverwriteAnswer(QMessageBox::No);
    QTest::mouseClick(button, Qt::LeftButton);
    // After "No" only the question is emitted and no completion box, so the count is 1 and the
    // file keeps its bytes.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("警告"));
    QCOMPARE(messages.at(0).at(1).toString(),
             QString("文件已存在：\n%1\n是否覆盖？").arg(QDir::toNativeSeparators(out)));
    QCOMPARE(readAll(out), QByteArray("my own file\n"));

    // "Yes" overwrites it.
    w.setOverwriteAnswer(QMessageBox::Yes);
    QTest::mouseClick(button, Qt::LeftButton);
    // "Yes" adds two messages, the repeated question and "完成", giving 3 in total; the new content
    // starts with the CSV header.
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages.at(2).at(0).toString(), QString("完成"));
    QVERIFY(readAll(out).startsWith("No,MsgName"));

    // A file that does not exist yet is written without a question.
    QFile::remove(out);
    // Without an existing file no question is asked, so only one more message, "完成", arrives.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages.at(3).at(0).toString(), QString("完成"));
}

void TestConversionTabs::blfTabSecondClickIgnored()
{
    TestSupport::ScopedWorkDir work;
    const QString blf = makeBlf(work.path());
    QVERIFY(!blf.isEmpty());
    BlfConvertWidget w;
    w.setMessageBoxesShown(false);
    QSignalSpy messages(&w, &BlfConvertWidget::messageShown);
    child<QLineEdit>(&w, "blfPathLineEdit")->setText(blf);
    child<QLineEdit>(&w, "targetDirLineEdit")->setText(work.path());
    auto *button = child<QPushButton>(&w, "blfToAscCsvButton");
    bool ranInside = false;
    bool enabledInside = true;
    // Fires while the first conversion lets the event loop run.
    QTimer::singleShot(0, &w, [&] {
        ranInside = w.isConverting();
        enabledInside = button->isEnabled();
        // Both the queued-free click and the direct call must be refused: the direct call returns
        // -1 and writes no inner.asc.
        QMetaObject::invokeMethod(button, "click");
        QCOMPARE(w.blfToAscCsvRunConveter(0, blf, work.filePath("inner.asc")), -1);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(ranInside);
    QVERIFY(!enabledInside);
    // Only the outer conversion reports, so the ignored click produced no second box.
    QCOMPARE(messages.size(), 1); // one conversion, one completion box
    QVERIFY(messages.at(0).at(1).toString().contains("( True )"));
    QVERIFY(!QFile::exists(work.filePath("inner.asc")));
    // The guard is released at the end, so the button is enabled again for the next conversion.
    QVERIFY(button->isEnabled());
}

void TestConversionTabs::dbcTab()
{
    TestSupport::ScopedWorkDir work;
    // The encoding comes from the data tab of the same window.
    QWidget window;
    // Both tabs share one parent window, which is how the DBC tab finds the encoding chosen in the
    // data tab.
    auto *dbcTab = new DbcConvertWidget(nullptr, &window);
    auto *dataTab = new DataHandleWidget(nullptr, &window);
    dbcTab->setMessageBoxesShown(false);
    QSignalSpy messages(dbcTab, &DbcConvertWidget::messageShown);
    // UTF-8 matches the encoding used to write the DBC below, so the unit "摄氏度" passes through
    // into the CSV intact.
    child<QComboBox>(dataTab, "codecComboBox")->setCurrentText("UTF-8");
    // The fill field starts with this default pattern of eight bytes.
    QCOMPARE(child<QLineEdit>(dbcTab, "canDataLineEdit")->text(), QString("01 02 03 04 05 06 07 08"));

    const QString dbc = work.filePath("car.dbc");
    // In DBC files bit 31 of the ID marks an extended frame: 2364539904 is 0x8CF00400, and
    // clearing bit 31 gives 0X0CF00400, listed as "扩展帧" in the second output; factor 1 and offset
    // -40 appear as ",-40,摄氏度,-40,215,B,".
    QVERIFY(writeAll(
        dbc, QStringLiteral("BO_ 2364539904 EEC1: 8 ECU1\n SG_ T : 0|8@1+ (1,-40) [-40|215] \"摄氏度\" B\n")
                 .toUtf8()));
    child<QLineEdit>(dbcTab, "dbcPathLineEdit")->setText(dbc);
    child<QLineEdit>(dbcTab, "csvDirLineEdit")->setText(work.path());
    child<QComboBox>(dbcTab, "formatTypeComboBox")->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(dbcTab, "dbcToCsvButton"), Qt::LeftButton);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("完成"));
    QCOMPARE(messages.at(0).at(1).toString(),
             QString("DBC转CSV：转换完成\t\nCSV文件路径：%1/car.dbc-Detail.csv").arg(work.path()));
    QVERIFY(
        QString::fromUtf8(readAll(work.filePath("car.dbc-Detail.csv"))).contains(",-40,摄氏度,-40,215,B,"));

    // Index 0 writes car.dbc.csv with a data column, filled here with the typed bytes after the
    // spaces are removed.
    child<QComboBox>(dbcTab, "formatTypeComboBox")->setCurrentIndex(0);
    child<QLineEdit>(dbcTab, "canDataLineEdit")->setText("AA BB CC DD EE FF 00 11");
    QTest::mouseClick(child<QPushButton>(dbcTab, "dbcToCsvButton"), Qt::LeftButton);
    QCOMPARE(messages.size(), 2);
    QVERIFY(QString::fromUtf8(readAll(work.filePath("car.dbc.csv")))
                .contains(",0X0CF00400,数据帧,扩展帧,8,AABBCCDDEEFF0011,EEC1,ECU1,B,"));

    // A folder that cannot be made (a file stands in its way): the failure says why.
    child<QLineEdit>(dbcTab, "csvDirLineEdit")->setText(dbc + "/dir");
    QTest::mouseClick(child<QPushButton>(dbcTab, "dbcToCsvButton"), Qt::LeftButton);
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages.at(2).at(0).toString(), QString("未完成"));
    QCOMPARE(messages.at(2).at(1).toString(),
             QString("DBC转CSV：转换失败\t\n无法创建输出目录 %1/dir：%1 不是目录").arg(dbc));

    // Messages left out are listed in the closing box.
    QVERIFY(writeAll(dbc, "BO_ 100 Bad: 2000000000 ECU\n SG_ A : 7|8@0+ (1,0) [0|255] \"\" B\n"));
    child<QLineEdit>(dbcTab, "csvDirLineEdit")->setText(work.path());
    // car.dbc-Detail.csv already exists from the first run, so the overwrite question must be
    // answered in advance.
    dbcTab->setOverwriteAnswer(QMessageBox::Yes);
    QTest::mouseClick(child<QPushButton>(dbcTab, "dbcToCsvButton"), Qt::LeftButton);
    QCOMPARE(messages.last().at(0).toString(), QString("完成"));
    QVERIFY2(messages.last().at(1).toString().endsWith(
                 "\n\n以下内容未转换：\n报文 Bad（100）的 DLC \"2000000000\" 不在 0～64 之内：已跳过"),
             qPrintable(messages.last().at(1).toString()));
    // Clearing the spy lets the next check read index 0.
    messages.clear();

    child<QLineEdit>(dbcTab, "dbcPathLineEdit")->setText(QString());
    QTest::mouseClick(child<QPushButton>(dbcTab, "dbcToCsvButton"), Qt::LeftButton);
    QCOMPARE(messages.at(0).at(1).toString(), QString("DBC文件路径不存在\t"));

    // No output directory chosen: the path is "/<file>-Detail.csv" as built from the empty text (an
    // unreadable input, here a directory, stops the conversion before that file is created).
    QVERIFY(QDir(work.path()).mkdir("lib.dbc"));
    child<QLineEdit>(dbcTab, "dbcPathLineEdit")->setText(work.filePath("lib.dbc"));
    child<QLineEdit>(dbcTab, "csvDirLineEdit")->clear();
    child<QComboBox>(dbcTab, "formatTypeComboBox")->setCurrentIndex(1);
    const QStringList log = loggedDuring(
        [&] { QTest::mouseClick(child<QPushButton>(dbcTab, "dbcToCsvButton"), Qt::LeftButton); });
    // filter matches by substring, and exactly one logged line may name that path.
    QVERIFY2(log.filter("outfileName \"/lib.dbc-Detail.csv\"").size() == 1, qPrintable(log.join('\n')));
    QCOMPARE(messages.last().at(0).toString(), QString("未完成"));
}

void TestConversionTabs::dbcTabIncompleteFill()
{
    TestSupport::ScopedWorkDir work;
    DbcConvertWidget w;
    w.setMessageBoxesShown(false);
    QSignalSpy messages(&w, &DbcConvertWidget::messageShown);
    const QString dbc = work.filePath("car.dbc");
    QVERIFY(writeAll(dbc, "BO_ 256 M1: 8 ECU1\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" B\n"));
    child<QLineEdit>(&w, "dbcPathLineEdit")->setText(dbc);
    child<QLineEdit>(&w, "csvDirLineEdit")->setText(work.path());
    child<QComboBox>(&w, "formatTypeComboBox")->setCurrentIndex(0);
    auto *fill = child<QLineEdit>(&w, "canDataLineEdit");
    auto *button = child<QPushButton>(&w, "dbcToCsvButton");

    // A pair left half typed, or no pair at all, would give a broken data column: refused with a box.
    for (const QString &text : {QStringLiteral("01 0"), QString()}) {
        fill->setText(text);
        // The spy is cleared on each round so index 0 is always the message from this click.
        messages.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QString("错误"));
        QCOMPARE(messages.at(0).at(1).toString(),
                 QString("CAN数据填充(Hex)不完整：每个字节需两位十六进制数字\t"));
        QVERIFY(!QFileInfo::exists(work.filePath("car.dbc.csv")));
    }

    // Fewer whole pairs than the mask offers are a pattern; the detailed format has no data column.
    fill->setText("AB CD");
    messages.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("完成"));
    QVERIFY(QString::fromUtf8(readAll(work.filePath("car.dbc.csv"))).contains(",8,ABCD,M1,"));
    // The detailed format (index 1) has no data column, so the same half pair that was refused
    // above now converts.
    fill->setText("01 0");
    child<QComboBox>(&w, "formatTypeComboBox")->setCurrentIndex(1);
    messages.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("完成"));
}

void TestConversionTabs::dataHandleTab()
{
    TestSupport::ScopedWorkDir work;
    DataHandleWidget w;
    w.setMessageBoxesShown(false);
    QSignalSpy messages(&w, &DataHandleWidget::messageShown);
    QCOMPARE(child<QComboBox>(&w, "operatorTypeComboBox")->itemText(0), QString("提取升级包(UDS)"));
    const QString capture = work.filePath("cap.csv");
    // The three rows carry the frames 10…, 23… and 21…; the warning quotes the 23 00 00 row as CAN
    // data 230000.
    QVERIFY(writeAll(capture, "1,1,0x1,接收,8,10 14 36 01 01 02 03 04 \n1,1,0x1,接收,8,23 00 00 \n"
                              "1,1,0x1,接收,8,21 05 06 \n"));
    child<QLineEdit>(&w, "srcPathLineEdit")->setText(capture);
    child<QLineEdit>(&w, "dstDirLineEdit")->setText(work.path());
    auto *button = child<QPushButton>(&w, "dataHandleButton");

    // Cancel stops at the first such warning, giving two messages: the warning and the "未完成" box
    // repeating its reason.
    w.setBreakAnswer(QMessageBox::Cancel);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).at(0).toString(), QString("警告"));
    QVERIFY(messages.at(0).at(1).toString().startsWith(
        "产生异常，CAN 数据为( 230000 ) 包序号( 02 ) 帧序号( 21 )"));
    QCOMPARE(messages.at(1).at(0).toString(), QString("未完成"));
    QCOMPARE(
        messages.at(1).at(1).toString(),
        QString("数据处理：失败\t\n已按要求停止：产生异常，CAN 数据为( 230000 ) 包序号( 02 ) 帧序号( 21 )"));

    // The image the stopped extraction wrote is there: the next run asks before overwriting it.
    w.setBreakAnswer(QMessageBox::Ignore);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.size(), 5);
    QCOMPARE(messages.at(2).at(0).toString(), QString("警告"));
    QVERIFY(messages.at(2).at(1).toString().startsWith("文件已存在："));
    QCOMPARE(messages.at(4).at(1).toString(),
             QString("数据处理：完成\t\n文件路径：%1/cap.csv-UDS_UPG.bin").arg(work.path()));
    // The image joins 01 02 03 04 from the first row with 05 06 from the third row.
    QCOMPARE(readAll(work.filePath("cap.csv-UDS_UPG.bin")), QByteArray::fromHex("010203040506"));

    const QString csv = work.filePath("sig.csv");
    // Index 1 writes sig.csv-STRUCT_CODE.h and index 2 writes sig.csv-MSGV2_CODE.h from this one
    // signal row.
    QVERIFY(writeAll(
        csv, "No,MsgName,Order,MsgID(Hex)\n1,M,Intel,0X00000100,8,A,,100,S,0,8,1,0,0,,0,255,B,,,,\n"));
    child<QLineEdit>(&w, "srcPathLineEdit")->setText(csv);
    child<QComboBox>(&w, "operatorTypeComboBox")->setCurrentIndex(1);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(
        readAll(work.filePath("sig.csv-STRUCT_CODE.h")).contains("CANMSG_SOP_VAR_INIT(M, 0X00000100, 1);"));
    child<QComboBox>(&w, "operatorTypeComboBox")->setCurrentIndex(2);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(readAll(work.filePath("sig.csv-MSGV2_CODE.h"))
                .contains("CAN_MESSAGE_DECL(M, 0X00000100, 1, 1, sg_can_signals__M)"));
    QCOMPARE(messages.last().at(0).toString(), QString("完成"));

    // A missing input is reported with its path before any processing.
    child<QLineEdit>(&w, "srcPathLineEdit")->setText(work.filePath("none.csv"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(messages.last().at(1).toString(),
             QString("文件路径(%1)不存在\t").arg(work.filePath("none.csv")));

    // No output directory chosen: the path is built from the empty text (the input, a directory, cannot be
    // read, so nothing is created there).
    QVERIFY(QDir(work.path()).mkdir("dir.csv"));
    // Operator index 2 is still selected, so the path built from the empty directory is
    // "/dir.csv-MSGV2_CODE.h"; the input directory cannot be read, so that file is never created.
    child<QLineEdit>(&w, "srcPathLineEdit")->setText(work.filePath("dir.csv"));
    child<QLineEdit>(&w, "dstDirLineEdit")->clear();
    const QStringList log = loggedDuring([&] { QTest::mouseClick(button, Qt::LeftButton); });
    QVERIFY2(log.filter("outfileName \"/dir.csv-MSGV2_CODE.h\"").size() == 1, qPrintable(log.join('\n')));
    QVERIFY(messages.last().at(1).toString().startsWith(
        QString("数据处理：失败\t\n无法读取输入文件 %1：").arg(work.filePath("dir.csv"))));
}

void TestConversionTabs::settingsPersist()
{
    TestSupport::ScopedWorkDir work;
    {
        BlfConvertWidget blf;
        DbcConvertWidget dbc;
        DataHandleWidget data;
        child<QLineEdit>(&blf, "blfPathLineEdit")->setText("/logs/a.blf");
        child<QLineEdit>(&blf, "targetDirLineEdit")->setText("/out/asc");
        blf.saveOrLoadParams(7);
        child<QLineEdit>(&dbc, "dbcPathLineEdit")->setText("/db/车.dbc");
        child<QLineEdit>(&dbc, "csvDirLineEdit")->setText("/out/csv");
        dbc.saveOrLoadParams(9);
        child<QLineEdit>(&data, "srcPathLineEdit")->setText("/cap/x.csv");
        child<QLineEdit>(&data, "dstDirLineEdit")->setText("/out/bin");
        data.saveOrLoadParams(11);
    }
    QSettings ini("Configs/CanBusOperation.ini", QSettings::IniFormat);
    // The codec is set so "车" is read back as stored; the groups are CanBlfToAscParams,
    // CanDbcToCsvParams and DataHandleParams.
    ini.setIniCodec("UTF-8");
    QCOMPARE(ini.value("CanBlfToAscParams/blfPath").toString(), QString("/logs/a.blf"));
    QCOMPARE(ini.value("CanBlfToAscParams/targetDir").toString(), QString("/out/asc"));
    QCOMPARE(ini.value("CanDbcToCsvParams/dbcPath").toString(), QString("/db/车.dbc"));
    QCOMPARE(ini.value("CanDbcToCsvParams/csvDir").toString(), QString("/out/csv"));
    QCOMPARE(ini.value("DataHandleParams/srcPath").toString(), QString("/cap/x.csv"));
    QCOMPARE(ini.value("DataHandleParams/dstDir").toString(), QString("/out/bin"));

    // Newly built widgets must show the saved values without any call, so loading happens during
    // construction.
    BlfConvertWidget blf;
    DbcConvertWidget dbc;
    DataHandleWidget data;
    QCOMPARE(child<QLineEdit>(&blf, "targetDirLineEdit")->text(), QString("/out/asc"));
    QCOMPARE(child<QLineEdit>(&dbc, "dbcPathLineEdit")->text(), QString("/db/车.dbc"));
    QCOMPARE(child<QLineEdit>(&data, "dstDirLineEdit")->text(), QString("/out/bin"));
}

// Paths typed into the fields (not only those chosen with "浏览") are there after a restart of the tools.
void TestConversionTabs::typedPathsPersist()
{
    TestSupport::ScopedWorkDir work;
    const QString dbc = work.filePath("typed.dbc");
    QVERIFY(writeAll(dbc, "BO_ 256 M1: 8 ECU1\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" B\n"));
    {
        // Every tab in the dialog gets hidden boxes, so the conversion below cannot block on a
        // modal box.
        CanBusOperation dialog;
        for (auto *tab : dialog.findChildren<ConversionTab *>())
            tab->setMessageBoxesShown(false);
        auto type = [&](const char *name, const QString &text) {
            auto *edit = child<QLineEdit>(&dialog, name);
            edit->setText(text);
            // Return ends the edit, which is the event that stores a typed path.
            QTest::keyClick(edit, Qt::Key_Return); // the user ends the edit
        };
        type("blfPathLineEdit", "/logs/typed.blf");
        type("targetDirLineEdit", work.filePath("asc"));
        type("srcPathLineEdit", "/cap/typed.csv");
        // Not ended by a key: used by a conversion, it is kept as well.
        child<QLineEdit>(&dialog, "dbcPathLineEdit")->setText(dbc);
        child<QLineEdit>(&dialog, "csvDirLineEdit")->setText(work.filePath("csv"));
        // The DBC fields were never ended with a key; the conversion stores them, and it also
        // creates the csv folder.
        QTest::mouseClick(child<QPushButton>(&dialog, "dbcToCsvButton"), Qt::LeftButton);
        QVERIFY(QFile::exists(work.filePath("csv/typed.dbc.csv")));
    }
    // A second dialog built after the first is destroyed must show every path, whether stored by
    // the key or by the conversion.
    CanBusOperation restarted;
    QCOMPARE(child<QLineEdit>(&restarted, "blfPathLineEdit")->text(), QString("/logs/typed.blf"));
    QCOMPARE(child<QLineEdit>(&restarted, "targetDirLineEdit")->text(), work.filePath("asc"));
    QCOMPARE(child<QLineEdit>(&restarted, "srcPathLineEdit")->text(), QString("/cap/typed.csv"));
    QCOMPARE(child<QLineEdit>(&restarted, "dbcPathLineEdit")->text(), dbc);
    QCOMPARE(child<QLineEdit>(&restarted, "csvDirLineEdit")->text(), work.filePath("csv"));
}

void TestConversionTabs::toolsDialogHasTheTabs()
{
    TestSupport::ScopedWorkDir work;
    CanBusOperation dialog;
    QTabWidget *tabs = dialog.tabWidget();
    // At least seven tabs are required so that indices 4 to 6, holding the three conversion tabs,
    // exist.
    QVERIFY(tabs->count() >= 7);
    QCOMPARE(tabs->tabText(4), QString("BLF转ASC/CSV"));
    QCOMPARE(tabs->tabText(5), QString("DBC转CSV"));
    QCOMPARE(tabs->tabText(6), QString("数据处理"));
    // The BLF button and the data tab's codecComboBox are both reachable from the dialog, which
    // the shared encoding relies on.
    QVERIFY(dialog.findChild<QPushButton *>("blfToAscCsvButton"));
    QVERIFY(dialog.findChild<QComboBox *>("codecComboBox"));
}

// The class is declared in this .cpp, so the generated moc file must be included here for Q_OBJECT
// to link.
QTEST_MAIN(TestConversionTabs)
#include "test_conversiontabs.moc"
