/*
 * Dialog that edits the CAN identifier filter: one list of ranges to drop and one to keep, with
 * the mode combo choosing which applies. Each list is its own model, and the table shows the one
 * that belongs to the chosen mode. Any change to a list marks the parsed ranges dirty and emits
 * filterChanged. isFiltered reparses the shown list only when dirty and then asks CanIdFilter. The
 * lists and the mode are saved and loaded as XML through CanIdFilterFile.
 */
#include "modules/canidfiltrator/canidfiltrator.h"
#include "ui_canidfiltrator.h"

#include "can/canidfilterfile.h"
#include "mainwindow/tablecolumns.h"

#include "can/canframetext.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QStandardItemModel>

namespace
{
// The fourth column holds only the clickable delete text.
const QStringList ListHeaders = {QStringLiteral("低(HEX)"), QStringLiteral("高(HEX)"), QStringLiteral("备注"),
                                 QStringLiteral(" ")};
const int ListColumnWidths[] = {88, 88, 218, 36};
constexpr int DeleteColumn = 3;
const QString DeleteText = QStringLiteral("[Del]");
// The validators allow eight characters of hex digits and "x", so the typed text is checked again
// when a range is added.
const QString IdPattern = QStringLiteral("[0-9a-fA-FxX]{8}");
const QString FileFilter = QStringLiteral("FILTER文件 (*.filter)");
const QString StartFolder = QStringLiteral("./");
// The filter's own boxes, as the dialog has always worded them.
const QString WarningTitle = QStringLiteral("warning");
const QString CriticalTitle = QStringLiteral("critical");
const QString TooManyRowsText = QStringLiteral("The number of rows exceeds 100.");
const QString CannotOpenText = QStringLiteral("cannot open file: %1");
const QString XmlErrorText = QStringLiteral("XML error: %1");
// Boxes of later additions, in Chinese like the rest of the program.
const QString ChineseWarningTitle = QStringLiteral("警告");
const QString InvalidIdText = QStringLiteral("无效的 CAN ID：\"%1\"");
const QString ExportFailedText = QStringLiteral("导出失败：%1\n%2");
} // namespace

// Each mode keeps its own list, so switching modes does not lose the other list.
CanIdFiltrator::CanIdFiltrator(QWidget *parent)
    : QDialog(parent), ui(new Ui::CanIdFiltrator),
      dropModel(new QStandardItemModel(0, ListHeaders.size(), this)),
      keepModel(new QStandardItemModel(0, ListHeaders.size(), this))
{
    ui->setupUi(this);
    const QRegularExpression idExpression(IdPattern);
    ui->lowCanidLineEdit->setValidator(new QRegularExpressionValidator(idExpression, this));
    ui->highCanidLineEdit->setValidator(new QRegularExpressionValidator(idExpression, this));
    ui->lowCanidLineEdit->setMaxLength(8);
    ui->highCanidLineEdit->setMaxLength(8);

    setupList(dropModel);
    setupList(keepModel);
    showList(dropModel);
    // A press on the delete column removes that row from the shown list.
    connect(ui->tableView, &QTableView::pressed, this, &CanIdFiltrator::doDelTableWidget);

    // The combo index is used directly as a CanIdFilter mode.
    ui->modeComboBox->setCurrentIndex(CanIdFilter::Disabled);
    applyMode(CanIdFilter::Disabled);
}

CanIdFiltrator::~CanIdFiltrator()
{
    delete ui;
}

void CanIdFiltrator::setupList(QStandardItemModel *model)
{
    model->setHorizontalHeaderLabels(ListHeaders);
    // Any change of a list invalidates the parsed ranges, here and on the receive path.
    const auto dirty = [this] {
        filterDirty = true;
        emit filterChanged();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, dirty);
    connect(model, &QAbstractItemModel::rowsRemoved, this, dirty);
    connect(model, &QAbstractItemModel::dataChanged, this, dirty);
    connect(model, &QAbstractItemModel::modelReset, this, dirty);
}

void CanIdFiltrator::showList(QStandardItemModel *model)
{
    // Column widths are fitted only when the shown model actually changes, sized to sample texts
    // such as "1FFFFFFF" and "[Del]".
    if (ui->tableView->model() != model) {
        ui->tableView->setModel(model);
        const QStringList samples[] = {
            {QStringLiteral("1FFFFFFF")}, {QStringLiteral("1FFFFFFF")}, {}, {DeleteText}};
        for (int c = 0; c < ListHeaders.size(); ++c)
            TableColumns::fitWidth(ui->tableView, c, ListColumnWidths[c], samples[c]);
    }
    // The filter parses the shown list, so changing the shown list means the parsed ranges must be
    // rebuilt.
    filterDirty = true;
}

