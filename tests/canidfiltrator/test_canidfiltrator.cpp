/*
 * Tests CAN id filtering at three levels. CanIdFilter makes the drop-or-keep decision over hex id
 * ranges, and CanIdFilterFile writes and reads the filter XML. The CanIdFiltrator dialog holds two
 * range lists and a mode: mode 1 shows and applies the drop list, mode 2 the keep list, and mode 0
 * filters nothing. The dialog's decisions follow its list models, so tests fill the models or
 * press the buttons and then ask isFiltered. Message boxes the dialog raises are recorded by
 * ModalBoxCatcher, whose titles and texts are compared.
 */
#include "../monitor/modalboxcatcher.h"
#include "can/canidfilter.h"
#include "can/canidfilterfile.h"
#include "modules/canidfiltrator/canidfiltrator.h"
#include "testsupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

using TestSupport::writeFile;

using Ranges = QList<CanIdRange>;
// Registers the range list so it can be a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(Ranges)

namespace
{
// Builds a mode 1 filter file holding the given number of single-id ranges under the given element
// name. The ids run 0x100, 0x101 and on, and each row has the comment "row N". %2 appears twice,
// so each row's low and high ids are equal.
QString rangeXml(const QString &element, int rows)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml version=\"1.0\">\n<Filter Mode=\"1\">\n";
    for (int i = 0; i < rows; ++i)
        xml += QStringLiteral("<%1 LowID=\"%2\" HighID=\"%2\" Comment=\"row %3\"/>\n")
                   .arg(element, CanIdFilter::idText(0x100 + i))
                   .arg(i);
    return xml + "</Filter>\n</xml>\n";
}

} // namespace

class TestCanIdFiltrator : public QObject
{
    Q_OBJECT
private slots:
    void filterDecision_data();
    void filterDecision();
    void exactXml();
    void readXml_data();
    void readXml();

    void dialogModes();
    void addDeleteClear();
    void addRefusesUnreadableIds_data();
    void addRefusesUnreadableIds();
    void roundTripThroughFiles();
    void importOf150RowsThenRefusedAdd();
    void brokenFilesKeepRowsReadSoFar_data();
    void brokenFilesKeepRowsReadSoFar();
    void unopenableFiles();
    void fileWithoutFilterKeepsMode_data();
    void fileWithoutFilterKeepsMode();
};

void TestCanIdFiltrator::filterDecision_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<QString>("id"); // as the receive path passes it: lower case, no leading zeros
    QTest::addColumn<bool>("filtered");

    const Ranges one = {{"00000100", "000001FF", ""}};
    // In mode 1 an id inside a range, with both edges included, is filtered. Ids are compared as
    // numbers, so "1ff" matches the padded "000001FF".
    QTest::newRow("drop: low edge") << 1 << one << "100" << true;
    QTest::newRow("drop: high edge") << 1 << one << "1ff" << true;
    QTest::newRow("drop: below") << 1 << one << "ff" << false;
    QTest::newRow("drop: above") << 1 << one << "200" << false;
    QTest::newRow("keep: inside kept") << 2 << one << "180" << false;
    QTest::newRow("keep: outside dropped") << 2 << one << "200" << true;
    // In mode 2 only ids inside a range pass, so an empty keep list filters every id.
    QTest::newRow("keep: empty list drops all") << 2 << Ranges() << "18fef100" << true;
    QTest::newRow("disabled never drops") << 0 << one << "150" << false;
    QTest::newRow("unknown mode never drops") << 7 << one << "150" << false;
    QTest::newRow("second range") << 1 << Ranges{{"1", "2", ""}, {"18FEF100", "18FEF1FF", ""}} << "18fef1aa"
                                  << true;
    // A range whose low is above its high holds no id.
    QTest::newRow("low above high matches nothing") << 1 << Ranges{{"200", "100", ""}} << "150" << false;
    // Text that is not hex counts as 0 on either side. For example, 0 to "GG" becomes 0 to 0,
    // which excludes id 1, and "nothex" becomes 0, which falls inside 0 to 0.
    QTest::newRow("non-hex low compares as 0") << 1 << Ranges{{"zz", "10", ""}} << "0" << true;
    QTest::newRow("non-hex high compares as 0") << 1 << Ranges{{"0", "GG", ""}} << "1" << false;
    QTest::newRow("non-hex id compares as 0") << 1 << Ranges{{"0", "0", ""}} << "nothex" << true;
    // A 0x prefix on a bound is accepted.
    QTest::newRow("0x prefix in a range") << 1 << Ranges{{"0x000100", "0x0001FF", ""}} << "1fe" << true;
    QTest::newRow("29-bit maximum") << 2 << Ranges{{"00000000", "FFFFFFFF", ""}} << "1fffffff" << false;
}

