#ifndef ECUFEATURELOCKS_H
#define ECUFEATURELOCKS_H

#include "features/lockconfigdatabase.h"
#include "features/locklogic.h"
#include "features/locklogictable.h"

#include <QDialog>
#include <QVector>

class FeatureLockDatabase;
class LockController;
class QLineEdit;
class QSqlQueryModel;

namespace Ui
{
class EcuFeatureLocks;
}

// "锁车功能配置": the lock configuration of the simulated ECU. Loads and saves the vehicle
// vendors' frame fields in "database.db", keeps the identify/state frame settings per vendor in
// "./Settings.ini", shows the widgets of the chosen maker logic, and pushes every change of its
// fields to the lock controller, which may run on another thread. What the logic writes back
// (state frame content, terminal ID) comes in through the controller's signals.
class EcuFeatureLocks : public QDialog
{
    Q_OBJECT
public:
    // The controller is not owned; it must outlive this dialog.
    explicit EcuFeatureLocks(LockController *controller, QWidget *parent = nullptr);
    ~EcuFeatureLocks() override;

    // Loads the vendor's row into the 22 frame fields, or clears them when there is none.
    void updateLockLogicTable(const QString &table, const QString &vehicleVendor);
    // The settings the form holds, as they are pushed to the controller.
    LockSettings formSettings() const;
    // The vendor box's text, the lock feature's summary in the main window.
    QString vehicleVendorText() const;
    FeatureLockDatabase *databaseBrowser() const { return browser; }

public slots:
    void showDialog();
    // The vendor box is disabled exactly while enable is true (the lock feature is on).
    void setLockVehicleButton(bool enable);
    void on_saveToDBButton_clicked();
    void on_openDBButton_clicked();
    void on_identifyCheckBox_stateChanged(int state);
    void on_stateCheckBox_stateChanged(int state);
    void on_vehicleVendorComboBox_currentTextChanged(const QString &text);
    void on_handshakeRecvCanidLineEdit_textChanged(const QString &text);
    void on_identifyPeriodSpinBox_valueChanged(int value);
    void on_statePeriodSpinBox_valueChanged(int value);
    void on_editCheckBox_clicked(bool checked);
    void on_clearGpsidButton_clicked();

private slots:
    // From the controller.
    void doLockLogicsChanged(const QString &requestedBrand, const QString &requestedVendor,
                             const QString &ecuBrand, const QString &engineVendor);
    void doStateContentChanged(const QString &content);
    void doTerminalIdChanged(const QString &gpsid);
    // From the browser's Ok.
    void doVehicleVendorPicked(const QString &vehicleVendor);

private:
    // Makes text the vendor the form holds; resetLogic lets the logic forget what it keeps per
    // vendor (fixed key, bound terminal).
    void applyVendor(const QString &text, bool resetLogic);
    QString tableName() const;
    QString settingsGroup(const QString &vehicleVendor) const;
    void applyLogicWidgets();
    void loadFrameSettings(const QString &vehicleVendor);
    void saveFrameSettings(const QString &vehicleVendor);
    void reloadVendorBox(const QString &select);
    void updateSaveButton();
    void pushSettings();
    void showMessage(bool warning, const QString &title, const QString &text);

    Ui::EcuFeatureLocks *ui;
    LockController *controller;
    FeatureLockDatabase *browser;
    QSqlQueryModel *vendorModel;
    LockConfigDatabase database;
    QVector<QLineEdit *> frameEdits; // in column order
    QString ecuBrand;                // the pair of the running table row
    QString engineVendor;
    LockLogicKind kind = LockLogicKind::None;
    QString appliedVendor; // the vendor whose row and settings the form holds
    int bulk = 0;          // > 0 while many fields change at once: one push at the end
};

#endif // ECUFEATURELOCKS_H