QStandardItemModel *CanIdFiltrator::shownList() const
{
    return qobject_cast<QStandardItemModel *>(ui->tableView->model());
}

int CanIdFiltrator::mode() const
{
    return ui->modeComboBox->currentIndex();
}

QList<CanIdRange> CanIdFiltrator::activeRanges() const
{
    const int m = mode();
    // Returns the list that belongs to the mode, whichever list the table shows; other modes give
    // no ranges.
    if (m == CanIdFilter::DropListed)
        return ranges(dropModel);
    if (m == CanIdFilter::KeepListed)
        return ranges(keepModel);
    return {};
}

void CanIdFiltrator::refreshFilter()
{
    // The dirty flag lets a stream of received frames reuse the parsed ranges until a list
    // changes.
    if (filterDirty) {
        filter.setRanges(ranges(shownList()));
        filterDirty = false;
    }
}

bool CanIdFiltrator::isFiltered(quint32 canid)
{
    const int m = mode();
    // Checked before any parsing, so an inactive mode costs nothing per frame.
    if (m != CanIdFilter::DropListed && m != CanIdFilter::KeepListed)
        return false;
    refreshFilter();
    // The mode is set on every call, so the filter always follows the combo.
    filter.setMode(m);
    return filter.isFiltered(canid);
}

bool CanIdFiltrator::isFiltered(const QString &canidHex)
{
    return isFiltered(CanIdFilter::parseId(canidHex));
}

bool CanIdFiltrator::inRange(const QString &canidHex)
{
    // Works on the shown list, whatever the mode.
    refreshFilter();
    return filter.inRange(canidHex);
}

void CanIdFiltrator::applyMode(int index)
{
    // In any other mode the last shown list stays in the table, but editing is switched off.
    const bool active = index == CanIdFilter::DropListed || index == CanIdFilter::KeepListed;
    if (index == CanIdFilter::DropListed)
        showList(dropModel);
    else if (index == CanIdFilter::KeepListed)
        showList(keepModel);
    for (QWidget *w : {static_cast<QWidget *>(ui->lowCanidLineEdit),
                       static_cast<QWidget *>(ui->highCanidLineEdit), static_cast<QWidget *>(ui->addButton),
                       static_cast<QWidget *>(ui->clearButton), static_cast<QWidget *>(ui->importButton),
                       static_cast<QWidget *>(ui->exportButton), static_cast<QWidget *>(ui->tableView)})
        w->setEnabled(active);
}

void CanIdFiltrator::on_modeComboBox_activated(int index)
{
    // activated fires only on a user's choice, so programmatic index changes call applyMode
    // themselves.
    applyMode(index);
    emit filterChanged();
}

void CanIdFiltrator::appendRange(QStandardItemModel *model, const CanIdRange &range)
{
    // Non-editable, so a press on it deletes the row instead of starting an edit.
    auto *del = new QStandardItem(DeleteText);
    del->setForeground(QBrush(Qt::blue));
    del->setEditable(false);
    // The identifiers are stored as text; the filter parses them only when the ranges are rebuilt.
    model->appendRow({new QStandardItem(range.lowId), new QStandardItem(range.highId),
                      new QStandardItem(range.comment), del});
}

QList<CanIdRange> CanIdFiltrator::ranges(const QStandardItemModel *model)
{
    QList<CanIdRange> out;
    // A null model gives an empty list.
    if (!model)
        return out;
    for (int r = 0; r < model->rowCount(); ++r)
        out.append({model->data(model->index(r, 0)).toString(), model->data(model->index(r, 1)).toString(),
                    model->data(model->index(r, 2)).toString()});
    return out;
}

void CanIdFiltrator::on_addButton_clicked()
{
    QStandardItemModel *model = shownList();
    // The row limit applies only to rows added by hand; imported lists are not limited here.
    if (model->rowCount() >= CanIdFilter::MaxRowsByHand) {
        QMessageBox::warning(this, WarningTitle, TooManyRowsText);
        return;
    }
    // An empty or half-typed identifier (the edits take "x" anywhere) would silently become 00000000.
    quint32 ids[2] = {};
    const QLineEdit *edits[2] = {ui->lowCanidLineEdit, ui->highCanidLineEdit};
    for (int i = 0; i < 2; ++i) {
        bool ok = false;
        // Each edit is parsed on its own, and the first invalid one stops the add with a warning
        // naming its text.
        ids[i] = CanFrameText::parseCanId(edits[i]->text(), &ok);
        if (!ok) {
            QMessageBox::warning(this, ChineseWarningTitle, InvalidIdText.arg(edits[i]->text()));
            return;
        }
    }
    // Stored in normalized form: if parseCanId yields 0x1AB, the row shows "000001AB". The low and
    // high values are not reordered.
    appendRange(model, {CanIdFilter::idText(ids[0]), CanIdFilter::idText(ids[1]), QString()});
}