void TestCanIdFiltrator::filterDecision()
{
    QFETCH(int, mode);
    QFETCH(Ranges, ranges);
    QFETCH(QString, id);
    QFETCH(bool, filtered);

    CanIdFilter filter;
    filter.setMode(mode);
    filter.setRanges(ranges);
    QCOMPARE(filter.isFiltered(id), filtered);

    // The dialog decides the same from its own lists.
    CanIdFiltrator dialog;
    // Modes 0 and 7 put their rows in the drop list, where the rows should have no effect.
    QStandardItemModel *list = mode == 2 ? dialog.keepList() : dialog.dropList();
    for (const CanIdRange &r : ranges)
        list->appendRow({new QStandardItem(r.lowId), new QStandardItem(r.highId),
                         new QStandardItem(r.comment), new QStandardItem("[Del]")});
    auto *combo = dialog.findChild<QComboBox *>("modeComboBox");
    // Mode 7 has no combo entry, so the dialog stays in mode 0 and never filters. setCurrentIndex
    // does not emit activated, so the signal is invoked by hand to run the dialog's mode change.
    if (mode <= 2) {
        combo->setCurrentIndex(mode);
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, mode));
    }
    QCOMPARE(dialog.isFiltered(id), filtered && mode <= 2);
    // The numeric overload must agree with the string overload for the same id.
    QCOMPARE(dialog.isFiltered(CanIdFilter::parseId(id)), filtered && mode <= 2);
}

void TestCanIdFiltrator::exactXml()
{
    // Both lists are written whatever the mode: the drop list first as NotReceiveFilter elements,
    // then the keep list as OnlyReceiveFilter. Indents are four spaces, and an empty comment is
    // kept as Comment="".
    const QByteArray xml = CanIdFilterFile::write(2, {{"00000100", "000001FF", "abc"}},
                                                  {{"18FEF100", "18FEF1FF", "engine"}, {"1", "2", ""}});
    QCOMPARE(
        xml,
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<xml version=\"1.0\">\n"
                   "    <Filter Mode=\"2\">\n"
                   "        <NotReceiveFilter LowID=\"00000100\" HighID=\"000001FF\" Comment=\"abc\"/>\n"
                   "        <OnlyReceiveFilter LowID=\"18FEF100\" HighID=\"18FEF1FF\" Comment=\"engine\"/>\n"
                   "        <OnlyReceiveFilter LowID=\"1\" HighID=\"2\" Comment=\"\"/>\n"
                   "    </Filter>\n"
                   "</xml>\n"));
}

