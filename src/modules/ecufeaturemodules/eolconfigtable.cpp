/*
 * Builds a list of UDS request entries for an end-of-line run and hands it with the
 * request/response CAN IDs to an EolSequenceRunner. Each checkbox click or add button turns its
 * fields and service ID into one entry string through EolSequence, numbered by a running counter,
 * and appends it to the combo box. The list is restored from and saved to the ini file at
 * EolSequence::ConfigPath. Every change of the ID fields posts a fresh EolRunnerConfig to the
 * runner and emits canIdsChanged, startSequences posts the entries, and the runner's status and
 * log failures come back into a status bar. The runner may be absent; every use of it checks
 * first.
 */
#include "modules/ecufeaturemodules/eolconfigtable.h"
#include "ui_eolconfigtable.h"

#include "can/canframetext.h"
#include "features/eolsequence.h"

#include <QDir>
#include <QFileDialog>
#include <QStatusBar>

namespace
{
// In a Qt input mask H is a required hex digit, so this asks for exactly eight.
const char *const IdMask = "HHHHHHHH";
const char *const SeedKeyMask = "HHHHHHHH";
const char *const EightBytesMask = "HH HH HH HH HH HH HH HH";
const char *const IniCodec = "UTF-8";
// Turned into a 32-pair mask by pairsMask.
constexpr int ThirtyTwoBytes = 32;
// Timeout for short-lived messages; run states and warnings use 0 so they stay.
constexpr int StatusMs = 5000;

const char *const SequencesToolTip = "<font color='blue'>Tip:每次选中/添加即生成新指令</font>";
const char *const TransferDataToolTip =
    "十六进制数据，或用 ... 选择文件：文件内容作为 0x36 之后的数据发送（须含块序号）";
const char *const FileDialogTitle = "打开文件";
const char *const FileFilter = "所有支持的文件(*.*);;bin文件(*.bin);;hex文件(*.hex);;dat文件(*.dat)";
const char *const AddedFormat = "状态: 报文 ( %1 ) 添加成功!\t";
const char *const SavedFormat = "状态: ( %1 )已保存成功!\t";
const char *const SaveFailedFormat = "状态: 保存失败：%1\t";
const char *const ClearedText = "状态: 清空所有执行报文!\t";
const char *const UnusableResponseIdFormat =
    "状态: 响应ID“%1”不会被识别：须写成 8 位大写十六进制数，如 000007E8";

// Standard UDS service identifiers, written into each entry.
constexpr quint8 SidSessionControl = 0x10;
constexpr quint8 SidSecurityAccess = 0x27;
constexpr quint8 SidRoutineControl = 0x31;
constexpr quint8 SidRequestDownload = 0x34;
constexpr quint8 SidTransferData = 0x36;
constexpr quint8 SidRequestExit = 0x37;
constexpr quint8 SidTesterPresent = 0x3E;
constexpr quint8 SidReadDataById = 0x22;
constexpr quint8 SidWriteDataById = 0x2E;

// pairsMask(3) gives "HH HH HH".
QString pairsMask(int pairs)
{
    QStringList groups;
    for (int i = 0; i < pairs; ++i)
        groups << QStringLiteral("HH");
    return groups.join(QLatin1Char(' '));
}

void applyInputMask(QLineEdit *edit, const QString &mask)
{
    // The default text is set again so that it passes through the mask.
    const QString text = edit->text();
    edit->setInputMask(mask);
    edit->setText(text);
}

// A file part of an entry, or nothing when no path is given.
QString filePart(const char *prefix, const QString &path)
{
    // A prefix P and " a.bin " give P + "a.bin"; an empty or blank path gives an empty part.
    const QString trimmed = path.trimmed();
    return trimmed.isEmpty() ? QString() : QLatin1String(prefix) + trimmed;
}
} // namespace