void CanIdFiltrator::doDelTableWidget(const QModelIndex &index)
{
    // Presses on the other columns fall through, so those cells can still be edited.
    if (index.isValid() && index.column() == DeleteColumn)
        shownList()->removeRow(index.row());
}

void CanIdFiltrator::on_clearButton_clicked()
{
    QStandardItemModel *model = shownList();
    // Removing rows emits rowsRemoved, which marks the filter dirty.
    model->removeRows(0, model->rowCount());
}

QByteArray CanIdFiltrator::writeXml(int mode, const QStandardItemModel *dropList,
                                    const QStandardItemModel *keepList)
{
    // Both lists are written whatever the mode, so the list not in use survives a save and a load.
    return CanIdFilterFile::write(mode, ranges(dropList), ranges(keepList));
}

QString CanIdFiltrator::parseXml(const QString &xml, int &mode, QStandardItemModel *dropList,
                                 QStandardItemModel *keepList)
{
    const CanIdFilterFile::Content content = CanIdFilterFile::read(xml);
    // A document without a "Filter" element leaves the mode as it was.
    if (content.modeRead)
        mode = content.mode;
    // Rows read before an XML error are still appended.
    for (const CanIdRange &r : content.dropList)
        appendRange(dropList, r);
    for (const CanIdRange &r : content.keepList)
        appendRange(keepList, r);
    return content.errorString;
}

bool CanIdFiltrator::exportToFile(const QString &fileName)
{
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file; the target is replaced only on commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        QMessageBox::warning(this, WarningTitle, CannotOpenText.arg(fileName));
        return false;
    }
    // Written whole or not at all: a full disk leaves the old file and says so.
    const QByteArray xml = writeXml(mode(), dropModel, keepModel);
    // A short write or a failed commit leaves the existing file as it was.
    if (file.write(xml) != xml.size() || !file.commit()) {
        QMessageBox::warning(this, ChineseWarningTitle, ExportFailedText.arg(fileName, file.errorString()));
        return false;
    }
    return true;
}

bool CanIdFiltrator::importFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::warning(this, WarningTitle, CannotOpenText.arg(fileName));
        return false;
    }
    const QString xmlString = QString::fromUtf8(file.readAll());
    file.close();
    qDebug() << "xmlString" << xmlString;

    // Both lists are emptied first, so an import replaces the lists rather than adding to them.
    dropModel->removeRows(0, dropModel->rowCount());
    keepModel->removeRows(0, keepModel->rowCount());
    // Starts from the current mode, which stays when the file has none.
    int newMode = mode();
    const QString error = parseXml(xmlString, newMode, dropModel, keepModel);
    // A mode this dialog does not know filters nothing, like "禁用".
    if (newMode < CanIdFilter::Disabled || newMode > CanIdFilter::KeepListed)
        newMode = CanIdFilter::Disabled;
    // The error is shown, but whatever ranges were read stay in the lists.
    if (!error.isEmpty())
        QMessageBox::critical(this, CriticalTitle, XmlErrorText.arg(error));
    // setCurrentIndex does not emit activated, so the mode is applied and announced explicitly.
    ui->modeComboBox->setCurrentIndex(newMode);
    applyMode(newMode);
    emit filterChanged();
    // Set after applyMode, so the filter is rebuilt from the imported list even when the shown
    // model did not change.
    filterDirty = true;
    // A file that opens but has an XML error still changes the lists, yet returns false.
    return error.isEmpty();
}

void CanIdFiltrator::on_exportButton_clicked()
{
    const QString fileName =
        QFileDialog::getSaveFileName(this, QStringLiteral("导出"), StartFolder, FileFilter);
    // An empty name means the dialog was cancelled, so nothing is written.
    if (!fileName.isEmpty())
        exportToFile(fileName);
}

void CanIdFiltrator::on_importButton_clicked()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("导入"), StartFolder, FileFilter);
    // A cancelled dialog leaves the lists and mode untouched.
    if (!fileName.isEmpty())
        importFromFile(fileName);
}
