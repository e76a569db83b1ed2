#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "ui_ecufeatureassemble.h"

#include "can/canframetext.h"
#include "features/condtrigmatcher.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTextCodec>

Q_LOGGING_CATEGORY(lcFeatures, "kestrel.features")

namespace
{
const char *const IdMask = "HHHHHHHH";
const char *const PaddingMask = "HH";
const char *const DidMask = "HHHH";
const char *const SixteenBytesMask = "HH HH HH HH HH HH HH HH HH HH HH HH HH HH HH HH";
const char *const PatternMask = "NN NN NN NN NN NN NN NN";
const char *const OtaSummaryFormat = "请求ID:(%1)\n响应ID:(%2)\n版本:(%3)";
const char *const CondTrigSummaryFormat = "组别:\n%1";
const char *const EolSummaryFormat = "请求ID:(%1)\n响应ID:(%2)\n支持:[ 触发 ]";
const char *const TriggerFileFilter = "CSV文件 (*.csv);;所有文件 (*.*)";
const char *const LimitNotNumberFormat = "%1“%2”不是整数，按 0 秒计算";
const char *const RequestIdUnusableFormat = "请求ID“%1”不会被识别：须写成 8 位大写十六进制数，如 18DAF4F9";
const char *const CondIdNotHexFormat = "条件 %1：CANID“%2”不是十六进制数，按 0 处理";
const char *const CondPatternUnusableFormat =
    "条件 %1：DATA“%2”只能由十六进制数字和 X 组成（最多 8 字节），否则不会匹配任何报文";
const char *const TriggerFileErrorFormat = "条件触发：无法打开触发文件 %1\n%2";
constexpr int FeatureChannel = 0;
} // namespace

EcuFeatureAssemble::EcuFeatureAssemble(QWidget *parent)
    : QDialog(parent), ui(new Ui::EcuFeatureAssemble), errorBox(nullptr), isoTp(this), otaServer(this),
      trigPlayer(this)
{
    qRegisterMetaType<FeatureType>("FeatureType");
    qRegisterMetaType<CanBusData>("CanBusData");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    ui->setupUi(this);
    condTrigEdits[0] = {ui->cond1CanidLineEdit, ui->cond1DataLineEdit, ui->trig1PathLineEdit};
    condTrigEdits[1] = {ui->cond2CanidLineEdit, ui->cond2DataLineEdit, ui->trig2PathLineEdit};
    condTrigEdits[2] = {ui->cond3CanidLineEdit, ui->cond3DataLineEdit, ui->trig3PathLineEdit};
    condTrigEdits[3] = {ui->cond4CanidLineEdit, ui->cond4DataLineEdit, ui->trig4PathLineEdit};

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

    isoTp.setConfigProvider([this] { return otaTransportConfig(); });
    isoTp.setRequestIdsProvider([this] { return otaRequestIds(); });
    isoTp.setSingleHandler([this](const QByteArray &d) { return otaServer.singleDataHandle(d); });
    isoTp.setRequestHandler([this](const QByteArray &r) { return otaServer.multipleRequestHandle(r); });
    otaServer.setConfigProvider([this] { return otaServiceConfig(); });
    connect(&isoTp, &IsoTpServer::frameReady, this,
            [this](const CanBusData &f) { emit sendData(FeatureChannel, f); });
    connect(&isoTp, &IsoTpServer::sequenceException, this,
            [this](const QString &t) { showErrorText(t, true); });
    connect(&otaServer, &OtaUdsServer::eventInfo, this,
            [this](const QString &t) { emit eventInfo(FTypeEcuOta, t); });
    connect(&otaServer, &OtaUdsServer::securityException, this,
            [this](const QString &t) { showErrorText(t, false); });

    trigPlayer.setIntervalProvider([this] { return ui->sendIntervalMsSpinBox->value(); });
    connect(&trigPlayer, &CondTrigPlayer::frameDue, this,
            [this](quint32 canid, const QByteArray &data) { sendUdsFrame(canid, data); });

    for (QCheckBox *box : {ui->lockFuncCheckBox, ui->tiredFuncCheckBox, ui->otaFuncCheckBox,
                           ui->condTrigCheckBox, ui->eolFuncCheckBox})
        connect(box, &QCheckBox::clicked, this, &EcuFeatureAssemble::doFuncConfigChanged);

    condTrigModuleInit();
}