void TestCanIdFiltrator::readXml_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Ranges>("drop");
    QTest::addColumn<Ranges>("keep");
    QTest::addColumn<bool>("error");

    // Reading upper-cases every attribute value, comments included, so "brake ecu" comes back as
    // "BRAKE ECU".
    QTest::newRow("upper-cased values")
        << "<xml><Filter Mode=\"1\"><NotReceiveFilter LowID=\"0000abcd\" HighID=\"0000abff\" Comment=\"brake "
           "ecu\"/>"
           "<OnlyReceiveFilter LowID=\"1\" HighID=\"2\" Comment=\"中文x\"/></Filter></xml>"
        << 1 << Ranges{{"0000ABCD", "0000ABFF", "BRAKE ECU"}} << Ranges{{"1", "2", "中文X"}} << false;
    // Only the exact element names count; other elements are skipped, and missing attributes read
    // as empty text.
    QTest::newRow("names are case-sensitive, others skipped")
        << "<xml><Filter Mode=\"2\"><notreceivefilter LowID=\"1\"/><Other/><OnlyReceiveFilter LowID=\"5\"/>"
           "</Filter></xml>"
        << 2 << Ranges() << Ranges{{"5", "", ""}} << false;
    // A Filter element without a Mode attribute reads as mode 0.
    QTest::newRow("missing mode reads 0") << "<xml><Filter/></xml>" << 0 << Ranges() << Ranges() << false;
    // On a parse error the rows read before it are kept, and errorString is set.
    QTest::newRow("truncated keeps rows read")
        << "<xml><Filter Mode=\"1\"><NotReceiveFilter LowID=\"1\" HighID=\"2\" Comment=\"a\"/><NotRec" << 1
        << Ranges{{"1", "2", "A"}} << Ranges() << true;
    QTest::newRow("mismatched tag")
        << "<xml><Filter Mode=\"2\"><OnlyReceiveFilter LowID=\"9\"/></Filterx></xml>" << 2 << Ranges()
        << Ranges{{"9", "", ""}} << true;
    QTest::newRow("empty document") << "" << 0 << Ranges() << Ranges() << true;
    QTest::newRow("not xml at all") << "hello" << 0 << Ranges() << Ranges() << true;
}

void TestCanIdFiltrator::readXml()
{
    QFETCH(QString, xml);
    QFETCH(int, mode);
    QFETCH(Ranges, drop);
    QFETCH(Ranges, keep);
    QFETCH(bool, error);

    const CanIdFilterFile::Content content = CanIdFilterFile::read(xml);
    QCOMPARE(content.mode, mode);
    // modeRead is expected whenever the text holds a Filter start tag, even when the document
    // breaks later.
    QCOMPARE(content.modeRead, xml.contains("<Filter"));
    QCOMPARE(content.dropList, drop);
    QCOMPARE(content.keepList, keep);
    QCOMPARE(!content.errorString.isEmpty(), error);
}

void TestCanIdFiltrator::dialogModes()
{
    CanIdFiltrator dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("CANID过滤"));
    auto *combo = dialog.findChild<QComboBox *>("modeComboBox");
    auto *view = dialog.findChild<QTableView *>("tableView");
    auto *add = dialog.findChild<QPushButton *>("addButton");
    // There are three modes, starting at 0, in which the add button and the table are disabled.
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(1), QStringLiteral("不接收的IDs"));
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!add->isEnabled());
    QVERIFY(!view->isEnabled());

    // Mode 2 enables editing and points the shared table at the keep list.
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 2));
    QVERIFY(add->isEnabled());
    QCOMPARE(view->model(), dialog.keepList());
    QCOMPARE(view->columnWidth(2), 218);
    QCOMPARE(dialog.keepList()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("低(HEX)"));
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 1));
    QCOMPARE(view->model(), dialog.dropList());
    // Going back to mode 0 disables add and export but leaves the table on the drop list it showed
    // last.
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 0));
    QVERIFY(!add->isEnabled());
    QVERIFY(!dialog.findChild<QPushButton *>("exportButton")->isEnabled());
    QCOMPARE(view->model(), dialog.dropList()); // keeps showing the last list
}

