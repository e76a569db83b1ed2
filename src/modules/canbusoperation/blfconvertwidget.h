#ifndef BLFCONVERTWIDGET_H
#define BLFCONVERTWIDGET_H

#include <QMessageBox>
#include <QWidget>

class QSettings;

namespace Ui
{
class BlfConvertWidget;
}

// The "BLF转ASC/CSV" tab: a BLF log to "<dir>/<name>.asc" or ".csv" (BlfConverter).
class BlfConvertWidget : public QWidget
{
    Q_OBJECT
public:
    // settings: the tools' "Configs/CanBusOperation.ini"; without one the widget opens that file itself.
    explicit BlfConvertWidget(QSettings *settings = nullptr, QWidget *parent = nullptr);
    ~BlfConvertWidget() override;

    // 6 loads and 7 saves the group "CanBlfToAscParams".
    void saveOrLoadParams(int which);
    int blfToAscCsvRunConveter(int format, const QString &inPath, const QString &outPath);
    bool isConverting() const { return converting; }

    // Tests and scripted runs: report through messageShown only, without modal boxes.
    void setMessageBoxesShown(bool shown) { messageBoxesShown = shown; }

signals:
    void messageShown(const QString &title, const QString &text);

private slots:
    void on_blfPathButton_clicked();
    void on_targetDirButton_clicked();
    void on_blfToAscCsvButton_clicked();

private:
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);

    Ui::BlfConvertWidget *ui;
    QSettings *settings;
    bool converting = false;
    bool messageBoxesShown = true;
};

#endif // BLFCONVERTWIDGET_H
