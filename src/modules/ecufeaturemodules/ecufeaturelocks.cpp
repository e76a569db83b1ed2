/*
 * Backs the lock configuration dialog: every field change gathers the whole form through
 * formSettings and posts it to the LockController on that object's thread. A bulk counter
 * suppresses those pushes while many fields change together, so applyVendor and
 * updateLockLogicTable end with a single push. When the controller announces a brand/vendor logic,
 * the dialog rebuilds the table name, shows that logic's widgets, refills the vendor box and
 * applies the selected vendor. Applying a vendor clears the identify/state frame fields, refills
 * them from that vendor's group in the ini file and loads its frame row from the database.
 * Write-backs from the controller arrive queued and update the form and the ini file.
 */
#include "modules/ecufeaturemodules/ecufeaturelocks.h"

#include "features/lockcontroller.h"
#include "modules/ecufeaturemodules/featurelockdatabase.h"
#include "ui_ecufeaturelocks.h"

#include <QIntValidator>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QSqlQueryModel>

Q_LOGGING_CATEGORY(lcLockDialog, "kestrel.lock.dialog")

namespace
{
const char SettingsFile[] = "./Settings.ini";
// Filled as brand, engine vendor, vehicle vendor: "A", "B", "C" gives the ini group "A_B_C_IS".
const char GroupFormat[] = "%1_%2_%3_IS";
// Upper bound of the passive lock RPM validator, so the field accepts 0 to 9999.
constexpr int MaxPassiveRpm = 9999;

// "./Settings.ini", read and written as UTF-8.
class LockSettingsFile : public QSettings
{
public:
    LockSettingsFile() : QSettings(QString::fromLatin1(SettingsFile), QSettings::IniFormat)
    {
        setIniCodec("UTF-8");
    }
};
} // namespace

EcuFeatureLocks::EcuFeatureLocks(LockController *lockController, QWidget *parent)
    : QDialog(parent), ui(new Ui::EcuFeatureLocks), controller(lockController),
      browser(new FeatureLockDatabase(this)), vendorModel(new QSqlQueryModel(this))
{
    ui->setupUi(this);
    ui->vehicleVendorComboBox->setModel(vendorModel);
    ui->lockRpmLineEdit->setValidator(new QIntValidator(0, MaxPassiveRpm, this));
    // frameEdits must follow LockFrameField order, because formSettings and updateLockLogicTable
    // address the edits by field index.
    for (const QString &name : LockFrameConfig::widgetNames()) {
        auto *edit = findChild<QLineEdit *>(name);
        Q_ASSERT(edit);
        frameEdits.append(edit);
        connect(edit, &QLineEdit::textChanged, this, &EcuFeatureLocks::pushSettings);
    }
    for (QLineEdit *edit : {ui->lockRpmLineEdit, ui->identifyCanidLineEdit, ui->identifyDataLineEdit,
                            ui->stateCanidLineEdit, ui->stateDataLineEdit, ui->encryptionKeyLineEdit})
        connect(edit, &QLineEdit::textChanged, this, &EcuFeatureLocks::pushSettings);

    // The tables must exist before reloadVendorBox queries the vendor list.
    database.createTables();

    // Connected with the default type: a logic change is handled during the controller's signal
    // when both share a thread, or queued otherwise.
    connect(controller, &LockController::lockLogicsChanged, this, &EcuFeatureLocks::doLockLogicsChanged);
    // Write-backs reach the form (and the settings file) after the frame that caused them.
    connect(controller, &LockController::stateContentChanged, this, &EcuFeatureLocks::doStateContentChanged,
            Qt::QueuedConnection);
    connect(controller, &LockController::terminalIdChanged, this, &EcuFeatureLocks::doTerminalIdChanged,
            Qt::QueuedConnection);
    connect(browser, &FeatureLockDatabase::signalsVehicleVendor, this,
            &EcuFeatureLocks::doVehicleVendorPicked);

    // kind is still None here, so the form starts with that kind's widget set, and the first push
    // gives the controller the form's initial values.
    applyLogicWidgets();
    updateSaveButton();
    pushSettings();
}

EcuFeatureLocks::~EcuFeatureLocks()
{
    delete ui;
}

QString EcuFeatureLocks::tableName() const
{
    // "X" and "Y" give "X_Y_LOCKCFG"; before any doLockLogicsChanged both parts are empty.
    return QStringLiteral("%1_%2_LOCKCFG").arg(ecuBrand, engineVendor);
}