void TestCanIdFiltrator::addDeleteClear()
{
    CanIdFiltrator dialog;
    dialog.show();
    auto *combo = dialog.findChild<QComboBox *>("modeComboBox");
    combo->setCurrentIndex(1);
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 1));
    auto *low = dialog.findChild<QLineEdit *>("lowCanidLineEdit");
    auto *high = dialog.findChild<QLineEdit *>("highCanidLineEdit");
    auto *add = dialog.findChild<QPushButton *>("addButton");
    auto *view = dialog.findChild<QTableView *>("tableView");

    QTest::keyClicks(low, "1fg00z10000"); // the validator keeps 8 characters of [0-9a-fA-FxX]
    // Typing 1 f g 0 0 z 1 0 0 0 0 drops g and z, which leaves nine characters, and the
    // eight-character limit cuts the last 0, giving 1f001000.
    QCOMPARE(low->text(), QStringLiteral("1f001000"));
    // setText bypasses the validator. The added row is stored as eight upper-case hex digits
    // without the prefix, as the checks below show.
    low->setText("0x000100");
    high->setText("000001ff");
    QTest::mouseClick(add, Qt::LeftButton);
    low->setText("00000300");
    high->setText("00000200"); // low above high is accepted as it is
    QTest::mouseClick(add, Qt::LeftButton);

    QStandardItemModel *list = dialog.dropList();
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("00000100"));
    QCOMPARE(list->item(0, 1)->text(), QStringLiteral("000001FF"));
    QCOMPARE(list->item(0, 3)->text(), QStringLiteral("[Del]"));
    // The "[Del]" cell is drawn in blue.
    QCOMPARE(list->item(0, 3)->foreground().color(), QColor(Qt::blue));
    // 1ff lies in the first range. 250 lies in neither, because the second range runs from 300
    // down to 200 and so holds nothing.
    QVERIFY(dialog.isFiltered(QStringLiteral("1ff")));
    QVERIFY(!dialog.isFiltered(QStringLiteral("250")));
    QVERIFY(dialog.inRange(QStringLiteral("100")));

    // A press on the comment does nothing; a press on "[Del]" removes the row.
    view->resizeRowsToContents();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list->index(0, 2)).center());
    QCOMPARE(list->rowCount(), 2);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list->index(0, 3)).center());
    QCOMPARE(list->rowCount(), 1);
    QVERIFY(!dialog.isFiltered(QStringLiteral("1ff"))); // the decision follows the list at once
    // After the delete, the former second row has moved up to row 0.
    QCOMPARE(list->item(0, 0)->text(), QStringLiteral("00000300"));

    // Clear empties the shown list in one step.
    QTest::mouseClick(dialog.findChild<QPushButton *>("clearButton"), Qt::LeftButton);
    QCOMPARE(list->rowCount(), 0);
}

void TestCanIdFiltrator::addRefusesUnreadableIds_data()
{
    QTest::addColumn<QStringList>("texts"); // low edit, high edit, the text the box names

    // An empty edit is refused too, and the box then quotes the empty text.
    QTest::newRow("empty low") << QStringList{"", "000001FF", ""};
    QTest::newRow("empty high") << QStringList{"00000100", "", ""};
    // An x anywhere other than a leading 0x prefix makes the id unreadable, and so does a prefix
    // with no digits after it.
    QTest::newRow("x inside the low id") << QStringList{"00x00100", "000001FF", "00x00100"};
    QTest::newRow("only x") << QStringList{"00000100", "xxxxxxxx", "xxxxxxxx"};
    QTest::newRow("bare prefix") << QStringList{"0x", "000001FF", "0x"};
}

void TestCanIdFiltrator::addRefusesUnreadableIds()
{
    QFETCH(QStringList, texts);

    CanIdFiltrator dialog;
    auto *combo = dialog.findChild<QComboBox *>("modeComboBox");
    combo->setCurrentIndex(1);
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 1));
    dialog.findChild<QLineEdit *>("lowCanidLineEdit")->setText(texts.at(0));
    dialog.findChild<QLineEdit *>("highCanidLineEdit")->setText(texts.at(1));

    // Created before the click, so the box that the refused add raises is recorded.
    ModalBoxCatcher boxes;
    QTest::mouseClick(dialog.findChild<QPushButton *>("addButton"), Qt::LeftButton);
    QCOMPARE(dialog.dropList()->rowCount(), 0);
    // No row is added, and exactly one warning quotes the text of the unreadable edit.
    QCOMPARE(boxes.titles, QStringList{"警告"});
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("无效的 CAN ID：\"%1\"").arg(texts.at(2))});
}

