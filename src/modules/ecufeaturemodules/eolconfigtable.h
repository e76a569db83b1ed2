#ifndef EOLCONFIGTABLE_H
#define EOLCONFIGTABLE_H

#include "features/eolsequencerunner.h"

#include <QDialog>
#include <QPointer>
#include <QSettings>
#include <QStringList>

class QLineEdit;
class QStatusBar;

namespace Ui
{
class EOLConfigTable;
}

// "EOL配置表": the user composes the execution sequences (one UDS request per entry) by ticking
// service rows or pressing the DID add buttons, saves them to "Configs/EOLConfigTable.ini" and
// sets the request and response identifiers. Runs are carried out by an EolSequenceRunner (not
// owned; it may live on another thread): the dialog pushes its identifiers to it, starts runs
// from the selected entry and shows the runner's state in its status bar.
class EOLConfigTable : public QDialog
{
    Q_OBJECT
public:
    explicit EOLConfigTable(EolSequenceRunner *runner, QWidget *parent = nullptr);
    ~EOLConfigTable() override;

    // Runs the entries from the one selected in executionSequencesComboBox to the last.
    void startSequences();

    // For the feature dialog's EOL summary.
    QString requestCanIdText() const;
    QString responseCanIdsText() const;

    // The entries in list order.
    QStringList sequences() const;
    // The identifiers as the runner takes them.
    EolRunnerConfig runnerConfig() const;
    QStatusBar *statusBarWidget() const { return statusBar; }

signals:
    // The request or response identifier text changed (for the feature dialog's summary).
    void canIdsChanged(QString requestText, QString responseText);

public slots:
    void on_clearButton_clicked();
    void on_sessionControlCheckBox_clicked(bool checked);
    void on_securityAccessCheckBox_clicked(bool checked);
    void on_routingControlCheckBox_clicked(bool checked);
    void on_requestDownloadCheckBox_clicked(bool checked);
    void on_transferDataCheckBox_clicked(bool checked);
    void on_transferDataToolButton_clicked();
    void on_requestExitCheckBox_clicked(bool checked);
    void on_testerPresentCheckBox_clicked(bool checked);
    void on_didWriteAddButton_clicked();
    void on_didWriteToolButton_clicked();
    void on_didReadAddButton_clicked();
    void on_didReadToolButton_clicked();
    void on_custom1CheckBox_clicked(bool checked);
    void on_custom2CheckBox_clicked(bool checked);
    void on_custom3CheckBox_clicked(bool checked);
    void on_saveButton_clicked();

    void doRunStatusChanged(EolRunStatus status);
    void doLogWriteFailed(QString text);

private:
    void addSequence(const QString &label, quint8 sid, const QStringList &parts);
    void addCustomSequence(const QString &label, const QString &data);
    void appendEntry(const QString &entry);
    void pushConfig();
    bool warnUnusableResponseIds();
    void showStatus(const QString &text, int timeoutMs);

    Ui::EOLConfigTable *ui;
    QSettings settings;
    QStatusBar *statusBar;
    QPointer<EolSequenceRunner> runner; // not owned; null once it is gone
    int sequenceCounter = 0;
};

#endif // EOLCONFIGTABLE_H
