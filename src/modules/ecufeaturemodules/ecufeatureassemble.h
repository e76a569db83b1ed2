#ifndef ECUFEATUREASSEMBLE_H
#define ECUFEATUREASSEMBLE_H

#include "can/canbusdata.h"
#include "features/condtrigstore.h"
#include "features/featuretype.h"
#include "features/otaudsserver.h"
#include "features/tireddrivermonitor.h"
#include "protocols/isotpserver.h"

#include <QDialog>

class EcuFeatureHub;
class EcuFeatureLocks;
class EOLConfigTable;
class FeatureLockOperation;
class TeaVerifyTool;
class QLineEdit;
class QMessageBox;
class QTabWidget;

namespace Ui
{
class EcuFeatureAssemble;
}

// "功能配置": one tab per optional feature of the simulated ECU with its enable check box and
// parameters. The features themselves run in the feature hub on the traffic thread: this dialog
// pushes the enable flags and every setting to the hub when the user changes them, and shows what
// the hub reports (events, errors, the lock's speed ceiling).
class EcuFeatureAssemble : public QDialog
{
    Q_OBJECT
public:
    // hub: the feature core (not owned; it may live on another thread). Null makes the dialog create
    // its own, whose frames then leave through this dialog's sendData.
    explicit EcuFeatureAssemble(EcuFeatureHub *hub = nullptr, QWidget *parent = nullptr);
    ~EcuFeatureAssemble() override;

    EcuFeatureHub *featureHub() const { return hub; }
    EcuFeatureLocks *featureLocksDialog() const { return featureLocks; }
    FeatureLockOperation *lockOperationPanel() const { return lockOperation; }
    EOLConfigTable *eolConfigTableDialog() const { return eolConfigTable; }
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

    // The OTA tab's settings as the hub gets them.
    IsoTpServerConfig otaTransportConfig() const;
    OtaUdsConfig otaServiceConfig() const;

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
    QString eolSummary() const;
    void showErrorText(const QString &text, bool append);
    // Settings the feature just switched on will read in a way the user may not expect.
    QStringList unusableSettings(QObject *box) const;
    void pushOtaConfig();
    void pushCondTrigRules();
    void pushTiredLimits();
    void condTrigModuleInit();
    void loadCondTrig(int n);
    bool saveCondTrig(int n, const QString &trigPath, const QString &condCanid, const QString &condData);
    void chooseTriggerFile(int n);

    // The three fields of one condition, N = 1 ... 4 at index N - 1.
    struct CondTrigEdits {
        QLineEdit *canid;
        QLineEdit *data;
        QLineEdit *path;
    };

    Ui::EcuFeatureAssemble *ui;
    EcuFeatureHub *hub;
    EcuFeatureLocks *featureLocks;
    FeatureLockOperation *lockOperation;
    EOLConfigTable *eolConfigTable;
    TeaVerifyTool *teaTool;
    CondTrigEdits condTrigEdits[CondTrigStore::ConditionCount];
    QMessageBox *errorBox;
    TiredDriverMonitor tiredMonitor;
    TiredDriverLimits tiredLimits;
    int maxRpmValue = 3500;
    QString condTrigGroup;
    QString ecuBrand;
    QString engineVendor;
};

#endif // ECUFEATUREASSEMBLE_H
