/*
 * Gathers the settings of the simulated ECU's optional features from the dialog's tabs and hands
 * them to the feature hub. Settings and enable flags reach the hub through
 * QMetaObject::invokeMethod with a functor, which runs the call in the hub's thread; the lock
 * dialog and the EOL table are instead given direct pointers to the hub's lock controller and
 * sequence runner. The constructor connects each edit, spin box and check box to a push method and
 * then runs each push once, so the hub starts from what the widgets show. Checking a feature box
 * goes through doFuncConfigChanged, which enables the feature, locks its fields, emits a summary
 * and then warns about the settings that unusableSettings finds. Condition-trigger groups are
 * loaded and saved through CondTrigStore, while the fatigue limits stay in this object for
 * tiredDriverTick.
 */
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "ui_ecufeatureassemble.h"

#include "can/canframetext.h"
#include "features/condtrigmatcher.h"
#include "features/condtrigrule.h"
#include "features/ecufeaturehub.h"
#include "modules/ecufeaturemodules/ecufeaturelocks.h"
#include "modules/ecufeaturemodules/eolconfigtable.h"
#include "modules/ecufeaturemodules/featurelockoperation.h"
#include "modules/ecufeaturemodules/teaverifytool.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTextCodec>

// Category of the warning logged when a condition group name cannot be used.
Q_LOGGING_CATEGORY(lcFeatures, "kestrel.features")

namespace
{
// Qt input masks: each H requires one hex digit, so an identifier takes exactly eight digits, the
// padding two, a DID four, and a seed or key sixteen space-separated bytes.
const char *const IdMask = "HHHHHHHH";
const char *const PaddingMask = "HH";
const char *const DidMask = "HHHH";
const char *const SixteenBytesMask = "HH HH HH HH HH HH HH HH HH HH HH HH HH HH HH HH";
// N requires a letter or digit, which lets a condition's DATA pattern hold X as well as hex
// digits, up to eight bytes.
const char *const PatternMask = "NN NN NN NN NN NN NN NN";
// The three summary formats travel with featureTypeChanged; the formats below it become the lines
// of unusableSettings' warning.
const char *const OtaSummaryFormat = "请求ID:(%1)\n响应ID:(%2)\n版本:(%3)";
const char *const CondTrigSummaryFormat = "组别:\n%1";
const char *const EolSummaryFormat = "请求ID:(%1)\n响应ID:(%2)\n支持:[ 触发 ]";
const char *const TriggerFileFilter = "CSV文件 (*.csv);;所有文件 (*.*)";
const char *const LimitNotNumberFormat = "%1“%2”不是整数，按 0 秒计算";
const char *const RequestIdUnusableFormat = "请求ID“%1”不会被识别：须写成 8 位大写十六进制数，如 18DAF4F9";
const char *const CondIdNotHexFormat = "条件 %1：CANID“%2”不是十六进制数，按 0 处理";
const char *const CondPatternUnusableFormat =
    "条件 %1：DATA“%2”只能由十六进制数字和 X 组成（最多 8 字节），否则不会匹配任何报文";
} // namespace

