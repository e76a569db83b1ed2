#include "modules/canbusoperation/blfconvertwidget.h"

#include "formats/blfconverter.h"
#include "modules/canbusoperation/conversionprogress.h"
#include "ui_blfconvertwidget.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace
{
const char SettingsFile[] = "Configs/CanBusOperation.ini";
const char Group[] = "CanBlfToAscParams";
} // namespace

BlfConvertWidget::BlfConvertWidget(QSettings *settings, QWidget *parent)
    : QWidget(parent), ui(new Ui::BlfConvertWidget), settings(settings)
{
    ui->setupUi(this);
    if (!this->settings) {
        this->settings = new QSettings(QString::fromLatin1(SettingsFile), QSettings::IniFormat, this);
        this->settings->setIniCodec("UTF-8");
    }
    saveOrLoadParams(6);
}

BlfConvertWidget::~BlfConvertWidget()
{
    delete ui;
}

void BlfConvertWidget::saveOrLoadParams(int which)
{
    if (which != 6 && which != 7)
        return;
    settings->beginGroup(QString::fromLatin1(Group));
    if (which == 6) {
        ui->blfPathLineEdit->setText(settings->value(QStringLiteral("blfPath")).toString());
        ui->targetDirLineEdit->setText(settings->value(QStringLiteral("targetDir")).toString());
    } else {
        settings->setValue(QStringLiteral("blfPath"), ui->blfPathLineEdit->text());
        settings->setValue(QStringLiteral("targetDir"), ui->targetDirLineEdit->text());
    }
    settings->endGroup();
    if (which == 7)
        settings->sync();
}

void BlfConvertWidget::on_blfPathButton_clicked()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开BLF文件"), ui->blfPathLineEdit->text(), QStringLiteral("BLF文件 (*.blf)"));
    if (path.isEmpty())
        return;
    ui->blfPathLineEdit->setText(path);
    saveOrLoadParams(7);
}

void BlfConvertWidget::on_targetDirButton_clicked()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("指定ASC/CSV文件的输出目录"),
                                                          ui->targetDirLineEdit->text());
    if (dir.isEmpty())
        return;
    ui->targetDirLineEdit->setText(dir);
    saveOrLoadParams(7);
}

void BlfConvertWidget::on_blfToAscCsvButton_clicked()
{
    if (converting)
        return; // a click that arrives while the events of a running conversion are processed
    const QString inPath = ui->blfPathLineEdit->text();
    const int format = ui->targetComboBox->currentIndex();
    const QString outPath = BlfConverter::outputPath(format, inPath, ui->targetDirLineEdit->text());
    qDebug() << "infileName" << inPath << "outfileName" << outPath;
    if (!QFileInfo::exists(inPath)) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("BLF文件路径不存在\t"));
        return;
    }
    const int result = blfToAscCsvRunConveter(format, inPath, outPath);
    showMessage(QMessageBox::Information, QStringLiteral("完成"),
                QStringLiteral("BLF转ASC/CSV：转换完成，返回结果( %1 )\t\nASC/CSV文件路径：%2")
                    .arg(result == 0 ? QStringLiteral("True") : QStringLiteral("False"), outPath));
}

int BlfConvertWidget::blfToAscCsvRunConveter(int format, const QString &inPath, const QString &outPath)
{
    if (converting)
        return -1;
    converting = true;
    ui->blfToAscCsvButton->setEnabled(false);
    ui->blfToAscProgressBar->setValue(0);
    ConversionProgress progress(ui->blfToAscProgressBar);
    const int result =
        BlfConverter::run(format, inPath, outPath, [&](qint64 d, qint64 t) { progress(d, t); });
    ui->blfToAscCsvButton->setEnabled(true);
    converting = false;
    return result;
}

void BlfConvertWidget::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    emit messageShown(title, text);
    if (!messageBoxesShown)
        return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}
