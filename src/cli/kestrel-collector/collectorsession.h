#ifndef COLLECTORSESSION_H
#define COLLECTORSESSION_H

#include "can/canbusdata.h"
#include "formats/capturefilereader.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QObject>
#include <QTimer>

#include <memory>

class CanBusDevice;

// Exit codes of kestrel-collector.
enum CollectorExit {
    ExitOk = 0,
    ExitFailed = 1,       // damaged file, connection lost, adapter error
    ExitUsage = 2,        // bad command line
    ExitNoReceiver = 3,   // nothing listens on the server name
    ExitNoSource = 4,     // the capture file or the live interface cannot be opened
    ExitInterrupted = 130 // Ctrl+C while a file was still being pushed
};

struct CollectorOptions {
    QString serverName;
    QString file;        // capture file, or empty for a live source
    QString liveBackend; // "virtual", "socketcan" or "controlcan"
    int deviceIndex = 0;
    int bitrateKbps = 250;
    QString driverPath;   // --live controlcan
    quint16 vcanPort = 0; // 0: the device's default
    bool fast = false;
    double speed = 1.0;
    int forcedChannel = -1; // -1: as recorded
    qint64 maxFrames = -1;  // -1: all
    double durationS = -1;  // live: stop after this long
    int connectTimeoutMs = 5000;
    bool progress = false;
    bool quiet = false;
};

// Connects to Kestrel's collector link and pushes frames from a capture file (at the recorded pace or
// as fast as the socket takes them) or from a live CAN source, one key-delimited message per frame.
class CollectorSession : public QObject
{
    Q_OBJECT
public:
    explicit CollectorSession(const CollectorOptions &options, QObject *parent = nullptr);
    ~CollectorSession() override;

    // Connects and starts; false with the exit code set when it cannot start.
    bool start();
    // Ends a live session (or interrupts a file) at the next chance.
    void stop(bool interrupted);

    int exitCode() const { return code; }

signals:
    void finished(int exitCode);

private:
    static constexpr qint64 HighWaterBytes = 1 << 20;    // file: wait for the socket beyond this
    static constexpr qint64 LiveBacklogBytes = 16 << 20; // live: drop frames beyond this

    bool connectToReceiver();
    bool openSource();
    void pump();
    void sendFrame(int channel, const CanBusData &frame);
    void doLiveFrames(int channel, QList<CanBusData> &frames);
    void doSocketGone();
    void finish(int exitCode, const QString &reason = QString());
    void showProgress(bool final);

    CollectorOptions options;
    QByteArray key;
    QLocalSocket socket;
    QTimer paceTimer;
    QTimer progressTimer;
    QElapsedTimer clock;
    CaptureFileReader reader;
    CanBusDevice *device = nullptr;
    CaptureFrame pending;
    bool havePending = false;
    qint64 firstUs = -1;
    qint64 previousUs = -1;
    qint64 recordedUs = 0; // recorded time elapsed, backward steps counted as 0
    qint64 sent = 0;
    qint64 dropped = 0;
    bool finishing = false;
    int code = ExitOk;
};

#endif // COLLECTORSESSION_H