void TestCanIdFiltrator::roundTripThroughFiles()
{
    TestSupport::ScopedWorkDir dir;
    CanIdFiltrator source;
    auto *combo = source.findChild<QComboBox *>("modeComboBox");
    combo->setCurrentIndex(2);
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 2));
    source.dropList()->appendRow({new QStandardItem("00000100"), new QStandardItem("000001FF"),
                                  new QStandardItem("Brake"), new QStandardItem("[Del]")});
    source.keepList()->appendRow({new QStandardItem("18FEF100"), new QStandardItem("18FEF1FF"),
                                  new QStandardItem("vehicle speed kmh"), new QStandardItem("[Del]")});
    // The export carries both lists and the mode, whichever list is on show.
    QVERIFY(source.exportToFile(dir.filePath("a.filter")));

    CanIdFiltrator target;
    // A row placed here beforehand must be gone after the import.
    target.dropList()->appendRow({new QStandardItem("1"), new QStandardItem("2")}); // replaced by the import
    QVERIFY(target.importFromFile(dir.filePath("a.filter")));
    // The import restores mode 2, moves the combo and the table to the keep list, and upper-cases
    // the comments.
    QCOMPARE(target.mode(), 2);
    QCOMPARE(target.findChild<QTableView *>("tableView")->model(), target.keepList());
    QCOMPARE(target.dropList()->rowCount(), 1);
    QCOMPARE(target.dropList()->item(0, 2)->text(), QStringLiteral("BRAKE"));
    QCOMPARE(target.keepList()->item(0, 0)->text(), QStringLiteral("18FEF100"));
    QCOMPARE(target.keepList()->item(0, 2)->text(), QStringLiteral("VEHICLE SPEED KMH"));
    QCOMPARE(target.keepList()->item(0, 3)->foreground().color(), QColor(Qt::blue));
    // In keep mode an id inside the keep range passes, and 100 is filtered because it lies outside
    // that range, even though it also sits in the drop list.
    QVERIFY(!target.isFiltered(QStringLiteral("18fef100")));
    QVERIFY(target.isFiltered(QStringLiteral("100")));
}

void TestCanIdFiltrator::importOf150RowsThenRefusedAdd()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(writeFile(dir.filePath("big.filter"), rangeXml("NotReceiveFilter", 150).toUtf8()));
    CanIdFiltrator dialog;
    // The import takes all 150 rows, although the add button refuses to go past 100.
    QVERIFY(dialog.importFromFile(dir.filePath("big.filter")));
    QCOMPARE(dialog.dropList()->rowCount(), 150);
    QCOMPARE(dialog.mode(), 1);
    // The last imported id, 0x100 + 149, is in the list, and the next id is not.
    QVERIFY(dialog.isFiltered(0x100 + 149));
    QVERIFY(!dialog.isFiltered(0x100 + 150));

    ModalBoxCatcher boxes;
    // The edits are empty, yet the box is about the row count, so the limit is checked before the
    // ids are read.
    QTest::mouseClick(dialog.findChild<QPushButton *>("addButton"), Qt::LeftButton);
    QCOMPARE(dialog.dropList()->rowCount(), 150);
    QCOMPARE(boxes.titles, QStringList{"warning"});
    QCOMPARE(boxes.texts, QStringList{"The number of rows exceeds 100."});
}

void TestCanIdFiltrator::brokenFilesKeepRowsReadSoFar_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("rows");

    const QByteArray full = rangeXml("NotReceiveFilter", 3).toUtf8();
    // lastIndexOf finds the third row's tag, and 20 more bytes cut that row mid-element, so two
    // complete rows survive.
    QTest::newRow("truncated in the third row") << full.left(full.lastIndexOf("<NotReceiveFilter") + 20) << 2;
    // When the file is cut before the closing tags, all three rows are read, but the missing end
    // still counts as an error.
    QTest::newRow("truncated before the end tags") << full.left(full.indexOf("</Filter>")) << 3;
    QTest::newRow("garbage") << QByteArray("\x01\x02<<>>") << 0;
    QTest::newRow("empty file") << QByteArray() << 0;
}