// A null featureHub makes the dialog create its own hub as its child, so the hub is deleted with
// the dialog.
EcuFeatureAssemble::EcuFeatureAssemble(EcuFeatureHub *featureHub, QWidget *parent)
    : QDialog(parent), ui(new Ui::EcuFeatureAssemble), hub(featureHub ? featureHub : new EcuFeatureHub(this)),
      featureLocks(nullptr), lockOperation(nullptr), eolConfigTable(nullptr), teaTool(nullptr), errorBox(nullptr)
{
    // Only a hub created here is connected to this dialog's sendData; a hub passed in is not
    // connected here.
    if (!featureHub)
        connect(hub, &EcuFeatureHub::sendData, this, &EcuFeatureAssemble::sendData);
    // Registered so FeatureType and CanBusData can be carried by queued signals when the hub runs
    // on another thread.
    qRegisterMetaType<FeatureType>("FeatureType");
    qRegisterMetaType<CanBusData>("CanBusData");
    // The codec for the locale is process-wide, so this affects every locale-based conversion in
    // the program, not only this dialog.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    ui->setupUi(this);
    // Index N - 1 holds condition N; the load, save, choose and push methods all index this table
    // that way.
    condTrigEdits[0] = {ui->cond1CanidLineEdit, ui->cond1DataLineEdit, ui->trig1PathLineEdit};
    condTrigEdits[1] = {ui->cond2CanidLineEdit, ui->cond2DataLineEdit, ui->trig2PathLineEdit};
    condTrigEdits[2] = {ui->cond3CanidLineEdit, ui->cond3DataLineEdit, ui->trig3PathLineEdit};
    condTrigEdits[3] = {ui->cond4CanidLineEdit, ui->cond4DataLineEdit, ui->trig4PathLineEdit};

    // The lock: its configuration dialog over the hub's controller, the terminal-side panel shown
    // while the feature is on, and the TEA tool in the lock tab.
    featureLocks = new EcuFeatureLocks(&hub->lockController(), this);
    // A separate top-level window; doFuncConfigChanged shows it while the lock feature is on and
    // doEcuTypeChanged hides it.
    lockOperation = new FeatureLockOperation(this);
    lockOperation->setWindowFlag(Qt::Window);
    connect(lockOperation, &FeatureLockOperation::sendData, this, &EcuFeatureAssemble::sendData);
    connect(ui->lockVehicleButton, &QPushButton::clicked, featureLocks, &EcuFeatureLocks::showDialog);
    // clicked fires only for user clicks, so the unchecking in doEcuTypeChanged resets the lock
    // button by calling setLockVehicleButton itself.
    connect(ui->lockFuncCheckBox, &QCheckBox::clicked, featureLocks, &EcuFeatureLocks::setLockVehicleButton);
    teaTool = new TeaVerifyTool(ui->lockTab);
    // Inserted before the layout's last item, so that item stays last.
    ui->lockTabLayout->insertWidget(ui->lockTabLayout->count() - 1, teaTool);

    // The EOL tester: its sequence table over the hub's runner; its identifiers make the summary.
    eolConfigTable = new EOLConfigTable(&hub->eolSequenceRunner(), this);
    eolConfigTable->setWindowFlag(Qt::Window);
    connect(ui->eolConfigTableButton, &QPushButton::clicked, eolConfigTable, &QWidget::show);
    // A changed identifier refreshes the EOL summary and sends the box's current state with it.
    connect(eolConfigTable, &EOLConfigTable::canIdsChanged, this, [this] {
        emit featureTypeChanged(FTypeEolTrigs, eolSummary(), ui->eolFuncCheckBox->isChecked());
    });

    // One non-modal box is reused for every hub error, so showErrorText can add lines to it while
    // it is open.
    errorBox = new QMessageBox(QMessageBox::Critical, tr("错误"), QString(), QMessageBox::Ok, this);
    errorBox->setModal(false);

    // Input masks; the default texts are set again so they pass through the mask.
    auto mask = [](QLineEdit *edit, const char *m) {
        const QString text = edit->text();
        edit->setInputMask(QLatin1String(m));
        edit->setText(text);
    };
    mask(ui->rspCanidLineEdit_UDS, IdMask);
    mask(ui->defaultPaddingLineEdit, PaddingMask);
    mask(ui->continueDidLineEdit, DidMask);
    mask(ui->continueAddrLineEdit, IdMask);
    mask(ui->seedLineEdit, SixteenBytesMask);
    mask(ui->keyLineEdit, SixteenBytesMask);
    mask(ui->cond1DataLineEdit, PatternMask);

    // What the hub reports arrives here queued when it runs on the traffic thread.
    connect(hub, &EcuFeatureHub::eventInfo, this, &EcuFeatureAssemble::eventInfo);
    connect(hub, &EcuFeatureHub::errorText, this, &EcuFeatureAssemble::showErrorText);
    connect(hub, &EcuFeatureHub::maxRpmChanged, this, &EcuFeatureAssemble::doMaxRpmChanged);

    // Every OTA setting reaches the server when it changes, never read per frame.
    for (QLineEdit *edit : {ui->reqCanidsLineEdit_UDS, ui->rspCanidLineEdit_UDS, ui->defaultPaddingLineEdit,
                            ui->continueDidLineEdit, ui->continueAddrLineEdit, ui->versionLineEdit,
                            ui->seedLineEdit, ui->keyLineEdit})
        connect(edit, &QLineEdit::textChanged, this, &EcuFeatureAssemble::pushOtaConfig);
    // qOverload picks the int overload of valueChanged, since the signal is overloaded.
    for (QSpinBox *box : {ui->streamCountSpinBox, ui->streamIntervalSpinBox, ui->blksizeSpinBox})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &EcuFeatureAssemble::pushOtaConfig);
    for (QCheckBox *box : {ui->securityAccessCheckBox, ui->autoSlaveFileCheckBox})
        connect(box, &QCheckBox::toggled, this, &EcuFeatureAssemble::pushOtaConfig);
    // First push, so the hub holds the OTA settings before any field is edited.
    pushOtaConfig();

    // The hub pointer is copied into the inner lambda, so the call runs in the hub's thread
    // without touching the dialog.
    connect(ui->sendIntervalMsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, [this](int ms) {
        QMetaObject::invokeMethod(this->hub, [hub = this->hub, ms] { hub->setCondTrigInterval(ms); });
    });
    // The interval is not in any edit loop above, so its starting value is sent here once.
    const int interval = ui->sendIntervalMsSpinBox->value();
    QMetaObject::invokeMethod(hub, [h = hub, interval] { h->setCondTrigInterval(interval); });

    for (QLineEdit *edit : {ui->maxRunLineEdit, ui->minRestLineEdit, ui->preWarnLineEdit})
        connect(edit, &QLineEdit::textChanged, this, &EcuFeatureAssemble::pushTiredLimits);
    pushTiredLimits();

    // clicked rather than toggled, so setChecked from code never reaches doFuncConfigChanged.
    for (QCheckBox *box : {ui->lockFuncCheckBox, ui->tiredFuncCheckBox, ui->otaFuncCheckBox,
                           ui->condTrigCheckBox, ui->eolFuncCheckBox})
        connect(box, &QCheckBox::clicked, this, &EcuFeatureAssemble::doFuncConfigChanged);
    // Armed conditions follow their fields (and re-read a changed trigger file) while the feature is on.
    for (const CondTrigEdits &edits : condTrigEdits) {
        for (QLineEdit *edit : {edits.canid, edits.data, edits.path})
            connect(edit, &QLineEdit::textChanged, this, [this] {
                // While the feature is off the edits are not pushed; checking the box pushes them
                // all at once.
                if (ui->condTrigCheckBox->isChecked())
                    pushCondTrigRules();
            });
    }

    // Runs after the textChanged connections, so the texts it loads pass those lambdas, which push
    // only while the condition-trigger box is checked.
    condTrigModuleInit();
}

