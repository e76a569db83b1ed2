#ifndef DATAHANDLEWIDGET_H
#define DATAHANDLEWIDGET_H

#include <QMessageBox>
#include <QWidget>

class QSettings;

namespace Ui
{
class DataHandleWidget;
}

// The "数据处理" tab: UDS image extraction ("-UDS_UPG.bin", UdsPackageExtractor) and the C headers
// ("-STRUCT_CODE.h", "-MSGV2_CODE.h", CCodeGenerator) from the detailed signal CSV.
class DataHandleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DataHandleWidget(QSettings *settings = nullptr, QWidget *parent = nullptr);
    ~DataHandleWidget() override;

    // 10 loads and 11 saves the group "DataHandleParams".
    void saveOrLoadParams(int which);
    bool dataHandleExtUpPkgUDS(const QString &inPath, const QString &outPath);
    bool dataHandleCANSigToStructCode(const QString &inPath, const QString &outPath);
    bool dataHandleCANSigToMSGV2Code(const QString &inPath, const QString &outPath);
    bool isConverting() const { return converting; }

    // Without boxes, sequence breaks get this answer (QMessageBox::Ignore or QMessageBox::Cancel).
    void setMessageBoxesShown(bool shown) { messageBoxesShown = shown; }
    void setBreakAnswer(QMessageBox::StandardButton answer) { breakAnswer = answer; }

signals:
    void messageShown(const QString &title, const QString &text);

private slots:
    void on_srcPathButton_clicked();
    void on_dstDirButton_clicked();
    void on_dataHandleButton_clicked();

private:
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);
    bool askIgnoreBreak(const QString &text);
    void setBusy(bool busy);
    // The two C header forms: same input, options and progress, another generator.
    bool generateCode(bool structForm, const QString &inPath, const QString &outPath);

    Ui::DataHandleWidget *ui;
    QSettings *settings;
    bool converting = false;
    bool messageBoxesShown = true;
    QMessageBox::StandardButton breakAnswer = QMessageBox::Ignore;
};

#endif // DATAHANDLEWIDGET_H
