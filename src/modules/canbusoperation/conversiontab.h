#ifndef CONVERSIONTAB_H
#define CONVERSIONTAB_H

#include "formats/conversionreport.h"

#include <QMessageBox>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <functional>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QSettings;

// What the three conversion tabs ("BLF转ASC/CSV", "DBC转CSV", "数据处理") share: their paths in one group of
// "Configs/CanBusOperation.ini" (loaded when built, saved when a path is chosen, typed or used), the
// browse buttons, one conversion at a time with its button disabled and its progress bar moving, the
// question before an existing output file is overwritten, and the closing box with the reason of a failure
// and the input left out.
class ConversionTab : public QWidget
{
    Q_OBJECT
public:
    // The tab's own pair of saveOrLoadParams numbers: even loads, odd saves; other numbers are ignored.
    void saveOrLoadParams(int which);
    bool isConverting() const { return converting; }

    // Tests and scripted runs: report through messageShown only, without modal boxes; the question
    // before overwriting then gets this answer (QMessageBox::Yes or QMessageBox::No).
    void setMessageBoxesShown(bool shown) { messageBoxesShown = shown; }
    void setOverwriteAnswer(QMessageBox::StandardButton answer) { overwriteAnswer = answer; }

    // The report of the last conversion.
    const ConversionReport &lastReport() const { return report; }

signals:
    void messageShown(const QString &title, const QString &text);

protected:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // settings: the tools' "Configs/CanBusOperation.ini"; without one the tab opens that file itself.
    ConversionTab(QSettings *settings, const QString &group, int loadWhich, QWidget *parent);

    // The tab keeps this path field under key: loaded now, saved whenever the user finishes editing it.
    void keepPath(const QString &key, QLineEdit *edit);
    void savePaths();

    // The browse buttons: a chosen file or folder goes into the field and is saved at once.
    void chooseFile(QLineEdit *edit, const QString &title, const QString &filter);
    void chooseDirectory(QLineEdit *edit, const QString &title);

    // Asks before an existing file is overwritten; true when the conversion may go on.
    bool mayWrite(const QString &outPath);

    // Runs one conversion with the button disabled and the bar following its progress; false without
    // running when one already runs (a click that arrives while its events are processed).
    bool run(QPushButton *button, QProgressBar *bar,
             const std::function<bool(const Progress &, ConversionReport *)> &convert);

    // The closing box: text on success (with the input left out, if any); on failure failText, the
    // reason, then failTail.
    void showResult(bool ok, const QString &title, const QString &text, const QString &failTitle,
                    const QString &failText, const QString &failTail = QString());
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);
    bool boxesShown() const { return messageBoxesShown; }

private:
    struct KeptPath {
        QString key;
        QPointer<QLineEdit> edit;
    };

    QSettings *settings;
    QString group;
    int loadWhich;
    QVector<KeptPath> paths;
    bool converting = false;
    bool messageBoxesShown = true;
    QMessageBox::StandardButton overwriteAnswer = QMessageBox::Yes;
    ConversionReport report;
};

#endif // CONVERSIONTAB_H
