/*
 * The "数据处理" tab converts one source file into a chosen output folder using one of three
 * operations picked in a combo box: extracting UDS upgrade packages, generating struct C code, or
 * generating msgv2 C code. The click handler checks that the source exists and derives the output
 * path from the chosen operation. It then saves the paths, asks before overwriting, and runs the
 * operation through ConversionTab::run before showing the result. Its paths are kept under
 * "DataHandleParams", where saveOrLoadParams(10) loads them and 11 saves them.
 */
#include "modules/canbusoperation/datahandlewidget.h"

#include "formats/ccodegenerator.h"
#include "formats/udspackageextractor.h"
#include "ui_datahandlewidget.h"

#include <QDebug>
#include <QFileInfo>

namespace
{
const QString Group = QStringLiteral("DataHandleParams");
constexpr int LoadParams = 10;
// The combo box index is compared with these values directly, so they follow its item order; any
// index other than 0 and 1 runs Msgv2Code.
enum Operation { ExtractUds = 0, StructCode = 1, Msgv2Code = 2 };
} // namespace

DataHandleWidget::DataHandleWidget(QSettings *settings, QWidget *parent)
    : ConversionTab(settings, Group, LoadParams, parent), ui(new Ui::DataHandleWidget)
{
    ui->setupUi(this);
    // The fields are filled from the saved srcPath and dstDir values at once, before any click.
    keepPath(QStringLiteral("srcPath"), ui->srcPathLineEdit);
    keepPath(QStringLiteral("dstDir"), ui->dstDirLineEdit);
}

DataHandleWidget::~DataHandleWidget()
{
    delete ui;
}

void DataHandleWidget::on_srcPathButton_clicked()
{
    chooseFile(ui->srcPathLineEdit, QString(),
               QStringLiteral("CSV文件 (*.csv);;ASC文件 (*.asc);;TXT文件 (*.txt);;所有文件 (*.*)"));
}

void DataHandleWidget::on_dstDirButton_clicked()
{
    chooseDirectory(ui->dstDirLineEdit, QStringLiteral("指定文件的输出目录"));
}

void DataHandleWidget::on_dataHandleButton_clicked()
{
    // A click delivered while a conversion processes events does nothing, not even the
    // missing-file message.
    if (isConverting())
        return;
    const QString inPath = ui->srcPathLineEdit->text();
    if (!QFileInfo::exists(inPath)) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("文件路径(%1)不存在\t").arg(inPath));
        return;
    }
    // Only the source is checked; the output folder is passed on to the path builders as typed.
    const QString dir = ui->dstDirLineEdit->text();
    const int operation = ui->operatorTypeComboBox->currentIndex();
    const QString outPath = operation == ExtractUds   ? UdsPackageExtractor::outputPath(inPath, dir)
                            : operation == StructCode ? CCodeGenerator::structOutputPath(inPath, dir)
                                                      : CCodeGenerator::msgv2OutputPath(inPath, dir);
    qDebug() << "infileName" << inPath << "outfileName" << outPath;
    // The paths are saved before the overwrite question, so a typed path is kept even when the
    // user declines.
    savePaths();
    if (!mayWrite(outPath))
        return;
    bool ok = false;
    if (operation == ExtractUds)
        ok = dataHandleExtUpPkgUDS(inPath, outPath);
    else if (operation == StructCode)
        ok = dataHandleCANSigToStructCode(inPath, outPath);
    else
        ok = dataHandleCANSigToMSGV2Code(inPath, outPath);
    showResult(ok, QStringLiteral("完成"), QStringLiteral("数据处理：完成\t\n文件路径：%1").arg(outPath),
               QStringLiteral("未完成"), QStringLiteral("数据处理：失败\t"));
}

bool DataHandleWidget::dataHandleExtUpPkgUDS(const QString &inPath, const QString &outPath)
{
    return run(ui->dataHandleButton, ui->dataHandleProgressBar,
               [&](const Progress &progress, ConversionReport *report) {
                   // The extractor can stop mid-run to ask about a problem; askIgnoreBreak answers
                   // it, and true lets it go on.
                   return UdsPackageExtractor::extract(
                       inPath, outPath, progress,
                       [this](const QString &text) { return askIgnoreBreak(text); }, report);
               });
}

bool DataHandleWidget::dataHandleCANSigToStructCode(const QString &inPath, const QString &outPath)
{
    return generateCode(true, inPath, outPath);
}

bool DataHandleWidget::dataHandleCANSigToMSGV2Code(const QString &inPath, const QString &outPath)
{
    return generateCode(false, inPath, outPath);
}

bool DataHandleWidget::generateCode(bool structForm, const QString &inPath, const QString &outPath)
{
    CCodeGenerator::Options options;
    // The combo box text becomes the codec name as Latin-1 bytes.
    options.codec = ui->codecComboBox->currentText().toLatin1();
    // Both generators take the same arguments, so one run call serves either form.
    const auto generate = structForm ? CCodeGenerator::structCode : CCodeGenerator::msgv2Code;
    return run(ui->dataHandleButton, ui->dataHandleProgressBar,
               [&](const Progress &progress, ConversionReport *report) {
                   return generate(inPath, outPath, options, progress, report);
               });
}

bool DataHandleWidget::askIgnoreBreak(const QString &text)
{
    emit messageShown(QStringLiteral("警告"), text);
    // Without boxes the preset breakAnswer decides: any answer but Cancel continues.
    if (!boxesShown())
        return breakAnswer != QMessageBox::Cancel;
    // Ignore is the default button, so Enter continues the run.
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, QStringLiteral("警告"), text, QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Ignore);
    return answer != QMessageBox::Cancel;
}