QString EcuFeatureLocks::settingsGroup(const QString &vehicleVendor) const
{
    return QString::fromLatin1(GroupFormat).arg(ecuBrand, engineVendor, vehicleVendor);
}

QString EcuFeatureLocks::vehicleVendorText() const
{
    return ui->vehicleVendorComboBox->currentText();
}

LockSettings EcuFeatureLocks::formSettings() const
{
    LockSettings s;
    for (int f = 0; f < LockFrameFieldCount; ++f)
        s.frames[LockFrameField(f)] = frameEdits.at(f)->text();
    s.passiveLockRpm = ui->lockRpmLineEdit->text().toInt();
    s.identifyEnabled = ui->identifyCheckBox->isChecked();
    s.identifyCanid = ui->identifyCanidLineEdit->text();
    s.identifyData = ui->identifyDataLineEdit->text();
    s.identifyPeriod = ui->identifyPeriodSpinBox->value();
    s.stateEnabled = ui->stateCheckBox->isChecked();
    s.stateCanid = ui->stateCanidLineEdit->text();
    s.stateData = ui->stateDataLineEdit->text();
    s.statePeriod = ui->statePeriodSpinBox->value();
    s.encryptionKey = ui->encryptionKeyLineEdit->text();
    // The applied vendor is sent, not the box text, so a name being typed in edit mode never
    // reaches the controller.
    s.vehicleVendor = appliedVendor;
    return s;
}

void EcuFeatureLocks::pushSettings()
{
    // Skipped changes are not lost: every caller that raises bulk calls pushSettings after
    // lowering it, and that call sends the whole form.
    if (bulk > 0)
        return;
    const LockSettings s = formSettings();
    LockController *c = controller;
    // The settings are captured by value, so the controller gets a snapshot and the call runs on
    // the controller's thread.
    QMetaObject::invokeMethod(c, [c, s] { c->setSettings(s); });
}

void EcuFeatureLocks::doLockLogicsChanged(const QString &requestedBrand, const QString &requestedVendor,
                                          const QString &brand, const QString &vendor)
{
    // Compared before the members are overwritten, to know whether the previous vendor can be
    // kept.
    const bool sameLogic = brand == ecuBrand && vendor == engineVendor;
    const QString previousVendor = appliedVendor;
    ecuBrand = brand;
    engineVendor = vendor;
    kind = LockLogicTable::rows().at(LockLogicTable::findRow(brand, vendor)).kind;
    // The browser gets the requested pair, while the table name uses the pair the controller
    // actually resolved.
    browser->setBrandVendor(requestedBrand, requestedVendor);
    ui->lockLogicLineEdit->setText(tableName());
    applyLogicWidgets();
    // Cleared so that, when no vendor gets applied below (empty list or edit mode), the form
    // claims no vendor.
    appliedVendor.clear();
    // Another logic means another table with other vendors, so the previous vendor is reselected
    // only when the logic is unchanged.
    reloadVendorBox(sameLogic ? previousVendor : QString());
    qCDebug(lcLockDialog) << "locktable" << tableName() << "currentText" << vehicleVendorText();
    // The ECU type is announced again at every close of its dialog: an unchanged type and vendor
    // keep the terminal the ECU is bound to.
    const QString text = vehicleVendorText();
    // resetLogic is false only for the same logic with the same vendor; any other change lets the
    // logic forget its per-vendor state.
    if (!text.isEmpty() && !ui->vehicleVendorComboBox->isEditable())
        applyVendor(text, !(sameLogic && text == previousVendor));
}

void EcuFeatureLocks::reloadVendorBox(const QString &select)
{
    QComboBox *box = ui->vehicleVendorComboBox;
    // Blocking stops currentTextChanged from applying a vendor mid-reload; callers decide
    // afterwards whether to apply one.
    const QSignalBlocker blocker(box);
    vendorModel->setQuery(LockConfigDatabase::vendorListQuery(tableName()));
    // Not found (-1) and no requested name both fall back to the first row.
    const int found = select.isEmpty() ? 0 : box->findText(select);
    box->setCurrentIndex(found < 0 ? 0 : found);
    // A typed name absent from the list is put back as edit text instead of being lost.
    if (box->isEditable() && !select.isEmpty())
        box->setEditText(select);
    updateSaveButton();
}