EcuFeatureAssemble::~EcuFeatureAssemble()
{
    delete ui;
}

QTabWidget *EcuFeatureAssemble::tabWidget() const
{
    return ui->tabWidget;
}

// ---- dispatch --------------------------------------------------------------------------------

void EcuFeatureAssemble::canDataEntry(const CanBusData &frame)
{
    // Lock first: the lock controller joins here when it exists.
    if (ui->otaFuncCheckBox->isChecked())
        ecuOtaDataEntry(frame);
    if (ui->condTrigCheckBox->isChecked())
        condTrigDataEntry(frame);
    // EOL last: the sequence dialog joins here when it exists.
}

void EcuFeatureAssemble::eolTrigger()
{
    // Starts the EOL sequences once the sequence dialog exists; nothing to run before that.
}

void EcuFeatureAssemble::controlStateChanged(bool power, bool canOpened, bool running)
{
    // The lock controller takes the power state once it exists.
    qCDebug(lcFeatures) << "control state" << power << canOpened << running;
}

void EcuFeatureAssemble::doMaxRpmChanged(int maxRpm)
{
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
    QObject *box = sender();
    if (box == ui->lockFuncCheckBox) {
        emit featureTypeChanged(FTypeLoanLock, QString(), checked);
    } else if (box == ui->tiredFuncCheckBox) {
        for (QWidget *w :
             {static_cast<QWidget *>(ui->maxRunLineEdit), static_cast<QWidget *>(ui->minRestLineEdit),
              static_cast<QWidget *>(ui->preWarnLineEdit)})
            w->setDisabled(checked);
        emit featureTypeChanged(FTypeTiredDriver, QString(), checked);
    } else if (box == ui->otaFuncCheckBox) {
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
        for (QWidget *w :
             {static_cast<QWidget *>(ui->condTrig1GroupBox), static_cast<QWidget *>(ui->condTrig2GroupBox),
              static_cast<QWidget *>(ui->condTrig3GroupBox), static_cast<QWidget *>(ui->condTrig4GroupBox),
              static_cast<QWidget *>(ui->condTrigClassComboBox),
              static_cast<QWidget *>(ui->condTrigSaveButton),
              static_cast<QWidget *>(ui->sendIntervalMsSpinBox)})
            w->setDisabled(checked);
        emit featureTypeChanged(FTypeCondTrigs, tr(CondTrigSummaryFormat).arg(condTrigGroup), checked);
    } else if (box == ui->eolFuncCheckBox) {
        // The request and response identifiers come from the sequence dialog once it exists.
        emit featureTypeChanged(FTypeEolTrigs, tr(EolSummaryFormat).arg(QString(), QString()), checked);
    }
    if (!checked)
        return;
    // The feature stays on; the box says how the odd settings will be read.
    const QStringList problems = unusableSettings(box);
    if (problems.isEmpty())
        return;
    QString title = windowTitle();
    for (int i = 0; i < ui->tabWidget->count(); ++i) {
        if (ui->tabWidget->widget(i)->isAncestorOf(qobject_cast<QWidget *>(box)))
            title = ui->tabWidget->tabText(i);
    }
    QMessageBox::warning(this, title, problems.join(QLatin1Char('\n')));
}

QStringList EcuFeatureAssemble::unusableSettings(QObject *box) const
{
    QStringList problems;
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
        for (const QString &part : otaRequestIds()) {
            if (!part.isEmpty() && !IsoTpServer::isRequestIdText(part))
                problems << tr(RequestIdUnusableFormat).arg(part);
        }
    } else if (box == ui->condTrigCheckBox) {
        for (int i = 0; i < CondTrigStore::ConditionCount; ++i) {
            const QString id = condTrigEdits[i].canid->text().trimmed();
            if (id.isEmpty())
                continue; // not configured
            bool ok = false;
            id.toUInt(&ok, 16);
            if (!ok)
                problems << tr(CondIdNotHexFormat).arg(i + 1).arg(id);
            const QString pattern = condTrigEdits[i].data->text().trimmed();
            if (!CondTrigMatcher::isUsablePattern(pattern))
                problems << tr(CondPatternUnusableFormat).arg(i + 1).arg(pattern);
        }
    }
    return problems;
}

