/*
 * Connects one virtual bus channel to the hub over TCP. startOpen() makes sure a hub exists and
 * begins connecting, open() waits for the connection and sends the join line, write() sends frame
 * lines, and incoming lines are parsed in batches and emitted through framesReceived. close()
 * sends the leave line and flushes briefly. Losing the connection while joined is reported through
 * failed().
 */
#include "can/virtualcanclient.h"

#include "can/virtualcanhub.h"

#include <QDebug>
#include <QElapsedTimer>

namespace
{

constexpr int ReadChunk = 64 * 1024;
// Frames are refused rather than queued without end when the hub stops reading.
constexpr qint64 MaxWriteBacklog = 4 * 1024 * 1024;
constexpr int CloseFlushMs = 500;

} // namespace

VirtualCanClient::VirtualCanClient(const QHostAddress &host, quint16 port, int interfaceIndex,
                                   QObject *parent)
    : CanChannelBackend(parent), host(host), port(port), interfaceIndex(interfaceIndex)
{
}

VirtualCanClient::~VirtualCanClient()
{
    close();
}

void VirtualCanClient::startOpen()
{
    // Any earlier connection is torn down first. ensureRunning may start a hub in this process for
    // a loopback host; otherwise the socket joins whatever already listens there.
    close();
    VirtualCanHub::ensureRunning(host, port);
    socket.connectToHost(host, port);
    connecting = true;
}

bool VirtualCanClient::open(QString *errorText)
{
    // An open() without a prior startOpen() begins connecting itself. connecting is cleared either
    // way, so the next open starts afresh.
    if (!connecting)
        startOpen();
    connecting = false;
    if (!socket.waitForConnected(ConnectTimeoutMs)) {
        *errorText = QStringLiteral("无法连接虚拟总线 %1:%2 (%3)")
                         .arg(host.toString())
                         .arg(port)
                         .arg(socket.errorString());
        socket.abort();
        return false;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Leftover bytes of an earlier connection must not be joined to the first line of this one.
    reader.reset();
    joined = true;
    // The handlers are connected only once the channel has joined. close() and doStateChanged
    // remove them again, so repeated opens do not stack them.
    connect(&socket, &QTcpSocket::readyRead, this, &VirtualCanClient::doReadyRead);
    connect(&socket, &QTcpSocket::stateChanged, this, &VirtualCanClient::doStateChanged);
    socket.write(VirtualCanLine::connectLine(interfaceIndex));
    socket.flush();
    return true;
}

void VirtualCanClient::close()
{
    // Removing the handlers first keeps the shutdown from reaching doStateChanged and raising a
    // loss report.
    disconnect(&socket, nullptr, this, nullptr);
    if (joined && socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(VirtualCanLine::disconnectLine(interfaceIndex));
        // Frames written just before the stop still go out.
        socket.flush();
        QElapsedTimer flushing;
        flushing.start();
        while (socket.bytesToWrite() > 0 && flushing.elapsed() < CloseFlushMs &&
               socket.waitForBytesWritten(int(CloseFlushMs - flushing.elapsed()))) {
        }
        socket.disconnectFromHost();
    }
    joined = false;
    // This also ends a socket that is still connecting or never joined, which skips the leave
    // line.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
}

bool VirtualCanClient::write(const CanBusData &frame, QString *errorText)
{
    if (!joined || socket.state() != QAbstractSocket::ConnectedState) {
        *errorText = QStringLiteral("虚拟总线未连接");
        return false;
    }
    if (socket.bytesToWrite() > MaxWriteBacklog) {
        *errorText = QStringLiteral("虚拟总线发送缓冲区已满");
        return false;
    }
    QByteArray line;
    line.reserve(40);
    VirtualCanLine::appendClientFrameLine(line, interfaceIndex, frame);
    return socket.write(line) == line.size();
}

void VirtualCanClient::doReadyRead()
{
    char buffer[ReadChunk];
    qint64 got;
    while ((got = socket.read(buffer, sizeof buffer)) > 0) {
        reader.feed(buffer, int(got), [this](const char *text, int length) {
            CanBusData frame;
            bool fd = false;
            if (!VirtualCanLine::parseFrameBody(text, length, &frame, &fd) ||
                frame.data.size() > VirtualCanLine::MaxClassicPayload) {
                ++dropped;
                qWarning() << "virtual CAN can" << interfaceIndex
                           << "dropped a malformed line:" << QByteArray(text, qMin(length, 64));
                return;
            }
            received.append(frame);
        });
    }
    if (!received.isEmpty()) {
        // The moved-from list is left in an unspecified state, so clear() makes sure the next read
        // starts an empty batch.
        const QList<CanBusData> frames = std::move(received);
        received.clear();
        emit framesReceived(frames);
    }
}

void VirtualCanClient::doStateChanged(QAbstractSocket::SocketState state)
{
    if (!joined || state != QAbstractSocket::UnconnectedState)
        return;
    joined = false;
    disconnect(&socket, nullptr, this, nullptr);
    qWarning() << "virtual CAN can" << interfaceIndex << "lost the hub at port" << port;
    emit failed(ConnectionLostCode, QStringLiteral("虚拟总线连接已断开"), true);
}