void EcuFeatureLocks::applyLogicWidgets()
{
    // The kind's flags decide three widget groups: terminal ID, identify/state frames and
    // encryption key.
    const LockLogicWidgets w = LockLogicTable::widgets(kind);
    for (QWidget *x : {static_cast<QWidget *>(ui->gpsidLabel), static_cast<QWidget *>(ui->gpsidLineEdit),
                       static_cast<QWidget *>(ui->clearGpsidButton)})
        x->setVisible(w.terminalId);
    for (QWidget *x :
         {static_cast<QWidget *>(ui->identifyCheckBox), static_cast<QWidget *>(ui->identifyCanidLineEdit),
          static_cast<QWidget *>(ui->identifyDataLineEdit), static_cast<QWidget *>(ui->identifyPeriodSpinBox),
          static_cast<QWidget *>(ui->identifyPeriodUnitLabel), static_cast<QWidget *>(ui->stateCheckBox),
          static_cast<QWidget *>(ui->stateCanidLineEdit), static_cast<QWidget *>(ui->stateDataLineEdit),
          static_cast<QWidget *>(ui->statePeriodSpinBox), static_cast<QWidget *>(ui->statePeriodUnitLabel)})
        x->setVisible(w.identifyState);
    ui->encryptionKeyLabel->setVisible(w.encryptionKey);
    ui->encryptionKeyLineEdit->setVisible(w.encryptionKey);
}

void EcuFeatureLocks::on_vehicleVendorComboBox_currentTextChanged(const QString &text)
{
    if (text.isEmpty())
        return;
    updateSaveButton();
    // In edit mode typing only updates the save button; the vendor is applied when edit mode ends.
    if (ui->vehicleVendorComboBox->isEditable())
        return; // a new vendor name is being typed
    applyVendor(text, true);
}

// Traced with bulk at 0: it rises to 1, the clears and loadFrameSettings push nothing,
// updateLockLogicTable raises it to 2 and back to 1 so its own push is skipped, then it falls to 0
// and the last line sends one push.
void EcuFeatureLocks::applyVendor(const QString &text, bool resetLogic)
{
    QComboBox *box = ui->vehicleVendorComboBox;
    {
        // Selecting under a blocker keeps this from re-entering through currentTextChanged.
        const QSignalBlocker blocker(box);
        const int found = box->findText(text);
        if (found >= 0)
            box->setCurrentIndex(found);
    }
    ++bulk;
    appliedVendor = text;
    // Unchecking also fires the checkbox slots, whose pushes are swallowed by bulk.
    ui->identifyCheckBox->setChecked(false);
    ui->stateCheckBox->setChecked(false);
    for (QLineEdit *e :
         {ui->identifyCanidLineEdit, ui->identifyDataLineEdit, ui->stateCanidLineEdit, ui->stateDataLineEdit})
        e->clear();
    ui->identifyPeriodSpinBox->setValue(0);
    ui->statePeriodSpinBox->setValue(0);
    if (resetLogic) {
        LockController *c = controller;
        // Posted before the final push, so the controller sees vendorChanged before the new
        // vendor's settings.
        QMetaObject::invokeMethod(c, [c, text] { c->vendorChanged(text); });
    }
    loadFrameSettings(text);
    updateLockLogicTable(tableName(), text);
    --bulk;
    pushSettings();
}

void EcuFeatureLocks::updateLockLogicTable(const QString &table, const QString &vehicleVendor)
{
    qCDebug(lcLockDialog) << "updateLockLogicTable locktable" << table << vehicleVendor;
    const std::optional<LockFrameConfig> row = database.readRow(table, vehicleVendor);
    ++bulk;
    for (int f = 0; f < LockFrameFieldCount; ++f)
        frameEdits.at(f)->setText(row ? (*row)[LockFrameField(f)] : QString());
    --bulk;
    // Called alone (as from showDialog) this push goes out; inside applyVendor the outer bulk
    // still holds it back.
    pushSettings();
}

