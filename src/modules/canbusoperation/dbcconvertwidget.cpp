#include "modules/canbusoperation/dbcconvertwidget.h"

#include "modules/canbusoperation/conversionprogress.h"
#include "modules/canbusoperation/datahandlewidget.h"
#include "formats/dbccsvwriter.h"
#include "ui_dbcconvertwidget.h"

#include <QComboBox>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace
{
const char SettingsFile[] = "Configs/CanBusOperation.ini";
const char Group[] = "CanDbcToCsvParams";
const char DefaultCodec[] = "GBK";
} // namespace

DbcConvertWidget::DbcConvertWidget(QSettings *settings, QWidget *parent)
    : QWidget(parent), ui(new Ui::DbcConvertWidget), settings(settings)
{
    ui->setupUi(this);
    ui->canDataLineEdit->setInputMask(QStringLiteral("HH HH HH HH HH HH HH HH"));
    ui->canDataLineEdit->setText(QStringLiteral("01 02 03 04 05 06 07 08"));
    if (!this->settings) {
        this->settings = new QSettings(QString::fromLatin1(SettingsFile), QSettings::IniFormat, this);
        this->settings->setIniCodec("UTF-8");
    }
    saveOrLoadParams(8);
}

DbcConvertWidget::~DbcConvertWidget()
{
    delete ui;
}

void DbcConvertWidget::saveOrLoadParams(int which)
{
    if (which != 8 && which != 9)
        return;
    settings->beginGroup(QString::fromLatin1(Group));
    if (which == 8) {
        ui->dbcPathLineEdit->setText(settings->value(QStringLiteral("dbcPath")).toString());
        ui->csvDirLineEdit->setText(settings->value(QStringLiteral("csvDir")).toString());
    } else {
        settings->setValue(QStringLiteral("dbcPath"), ui->dbcPathLineEdit->text());
        settings->setValue(QStringLiteral("csvDir"), ui->csvDirLineEdit->text());
    }
    settings->endGroup();
    if (which == 9)
        settings->sync();
}

QByteArray DbcConvertWidget::codecName() const
{
    // The encoding choice lives on the "数据处理" tab of the same dialog: the nearest one up the parents.
    for (const QWidget *p = parentWidget(); p; p = p->parentWidget()) {
        if (const auto *tab = p->findChild<DataHandleWidget *>()) {
            if (const auto *codec = tab->findChild<QComboBox *>(QStringLiteral("codecComboBox")))
                return codec->currentText().toLatin1();
        }
    }
    return QByteArray(DefaultCodec);
}

void DbcConvertWidget::on_dbcPathButton_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QString(), ui->dbcPathLineEdit->text(),
                                                      QStringLiteral("DBC文件 (*.dbc)"));
    if (path.isEmpty())
        return;
    ui->dbcPathLineEdit->setText(path);
    saveOrLoadParams(9);
}

void DbcConvertWidget::on_csvDirButton_clicked()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("指定CSV文件的输出目录"),
                                                          ui->csvDirLineEdit->text());
    if (dir.isEmpty())
        return;
    ui->csvDirLineEdit->setText(dir);
    saveOrLoadParams(9);
}

void DbcConvertWidget::on_dbcToCsvButton_clicked()
{
    if (converting)
        return;
    const QString inPath = ui->dbcPathLineEdit->text();
    if (!QFileInfo::exists(inPath)) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("DBC文件路径不存在\t"));
        return;
    }
    const bool detail = ui->formatTypeComboBox->currentIndex() == 1;
    if (!detail && !DbcCsvWriter::isFillPattern(ui->canDataLineEdit->text())) {
        showMessage(QMessageBox::Critical, QStringLiteral("错误"),
                    QStringLiteral("CAN数据填充(Hex)不完整：每个字节需两位十六进制数字\t"));
        return;
    }
    const QString dir = ui->csvDirLineEdit->text();
    const QString outPath =
        detail ? DbcCsvWriter::detailOutputPath(inPath, dir) : DbcCsvWriter::playOutputPath(inPath, dir);
    qDebug() << "infileName" << inPath << "outfileName" << outPath;
    const int result =
        detail ? dbcToCsvRunConveterDetail(inPath, outPath) : dbcToCsvRunConveter(inPath, outPath);
    if (result == 0)
        showMessage(QMessageBox::Information, QStringLiteral("完成"),
                    QStringLiteral("DBC转CSV：转换完成\t\nCSV文件路径：%1").arg(outPath));
    else
        showMessage(QMessageBox::Warning, QStringLiteral("未完成"), QStringLiteral("DBC转CSV：转换失败\t"));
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
    if (converting)
        return -1;
    converting = true;
    ui->dbcToCsvButton->setEnabled(false);
    DbcCsvWriter::Options options;
    options.codec = codecName();
    options.fillPattern = ui->canDataLineEdit->text(); // the detailed format has no data column
    ConversionProgress progress(ui->dbcToCsvProgressBar);
    const auto convert = detail ? DbcCsvWriter::convertDetail : DbcCsvWriter::convertPlay;
    const int result = convert(inPath, outPath, options, [&](qint64 d, qint64 t) { progress(d, t); }, nullptr);
    ui->dbcToCsvButton->setEnabled(true);
    converting = false;
    return result;
}

void DbcConvertWidget::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    emit messageShown(title, text);
    if (!messageBoxesShown)
        return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}
