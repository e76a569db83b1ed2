#ifndef OTAUDSSERVER_H
#define OTAUDSSERVER_H

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <functional>

// Service parameters of the simulated ECU, read from the OTA tab each time a request arrives.
struct OtaUdsConfig {
    QString continueDidText = QStringLiteral("F080");         // DID answered with the continue address
    QString continueAddrText = QStringLiteral("00000000");    // 32-bit hex continue address
    QString versionText = QStringLiteral("A0BMUC6F5D11BT30"); // answered for every other DID
    QString seedText = QStringLiteral("3C 9A 51 E7");         // seed bytes, hex pairs
    QString keyText = QStringLiteral("B4 0D 6F 28");          // expected key, hex pairs
    bool securityCheck = false;                               // compare the received key
    int blockSize = 1024;                                     // block length of the download answer
    bool autoSave = false;                                    // store TransferData bytes in a file
};

// A permissive UDS (ISO 14229) server for an update session: it never answers negatively,
// unknown services get a generic positive answer, a wrong key gets no answer. Requests come
// either as a single frame (PCI byte first) or reassembled (service identifier first); the
// two paths answer a few services differently.
class OtaUdsServer : public QObject
{
    Q_OBJECT
public:
    using ConfigProvider = std::function<OtaUdsConfig()>;
    // Name of the update packet file, %1 = local time "yyyy-MM-dd hh-mm-ss".
    static const char *const UpdatePacketPathFormat;

    explicit OtaUdsServer(QObject *parent = nullptr);
    ~OtaUdsServer() override;

    void setConfigProvider(ConfigProvider provider) { configProvider = std::move(provider); }

    // Answer to a single frame; d[0] is the single-frame PCI, d[1] the SID. Empty: no answer.
    QByteArray singleDataHandle(const QByteArray &frameData);
    // Answer to a complete multi-frame request; R[0] is the SID. Empty: no answer.
    QByteArray multipleRequestHandle(const QByteArray &request);

    bool packetFileOpen() const { return updatePacketFile.isOpen(); }
    QString packetFilePath() const { return updatePacketFile.fileName(); }

signals:
    // One line for the event log.
    void eventInfo(const QString &text);
    // A rejected key; the text is meant for the user.
    void securityException(const QString &text);

private:
    OtaUdsConfig config() const;
    QByteArray blockSizeAnswer(int announced) const;
    void openUpdatePacket();
    void report(const QString &text);

    ConfigProvider configProvider;
    QFile updatePacketFile;
};

#endif // OTAUDSSERVER_H
