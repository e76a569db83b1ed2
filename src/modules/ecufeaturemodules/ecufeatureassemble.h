#ifndef ECUFEATUREASSEMBLE_H
#define ECUFEATUREASSEMBLE_H

#include "can/canbusdata.h"
#include "features/condtrigplayer.h"
#include "features/condtrigstore.h"
#include "features/featuretype.h"
#include "protocols/isotpserver.h"
#include "features/otaudsserver.h"
#include "features/tireddrivermonitor.h"

#include <QDialog>

class QLineEdit;
class QMessageBox;
class QTabWidget;

namespace Ui
{
class EcuFeatureAssemble;
}

// "功能配置": one tab per optional feature of the simulated ECU with its enable check box and
// parameters. Received channel-0 frames are offered to the enabled features in a fixed order
// (lock, OTA, condition triggers, EOL); every frame a feature sends leaves through sendData.
class EcuFeatureAssemble : public QDialog
{
    Q_OBJECT
public:
    explicit EcuFeatureAssemble(QWidget *parent = nullptr);
    ~EcuFeatureAssemble() override;

    // One received channel-0 frame for the enabled features.
    void canDataEntry(const CanBusData &frame);
    // Engine-speed ceiling ordered by the lock logic; 3500 means no limit.
    int maxRpm() const { return maxRpmValue; }
    // One second of the fatigue monitor; the main window calls it while the fatigue display is shown.
    void tiredDriverTick(bool running, double speed);
    QString runTimeText() const { return tiredMonitor.runTimeText(); }
    QString restTimeText() const { return tiredMonitor.restTimeText(); }
    // Trigger button of the main window: starts the EOL sequences while the EOL feature is on.
    void eolTrigger();
    // For the feature wizard, which may remove tabs.
    QTabWidget *tabWidget() const;
    // Bus started (true, true, true) or stopped (false, false, false); goes to the lock controller.
    void controlStateChanged(bool power, bool canOpened, bool running);

    // The OTA server's entry and frame sender; the condition triggers send through sendUdsFrame too.
    void ecuOtaDataEntry(const CanBusData &frame);
    void sendUdsResponse(quint32 canid, const QByteArray &data);
    void sendUdsFrame(quint32 canid, const QByteArray &data);
    void condTrigDataEntry(const CanBusData &frame);

    IsoTpServerConfig otaTransportConfig() const;
    // The parts of the request-identifier text; split again only when the text has changed.
    QStringList otaRequestIds() const;
    OtaUdsConfig otaServiceConfig() const;
    IsoTpServer &isoTpServer() { return isoTp; }
    CondTrigPlayer &condTrigPlayer() { return trigPlayer; }

signals:
    void sendData(int chanel, CanBusData canData);
    void eventInfo(FeatureType type, QString info);
    void featureTypeChanged(FeatureType type, QString info, bool checked);

public slots:
    void doEcuTypeChanged(QString ecuBrand, QString engineVendor);
    void doFuncConfigChanged(bool checked);
    void doMaxRpmChanged(int maxRpm);
    void on_trig1ToolButton_clicked();
    void on_trig2ToolButton_clicked();
    void on_trig3ToolButton_clicked();
    void on_trig4ToolButton_clicked();
    void on_condTrigClassComboBox_currentIndexChanged(QString arg1);
    void on_condTrigSaveButton_clicked();
    void on_versionLineEdit_textChanged(QString arg1);

private:
    QString otaSummary(const QString &version) const;
    void showErrorText(const QString &text, bool append);
    // Settings the feature just switched on will read in a way the user may not expect.
    QStringList unusableSettings(QObject *box) const;
    void condTrigModuleInit();
    void condTrigDataHandle(const CanBusData &frame, quint32 condCanid, const QString &condData,
                            const QString &trigPath);
    void loadCondTrig(int n);
    void saveCondTrig(int n, const QString &trigPath, const QString &condCanid, const QString &condData);
    void chooseTriggerFile(int n);

    // The three fields of one condition, N = 1 ... 4 at index N - 1.
    struct CondTrigEdits {
        QLineEdit *canid;
        QLineEdit *data;
        QLineEdit *path;
    };

    Ui::EcuFeatureAssemble *ui;
    CondTrigEdits condTrigEdits[CondTrigStore::ConditionCount];
    QMessageBox *errorBox;
    IsoTpServer isoTp;
    OtaUdsServer otaServer;
    TiredDriverMonitor tiredMonitor;
    CondTrigPlayer trigPlayer;
    int maxRpmValue = 3500;
    QString condTrigGroup;
    mutable QString reqCanidsText;
    mutable QStringList reqCanidsParts;
    QString ecuBrand;
    QString engineVendor;
};

#endif // ECUFEATUREASSEMBLE_H