EcuFeatureAssemble::~EcuFeatureAssemble()
{
    // Only ui is deleted by hand; the dialogs, panel, tool, error box and an own hub are children
    // and go with the dialog.
    delete ui;
}

QTabWidget *EcuFeatureAssemble::tabWidget() const
{
    return ui->tabWidget;
}

// ---- hub ------------------------------------------------------------------------------------

void EcuFeatureAssemble::eolTrigger()
{
    // The trigger is ignored while the EOL box is unchecked.
    if (ui->eolFuncCheckBox->isChecked())
        eolConfigTable->startSequences();
}

QString EcuFeatureAssemble::eolSummary() const
{
    // The two-string arg fills %1 with the request identifier and %2 with the response
    // identifiers.
    return tr(EolSummaryFormat).arg(eolConfigTable->requestCanIdText(), eolConfigTable->responseCanIdsText());
}

void EcuFeatureAssemble::controlStateChanged(bool power, bool canOpened, bool running)
{
    // The flags are copied into the functor and the call runs in the hub's thread.
    QMetaObject::invokeMethod(hub, [hub = hub, power, canOpened, running] {
        hub->controlStateChanged(power, canOpened, running);
    });
}

void EcuFeatureAssemble::doMaxRpmChanged(int maxRpm)
{
    // Read back through maxRpm(); the value stays whatever the hub last reported.
    maxRpmValue = maxRpm;
}

