/*
 * Converts a DBC file into one of two CSV forms and drives the conversion from the tab's buttons.
 * The click handler checks the input file and, for the play format only, the hex fill pattern,
 * then builds the output path, saves the paths and asks mayWrite before running. Both public entry
 * points go through runConverter, which builds the writer options (the encoding from the
 * data-handling tab's combo box and the fill pattern) and runs the chosen DbcCsvWriter function
 * through run(). Results come back as 0 or -1, which the click handler turns into the completion
 * or failure box.
 */
#include "modules/canbusoperation/dbcconvertwidget.h"

#include "formats/dbccsvwriter.h"
#include "modules/canbusoperation/datahandlewidget.h"
#include "ui_dbcconvertwidget.h"

#include <QComboBox>
#include <QDebug>
#include <QFileInfo>

namespace
{
const QString Group = QStringLiteral("CanDbcToCsvParams");
// Passed to ConversionTab with the group name; the header pairs it with 9 for saving.
constexpr int LoadParams = 8;
// Used when no data-handling tab with a "codecComboBox" is found among the ancestors.
const char DefaultCodec[] = "GBK";
} // namespace

DbcConvertWidget::DbcConvertWidget(QSettings *settings, QWidget *parent)
    : ConversionTab(settings, Group, LoadParams, parent), ui(new Ui::DbcConvertWidget)
{
    ui->setupUi(this);
    ui->canDataLineEdit->setInputMask(QStringLiteral("HH HH HH HH HH HH HH HH"));
    ui->canDataLineEdit->setText(QStringLiteral("01 02 03 04 05 06 07 08"));
    // The DBC path and CSV directory are kept in the settings group under these keys.
    keepPath(QStringLiteral("dbcPath"), ui->dbcPathLineEdit);
    keepPath(QStringLiteral("csvDir"), ui->csvDirLineEdit);
}

DbcConvertWidget::~DbcConvertWidget()
{
    delete ui;
}

QByteArray DbcConvertWidget::codecName() const
{
    // The encoding choice lives on the "数据处理" tab of the same dialog: the nearest one up the parents.
    for (const QWidget *p = parentWidget(); p; p = p->parentWidget()) {
        // findChild searches all descendants of each ancestor, so the first ancestor that holds
        // the data-handling tab anywhere below it supplies the encoding.
        if (const auto *tab = p->findChild<DataHandleWidget *>()) {
            // The combo's text is passed on as the codec name, converted to Latin-1 bytes; a tab
            // without such a combo leads on to the next ancestor and, at the end, to the default.
            if (const auto *codec = tab->findChild<QComboBox *>(QStringLiteral("codecComboBox")))
                return codec->currentText().toLatin1();
        }
    }
    return QByteArray(DefaultCodec);
}

void DbcConvertWidget::on_dbcPathButton_clicked()
{
    chooseFile(ui->dbcPathLineEdit, QString(), QStringLiteral("DBC文件 (*.dbc)"));
}

void DbcConvertWidget::on_csvDirButton_clicked()
{
    chooseDirectory(ui->csvDirLineEdit, QStringLiteral("指定CSV文件的输出目录"));
}

void DbcConvertWidget::on_dbcToCsvButton_clicked()
{
    // A second click while a conversion runs is ignored rather than queued.
    if (isConverting())
        return;
    const QString inPath = ui->dbcPathLineEdit->text();
    if (!QFileInfo::exists(inPath)) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("DBC文件路径不存在\t"));
        return;
    }
    // Index 1 of the format list selects the detailed CSV; any other index gives the play CSV.
    const bool detail = ui->formatTypeComboBox->currentIndex() == 1;
    // Only the play format writes the fill bytes, so only it needs a complete pattern of eight
    // two-digit bytes.
    if (!detail && !DbcCsvWriter::isFillPattern(ui->canDataLineEdit->text())) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("CAN数据填充(Hex)不完整：每个字节需两位十六进制数字\t"));
        return;
    }
    const QString dir = ui->csvDirLineEdit->text();
    const QString outPath =
        detail ? DbcCsvWriter::detailOutputPath(inPath, dir) : DbcCsvWriter::playOutputPath(inPath, dir);
    qDebug() << "infileName" << inPath << "outfileName" << outPath;
    savePaths();
    // A false answer from mayWrite ends the click here, after the paths have already been saved.
    if (!mayWrite(outPath))
        return;
    const int result =
        detail ? dbcToCsvRunConveterDetail(inPath, outPath) : dbcToCsvRunConveter(inPath, outPath);
    showResult(result == 0, QStringLiteral("完成"),
               QStringLiteral("DBC转CSV：转换完成\t\nCSV文件路径：%1").arg(outPath), QStringLiteral("未完成"),
               QStringLiteral("DBC转CSV：转换失败\t"));
}

int DbcConvertWidget::dbcToCsvRunConveter(const QString &inPath, const QString &outPath)
{
    return runConverter(false, inPath, outPath);
}

int DbcConvertWidget::dbcToCsvRunConveterDetail(const QString &inPath, const QString &outPath)
{
    return runConverter(true, inPath, outPath);
}

int DbcConvertWidget::runConverter(bool detail, const QString &inPath, const QString &outPath)
{
    DbcCsvWriter::Options options;
    options.codec = codecName();
    options.fillPattern = ui->canDataLineEdit->text(); // the detailed format has no data column
    // Both writers share one signature, so the choice is a plain function pointer and the run
    // below is the same for both formats.
    const auto convert = detail ? DbcCsvWriter::convertDetail : DbcCsvWriter::convertPlay;
    // run() drives the button and progress bar for this tab and returns the lambda's result; the
    // lambda maps the writer's 0 to true.
    const bool ok = run(ui->dbcToCsvButton, ui->dbcToCsvProgressBar,
                        [&](const Progress &progress, ConversionReport *report) {
                            return convert(inPath, outPath, options, progress, report) == 0;
                        });
    return ok ? 0 : -1;
}