void EcuFeatureAssemble::on_versionLineEdit_textChanged(QString arg1)
{
    emit featureTypeChanged(FTypeEcuOta, otaSummary(arg1), ui->otaFuncCheckBox->isChecked());
}

void EcuFeatureAssemble::showErrorText(const QString &text, bool append)
{
    if (append && errorBox->isVisible()) {
        errorBox->setText(errorBox->text() + QLatin1Char('\n') + text);
        return;
    }
    errorBox->setText(text);
    errorBox->show();
}

// ---- fatigue ---------------------------------------------------------------------------------

void EcuFeatureAssemble::tiredDriverTick(bool running, double speed)
{
    TiredDriverLimits limits;
    limits.maxRun = TiredDriverMonitor::limitFromText(ui->maxRunLineEdit->text());
    limits.preWarn = TiredDriverMonitor::limitFromText(ui->preWarnLineEdit->text());
    limits.minRest = TiredDriverMonitor::limitFromText(ui->minRestLineEdit->text());
    const QStringList messages = tiredMonitor.tick(running, speed, limits);
    for (const QString &text : messages)
        emit eventInfo(FTypeTiredDriver, text);
}

// ---- OTA -------------------------------------------------------------------------------------

QStringList EcuFeatureAssemble::otaRequestIds() const
{
    const QString text = ui->reqCanidsLineEdit_UDS->text();
    if (text != reqCanidsText || reqCanidsParts.isEmpty()) {
        reqCanidsText = text;
        reqCanidsParts = text.split(QLatin1Char(';'));
    }
    return reqCanidsParts;
}

