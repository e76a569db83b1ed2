#ifndef LOCKCONTROLLER_H
#define LOCKCONTROLLER_H

#include "can/canbusdata.h"
#include "features/locklogic.h"
#include "features/locklogictable.h"

#include <QObject>
#include <QVector>

#include <functional>
#include <memory>

class QTimer;
class KangMingSiLockLogic;
class ManLockLogic;
class WeiChaiLockLogic;
class YuChaiLockLogic;
class YunNeiLockLogic;

// The simulated ECU's consumer-loan vehicle lock, without widgets: chooses the maker logic from
// the ECU type, hands it the received frames on the identifiers it listens to, tells it the
// power state, runs its three timers and sends what it builds on channel 0. Settings come from
// the lock dialog as a whole record; what the logics write back (state frame content, terminal
// ID, lock status) goes out as signals. Every maker's state record lives as long as this object
// and survives changes of logic. Meant to run on the traffic thread: its timers are children.
class LockController : public QObject, private LockLogicContext
{
    Q_OBJECT
public:
    explicit LockController(QObject *parent = nullptr);
    ~LockController() override;

    // Current state, for the owner and tests (read on the controller's own thread).
    bool isPowered() const { return powered; }
    int lockStatus() const override { return lockState; }
    int handshakeStep() const override { return step; }
    const LockSettings &settings() const override { return current; }
    QString ecuBrand() const { return brand; }
    QString engineVendor() const { return vendor; }
    LockLogicKind logicKind() const { return kind; }
    LockLogic *logic() const { return active; }
    QTimer *timer(LockTimer which) const;
    // Identifiers handed to the logic; every other frame is dropped at once.
    const QVector<quint32> &listenedCanids() const { return listenIds; }

    WeiChaiLockLogic &weiChai() const { return *weiChaiLogic; }
    YuChaiLockLogic &yuChai() const { return *yuChaiLogic; }
    KangMingSiLockLogic &kangMingSi() const { return *kangMingSiLogic; }
    ManLockLogic &man() const { return *manLogic; }

    // Random numbers of the seeds; the system generator unless a test sets its own.
    void setRandomSource(std::function<quint32()> source) { randomSource = std::move(source); }

    // A frame on channel 0, only while powered: extended above 0xFFFF, an unreadable
    // identifier text gives 0.
    void sendLockFrame(const QString &canidText, const QByteArray &data) override;
    // The data text's byte pairs, at most eight.
    void sendHexFrame(const QString &canidText, const QString &dataText);

public slots:
    // Chooses the logic of the first table row with this brand and vendor (row 0 otherwise).
    void setEcuLockLogics(const QString &ecuBrand, const QString &engineVendor);
    void setSettings(const LockSettings &settings);
    // The vehicle vendor chosen in the lock dialog: the logic resets what it keeps per vendor.
    void vendorChanged(const QString &vehicleVendor);
    // Powered = opened && ready; the logic starts its timers, all stop when power goes.
    void controlStateChanged(bool opened, bool channelsOpened, bool ready);
    // One received channel-0 frame.
    void receiveCanData(const CanBusData &frame);
    // "清除终端ID".
    void clearTerminalId();

    void doEcuTimeout();
    void doEcuStateTimeout();
    void doEcuIdentifyTimeout();

signals:
    void sendData(int chanel, CanBusData canData);
    void eventInfo(QString info);
    void maxRpmChanged(int maxRpm);
    // Logic chosen: the requested pair (the database browser shows its table) and the pair of
    // the table row that runs (its "<BRAND>_<VENDOR>_LOCKCFG" holds the frame settings).
    void lockLogicsChanged(QString requestedBrand, QString requestedVendor, QString ecuBrand,
                           QString engineVendor);
    // The state frame content a logic wrote back ("HH HH HH HH HH HH HH HH").
    void stateContentChanged(QString content);
    // The bound terminal ID to show (empty when none).
    void terminalIdChanged(QString gpsid);
    void lockStatusChanged(int status);

private:
    // LockLogicContext
    void reportEvent(const QString &text) override;
    void reportMaxRpm(int rpm) override;
    void startTimer(LockTimer which, int ms) override;
    void stopTimer(LockTimer which) override;
    void setTimerInterval(LockTimer which, int ms) override;
    int timerInterval(LockTimer which) const override;
    void setLockStatus(int status) override;
    void setHandshakeStep(int value) override { step = value; }
    void writeStateContent(const QString &text) override;
    void writeTerminalId(const QString &text) override;
    void clearTerminalIds() override;
    quint32 random32() override;

    void stopAllTimers();
    void updateListenedCanids();
    void applyPeriodic(QTimer *t, bool wasEnabled, int oldPeriod, bool enabled, int period);

    LockSettings current;
    bool powered = false;
    int step = 0;
    int lockState = 0;
    QString brand;
    QString vendor;
    LockLogicKind kind = LockLogicKind::None;

    std::unique_ptr<WeiChaiLockLogic> weiChaiLogic;
    std::unique_ptr<YuChaiLockLogic> yuChaiLogic;
    std::unique_ptr<KangMingSiLockLogic> kangMingSiLogic;
    std::unique_ptr<ManLockLogic> manLogic;
    std::unique_ptr<YunNeiLockLogic> yunNeiLogic;
    LockLogic *active = nullptr;
    QVector<quint32> listenIds;

    QTimer *ecuTimer;
    QTimer *stateTimer;
    QTimer *identifyTimer;
    std::function<quint32()> randomSource;
};

#endif // LOCKCONTROLLER_H