EOLConfigTable::EOLConfigTable(EolSequenceRunner *sequenceRunner, QWidget *parent)
    : QDialog(parent), ui(new Ui::EOLConfigTable),
      settings(QLatin1String(EolSequence::ConfigPath), QSettings::IniFormat), statusBar(new QStatusBar(this)),
      runner(sequenceRunner)
{
    settings.setIniCodec(IniCodec);
    ui->setupUi(this);
    // The status bar is added last, below the rest of the form.
    ui->mainLayout->addWidget(statusBar);
    setWindowTitle(tr("EOL配置表"));
    ui->executionSequencesComboBox->setToolTip(tr(SequencesToolTip));
    ui->transferDataPathLineEdit->setToolTip(tr(TransferDataToolTip));

    const QString eightBytes = QLatin1String(EightBytesMask);
    const QString thirtyTwoBytes = pairsMask(ThirtyTwoBytes);
    for (QLineEdit *edit : {ui->sessionControlLineEdit, ui->requestExitLineEdit, ui->testerPresentLineEdit})
        applyInputMask(edit, eightBytes);
    for (QLineEdit *edit : {ui->routingControlLineEdit, ui->requestDownloadLineEdit,
                            ui->transferDataPathLineEdit, ui->custom1LineEdit, ui->custom2LineEdit,
                            ui->custom3LineEdit, ui->didReadLineEdit, ui->didWriteLineEdit})
        applyInputMask(edit, thirtyTwoBytes);
    applyInputMask(ui->securityAccessSeedKeyLineEdit, QLatin1String(SeedKeyMask));
    applyInputMask(ui->reqCanidsLineEdit_UDS, QLatin1String(IdMask));

    // Restored entries keep their numbers; entries added from now on count from 1 again.
    const QStringList stored = EolSequence::loadSequences(settings);
    if (!stored.isEmpty())
        ui->executionSequencesComboBox->addItems(stored);

    // Both ID fields push the whole config and report both IDs on every keystroke.
    for (QLineEdit *edit : {ui->reqCanidsLineEdit_UDS, ui->rspCanidsLineEdit_UDS}) {
        connect(edit, &QLineEdit::textChanged, this, [this] {
            pushConfig();
            emit canIdsChanged(requestCanIdText(), responseCanIdsText());
        });
    }
    // The unusable-ID warning waits until editing finishes, not every keystroke.
    connect(ui->rspCanidsLineEdit_UDS, &QLineEdit::editingFinished, this,
            &EOLConfigTable::warnUnusableResponseIds);

    if (runner) {
        connect(runner.data(), &EolSequenceRunner::statusChanged, this, &EOLConfigTable::doRunStatusChanged);
        connect(runner.data(), &EolSequenceRunner::logWriteFailed, this, &EOLConfigTable::doLogWriteFailed);
    }
    pushConfig();
}

EOLConfigTable::~EOLConfigTable()
{
    delete ui;
}

QString EOLConfigTable::requestCanIdText() const
{
    return ui->reqCanidsLineEdit_UDS->text();
}

QString EOLConfigTable::responseCanIdsText() const
{
    return ui->rspCanidsLineEdit_UDS->text();
}

QStringList EOLConfigTable::sequences() const
{
    QStringList entries;
    for (int i = 0; i < ui->executionSequencesComboBox->count(); ++i)
        entries << ui->executionSequencesComboBox->itemText(i);
    return entries;
}

EolRunnerConfig EOLConfigTable::runnerConfig() const
{
    EolRunnerConfig config;
    config.requestId = CanFrameText::parseCanId(ui->reqCanidsLineEdit_UDS->text());
    // Split without filtering: "000007E8;000007E9" gives two IDs, and an empty field gives one
    // empty string.
    config.responseIds = ui->rspCanidsLineEdit_UDS->text().split(QLatin1Char(';'));
    return config;
}

void EOLConfigTable::pushConfig()
{
    if (!runner)
        return;
    const EolRunnerConfig config = runnerConfig();
    EolSequenceRunner *r = runner;
    // The config is captured by value and set on the runner's own thread.
    QMetaObject::invokeMethod(r, [r, config] { r->setConfig(config); });
}

