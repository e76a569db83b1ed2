#ifndef ECUFEATUREHUB_H
#define ECUFEATUREHUB_H

#include "can/canbusdata.h"
#include "can/canframehandler.h"
#include "features/condtrigplayer.h"
#include "features/condtrigrule.h"
#include "features/eolsequencerunner.h"
#include "features/featuretype.h"
#include "features/lockcontroller.h"
#include "features/otaudsserver.h"
#include "protocols/isotpserver.h"

#include <QObject>
#include <QVector>

#include <array>

// The simulated ECU's optional behaviours on the traffic thread. Each received channel-0 frame is
// offered to the enabled features in a fixed order: lock, OTA, condition triggers, EOL. Settings come
// from the feature dialog when the user changes them; nothing here reads a widget. Every frame a
// feature sends leaves through sendData (channel 0).
class EcuFeatureHub : public QObject, public CanFrameHandler
{
    Q_OBJECT
public:
    static constexpr int FeatureChannel = 0;
    static constexpr int NoSpeedLimit = 3500;

    explicit EcuFeatureHub(QObject *parent = nullptr);

    void handleFrame(const CanBusData &frame) override { canDataEntry(frame); }
    void canDataEntry(const CanBusData &frame);

    void setFeatureEnabled(FeatureType type, bool on);
    bool isFeatureEnabled(FeatureType type) const;
    void setOtaConfig(const IsoTpServerConfig &transport, const OtaUdsConfig &service);
    // The armed conditions (at most four) and the gap between trigger frames.
    void setCondTrigRules(const QVector<CondTrigRule> &rules);
    void setCondTrigInterval(int ms);
    // Bus started (true, true, true) or stopped (false, false, false).
    void controlStateChanged(bool power, bool canOpened, bool running);

    LockController &lockController() { return lock; }
    EolSequenceRunner &eolSequenceRunner() { return eolRunner; }
    IsoTpServer &isoTpServer() { return isoTp; }
    OtaUdsServer &otaServer() { return ota; }
    CondTrigPlayer &condTrigPlayer() { return trigPlayer; }
    const QVector<CondTrigRule> &condTrigRules() const { return condRules; }

signals:
    void sendData(int chanel, CanBusData canData);
    void eventInfo(FeatureType type, QString info);
    // A text for the feature dialog's one error box; append adds it to a box still shown.
    void errorText(QString text, bool append);
    // The engine-speed ceiling the lock orders; 3500 means none.
    void maxRpmChanged(int maxRpm);

private:
    void condTrigDataEntry(const CanBusData &frame);
    void sendFeatureFrame(quint32 canid, const QByteArray &data);

    std::array<bool, 5> enabled{};
    LockController lock{this};
    IsoTpServer isoTp{this};
    OtaUdsServer ota{this};
    CondTrigPlayer trigPlayer{this};
    EolSequenceRunner eolRunner{this};
    QVector<CondTrigRule> condRules;
};

#endif // ECUFEATUREHUB_H
