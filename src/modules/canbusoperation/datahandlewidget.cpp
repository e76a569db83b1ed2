#include "modules/canbusoperation/datahandlewidget.h"

#include "formats/ccodegenerator.h"
#include "modules/canbusoperation/conversionprogress.h"
#include "formats/udspackageextractor.h"
#include "ui_datahandlewidget.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace
{
const char SettingsFile[] = "Configs/CanBusOperation.ini";
const char Group[] = "DataHandleParams";
enum Operation { ExtractUds = 0, StructCode = 1, Msgv2Code = 2 };
} // namespace

DataHandleWidget::DataHandleWidget(QSettings *settings, QWidget *parent)
    : QWidget(parent), ui(new Ui::DataHandleWidget), settings(settings)
{
    ui->setupUi(this);
    if (!this->settings) {
        this->settings = new QSettings(QString::fromLatin1(SettingsFile), QSettings::IniFormat, this);
        this->settings->setIniCodec("UTF-8");
    }
    saveOrLoadParams(10);
}

DataHandleWidget::~DataHandleWidget()
{
    delete ui;
}

void DataHandleWidget::saveOrLoadParams(int which)
{
    if (which != 10 && which != 11)
        return;
    settings->beginGroup(QString::fromLatin1(Group));
    if (which == 10) {
        ui->srcPathLineEdit->setText(settings->value(QStringLiteral("srcPath")).toString());
        ui->dstDirLineEdit->setText(settings->value(QStringLiteral("dstDir")).toString());
    } else {
        settings->setValue(QStringLiteral("srcPath"), ui->srcPathLineEdit->text());
        settings->setValue(QStringLiteral("dstDir"), ui->dstDirLineEdit->text());
    }
    settings->endGroup();
    if (which == 11)
        settings->sync();
}

void DataHandleWidget::on_srcPathButton_clicked()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), ui->srcPathLineEdit->text(),
        QStringLiteral("CSV文件 (*.csv);;ASC文件 (*.asc);;TXT文件 (*.txt);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    ui->srcPathLineEdit->setText(path);
    saveOrLoadParams(11);
}

void DataHandleWidget::on_dstDirButton_clicked()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("指定文件的输出目录"),
                                                          ui->dstDirLineEdit->text());
    if (dir.isEmpty())
        return;
    ui->dstDirLineEdit->setText(dir);
    saveOrLoadParams(11);
}

void DataHandleWidget::on_dataHandleButton_clicked()
{
    if (converting)
        return;
    const QString inPath = ui->srcPathLineEdit->text();
    if (!QFileInfo::exists(inPath)) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("文件路径(%1)不存在\t").arg(inPath));
        return;
    }
    const QString dir = ui->dstDirLineEdit->text();
    const int operation = ui->operatorTypeComboBox->currentIndex();
    QString outPath;
    bool ok = false;
    if (operation == ExtractUds) {
        outPath = UdsPackageExtractor::outputPath(inPath, dir);
        qDebug() << "infileName" << inPath << "outfileName" << outPath;
        ok = dataHandleExtUpPkgUDS(inPath, outPath);
    } else if (operation == StructCode) {
        outPath = CCodeGenerator::structOutputPath(inPath, dir);
        qDebug() << "infileName" << inPath << "outfileName" << outPath;
        ok = dataHandleCANSigToStructCode(inPath, outPath);
    } else {
        outPath = CCodeGenerator::msgv2OutputPath(inPath, dir);
        qDebug() << "infileName" << inPath << "outfileName" << outPath;
        ok = dataHandleCANSigToMSGV2Code(inPath, outPath);
    }
    if (ok)
        showMessage(QMessageBox::Information, QStringLiteral("完成"),
                    QStringLiteral("数据处理：完成\t\n文件路径：%1").arg(outPath));
    else
        showMessage(QMessageBox::Warning, QStringLiteral("未完成"), QStringLiteral("数据处理：失败\t"));
}

void DataHandleWidget::setBusy(bool busy)
{
    converting = busy;
    ui->dataHandleButton->setEnabled(!busy);
}

bool DataHandleWidget::dataHandleExtUpPkgUDS(const QString &inPath, const QString &outPath)
{
    if (converting)
        return false;
    setBusy(true);
    ConversionProgress progress(ui->dataHandleProgressBar);
    const bool ok = UdsPackageExtractor::extract(
        inPath, outPath, [&](qint64 d, qint64 t) { progress(d, t); },
        [this](const QString &text) { return askIgnoreBreak(text); });
    setBusy(false);
    return ok;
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
    if (converting)
        return false;
    setBusy(true);
    CCodeGenerator::Options options;
    options.codec = ui->codecComboBox->currentText().toLatin1();
    ConversionProgress progress(ui->dataHandleProgressBar);
    const auto generate = structForm ? CCodeGenerator::structCode : CCodeGenerator::msgv2Code;
    const bool ok = generate(inPath, outPath, options, [&](qint64 d, qint64 t) { progress(d, t); }, nullptr);
    setBusy(false);
    return ok;
}

bool DataHandleWidget::askIgnoreBreak(const QString &text)
{
    emit messageShown(QStringLiteral("警告"), text);
    if (!messageBoxesShown)
        return breakAnswer != QMessageBox::Cancel;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, QStringLiteral("警告"), text, QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Ignore);
    return answer != QMessageBox::Cancel;
}

void DataHandleWidget::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    emit messageShown(title, text);
    if (!messageBoxesShown)
        return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}