bool EOLConfigTable::warnUnusableResponseIds()
{
    // Each part is checked alone, and the first unusable one is shown and stays until replaced.
    const QStringList parts = ui->rspCanidsLineEdit_UDS->text().split(QLatin1Char(';'));
    for (const QString &part : parts) {
        if (EolSequenceRunner::usableResponseIds({part}).isEmpty()) {
            showStatus(tr(UnusableResponseIdFormat).arg(part), 0);
            return true;
        }
    }
    return false;
}

void EOLConfigTable::startSequences()
{
    if (!runner)
        return;
    // The warning only informs; the run is posted whether or not an ID is unusable.
    warnUnusableResponseIds();
    const QStringList entries = sequences();
    const int index = ui->executionSequencesComboBox->currentIndex();
    EolSequenceRunner *r = runner;
    QMetaObject::invokeMethod(r, [r, entries, index] { r->startSequences(entries, index); });
}

void EOLConfigTable::showStatus(const QString &text, int timeoutMs)
{
    statusBar->showMessage(text, timeoutMs);
}

void EOLConfigTable::doRunStatusChanged(EolRunStatus status)
{
    // Run states stay until the next one: a waiting run must stay visible.
    showStatus(status.message, 0);
}

void EOLConfigTable::doLogWriteFailed(QString text)
{
    showStatus(text, 0);
}

// ---- entries ----------------------------------------------------------------------------------

void EOLConfigTable::appendEntry(const QString &entry)
{
    ui->executionSequencesComboBox->addItem(entry);
    showStatus(tr(AddedFormat).arg(entry), StatusMs);
}

void EOLConfigTable::addSequence(const QString &label, quint8 sid, const QStringList &parts)
{
    // Incremented first, so after a clear the next entry gets number 1.
    ++sequenceCounter;
    appendEntry(EolSequence::buildEntry(sequenceCounter, label, sid, parts));
}

void EOLConfigTable::addCustomSequence(const QString &label, const QString &data)
{
    ++sequenceCounter;
    appendEntry(EolSequence::buildCustomEntry(sequenceCounter, label, data));
}

void EOLConfigTable::on_sessionControlCheckBox_clicked(bool checked)
{
    if (checked)
        addSequence(EolSequence::serviceName(ui->sessionControlCheckBox->text()), SidSessionControl,
                    {ui->sessionControlLineEdit->text()});
}

void EOLConfigTable::on_securityAccessCheckBox_clicked(bool checked)
{
    if (checked)
        addSequence(EolSequence::serviceName(ui->securityAccessCheckBox->text()), SidSecurityAccess,
                    {ui->securityAccessLevelLineEdit->text(), ui->securityAccessSeedKeyLineEdit->text()});
}

void EOLConfigTable::on_routingControlCheckBox_clicked(bool checked)
{
    if (checked)
        addSequence(EolSequence::serviceName(ui->routingControlCheckBox->text()), SidRoutineControl,
                    {ui->routingControlLineEdit->text()});
}

void EOLConfigTable::on_requestDownloadCheckBox_clicked(bool checked)
{
    if (checked)
        addSequence(EolSequence::serviceName(ui->requestDownloadCheckBox->text()), SidRequestDownload,
                    {ui->requestDownloadLineEdit->text()});
}

void EOLConfigTable::on_transferDataCheckBox_clicked(bool checked)
{
    if (!checked)
        return;
    // The field holds hex data, or the path of a file chosen with its button.
    const QString text = ui->transferDataPathLineEdit->text();
    const QString compact = EolSequence::withoutWhiteSpace(text);
    // "01 02" compacts to hex and is sent as typed; "C:/a.bin" is not hex and becomes a file part;
    // an empty field is kept as is.
    const QString part = compact.isEmpty() || EolSequence::isHexSection(compact)
                             ? text
                             : filePart(EolSequence::ReadFilePrefix, text);
    addSequence(EolSequence::serviceName(ui->transferDataCheckBox->text()), SidTransferData, {part});
}

void EOLConfigTable::on_transferDataToolButton_clicked()
{
    QLineEdit *edit = ui->transferDataPathLineEdit;
    // Starts at the file chosen before; hex data in the field is no place to start from.
    const QString start = edit->inputMask().isEmpty() ? edit->text() : QString();
    const QString file = QFileDialog::getOpenFileName(this, tr(FileDialogTitle), start, tr(FileFilter));
    if (file.isEmpty())
        return;
    edit->setInputMask(QString()); // a path does not fit the hex mask
    edit->setText(file);
}

