/*
 * Runs the tool's half of an upgrade as a phase machine over two Transfer records, one per device
 * family; only the family chosen by start is used. start checks the version and the file, then
 * emits the request. handleFrame routes each answer by identifier, either to requestAnswer, which
 * loads the file and sends the first packet, or to the family's acknowledgement handling, which
 * sends the next packet or the finish message, or fails. Output leaves only through signals:
 * messageReady for the transport, stateChanged and progressChanged for display, and failed for the
 * owner.
 */
#include "protocols/canupgradesession.h"

#include "protocols/canupgradeprotocol.h"

#include <QDebug>
#include <QFile>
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

// Byte offsets within the device's answers. S32 answers carry acceptance, refusal code and packet
// status at separate offsets, while a SIMCOM request answer has one byte serving as both
// acceptance and code.
constexpr int S32AcceptByte = 0;
constexpr int S32RefuseCodeByte = 2;
constexpr int S32StatusByte = 5;
constexpr int SimcomAcceptByte = 2;
constexpr int SimcomStatusByte = 3;

QString hex2(quint8 value)
{
    // Gives two upper-case hex digits, so 10 becomes "0A".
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

CanUpgradeSession::CanUpgradeSession(QObject *parent) : QObject(parent)
{
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &CanUpgradeSession::doFileChanged);
}

bool CanUpgradeSession::isAnswerId(quint32 canid)
{
    return canid == S32RequestAnswerId || canid == S32PacketAnswerId || canid == SimcomRequestAnswerId ||
           canid == SimcomPacketAnswerId;
}