void EcuFeatureLocks::loadFrameSettings(const QString &vehicleVendor)
{
    // Only one logic kind has an identify frame; three kinds have a state frame, and any other
    // kind leaves the fields as applyVendor cleared them.
    const bool identify = kind == LockLogicKind::WeiChai;
    const bool state = identify || kind == LockLogicKind::YuChai || kind == LockLogicKind::KangMingSi;
    if (!state)
        return;
    LockSettingsFile s;
    s.beginGroup(settingsGroup(vehicleVendor));
    const QString stateCanid = s.value(QStringLiteral("stateCanid")).toString();
    // An empty stored CAN ID means nothing was saved for this frame, so its box stays unchecked.
    if (!stateCanid.isEmpty()) {
        // Checking the box also disables the frame's fields through on_stateCheckBox_stateChanged.
        ui->stateCheckBox->setChecked(true);
        ui->stateCanidLineEdit->setText(stateCanid);
        ui->stateDataLineEdit->setText(s.value(QStringLiteral("stateContent")).toString());
        // A missing key gives 0.
        ui->statePeriodSpinBox->setValue(s.value(QStringLiteral("statePeriod")).toInt());
    }
    if (!identify)
        return;
    const QString identifyCanid = s.value(QStringLiteral("identifyCanid")).toString();
    if (!identifyCanid.isEmpty()) {
        ui->identifyCheckBox->setChecked(true);
        ui->identifyCanidLineEdit->setText(identifyCanid);
        ui->identifyDataLineEdit->setText(s.value(QStringLiteral("identifyContent")).toString());
        ui->identifyPeriodSpinBox->setValue(s.value(QStringLiteral("identifyPeriod")).toInt());
    }
}

// Per frame: unchecked erases its keys and clears its data field; checked with both data and CAN
// ID writes them; checked but incomplete leaves the stored keys untouched.
void EcuFeatureLocks::saveFrameSettings(const QString &vehicleVendor)
{
    LockSettingsFile s;
    s.beginGroup(settingsGroup(vehicleVendor));
    struct Frame {
        QCheckBox *box;
        QLineEdit *canid;
        QLineEdit *data;
        QSpinBox *period;
        const char *canidKey;
        const char *contentKey;
        const char *periodKey;
    };
    const Frame frames[] = {
        {ui->identifyCheckBox, ui->identifyCanidLineEdit, ui->identifyDataLineEdit, ui->identifyPeriodSpinBox,
         "identifyCanid", "identifyContent", "identifyPeriod"},
        {ui->stateCheckBox, ui->stateCanidLineEdit, ui->stateDataLineEdit, ui->statePeriodSpinBox,
         "stateCanid", "stateContent", "statePeriod"},
    };
    for (const Frame &f : frames) {
        if (!f.box->isChecked()) {
            f.data->clear();
            s.setValue(QLatin1String(f.canidKey), QString());
            s.setValue(QLatin1String(f.contentKey), QString());
            s.setValue(QLatin1String(f.periodKey), 0);
        } else if (!LockLogic::compact(f.data->text()).isEmpty() && !f.canid->text().trimmed().isEmpty()) {
            s.setValue(QLatin1String(f.canidKey), f.canid->text());
            s.setValue(QLatin1String(f.contentKey), f.data->text());
            s.setValue(QLatin1String(f.periodKey), f.period->value());
        }
    }
    s.endGroup();
    // Synced before reading status so a failed write is reported now rather than when the object
    // is destroyed.
    s.sync();
    if (s.status() != QSettings::NoError)
        showMessage(true, tr("错误"),
                    tr("识别帧/状态帧设置无法写入 %1").arg(QString::fromLatin1(SettingsFile)));
}

void EcuFeatureLocks::on_saveToDBButton_clicked()
{
    // Defaults to No; only an explicit Ok proceeds.
    const QMessageBox::StandardButton answer =
        QMessageBox::question(this, tr("是否更新数据库"), tr("确定要更新到数据库中吗？\t"),
                              QMessageBox::Ok | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Ok)
        return;
    const QString vendor = vehicleVendorText();
    if (vendor.isEmpty())
        return;
    // The ini group is written before the database row, and whatever the database result, the ini
    // write stays.
    saveFrameSettings(vendor);
    const LockConfigDatabase::SaveResult result = database.save(tableName(), vendor, formSettings().frames);
    switch (result.kind) {
    case LockConfigDatabase::SaveResult::Inserted:
        showMessage(false, tr("提示"), tr("插入数据库成功！"));
        break;
    case LockConfigDatabase::SaveResult::Updated:
        showMessage(false, tr("提示"), tr("更新数据库成功！"));
        break;
    case LockConfigDatabase::SaveResult::Failed:
        showMessage(true, tr("错误"), tr("保存到数据库失败：%1").arg(result.error));
        break;
    }
    // Refilling brings an inserted vendor into the list and keeps it selected.
    reloadVendorBox(vendor);
    // Saving keeps the vendor: its binding and frames stay as they are.
    if (!ui->vehicleVendorComboBox->isEditable() && vendor != appliedVendor)
        on_vehicleVendorComboBox_currentTextChanged(vendor);
}