void EOLConfigTable::on_requestExitCheckBox_clicked(bool checked)
{
    if (checked)
        addSequence(EolSequence::serviceName(ui->requestExitCheckBox->text()), SidRequestExit,
                    {ui->requestExitLineEdit->text()});
}

void EOLConfigTable::on_testerPresentCheckBox_clicked(bool checked)
{
    if (checked)
        addSequence(EolSequence::serviceName(ui->testerPresentCheckBox->text()), SidTesterPresent,
                    {ui->testerPresentLineEdit->text()});
}

void EOLConfigTable::on_didWriteAddButton_clicked()
{
    // Without a path the DID field alone (it may carry the data too) makes the request.
    addSequence(EolSequence::serviceName(ui->didWriteGroupBox->title()), SidWriteDataById,
                {ui->didWriteLineEdit->text(),
                 filePart(EolSequence::ReadFilePrefix, ui->didWritePathLineEdit->text())});
}

void EOLConfigTable::on_didReadAddButton_clicked()
{
    // Without a path the DID is read and its answer not saved.
    addSequence(EolSequence::serviceName(ui->didReadGroupBox->title()), SidReadDataById,
                {ui->didReadLineEdit->text(),
                 filePart(EolSequence::WriteFilePrefix, ui->didReadPathLineEdit->text())});
}

void EOLConfigTable::on_didWriteToolButton_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, tr(FileDialogTitle),
                                                      ui->didWritePathLineEdit->text(), tr(FileFilter));
    if (!file.isEmpty())
        ui->didWritePathLineEdit->setText(file);
}

void EOLConfigTable::on_didReadToolButton_clicked()
{
    // The answer is written to this file, so a file that does not exist yet may be named.
    const QString file =
        QFileDialog::getSaveFileName(this, tr(FileDialogTitle), ui->didReadPathLineEdit->text(),
                                     tr(FileFilter), nullptr, QFileDialog::DontConfirmOverwrite);
    if (!file.isEmpty())
        ui->didReadPathLineEdit->setText(file);
}

void EOLConfigTable::on_custom1CheckBox_clicked(bool checked)
{
    if (checked)
        addCustomSequence(EolSequence::serviceName(ui->custom1CheckBox->text()), ui->custom1LineEdit->text());
}

void EOLConfigTable::on_custom2CheckBox_clicked(bool checked)
{
    if (checked)
        addCustomSequence(EolSequence::serviceName(ui->custom2CheckBox->text()), ui->custom2LineEdit->text());
}

void EOLConfigTable::on_custom3CheckBox_clicked(bool checked)
{
    if (checked)
        addCustomSequence(EolSequence::serviceName(ui->custom3CheckBox->text()), ui->custom3LineEdit->text());
}

void EOLConfigTable::on_saveButton_clicked()
{
    const QStringList entries = sequences();
    QString error;
    // On failure error carries the reason, and the list in the box is left as it was.
    if (!EolSequence::saveSequences(settings, entries, &error)) {
        showStatus(tr(SaveFailedFormat).arg(error), StatusMs);
        return;
    }
    // Reports the entries the save helper selects, joined by commas.
    showStatus(tr(SavedFormat).arg(EolSequence::entriesToSave(entries).join(QStringLiteral(", "))), StatusMs);
}

void EOLConfigTable::on_clearButton_clicked()
{
    // Resetting the counter restarts entry numbers at 1.
    sequenceCounter = 0;
    ui->executionSequencesComboBox->clear();
    for (QCheckBox *box :
         {ui->sessionControlCheckBox, ui->securityAccessCheckBox, ui->routingControlCheckBox,
          ui->requestDownloadCheckBox, ui->transferDataCheckBox, ui->requestExitCheckBox,
          ui->testerPresentCheckBox, ui->custom1CheckBox, ui->custom2CheckBox, ui->custom3CheckBox})
        box->setChecked(false);
    showStatus(tr(ClearedText), StatusMs);
}