void EcuFeatureAssemble::doEcuTypeChanged(QString brand, QString vendor)
{
    ecuBrand = brand;
    engineVendor = vendor;
    // Programmatic unchecking emits no clicked, so no featureTypeChanged; the main window hides the
    // lock and fatigue displays itself. The fatigue limits become editable again with the feature off.
    ui->lockFuncCheckBox->setChecked(false);
    ui->tiredFuncCheckBox->setChecked(false);
    // In the hub's thread both features are switched off before the lock logic for the new brand
    // and vendor is loaded.
    QMetaObject::invokeMethod(hub, [hub = hub, brand, vendor] {
        hub->setFeatureEnabled(FTypeLoanLock, false);
        hub->setFeatureEnabled(FTypeTiredDriver, false);
        hub->lockController().setEcuLockLogics(brand, vendor);
    });
    // The lock dialog's button is reset by hand, since the unchecking above emits no clicked.
    featureLocks->setLockVehicleButton(false);
    lockOperation->hide();
    for (QWidget *w :
         {static_cast<QWidget *>(ui->maxRunLineEdit), static_cast<QWidget *>(ui->minRestLineEdit),
          static_cast<QWidget *>(ui->preWarnLineEdit)})
        w->setDisabled(false);
}

QString EcuFeatureAssemble::otaSummary(const QString &version) const
{
    return tr(OtaSummaryFormat)
        .arg(ui->reqCanidsLineEdit_UDS->text(), ui->rspCanidLineEdit_UDS->text(), version);
}

void EcuFeatureAssemble::doFuncConfigChanged(bool checked)
{
    // The sender decides the feature; a box not in the list below gives UnknownFeatureType and
    // none of the branches run.
    QObject *box = sender();
    const FeatureType type = box == ui->lockFuncCheckBox    ? FTypeLoanLock
                             : box == ui->tiredFuncCheckBox ? FTypeTiredDriver
                             : box == ui->otaFuncCheckBox   ? FTypeEcuOta
                             : box == ui->condTrigCheckBox  ? FTypeCondTrigs
                             : box == ui->eolFuncCheckBox   ? FTypeEolTrigs
                                                            : UnknownFeatureType;
    // Triggers are armed with their files as they are now: the files are read here, not per match.
    if (type == FTypeCondTrigs && checked)
        pushCondTrigRules();
    // Posted after pushCondTrigRules, so in the hub's thread the rules arrive before the feature
    // is enabled.
    QMetaObject::invokeMethod(hub, [hub = hub, type, checked] { hub->setFeatureEnabled(type, checked); });
    if (box == ui->lockFuncCheckBox) {
        // The terminal-side panel is shown exactly while the lock feature is on.
        lockOperation->setVisible(checked);
        emit featureTypeChanged(FTypeLoanLock, featureLocks->vehicleVendorText(), checked);
    } else if (box == ui->tiredFuncCheckBox) {
        // The fatigue limits cannot be edited while the monitor runs; doEcuTypeChanged enables
        // them again.
        for (QWidget *w :
             {static_cast<QWidget *>(ui->maxRunLineEdit), static_cast<QWidget *>(ui->minRestLineEdit),
              static_cast<QWidget *>(ui->preWarnLineEdit)})
            w->setDisabled(checked);
        emit featureTypeChanged(FTypeTiredDriver, QString(), checked);
    } else if (box == ui->otaFuncCheckBox) {
        // Identifiers and stream settings are locked while OTA is on; version, padding, seed, key
        // and the two check boxes stay editable and are still pushed on change.
        for (QWidget *w :
             {static_cast<QWidget *>(ui->continueAddrLineEdit),
              static_cast<QWidget *>(ui->continueDidLineEdit),
              static_cast<QWidget *>(ui->reqCanidsLineEdit_UDS),
              static_cast<QWidget *>(ui->rspCanidLineEdit_UDS), static_cast<QWidget *>(ui->blksizeSpinBox),
              static_cast<QWidget *>(ui->streamCountSpinBox),
              static_cast<QWidget *>(ui->streamIntervalSpinBox)})
            w->setDisabled(checked);
        emit featureTypeChanged(FTypeEcuOta, otaSummary(ui->versionLineEdit->text()), checked);
    } else if (box == ui->condTrigCheckBox) {
        // The four condition groups, the group choice, the save button and the send interval are
        // locked while triggers are armed.
        for (QWidget *w :
             {static_cast<QWidget *>(ui->condTrig1GroupBox), static_cast<QWidget *>(ui->condTrig2GroupBox),
              static_cast<QWidget *>(ui->condTrig3GroupBox), static_cast<QWidget *>(ui->condTrig4GroupBox),
              static_cast<QWidget *>(ui->condTrigClassComboBox),
              static_cast<QWidget *>(ui->condTrigSaveButton),
              static_cast<QWidget *>(ui->sendIntervalMsSpinBox)})
            w->setDisabled(checked);
        // condTrigGroup is the group whose conditions were last loaded or saved.
        emit featureTypeChanged(FTypeCondTrigs, tr(CondTrigSummaryFormat).arg(condTrigGroup), checked);
    } else if (box == ui->eolFuncCheckBox) {
        emit featureTypeChanged(FTypeEolTrigs, eolSummary(), checked);
    }
    // Only switching a feature on is checked for odd settings.
    if (!checked)
        return;
    // The feature stays on; the box says how the odd settings will be read.
    const QStringList problems = unusableSettings(box);
    if (problems.isEmpty())
        return;
    // The title is the tab that holds the box, or the dialog's own title when no tab does.
    QString title = windowTitle();
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (ui->tabWidget->widget(i)->isAncestorOf(qobject_cast<QWidget *>(box)))
            title = ui->tabWidget->tabText(i);
    }
    // One warning line per problem; the feature stays enabled whatever the user answers.
    QMessageBox::warning(this, title, problems.join(QLatin1Char('\n')));
}

