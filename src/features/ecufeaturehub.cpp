/*
 * Routes each received frame to the enabled ECU features and merges their output into the
 * sendData, eventInfo and errorText signals. The constructor joins the ISO-TP server to the OTA
 * service through handler callbacks, and connects the trigger player, lock controller and EOL
 * runner. The enabled array, indexed by feature type, gates each feature in canDataEntry.
 * setCondTrigRules replaces the condition rules whole; condTrigDataEntry matches them against each
 * frame and hands hits to the player's queue, whose frames leave through isoTp.sendFrame.
 */
#include "features/ecufeaturehub.h"

#include <QDir>
#include <QLoggingCategory>

// Per-frame traces are debug messages, off unless QT_LOGGING_RULES asks for them.
Q_LOGGING_CATEGORY(lcFeatureHub, "kestrel.features", QtInfoMsg)

namespace
{
// %1 takes the trigger path with native separators, %2 the read error.
const char *const TriggerFileErrorFormat = "条件触发：无法打开触发文件 %1\n%2";

// Gives the enum's own value as the index into enabled, or -1 outside the range FTypeLoanLock to
// FTypeEolTrigs.
int featureIndex(FeatureType type)
{
    return type >= FTypeLoanLock && type <= FTypeEolTrigs ? int(type) : -1;
}
} // namespace

EcuFeatureHub::EcuFeatureHub(QObject *parent) : QObject(parent)
{
    // Registered so the signals carrying these types can use queued connections.
    qRegisterMetaType<FeatureType>("FeatureType");
    qRegisterMetaType<CanBusData>("CanBusData");

    // The ISO-TP layer hands reassembled single-frame and multi-frame requests to the OTA service;
    // whatever the OTA methods return goes back to isoTp.
    isoTp.setSingleHandler([this](const QByteArray &d) { return ota.singleDataHandle(d); });
    isoTp.setRequestHandler([this](const QByteArray &r) { return ota.multipleRequestHandle(r); });
    connect(&isoTp, &IsoTpServer::frameReady, this,
            [this](const CanBusData &f) { emit sendData(FeatureChannel, f); });
    connect(&isoTp, &IsoTpServer::sequenceException, this, [this](const QString &t) { emit errorText(t, true); });
    connect(&ota, &OtaUdsServer::eventInfo, this, [this](const QString &t) { emit eventInfo(FTypeEcuOta, t); });
    connect(&ota, &OtaUdsServer::securityException, this,
            [this](const QString &t) { emit errorText(t, false); });
    connect(&ota, &OtaUdsServer::storageException, this, [this](const QString &t) {
        emit eventInfo(FTypeEcuOta, t);
        emit errorText(t, false);
    });
    // Trigger frames go through sendFeatureFrame and so through the ISO-TP server's sending, not
    // straight to sendData.
    connect(&trigPlayer, &CondTrigPlayer::frameDue, this, &EcuFeatureHub::sendFeatureFrame);
    connect(&lock, &LockController::sendData, this, &EcuFeatureHub::sendData);
    connect(&lock, &LockController::eventInfo, this, [this](const QString &t) { emit eventInfo(FTypeLoanLock, t); });
    connect(&lock, &LockController::maxRpmChanged, this, &EcuFeatureHub::maxRpmChanged);
    connect(&eolRunner, &EolSequenceRunner::sendData, this, &EcuFeatureHub::sendData);
    connect(&eolRunner, &EolSequenceRunner::eventInfo, this,
            [this](const QString &t) { emit eventInfo(FTypeEolTrigs, t); });
}

void EcuFeatureHub::setFeatureEnabled(FeatureType type, bool on)
{
    const int i = featureIndex(type);
    // An out-of-range type is ignored here, but the EOL test below still runs on the type itself.
    if (i >= 0)
        enabled[size_t(i)] = on;
    // A run whose answers can no longer arrive must not wait on.
    if (type == FTypeEolTrigs && !on)
        eolRunner.stopSequences();
}

bool EcuFeatureHub::isFeatureEnabled(FeatureType type) const
{
    const int i = featureIndex(type);
    return i >= 0 && enabled[size_t(i)];
}

void EcuFeatureHub::setOtaConfig(const IsoTpServerConfig &transport, const OtaUdsConfig &service)
{
    isoTp.setConfig(transport);
    ota.setConfig(service);
}

void EcuFeatureHub::setCondTrigRules(const QVector<CondTrigRule> &rules)
{
    condRules = rules;
}

void EcuFeatureHub::setCondTrigInterval(int ms)
{
    trigPlayer.setInterval(ms);
}

void EcuFeatureHub::controlStateChanged(bool power, bool canOpened, bool running)
{
    qCDebug(lcFeatureHub) << "control state" << power << canOpened << running;
    lock.controlStateChanged(power, canOpened, running);
}

void EcuFeatureHub::canDataEntry(const CanBusData &frame)
{
    // Nothing here consumes the frame, so one frame can feed several enabled features.
    if (enabled[FTypeLoanLock])
        lock.receiveCanData(frame);
    if (enabled[FTypeEcuOta])
        isoTp.receive(frame);
    if (enabled[FTypeCondTrigs])
        condTrigDataEntry(frame);
    if (enabled[FTypeEolTrigs])
        eolRunner.eolCanRecvDataEntry(frame);
}

void EcuFeatureHub::sendFeatureFrame(quint32 canid, const QByteArray &data)
{
    isoTp.sendFrame(canid, data); // the OTA tab's padding applies to trigger frames too
}

void EcuFeatureHub::condTrigDataEntry(const CanBusData &frame)
{
    // Rules are checked independently. A frame matching several rules queues one playback per
    // rule, in rule order.
    for (const CondTrigRule &rule : qAsConst(condRules)) {
        if (frame.canid != rule.canid || !CondTrigMatcher::patternMatches(rule.pattern, frame.data))
            continue;
        qCDebug(lcFeatureHub, "condCanid:0x%08X, condData:%s, trigPath:%s", rule.canid,
                qUtf8Printable(rule.pattern), qUtf8Printable(rule.trigPath));
        // A rule whose file could not be read reports its error on every match instead of playing.
        // The file is not retried here; only a rule built again by CondTrigRule::arm reads it
        // again.
        if (!rule.readError.isEmpty()) {
            // The one error box shows the latest failure; a condition firing often does not pile up texts.
            emit errorText(tr(TriggerFileErrorFormat).arg(QDir::toNativeSeparators(rule.trigPath), rule.readError),
                           false);
            continue;
        }
        // The result is ignored: an empty frame list or a full queue drops this match, and the
        // player logs only the full queue.
        trigPlayer.enqueue(rule.frames);
    }
}
