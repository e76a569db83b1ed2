#ifndef DBCCONVERTWIDGET_H
#define DBCCONVERTWIDGET_H

#include <QMessageBox>
#include <QWidget>

class QSettings;

namespace Ui
{
class DbcConvertWidget;
}

// The "DBC转CSV" tab: the play format "<dir>/<file>.csv" or the detailed format "<dir>/<file>-Detail.csv"
// (DbcCsvWriter). The text encoding is the one chosen in "codecComboBox" of the "数据处理" tab.
class DbcConvertWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DbcConvertWidget(QSettings *settings = nullptr, QWidget *parent = nullptr);
    ~DbcConvertWidget() override;

    // 8 loads and 9 saves the group "CanDbcToCsvParams".
    void saveOrLoadParams(int which);
    int dbcToCsvRunConveter(const QString &inPath, const QString &outPath);
    int dbcToCsvRunConveterDetail(const QString &inPath, const QString &outPath);
    bool isConverting() const { return converting; }

    void setMessageBoxesShown(bool shown) { messageBoxesShown = shown; }

signals:
    void messageShown(const QString &title, const QString &text);

private slots:
    void on_dbcPathButton_clicked();
    void on_csvDirButton_clicked();
    void on_dbcToCsvButton_clicked();

private:
    QByteArray codecName() const;
    // Both formats: same options and progress, another writer.
    int runConverter(bool detail, const QString &inPath, const QString &outPath);
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);

    Ui::DbcConvertWidget *ui;
    QSettings *settings;
    bool converting = false;
    bool messageBoxesShown = true;
};

#endif // DBCCONVERTWIDGET_H