QStringList EcuFeatureAssemble::unusableSettings(QObject *box) const
{
    QStringList problems;
    // Each limit that isTextLimit rejects gives one line naming the limit and its text.
    if (box == ui->tiredFuncCheckBox) {
        const std::pair<const char *, QLineEdit *> limits[] = {{"最大连续运行时间", ui->maxRunLineEdit},
                                                               {"提前预警时间", ui->preWarnLineEdit},
                                                               {"最小连续休息时间", ui->minRestLineEdit}};
        for (const auto &limit : limits) {
            if (!TiredDriverMonitor::isLimitText(limit.second->text()))
                problems << tr(LimitNotNumberFormat).arg(tr(limit.first), limit.second->text());
        }
    } else if (box == ui->otaFuncCheckBox) {
        // Empty parts, as from a trailing ';', are harmless.
        for (const QString &part : ui->reqCanidsLineEdit_UDS->text().split(QLatin1Char(';'))) {
            // isRequestIdText judges each part alone: "18DAF4F9;" gives the parts "18DAF4F9" and
            // "", and only the first is checked.
            if (!part.isEmpty() && !IsoTpServer::isRequestIdText(part))
                problems << tr(RequestIdUnusableFormat).arg(part);
        }
    } else if (box == ui->condTrigCheckBox) {
        // Messages number the conditions from 1, matching the fields on screen.
        for (int i = 0; i < CondTrigStore::ConditionCount; ++i) {
            const QString id = condTrigEdits[i].canid->text().trimmed();
            if (id.isEmpty())
                continue; // not configured
            bool ok = false;
            // Only ok is used: "18DAF4F9" passes, while "12G" fails and is reported.
            id.toUInt(&ok, 16);
            if (!ok)
                problems << tr(CondIdNotHexFormat).arg(i + 1).arg(id);
            const QString pattern = condTrigEdits[i].data->text().trimmed();
            // The pattern is checked even when it is blank, as long as the CANID field is filled.
            if (!CondTrigMatcher::isUsablePattern(pattern))
                problems << tr(CondPatternUnusableFormat).arg(i + 1).arg(pattern);
        }
    }
    return problems;
}

void EcuFeatureAssemble::on_versionLineEdit_textChanged(QString arg1)
{
    // The OTA summary follows the version text even while the feature is off, carrying the box's
    // state.
    emit featureTypeChanged(FTypeEcuOta, otaSummary(arg1), ui->otaFuncCheckBox->isChecked());
}

void EcuFeatureAssemble::showErrorText(const QString &text, bool append)
{
    // While the box is open, an appended error becomes a new line instead of replacing the text.
    if (append && errorBox->isVisible()) {
        errorBox->setText(errorBox->text() + QLatin1Char('\n') + text);
        return;
    }
    errorBox->setText(text);
    errorBox->show();
}

// ---- fatigue ---------------------------------------------------------------------------------

void EcuFeatureAssemble::pushTiredLimits()
{
    // Re-read on every edit of a limit field; tiredDriverTick uses these values on each tick.
    tiredLimits.maxRun = TiredDriverMonitor::limitFromText(ui->maxRunLineEdit->text());
    tiredLimits.preWarn = TiredDriverMonitor::limitFromText(ui->preWarnLineEdit->text());
    tiredLimits.minRest = TiredDriverMonitor::limitFromText(ui->minRestLineEdit->text());
}