IsoTpServerConfig EcuFeatureAssemble::otaTransportConfig() const
{
    IsoTpServerConfig cfg;
    cfg.requestIds = otaRequestIds();
    cfg.responseId = CanFrameText::parseCanId(ui->rspCanidLineEdit_UDS->text());
    // One or two hex digits; a single digit is the byte's value ("A" pads with 0x0A).
    bool padOk = false;
    const uint pad = ui->defaultPaddingLineEdit->text().remove(QLatin1Char(' ')).toUInt(&padOk, 16);
    if (padOk && pad <= 0xFF)
        cfg.padding = quint8(pad);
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

void EcuFeatureAssemble::ecuOtaDataEntry(const CanBusData &frame)
{
    isoTp.receive(frame);
}

void EcuFeatureAssemble::sendUdsResponse(quint32 canid, const QByteArray &data)
{
    isoTp.sendResponse(canid, data);
}

void EcuFeatureAssemble::sendUdsFrame(quint32 canid, const QByteArray &data)
{
    isoTp.sendFrame(canid, data);
}

// ---- condition triggers ----------------------------------------------------------------------

void EcuFeatureAssemble::condTrigModuleInit()
{
    const QStringList groups = CondTrigStore::listGroups();
    for (const QString &name : groups) {
        if (ui->condTrigClassComboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            ui->condTrigClassComboBox->addItem(name);
    }
    const QString keyName = CondTrigStore::defaultGroup();
    if (!keyName.isEmpty()) {
        ui->condTrigClassComboBox->setCurrentText(keyName);
        on_condTrigClassComboBox_currentIndexChanged(keyName);
    }
}

void EcuFeatureAssemble::loadCondTrig(int n)
{
    const CondTrigCondition c = CondTrigStore::loadCondition(condTrigGroup, n);
    const CondTrigEdits &edits = condTrigEdits[n - 1];
    edits.canid->setText(c.condCanid);
    edits.data->setText(c.condData);
    edits.path->setText(c.trigPath);
}

void EcuFeatureAssemble::saveCondTrig(int n, const QString &trigPath, const QString &condCanid,
                                      const QString &condData)
{
    CondTrigStore::saveCondition(condTrigGroup, n, CondTrigCondition{condCanid, condData, trigPath});
}

void EcuFeatureAssemble::on_condTrigClassComboBox_currentIndexChanged(QString arg1)
{
    if (arg1.isEmpty() || arg1 == condTrigGroup)
        return;
    if (!CondTrigStore::isValidGroupName(arg1)) {
        qCWarning(lcFeatures) << "condition group name not usable as a file name:" << arg1;
        return;
    }
    condTrigGroup = arg1;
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
    condTrigGroup = name;
    if (ui->condTrigClassComboBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        ui->condTrigClassComboBox->addItem(name);
    CondTrigStore::setDefaultGroup(condTrigGroup);
    // A masked field reads as blanks when empty; blanks alone count as an empty field.
    for (int n = 1; n <= CondTrigStore::ConditionCount; ++n) {
        const CondTrigEdits &edits = condTrigEdits[n - 1];
        saveCondTrig(n, edits.path->text().trimmed(), edits.canid->text().trimmed(),
                     edits.data->text().trimmed());
    }
    const QString path = QFileInfo(CondTrigStore::groupFilePath(condTrigGroup)).absoluteFilePath();
    QMessageBox::information(this, tr("条件触发"), tr("保存配置成功！\r\n保存路径：%1\t").arg(path));
}

void EcuFeatureAssemble::chooseTriggerFile(int n)
{
    QLineEdit *pathEdit = condTrigEdits[n - 1].path;
    // The chooser starts at the path the condition already has.
    const QString start = pathEdit->text().isEmpty() ? QDir::currentPath() : pathEdit->text();
    const QString file = QFileDialog::getOpenFileName(this, tr("打开"), start, tr(TriggerFileFilter));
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

void EcuFeatureAssemble::condTrigDataEntry(const CanBusData &frame)
{
    // Only the identifiers are read for every frame; a condition's pattern and trigger path are read
    // when the frame carries its identifier.
    QString ids[CondTrigStore::ConditionCount];
    quint32 canids[CondTrigStore::ConditionCount];
    for (int i = 0; i < CondTrigStore::ConditionCount; ++i) {
        ids[i] = condTrigEdits[i].canid->text().trimmed();
        canids[i] = CanFrameText::parseCanId(ids[i]);
    }
    qCDebug(lcFeatures, "canid1:0x%08X, canid2:0x%08X, canid3:0x%08X, canid4:0x%08X, canData.canid:0x%08X",
            canids[0], canids[1], canids[2], canids[3], frame.canid);
    for (int i = 0; i < CondTrigStore::ConditionCount; ++i) {
        // A condition without an identifier is not configured and watches nothing.
        if (ids[i].isEmpty() || frame.canid != canids[i])
            continue;
        const CondTrigEdits &edits = condTrigEdits[i];
        condTrigDataHandle(frame, canids[i], edits.data->text().remove(QLatin1Char(' ')), edits.path->text());
    }
}

void EcuFeatureAssemble::condTrigDataHandle(const CanBusData &frame, quint32 condCanid,
                                            const QString &condData, const QString &trigPath)
{
    qCDebug(lcFeatures, "condCanid:0x%08X, condData:%s, data:%s", condCanid, qUtf8Printable(condData),
            frame.data.toHex().toUpper().constData());
    if (!CondTrigMatcher::patternMatches(condData, frame.data))
        return;
    qCWarning(lcFeatures, "condCanid:0x%08X, condData:%s, trigPath:%s", condCanid, qUtf8Printable(condData),
              qUtf8Printable(trigPath));
    QList<CondTrigFrame> frames;
    QString error;
    if (!CondTrigMatcher::readFile(trigPath, &frames, &error)) {
        qCDebug(lcFeatures) << "[条件触发] Failed to open file:" << error;
        // The one error box shows the latest failure; a condition firing often does not pile up texts.
        showErrorText(tr(TriggerFileErrorFormat).arg(QDir::toNativeSeparators(trigPath), error), false);
        return;
    }
    trigPlayer.enqueue(frames);
}
