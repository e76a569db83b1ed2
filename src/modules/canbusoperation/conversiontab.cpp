/*
 * Shared base of the conversion tabs. It binds path fields to keys in one settings group, loading
 * each field when it is registered and writing them all back whenever one is typed, browsed or
 * used. It wraps each conversion so only one runs at a time, with its button disabled and its bar
 * driven by ConversionProgress. It asks before an existing output is overwritten and ends with a
 * box built from the report. Every message goes out through messageShown first; modal boxes appear
 * only while messageBoxesShown is true, and otherwise the preset overwrite answer decides.
 */
#include "modules/canbusoperation/conversiontab.h"

#include "modules/canbusoperation/conversionprogress.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

namespace
{
const char SettingsFile[] = "Configs/CanBusOperation.ini";
const char SettingsCodec[] = "UTF-8";
} // namespace

ConversionTab::ConversionTab(QSettings *settings, const QString &group, int loadWhich, QWidget *parent)
    : QWidget(parent), settings(settings), group(group), loadWhich(loadWhich)
{
    // Without a shared settings object the tab opens its own, parented to the tab so it is deleted
    // with it, and writes it as UTF-8.
    if (!this->settings) {
        this->settings = new QSettings(QString::fromLatin1(SettingsFile), QSettings::IniFormat, this);
        this->settings->setIniCodec(SettingsCodec);
    }
}

void ConversionTab::keepPath(const QString &key, QLineEdit *edit)
{
    // The pair is stored before the value is loaded, so later loads and saves include the field;
    // QPointer lets a destroyed field be skipped.
    paths.append(KeptPath{key, edit});
    settings->beginGroup(group);
    edit->setText(settings->value(key).toString());
    settings->endGroup();
    // A typed path is a choice as well as a browsed one.
    connect(edit, &QLineEdit::editingFinished, this, &ConversionTab::savePaths);
}

void ConversionTab::saveOrLoadParams(int which)
{
    // With loadWhich 10, the value 10 reloads every kept field and 11 saves them; any other number
    // does nothing.
    if (which == loadWhich) {
        settings->beginGroup(group);
        for (const KeptPath &p : qAsConst(paths)) {
            if (p.edit)
                p.edit->setText(settings->value(p.key).toString());
        }
        settings->endGroup();
    } else if (which == loadWhich + 1) {
        savePaths();
    }
}

void ConversionTab::savePaths()
{
    settings->beginGroup(group);
    for (const KeptPath &p : qAsConst(paths)) {
        if (p.edit)
            settings->setValue(p.key, p.edit->text());
    }
    settings->endGroup();
    // sync writes the file right away, not only when the settings object is destroyed.
    settings->sync();
}

void ConversionTab::chooseFile(QLineEdit *edit, const QString &title, const QString &filter)
{
    const QString path = QFileDialog::getOpenFileName(this, title, edit->text(), filter);
    // An empty result means the dialog was cancelled; the field and the settings stay unchanged.
    if (path.isEmpty())
        return;
    edit->setText(path);
    savePaths();
}

void ConversionTab::chooseDirectory(QLineEdit *edit, const QString &title)
{
    const QString dir = QFileDialog::getExistingDirectory(this, title, edit->text());
    if (dir.isEmpty())
        return;
    edit->setText(dir);
    savePaths();
}

bool ConversionTab::mayWrite(const QString &outPath)
{
    if (!QFileInfo::exists(outPath))
        return true;
    const QString text =
        QStringLiteral("文件已存在：\n%1\n是否覆盖？").arg(QDir::toNativeSeparators(outPath));
    emit messageShown(QStringLiteral("警告"), text);
    // Without boxes the preset answer decides, which is Yes by default.
    if (!messageBoxesShown)
        return overwriteAnswer == QMessageBox::Yes;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("警告"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

bool ConversionTab::run(QPushButton *button, QProgressBar *bar,
                        const std::function<bool(const Progress &, ConversionReport *)> &convert)
{
    // processEvents in the progress callback can deliver another click while convert is still
    // running; that click returns here without touching the report.
    if (converting)
        return false;
    converting = true;
    button->setEnabled(false);
    bar->setValue(0);
    report = ConversionReport();
    ConversionProgress progress(bar);
    // convert runs synchronously on this thread, so the progress object captured by reference
    // outlives it; the button and flag are restored whatever ok is.
    const bool ok = convert([&](qint64 d, qint64 t) { progress(d, t); }, &report);
    button->setEnabled(true);
    converting = false;
    return ok;
}

void ConversionTab::showResult(bool ok, const QString &title, const QString &text, const QString &failTitle,
                               const QString &failText, const QString &failTail)
{
    if (!ok) {
        QString message = failText;
        // The failure message is failText, then the report's reason if it has one, then failTail,
        // each on its own line.
        if (report.failed())
            message += QLatin1Char('\n') + report.failureText();
        if (!failTail.isEmpty())
            message += QLatin1Char('\n') + failTail;
        showMessage(QMessageBox::Warning, failTitle, message);
        return;
    }
    QString message = text;
    if (report.warningCount() > 0)
        message += QStringLiteral("\n\n以下内容未转换：\n") + report.warningsText();
    showMessage(QMessageBox::Information, title, message);
}

void ConversionTab::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    emit messageShown(title, text);
    if (!messageBoxesShown)
        return;
    QMessageBox box(icon, title, text, QMessageBox::Ok, this);
    box.exec();
}