void EcuFeatureAssemble::tiredDriverTick(bool running, double speed)
{
    // Each message the monitor returns for this second becomes one fatigue event.
    const QStringList messages = tiredMonitor.tick(running, speed, tiredLimits);
    for (const QString &text : messages)
        emit eventInfo(FTypeTiredDriver, text);
}

// ---- OTA -------------------------------------------------------------------------------------

IsoTpServerConfig EcuFeatureAssemble::otaTransportConfig() const
{
    IsoTpServerConfig cfg;
    // split keeps empty parts, so a trailing ';' leaves an empty entry in requestIds.
    cfg.requestIds = ui->reqCanidsLineEdit_UDS->text().split(QLatin1Char(';'));
    cfg.responseId = CanFrameText::parseCanId(ui->rspCanidLineEdit_UDS->text());
    // One or two hex digits; a single digit is the byte's value ("A" pads with 0x0A).
    bool padOk = false;
    // Blanks from the mask are removed first: "A " becomes "A", which is 0x0A; an empty field
    // fails to parse and leaves cfg.padding at its default.
    const uint pad = ui->defaultPaddingLineEdit->text().remove(QLatin1Char(' ')).toUInt(&padOk, 16);
    // Two hex digits never exceed 0xFF; the check keeps the narrowing to quint8 in range.
    if (padOk && pad <= 0xFF)
        cfg.padding = quint8(pad);
    // The transport's block size comes from streamCountSpinBox, while the service config takes its
    // own from blksizeSpinBox.
    cfg.blockSize = ui->streamCountSpinBox->value();
    cfg.separationMs = ui->streamIntervalSpinBox->value();
    return cfg;
}

OtaUdsConfig EcuFeatureAssemble::otaServiceConfig() const
{
    OtaUdsConfig cfg;
    cfg.continueDidText = ui->continueDidLineEdit->text();
    cfg.continueAddrText = ui->continueAddrLineEdit->text();
    cfg.versionText = ui->versionLineEdit->text();
    cfg.seedText = ui->seedLineEdit->text();
    cfg.keyText = ui->keyLineEdit->text();
    cfg.securityCheck = ui->securityAccessCheckBox->isChecked();
    cfg.blockSize = ui->blksizeSpinBox->value();
    cfg.autoSave = ui->autoSlaveFileCheckBox->isChecked();
    return cfg;
}

void EcuFeatureAssemble::pushOtaConfig()
{
    const IsoTpServerConfig transport = otaTransportConfig();
    const OtaUdsConfig service = otaServiceConfig();
    // Both configs are copied into the functor, so the hub's thread never reads the widgets.
    QMetaObject::invokeMethod(hub, [hub = hub, transport, service] { hub->setOtaConfig(transport, service); });
}

// ---- condition triggers ----------------------------------------------------------------------