void TestCanIdFiltrator::brokenFilesKeepRowsReadSoFar()
{
    QFETCH(QByteArray, content);
    QFETCH(int, rows);

    TestSupport::ScopedWorkDir dir;
    QVERIFY(writeFile(dir.filePath("bad.filter"), content));
    CanIdFiltrator dialog;
    ModalBoxCatcher boxes;
    // A broken file makes the import return false and raises one box titled "critical", whose text
    // puts the reader's message after "XML error: ".
    QVERIFY(!dialog.importFromFile(dir.filePath("bad.filter")));
    QCOMPARE(boxes.titles, QStringList{"critical"});
    QVERIFY2(boxes.texts.value(0).startsWith("XML error: "), qPrintable(boxes.texts.value(0)));
    QVERIFY(boxes.texts.value(0).size() > QStringLiteral("XML error: ").size());
    // Rows read before the error stay in the drop list.
    QCOMPARE(dialog.dropList()->rowCount(), rows);
}

void TestCanIdFiltrator::unopenableFiles()
{
    TestSupport::ScopedWorkDir dir;
    CanIdFiltrator dialog;
    ModalBoxCatcher boxes;
    // The file sits in a directory that does not exist, so it can be opened neither for writing
    // nor for reading.
    const QString missing = dir.filePath("none/x.filter");
    QVERIFY(!dialog.exportToFile(missing));
    QVERIFY(!dialog.importFromFile(missing));
    QCOMPARE(boxes.titles, QStringList({"warning", "warning"}));
    // Each failure raises a warning, and the first one names the path.
    QCOMPARE(boxes.texts.value(0), QStringLiteral("cannot open file: %1").arg(missing));
}

void TestCanIdFiltrator::fileWithoutFilterKeepsMode_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("keepRows");
    QTest::addColumn<bool>("error");

    QTest::newRow("no Filter element")
        << QByteArray("<?xml version=\"1.0\"?><xml version=\"1.0\"/>") << 2 << 0 << false;
    // Range elements outside any Filter element are still read.
    QTest::newRow("rows outside a Filter element")
        << QByteArray("<xml><OnlyReceiveFilter LowID=\"5\" HighID=\"6\" Comment=\"\"/></xml>") << 2 << 1
        << false;
    // The document breaks before any Filter element, so the import fails, the mode stays 2 and the
    // keep list is still emptied.
    QTest::newRow("broken before the Filter element") << QByteArray("<xml><Fil") << 2 << 0 << true;
    QTest::newRow("Filter element sets the mode")
        << QByteArray("<xml><Filter Mode=\"1\"/></xml>") << 1 << 0 << false;
}

void TestCanIdFiltrator::fileWithoutFilterKeepsMode()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(int, keepRows);
    QFETCH(bool, error);

    TestSupport::ScopedWorkDir dir;
    QVERIFY(writeFile(dir.filePath("x.filter"), content));
    CanIdFiltrator dialog;
    auto *combo = dialog.findChild<QComboBox *>("modeComboBox");
    combo->setCurrentIndex(2);
    QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 2));
    // This keep row must be gone after every import, broken or not, while the mode changes only
    // when a Filter element sets it.
    dialog.keepList()->appendRow({new QStandardItem("1"), new QStandardItem("2")});
    ModalBoxCatcher boxes;
    QCOMPARE(dialog.importFromFile(dir.filePath("x.filter")), !error);
    QCOMPARE(boxes.titles.size(), error ? 1 : 0);
    QCOMPARE(dialog.mode(), mode);
    QCOMPARE(combo->currentIndex(), mode);
    QCOMPARE(dialog.keepList()->rowCount(), keepRows); // the lists are emptied before reading
}

QTEST_MAIN(TestCanIdFiltrator)
#include "test_canidfiltrator.moc"