bool CanUpgradeSession::start(quint8 purpose, const QString &filePath, const QString &version, int length,
                              QString *errorText)
{
    // Resets both transfers and the watcher, so a new start abandons any running upgrade without
    // emitting anything.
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
    // A zero or negative length becomes 1, so nextChunk always makes progress and a non-empty file
    // gets at least one packet.
    packetLen = qMax(1, length);
    const quint8 fileType = fileTypeForPath(filePath);
    QByteArray request;
    quint32 requestId = 0;
    if (purpose == S32Purpose) {
        const QByteArray all = file.readAll();
        // The S32 size is the number of bytes actually read. The SIMCOM branch takes the size from
        // the file system without reading.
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

void CanUpgradeSession::close(Transfer &t)
{
    t.open = false;
    t.content.clear();
    // Unwatches every path, whichever transfer is being closed; packet is not cleared.
    if (!watcher.files().isEmpty())
        watcher.removePaths(watcher.files());
}

void CanUpgradeSession::stop()
{
    close(s32);
    close(simcom);
    currentPhase = Phase::Idle;
}

void CanUpgradeSession::fail(const QString &text, Transfer *t)
{
    // t is null when no transfer is open yet, as for a refused request.
    if (t)
        close(*t);
    currentPhase = Phase::Failed;
    emit stateChanged(StateFailed, true);
    emit failed(text);
}

void CanUpgradeSession::doFileChanged(const QString &changedPath)
{
    // The device would get a mix of the old and the new file: the transfer stops instead.
    Transfer *t = s32.open ? &s32 : simcom.open ? &simcom : nullptr;
    if (!t || currentPhase != Phase::Transferring)
        return;
    fail(ReadFailedText.arg(changedPath), t);
}

QByteArray CanUpgradeSession::nextChunk(const Transfer &t) const
{
    // Takes at most packetLen bytes from offset, and gives an empty chunk once offset reaches
    // size.
    return t.content.mid(int(t.offset), int(qMin<qint64>(packetLen, t.size - t.offset)));
}

void CanUpgradeSession::requestAnswer(Transfer &t, bool accepted, quint8 code, quint32 packetId)
{
    if (!accepted) {
        fail(RequestRefusedText.arg(QStringLiteral("0x") + hex2(code)), nullptr);
        return;
    }
    // Reads the whole file again instead of reusing what start read, and the size must still equal
    // the one the request announced.
    close(t);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(OpenFailedText.arg(path), nullptr);
        return;
    }
    t.content = file.readAll();
    t.size = t.content.size();
    if (t.size != requestedSize || file.error() != QFileDevice::NoError) {
        // changed since the request announced its size, or not readable to its end
        fail(ReadFailedText.arg(path), &t);
        return;
    }
    t.open = true;
    watcher.addPath(path);
    t.totalPackets = totalPackets(t.size, packetLen);
    // Progress starts at 0 and first advances with the second packet, in sendNextPacket.
    emit progressChanged(0, t.size);
    currentPhase = Phase::Transferring;
    emit stateChanged(StateTransferring, false);
    t.packetIndex = 0;
    t.offset = 0;
    const QByteArray chunk = nextChunk(t);
    // Packets are numbered from 1. offset advances only after the packet is emitted.
    t.packetIndex = 1;
    t.packet = dataPacket(t.totalPackets, t.packetIndex, chunk);
    emit messageReady(packetId, t.packet);
    t.offset += chunk.size();
}

void CanUpgradeSession::sendNextPacket(Transfer &t, quint32 packetId)
{
    // packetIndex was already advanced by the acknowledgement in handleFrame.
    const QByteArray chunk = nextChunk(t);
    t.packet = dataPacket(t.totalPackets, t.packetIndex, chunk);
    t.offset += chunk.size();
    // Progress counts bytes sent, including this packet: 300 bytes at 128 report 256 and then 300,
    // after the second and third packets.
    emit progressChanged(t.offset, t.size);
    emit messageReady(packetId, t.packet);
}

void CanUpgradeSession::handleFrame(const CanBusData &frame)
{
    // Idle and Failed ignore everything. Complete still passes, but the closed transfers and the
    // Requesting checks below drop every answer.
    if (currentPhase != Phase::Requesting && currentPhase != Phase::Transferring &&
        currentPhase != Phase::Complete)
        return;
    const QByteArray &d = frame.data;
    const bool s32Answer = frame.canid == S32RequestAnswerId || frame.canid == S32PacketAnswerId;
    const bool simcomAnswer = frame.canid == SimcomRequestAnswerId || frame.canid == SimcomPacketAnswerId;
    // Answers from the family not in use are dropped.
    if ((s32Answer && currentFamily != S32Family) || (simcomAnswer && currentFamily != SimcomFamily))
        return;

    if (frame.canid == S32RequestAnswerId) {
        if (d.size() <= S32AcceptByte || currentPhase != Phase::Requesting)
            return;
        requestAnswer(s32, quint8(d.at(S32AcceptByte)) == 1,
                      quint8(d.size() > S32RefuseCodeByte ? d.at(S32RefuseCodeByte) : 0), S32PacketId);
    } else if (frame.canid == S32PacketAnswerId) {
        if (!s32.open || d.size() <= S32StatusByte)
            return;
        // Every acknowledgement advances the packet index, whatever its status.
        ++s32.packetIndex;
        const quint8 status = quint8(d.at(S32StatusByte));
        if (status == 1 || status == 2) {
            // An offset at size means the acknowledged packet was the last. With 3 packets, the
            // acknowledgements raise the index to 2, 3 and 4, so the finish carries 4.
            if (s32.offset >= s32.size) {
                currentPhase = Phase::Complete;
                emit stateChanged(StateComplete, false);
                s32.packet = s32Finish(s32.totalPackets, s32.packetIndex);
                // Closed before the finish goes out, so a file change can no longer fail the
                // upgrade; the stored packet survives close.
                close(s32);
                emit messageReady(S32PacketId, s32.packet);
            } else {
                sendNextPacket(s32, S32PacketId);
            }
        } else if (status == 3 || status == 4) {
            // Statuses 3 and 4 fail, and any other status is ignored after the index has advanced.
            fail(DeviceFailureText.arg(hex2(status)), &s32);
        }
    } else if (frame.canid == SimcomRequestAnswerId) {
        if (d.size() <= SimcomAcceptByte || currentPhase != Phase::Requesting)
            return;
        const quint8 code = quint8(d.at(SimcomAcceptByte));
        requestAnswer(simcom, code == 1, code, SimcomPacketId);
    } else if (frame.canid == SimcomPacketAnswerId) {
        if (!simcom.open || d.size() <= SimcomStatusByte)
            return;
        ++simcom.packetIndex;
        const quint8 status = quint8(d.at(SimcomStatusByte));
        if (status == 1) {
            if (simcom.offset >= simcom.size) {
                // Computed before close, which clears the content the sum is taken over.
                const quint32 sum = checksum(simcom.content);
                currentPhase = Phase::Complete;
                emit stateChanged(StateComplete, false);
                close(simcom);
                simcom.packet = simcomFinish(sum, simcom.packetIndex);
                emit messageReady(SimcomPacketId, simcom.packet);
            } else {
                sendNextPacket(simcom, SimcomPacketId);
            }
        } else if (status == 2) {
            // Resend the stored packet as it was; the index has moved on all the same, so the next
            // packet skips one number.
            emit messageReady(SimcomPacketId, simcom.packet);
        } else if (status == 3) {
            // Only status 3 fails; other values are ignored, with the index already advanced.
            fail(DeviceFailureText.arg(hex2(status)), &simcom);
        }
    }
}