void EcuFeatureLocks::on_openDBButton_clicked()
{
    browser->showTable();
}

void EcuFeatureLocks::on_identifyCheckBox_stateChanged(int state)
{
    const bool checked = state == Qt::Checked;
    // A checked box locks its frame's fields against editing; unchecking unlocks them.
    ui->identifyCanidLineEdit->setEnabled(!checked);
    ui->identifyDataLineEdit->setEnabled(!checked);
    ui->identifyPeriodSpinBox->setEnabled(!checked);
    pushSettings();
}

void EcuFeatureLocks::on_stateCheckBox_stateChanged(int state)
{
    const bool checked = state == Qt::Checked;
    ui->stateCanidLineEdit->setEnabled(!checked);
    ui->stateDataLineEdit->setEnabled(!checked);
    ui->statePeriodSpinBox->setEnabled(!checked);
    pushSettings();
}

void EcuFeatureLocks::on_handshakeRecvCanidLineEdit_textChanged(const QString &text)
{
    Q_UNUSED(text)
    updateSaveButton();
}

void EcuFeatureLocks::updateSaveButton()
{
    // Saving needs both a handshake receive CAN ID and a vendor name.
    ui->saveToDBButton->setEnabled(!ui->handshakeRecvCanidLineEdit->text().isEmpty() &&
                                   !vehicleVendorText().isEmpty());
}

void EcuFeatureLocks::on_identifyPeriodSpinBox_valueChanged(int value)
{
    Q_UNUSED(value)
    pushSettings();
}

void EcuFeatureLocks::on_statePeriodSpinBox_valueChanged(int value)
{
    Q_UNUSED(value)
    pushSettings();
}

void EcuFeatureLocks::on_editCheckBox_clicked(bool checked)
{
    QComboBox *box = ui->vehicleVendorComboBox;
    box->setEditable(checked);
    // Leaving edit mode on another vendor than the form holds: that vendor's row and settings.
    if (!checked && !box->currentText().isEmpty() && box->currentText() != appliedVendor)
        on_vehicleVendorComboBox_currentTextChanged(box->currentText());
}

void EcuFeatureLocks::on_clearGpsidButton_clicked()
{
    LockController *c = controller;
    // The field is cleared at once instead of waiting for the controller's terminalIdChanged.
    QMetaObject::invokeMethod(c, [c] { c->clearTerminalId(); });
    ui->gpsidLineEdit->clear();
}

void EcuFeatureLocks::showDialog()
{
    // The form shows what the database holds for the vendor in use.
    if (!ecuBrand.isEmpty() && !engineVendor.isEmpty() && !appliedVendor.isEmpty())
        updateLockLogicTable(tableName(), appliedVendor);
    show();
    raise();
    activateWindow();
}

void EcuFeatureLocks::setLockVehicleButton(bool enable)
{
    ui->vehicleVendorComboBox->setDisabled(enable);
}

void EcuFeatureLocks::doStateContentChanged(const QString &content)
{
    // The field is always updated, and its textChanged pushes the form, write-back included, to
    // the controller again.
    ui->stateDataLineEdit->setText(content);
    const QString canid = ui->stateCanidLineEdit->text().trimmed();
    // Without a CAN ID or an applied vendor there is no complete group entry to write, so only the
    // form changes.
    if (canid.isEmpty() || appliedVendor.isEmpty())
        return;
    LockSettingsFile s;
    s.beginGroup(settingsGroup(appliedVendor));
    s.setValue(QStringLiteral("stateContent"), content);
    s.setValue(QStringLiteral("stateCanid"), canid);
    s.setValue(QStringLiteral("statePeriod"), ui->statePeriodSpinBox->value());
}

void EcuFeatureLocks::doTerminalIdChanged(const QString &gpsid)
{
    ui->gpsidLineEdit->setText(gpsid);
}

void EcuFeatureLocks::doVehicleVendorPicked(const QString &vehicleVendor)
{
    // Ignored in edit mode, like a box selection; picking the current vendor reloads it without a
    // reset.
    if (vehicleVendor.isEmpty() || ui->vehicleVendorComboBox->isEditable())
        return;
    // Picking the vendor in use reloads its row and keeps the terminal it is bound to.
    applyVendor(vehicleVendor, vehicleVendor != appliedVendor);
}

void EcuFeatureLocks::showMessage(bool warning, const QString &title, const QString &text)
{
    if (warning)
        QMessageBox::warning(this, title, text);
    else
        QMessageBox::information(this, title, text);
}
