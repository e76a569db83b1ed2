#ifndef DATAHANDLEWIDGET_H
#define DATAHANDLEWIDGET_H

#include "modules/canbusoperation/conversiontab.h"

namespace Ui
{
class DataHandleWidget;
}

// The "数据处理" tab: UDS image extraction ("-UDS_UPG.bin", UdsPackageExtractor) and the C headers
// ("-STRUCT_CODE.h", "-MSGV2_CODE.h", CCodeGenerator) from the detailed signal CSV.
class DataHandleWidget : public ConversionTab
{
    Q_OBJECT
public:
    // Its paths are the group "DataHandleParams" (saveOrLoadParams 10 loads, 11 saves).
    explicit DataHandleWidget(QSettings *settings = nullptr, QWidget *parent = nullptr);
    ~DataHandleWidget() override;

    // True on success; false on failure (lastReport() says why) or while another conversion runs.
    bool dataHandleExtUpPkgUDS(const QString &inPath, const QString &outPath);
    bool dataHandleCANSigToStructCode(const QString &inPath, const QString &outPath);
    bool dataHandleCANSigToMSGV2Code(const QString &inPath, const QString &outPath);

    // Without boxes, sequence breaks get this answer (QMessageBox::Ignore or QMessageBox::Cancel).
    void setBreakAnswer(QMessageBox::StandardButton answer) { breakAnswer = answer; }

private slots:
    void on_srcPathButton_clicked();
    void on_dstDirButton_clicked();
    void on_dataHandleButton_clicked();

private:
    bool askIgnoreBreak(const QString &text);
    // The two C header forms: same input, options and progress, another generator.
    bool generateCode(bool structForm, const QString &inPath, const QString &outPath);

    Ui::DataHandleWidget *ui;
    QMessageBox::StandardButton breakAnswer = QMessageBox::Ignore;
};

#endif // DATAHANDLEWIDGET_H
