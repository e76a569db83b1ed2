#include "protocols/canupgradesession.h"

#include "protocols/canupgradeprotocol.h"

#include <QDebug>
#include <QFileInfo>

using namespace CanUpgradeProtocol;

const QString CanUpgradeSession::StateStarting = QStringLiteral("开始升级");
const QString CanUpgradeSession::StateTransferring = QStringLiteral("升级中...");
const QString CanUpgradeSession::StateComplete = QStringLiteral("升级完成");
const QString CanUpgradeSession::StateFailed = QStringLiteral("升级失败");

namespace
{

const QString OpenFailedText = QStringLiteral("打开失败: %1");
const QString RequestRefusedText = QStringLiteral("CAN升级请求失败: %1");
const QString DeviceFailureText = QStringLiteral("升级异常代码: 0x%1");
const QString ReadFailedText = QStringLiteral("升级文件读取失败: %1");
const QString BadVersionText =
    QStringLiteral("升级包版本号无效: %1（只能使用英文字母、数字和符号，最多 255 个）");

constexpr int S32AcceptByte = 0;
constexpr int S32RefuseCodeByte = 2;
constexpr int S32StatusByte = 5;
constexpr int SimcomAcceptByte = 2;
constexpr int SimcomStatusByte = 3;

QString hex2(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// The request can carry the version only as Latin-1 text of at most 255 characters; anything else
// would reach the device as '?' or cut short.
bool isSendableVersion(const QString &version)
{
    if (version.size() > MaxVersionLength)
        return false;
    for (const QChar ch : version) {
        if (ch.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

CanUpgradeSession::CanUpgradeSession(QObject *parent) : QObject(parent) {}

bool CanUpgradeSession::isAnswerId(quint32 canid)
{
    return canid == S32RequestAnswerId || canid == S32PacketAnswerId || canid == SimcomRequestAnswerId ||
           canid == SimcomPacketAnswerId;
}

bool CanUpgradeSession::start(quint8 purpose, const QString &filePath, const QString &version, int length,
                              QString *errorText)
{
    stop();
    if (!isSendableVersion(version)) {
        if (errorText)
            *errorText = BadVersionText.arg(version);
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = OpenFailedText.arg(filePath);
        return false;
    }
    path = filePath;
    packetLen = qMax(1, length);
    const quint8 fileType = fileTypeForPath(filePath);
    QByteArray request;
    quint32 requestId = 0;
    if (purpose == S32Purpose) {
        const QByteArray all = file.readAll();
        requestedSize = all.size();
        currentFamily = S32Family;
        requestId = S32RequestId;
        request = s32Request(fileType, version, checksum(all), quint32(requestedSize));
    } else {
        requestedSize = file.size();
        currentFamily = SimcomFamily;
        requestId = SimcomRequestId;
        request = simcomRequest(purpose, fileType, quint32(requestedSize), version);
    }
    file.close();
    currentPhase = Phase::Requesting;
    emit stateChanged(StateStarting, false);
    emit messageReady(requestId, request);
    return true;
}

void CanUpgradeSession::stop()
{
    s32.file.close();
    simcom.file.close();
    currentPhase = Phase::Idle;
}

void CanUpgradeSession::fail(const QString &text, Transfer *t)
{
    if (t)
        t->file.close();
    currentPhase = Phase::Failed;
    emit stateChanged(StateFailed, true);
    emit failed(text);
}

bool CanUpgradeSession::readChunk(Transfer &t, QByteArray &chunk)
{
    const qint64 expected = qMin<qint64>(packetLen, t.size - t.offset);
    // The open handle would still read a file that was deleted or replaced meanwhile; the user
    // expects the transfer to stop instead.
    const QFileInfo onDisk(path);
    if (!onDisk.exists() || onDisk.size() != t.size)
        return false;
    if (!t.file.seek(t.offset))
        return false;
    chunk = t.file.read(expected);
    return chunk.size() == expected;
}

void CanUpgradeSession::requestAnswer(Transfer &t, bool accepted, quint8 code, quint32 packetId)
{
    if (!accepted) {
        fail(RequestRefusedText.arg(QStringLiteral("0x") + hex2(code)), nullptr);
        return;
    }
    t.file.close();
    t.file.setFileName(path);
    if (!t.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) { // sees a file cut while it is read
        fail(OpenFailedText.arg(path), nullptr);
        return;
    }
    t.size = t.file.size();
    if (t.size != requestedSize) { // changed since the request announced its size
        fail(ReadFailedText.arg(path), &t);
        return;
    }
    t.totalPackets = totalPackets(t.size, packetLen);
    emit progressChanged(0, t.size);
    currentPhase = Phase::Transferring;
    emit stateChanged(StateTransferring, false);
    t.packetIndex = 0;
    t.offset = 0;
    QByteArray chunk;
    if (!readChunk(t, chunk)) {
        fail(ReadFailedText.arg(path), &t);
        return;
    }
    t.packetIndex = 1;
    t.packet = dataPacket(t.totalPackets, t.packetIndex, chunk);
    emit messageReady(packetId, t.packet);
    t.offset += chunk.size();
}

void CanUpgradeSession::sendNextPacket(Transfer &t, quint32 packetId)
{
    QByteArray chunk;
    if (!readChunk(t, chunk)) {
        fail(ReadFailedText.arg(path), &t);
        return;
    }
    t.packet = dataPacket(t.totalPackets, t.packetIndex, chunk);
    t.offset += chunk.size();
    emit progressChanged(t.offset, t.size);
    emit messageReady(packetId, t.packet);
}

void CanUpgradeSession::handleFrame(const CanBusData &frame)
{
    if (currentPhase != Phase::Requesting && currentPhase != Phase::Transferring &&
        currentPhase != Phase::Complete)
        return;
    const QByteArray &d = frame.data;
    const bool s32Answer = frame.canid == S32RequestAnswerId || frame.canid == S32PacketAnswerId;
    const bool simcomAnswer = frame.canid == SimcomRequestAnswerId || frame.canid == SimcomPacketAnswerId;
    if ((s32Answer && currentFamily != S32Family) || (simcomAnswer && currentFamily != SimcomFamily))
        return;

    if (frame.canid == S32RequestAnswerId) {
        if (d.size() <= S32AcceptByte || currentPhase != Phase::Requesting)
            return;
        requestAnswer(s32, quint8(d.at(S32AcceptByte)) == 1,
                      quint8(d.size() > S32RefuseCodeByte ? d.at(S32RefuseCodeByte) : 0), S32PacketId);
    } else if (frame.canid == S32PacketAnswerId) {
        if (!s32.file.isOpen() || d.size() <= S32StatusByte)
            return;
        // Every acknowledgement advances the packet index, whatever its status.
        ++s32.packetIndex;
        const quint8 status = quint8(d.at(S32StatusByte));
        if (status == 1 || status == 2) {
            if (s32.offset >= s32.size) {
                currentPhase = Phase::Complete;
                emit stateChanged(StateComplete, false);
                s32.packet = s32Finish(s32.totalPackets, s32.packetIndex);
                s32.file.close();
                emit messageReady(S32PacketId, s32.packet);
            } else {
                sendNextPacket(s32, S32PacketId);
            }
        } else if (status == 3 || status == 4) {
            fail(DeviceFailureText.arg(hex2(status)), &s32);
        }
    } else if (frame.canid == SimcomRequestAnswerId) {
        if (d.size() <= SimcomAcceptByte || currentPhase != Phase::Requesting)
            return;
        const quint8 code = quint8(d.at(SimcomAcceptByte));
        requestAnswer(simcom, code == 1, code, SimcomPacketId);
    } else if (frame.canid == SimcomPacketAnswerId) {
        if (!simcom.file.isOpen() || d.size() <= SimcomStatusByte)
            return;
        ++simcom.packetIndex;
        const quint8 status = quint8(d.at(SimcomStatusByte));
        if (status == 1) {
            if (simcom.offset >= simcom.size) {
                QByteArray all;
                const QFileInfo onDisk(path);
                if (onDisk.exists() && onDisk.size() == simcom.size && simcom.file.seek(0))
                    all = simcom.file.readAll();
                if (all.size() != simcom.size) {
                    fail(ReadFailedText.arg(path), &simcom);
                    return;
                }
                currentPhase = Phase::Complete;
                emit stateChanged(StateComplete, false);
                simcom.file.close();
                simcom.packet = simcomFinish(checksum(all), simcom.packetIndex);
                emit messageReady(SimcomPacketId, simcom.packet);
            } else {
                sendNextPacket(simcom, SimcomPacketId);
            }
        } else if (status == 2) {
            // Resend the stored packet as it was; the index has moved on all the same, so the next
            // packet skips one number.
            emit messageReady(SimcomPacketId, simcom.packet);
        } else if (status == 3) {
            fail(DeviceFailureText.arg(hex2(status)), &simcom);
        }
    }
}
