/*
 * Converts a BLF log into an ASC or CSV file through BlfConverter, as one ConversionTab whose two
 * paths are kept under the group `Group`. The convert click checks that the input exists, saves
 * both paths, asks the base whether the output may be written, then runs the conversion through
 * the base's `run` with a progress callback. It ends with a success or failure message.
 */
#include "modules/canbusoperation/blfconvertwidget.h"

#include "formats/blfconverter.h"
#include "ui_blfconvertwidget.h"

#include <QDebug>
#include <QFileInfo>

namespace
{
const QString Group = QStringLiteral("CanBlfToAscParams");
// Passed to the base as its load selector for this group.
constexpr int LoadParams = 6;
} // namespace

BlfConvertWidget::BlfConvertWidget(QSettings *settings, QWidget *parent)
    : ConversionTab(settings, Group, LoadParams, parent), ui(new Ui::BlfConvertWidget)
{
    ui->setupUi(this);
    // Binds each line edit to its settings key in the group.
    keepPath(QStringLiteral("blfPath"), ui->blfPathLineEdit);
    keepPath(QStringLiteral("targetDir"), ui->targetDirLineEdit);
}

BlfConvertWidget::~BlfConvertWidget()
{
    delete ui;
}

void BlfConvertWidget::on_blfPathButton_clicked()
{
    chooseFile(ui->blfPathLineEdit, QStringLiteral("打开BLF文件"), QStringLiteral("BLF文件 (*.blf)"));
}

void BlfConvertWidget::on_targetDirButton_clicked()
{
    chooseDirectory(ui->targetDirLineEdit, QStringLiteral("指定ASC/CSV文件的输出目录"));
}

void BlfConvertWidget::on_blfToAscCsvButton_clicked()
{
    // Returns at once while a conversion runs, so a second conversion never starts on top of it.
    if (isConverting())
        return; // a click that arrives while the events of a running conversion are processed
    const QString inPath = ui->blfPathLineEdit->text();
    // The combo index goes straight to BlfConverter as the format, so the combo's item order must
    // match BlfConverter's formats.
    const int format = ui->targetComboBox->currentIndex();
    const QString outPath = BlfConverter::outputPath(format, inPath, ui->targetDirLineEdit->text());
    qDebug() << "infileName" << inPath << "outfileName" << outPath;
    // Checked before savePaths, so a missing input path is not stored.
    if (!QFileInfo::exists(inPath)) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("BLF文件路径不存在\t"));
        return;
    }
    savePaths();
    // The base decides whether outPath may be written; false aborts without converting.
    if (!mayWrite(outPath))
        return;
    const bool ok = blfToAscCsvRunConveter(format, inPath, outPath) == 0;
    showResult(ok, QStringLiteral("完成"),
               QStringLiteral("BLF转ASC/CSV：转换完成，返回结果( True )\t\nASC/CSV文件路径：%1").arg(outPath),
               QStringLiteral("未完成"), QStringLiteral("BLF转ASC/CSV：转换失败，返回结果( False )\t"),
               QStringLiteral("ASC/CSV文件路径：%1").arg(outPath));
}

int BlfConvertWidget::blfToAscCsvRunConveter(int format, const QString &inPath, const QString &outPath)
{
    // The base's run result is mapped to this method's 0 / -1 convention.
    const bool ok = run(ui->blfToAscCsvButton, ui->blfToAscProgressBar,
                        [&](const Progress &progress, ConversionReport *report) {
                            return BlfConverter::run(format, inPath, outPath, progress, report) == 0;
                        });
    return ok ? 0 : -1;
}