void EcuFeatureAssemble::condTrigModuleInit()
{
    // Stored groups are added once each, compared exactly and case-sensitively, keeping items
    // typed in earlier.
    const QStringList groups = CondTrigStore::listGroups();
    for (const QString &name : groups) {
        if (ui->condTrigClassComboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ui->condTrigClassComboBox->addItem(name);
    }
    const QString keyName = CondTrigStore::defaultGroup();
    if (!keyName.isEmpty()) {
        // When setCurrentText changes the index, the auto-connected slot loads the group and the
        // call below returns early; when the index was already there, no signal fires and the call
        // below does the load.
        ui->condTrigClassComboBox->setCurrentText(keyName);
        on_condTrigClassComboBox_currentIndexChanged(keyName);
    }
}

void EcuFeatureAssemble::loadCondTrig(int n)
{
    // n counts from 1; the fields live at index n - 1.
    const CondTrigCondition c = CondTrigStore::loadCondition(condTrigGroup, n);
    const CondTrigEdits &edits = condTrigEdits[n - 1];
    edits.canid->setText(c.condCanid);
    edits.data->setText(c.condData);
    edits.path->setText(c.trigPath);
}

bool EcuFeatureAssemble::saveCondTrig(int n, const QString &trigPath, const QString &condCanid,
                                      const QString &condData)
{
    // Saved under the current group, so condTrigGroup must be set before this is called.
    return CondTrigStore::saveCondition(condTrigGroup, n, CondTrigCondition{condCanid, condData, trigPath});
}

void EcuFeatureAssemble::on_condTrigClassComboBox_currentIndexChanged(QString arg1)
{
    // Choosing the group already loaded does nothing, so edits made since loading are kept.
    if (arg1.isEmpty() || arg1 == condTrigGroup)
        return;
    // An unusable name keeps the previous group and its fields.
    if (!CondTrigStore::isValidGroupName(arg1)) {
        qCWarning(lcFeatures) << "condition group name not usable as a file name:" << arg1;
        return;
    }
    condTrigGroup = arg1;
    // setText on each field emits textChanged, so armed rules follow the loaded conditions.
    for (int n = 1; n <= CondTrigStore::ConditionCount; ++n)
        loadCondTrig(n);
}

void EcuFeatureAssemble::on_condTrigSaveButton_clicked()
{
    const QString name = ui->condTrigClassComboBox->currentText();
    if (!CondTrigStore::isValidGroupName(name)) {
        QMessageBox::warning(this, tr("条件触发"), tr("组别名称无效：不能为空，也不能包含 / 或 \\"));
        return;
    }
    // A name typed into the combo box becomes the current group and is added as an item.
    condTrigGroup = name;
    if (ui->condTrigClassComboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        ui->condTrigClassComboBox->addItem(name);
    // &= runs every save even after a failure, and the whole save counts as failed if any step
    // fails.
    bool saved = CondTrigStore::setDefaultGroup(condTrigGroup);
    // A masked field reads as blanks when empty; blanks alone count as an empty field.
    for (int n = 1; n <= CondTrigStore::ConditionCount; ++n) {
        const CondTrigEdits &edits = condTrigEdits[n - 1];
        saved &= saveCondTrig(n, edits.path->text().trimmed(), edits.canid->text().trimmed(),
                              edits.data->text().trimmed());
    }
    // The same absolute path is shown for success and failure.
    const QString path = QFileInfo(CondTrigStore::groupFilePath(condTrigGroup)).absoluteFilePath();
    if (!saved) {
        QMessageBox::critical(this, tr("条件触发"), tr("保存配置失败！\r\n保存路径：%1\t").arg(path));
        return;
    }
    QMessageBox::information(this, tr("条件触发"), tr("保存配置成功！\r\n保存路径：%1\t").arg(path));
}

void EcuFeatureAssemble::chooseTriggerFile(int n)
{
    QLineEdit *pathEdit = condTrigEdits[n - 1].path;
    // The chooser starts at the path the condition already has.
    const QString start = pathEdit->text().isEmpty() ? QDir::currentPath() : pathEdit->text();
    const QString file = QFileDialog::getOpenFileName(this, tr("打开"), start, tr(TriggerFileFilter));
    // A cancelled dialog returns an empty name and the field keeps its path.
    if (!file.isEmpty())
        pathEdit->setText(file);
}

void EcuFeatureAssemble::on_trig1ToolButton_clicked()
{
    chooseTriggerFile(1);
}
void EcuFeatureAssemble::on_trig2ToolButton_clicked()
{
    chooseTriggerFile(2);
}
void EcuFeatureAssemble::on_trig3ToolButton_clicked()
{
    chooseTriggerFile(3);
}
void EcuFeatureAssemble::on_trig4ToolButton_clicked()
{
    chooseTriggerFile(4);
}

void EcuFeatureAssemble::pushCondTrigRules()
{
    // A masked field reads as blanks when empty; blanks alone count as an empty field.
    QVector<CondTrigRule> rules;
    for (int i = 0; i < CondTrigStore::ConditionCount; ++i) {
        const CondTrigEdits &edits = condTrigEdits[i];
        // Only the CANID is trimmed here; DATA and path are passed as the fields hold them.
        const CondTrigCondition condition{edits.canid->text().trimmed(), edits.data->text(), edits.path->text()};
        // Only armed conditions become rules, each keeping its condition number i + 1.
        if (CondTrigRule::isArmed(condition))
            rules.append(CondTrigRule::arm(i + 1, condition));
    }
    // The rules go to the hub as one vector, empty when no condition is armed.
    QMetaObject::invokeMethod(hub, [hub = hub, rules] { hub->setCondTrigRules(rules); });
}
