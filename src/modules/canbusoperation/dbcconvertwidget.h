#ifndef DBCCONVERTWIDGET_H
#define DBCCONVERTWIDGET_H

#include "modules/canbusoperation/conversiontab.h"

namespace Ui
{
class DbcConvertWidget;
}

// The "DBC转CSV" tab: the play format "<dir>/<file>.csv" or the detailed format "<dir>/<file>-Detail.csv"
// (DbcCsvWriter). The text encoding is the one chosen in "codecComboBox" of the "数据处理" tab.
class DbcConvertWidget : public ConversionTab
{
    Q_OBJECT
public:
    // Its paths are the group "CanDbcToCsvParams" (saveOrLoadParams 8 loads, 9 saves).
    explicit DbcConvertWidget(QSettings *settings = nullptr, QWidget *parent = nullptr);
    ~DbcConvertWidget() override;

    // 0 on success, -1 on failure (lastReport() says why) or while another conversion runs.
    int dbcToCsvRunConveter(const QString &inPath, const QString &outPath);
    int dbcToCsvRunConveterDetail(const QString &inPath, const QString &outPath);

private slots:
    void on_dbcPathButton_clicked();
    void on_csvDirButton_clicked();
    void on_dbcToCsvButton_clicked();

private:
    QByteArray codecName() const;
    // Both formats: same options and progress, another writer.
    int runConverter(bool detail, const QString &inPath, const QString &outPath);

    Ui::DbcConvertWidget *ui;
};

#endif // DBCCONVERTWIDGET_H
