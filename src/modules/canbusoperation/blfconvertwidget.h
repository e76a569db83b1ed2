#ifndef BLFCONVERTWIDGET_H
#define BLFCONVERTWIDGET_H

#include "modules/canbusoperation/conversiontab.h"

namespace Ui
{
class BlfConvertWidget;
}

// The "BLF转ASC/CSV" tab: a BLF log to "<dir>/<name>.asc" or ".csv" (BlfConverter).
class BlfConvertWidget : public ConversionTab
{
    Q_OBJECT
public:
    // settings: the tools' "Configs/CanBusOperation.ini"; without one the widget opens that file itself.
    // Its paths are the group "CanBlfToAscParams" (saveOrLoadParams 6 loads, 7 saves).
    explicit BlfConvertWidget(QSettings *settings = nullptr, QWidget *parent = nullptr);
    ~BlfConvertWidget() override;

    // 0 on success, -1 on failure (lastReport() says why) or while another conversion runs.
    int blfToAscCsvRunConveter(int format, const QString &inPath, const QString &outPath);

private slots:
    void on_blfPathButton_clicked();
    void on_targetDirButton_clicked();
    void on_blfToAscCsvButton_clicked();

private:
    Ui::BlfConvertWidget *ui;
};

#endif // BLFCONVERTWIDGET_H
