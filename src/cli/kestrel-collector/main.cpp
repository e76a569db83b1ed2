// kestrel-collector: the companion collector of Kestrel's "CAN 监控". It connects to the local socket
// Kestrel serves and pushes CAN frames from a capture file or a live interface, one message per frame.

#include "can/ipcmessagecodec.h"
#include "collectorsession.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const char Usage[] =
    "Usage: kestrel-collector [options] FILE\n"
    "       kestrel-collector [options] --live BACKEND\n"
    "\n"
    "Pushes CAN frames into a running Kestrel (tick \"CAN 监控\" in its main window to see them).\n"
    "\n"
    "Sources:\n"
    "  FILE                    capture file: .blf (Vector BLF), .asc, .csv or .txt (Kestrel monitor "
    "export);\n"
    "                          recorded channel 1 goes to channel 0, channels 2 to 4 to channel 1\n"
    "  --live virtual          Kestrel's virtual bus (hub 127.0.0.1, port 35468 + device index)\n"
    "  --live socketcan        SocketCAN: interfaces 2*INDEX and 2*INDEX+1 of the sorted list\n"
    "  --live controlcan       a USB-CAN adapter through its ControlCAN driver library\n"
    "\n"
    "Options:\n"
    "  --fast                  push as fast as Kestrel takes the frames (default: recorded pace)\n"
    "  --speed FACTOR          play the recorded pace FACTOR times faster (default 1)\n"
    "  --channel 0|1           put every frame on this channel (default: as recorded)\n"
    "  --count N               stop after N frames\n"
    "  --duration SECONDS      live: stop after this many seconds (default: until Ctrl+C)\n"
    "  --device INDEX          live: device index (default 0)\n"
    "  --bitrate KBPS          live: bit rate for the adapter (default 250)\n"
    "  --driver PATH           live controlcan: driver library (default ./ControlCAN.dll, on Linux\n"
    "                          ./libcontrolcan.so, else the system's libcontrolcan.so)\n"
    "  --vcan-port PORT        live virtual: base port of the hub (default 35468 or $KESTREL_VCAN_PORT)\n"
    "  --server NAME           local socket name (default \"OrnVehicleCollector->Kestrel\")\n"
    "  --connect-timeout SEC   wait this long for Kestrel to listen (default 5)\n"
    "  --progress              show progress on standard error (default when it is a terminal)\n"
    "  -q, --quiet             no progress and no summary\n"
    "  -v, --verbose           the log of the CAN layer on standard error\n"
    "  -h, --help              this text\n"
    "\n"
    "Exit status: 0 every frame pushed (or a live run ended by --duration, --count or Ctrl+C);\n"
    "1 a failure on the way (damaged file, Kestrel closed the connection, adapter lost);\n"
    "2 bad command line; 3 no Kestrel listening; 4 the file or interface cannot be opened;\n"
    "130 interrupted while a file was being pushed. Reasons go to standard error.\n";

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    Q_UNUSED(written)
}

int usageError(const QString &reason)
{
    std::fprintf(stderr, "kestrel-collector: %s (see --help)\n", reason.toLocal8Bit().constData());
    return ExitUsage;
}

} // namespace

int main(int argc, char *argv[])
{
    // The program name is dropped here, so every scan and index below works on the user's
    // arguments only.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Help is checked over the whole list before any parsing, so "--speed x --help" still prints
    // the text and exits 0 instead of failing on the bad factor.
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::fputs(Usage, stdout);
        return ExitOk;
    }
    // Without -v or --verbose, a handler that throws away every Qt log message is installed, which
    // silences the CAN layer; the parse loop later skips -v so it is not taken as an unknown
    // option.
    if (!args.contains(QStringLiteral("-v")) && !args.contains(QStringLiteral("--verbose")))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // Defaults are filled in before the loop so that any option given afterwards overrides them.
    CollectorOptions options;
    options.serverName = IpcMessageCodec::defaultServerName();
    options.driverPath = QStringLiteral("./ControlCAN.dll");
    options.progress = isatty(fileno(stderr));
    bool progressForced = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        QString value;
        // Moves the next argument into value and advances i past it; it returns false when the
        // option is the last argument, and each caller turns that into a usage error.
        auto take = [&](const char *what) {
            if (i + 1 >= args.size())
                return false;
            value = args.at(++i);
            Q_UNUSED(what)
            return true;
        };
        // Set by the QString number conversions below, so a value like "abc" fails the check that
        // follows.
        bool ok = true;
        if (a == QLatin1String("--fast")) {
            options.fast = true;
        } else if (a == QLatin1String("--speed")) {
            if (!take("factor"))
                return usageError(QStringLiteral("--speed needs a factor"));
            // Zero and negative factors are rejected along with non-numbers, so "--speed 0" is a
            // usage error.
            options.speed = value.toDouble(&ok);
            if (!ok || options.speed <= 0)
                return usageError(QStringLiteral("--speed needs a factor above 0"));
        } else if (a == QLatin1String("--channel")) {
            if (!take("channel"))
                return usageError(QStringLiteral("--channel needs 0 or 1"));
            // Only 0 and 1 pass; the default of -1 is never reachable from the command line.
            options.forcedChannel = value.toInt(&ok);
            if (!ok || options.forcedChannel < 0 || options.forcedChannel > 1)
                return usageError(QStringLiteral("--channel needs 0 or 1"));
        } else if (a == QLatin1String("--count")) {
            if (!take("count"))
                return usageError(QStringLiteral("--count needs a number"));
            // Zero is accepted; only negative counts and non-numbers are refused.
            options.maxFrames = value.toLongLong(&ok);
            if (!ok || options.maxFrames < 0)
                return usageError(QStringLiteral("--count needs a number of frames"));
        } else if (a == QLatin1String("--duration")) {
            if (!take("seconds"))
                return usageError(QStringLiteral("--duration needs seconds"));
            options.durationS = value.toDouble(&ok);
            if (!ok || options.durationS < 0)
                return usageError(QStringLiteral("--duration needs seconds"));
        } else if (a == QLatin1String("--live")) {
            if (!take("backend"))
                return usageError(QStringLiteral("--live needs virtual, socketcan or controlcan"));
            // Lowercased so "--live SocketCAN" matches, while the error message shows the value as
            // it was typed.
            options.liveBackend = value.toLower();
            static const QStringList backends = {QStringLiteral("virtual"), QStringLiteral("socketcan"),
                                                 QStringLiteral("controlcan")};
            if (!backends.contains(options.liveBackend))
                return usageError(QStringLiteral("unknown live source %1").arg(value));
        } else if (a == QLatin1String("--device")) {
            if (!take("index"))
                return usageError(QStringLiteral("--device needs an index"));
            options.deviceIndex = value.toInt(&ok);
            if (!ok || options.deviceIndex < 0)
                return usageError(QStringLiteral("--device needs an index of 0 or more"));
        } else if (a == QLatin1String("--bitrate")) {
            if (!take("kbps"))
                return usageError(QStringLiteral("--bitrate needs kbit/s"));
            options.bitrateKbps = value.toInt(&ok);
            if (!ok || options.bitrateKbps <= 0)
                return usageError(QStringLiteral("--bitrate needs kbit/s"));
        } else if (a == QLatin1String("--driver")) {
            if (!take("path"))
                return usageError(QStringLiteral("--driver needs a path"));
            options.driverPath = value;
        } else if (a == QLatin1String("--vcan-port")) {
            if (!take("port"))
                return usageError(QStringLiteral("--vcan-port needs a port"));
            // The range is checked on the unsigned value before narrowing, so 70000 is refused
            // instead of wrapping to 4464 in the quint16.
            const uint port = value.toUInt(&ok);
            if (!ok || port == 0 || port > 65535)
                return usageError(QStringLiteral("--vcan-port needs a port number"));
            options.vcanPort = quint16(port);
        } else if (a == QLatin1String("--server")) {
            // An empty name given as "--server ''" is refused the same way as a missing one.
            if (!take("name") || value.isEmpty())
                return usageError(QStringLiteral("--server needs a name"));
            options.serverName = value;
        } else if (a == QLatin1String("--connect-timeout")) {
            if (!take("seconds"))
                return usageError(QStringLiteral("--connect-timeout needs seconds"));
            const double seconds = value.toDouble(&ok);
            if (!ok || seconds < 0)
                return usageError(QStringLiteral("--connect-timeout needs seconds"));
            // Seconds become milliseconds truncated to int: 2.5 gives 2500, and 0 is allowed.
            options.connectTimeoutMs = int(seconds * 1000);
        } else if (a == QLatin1String("--progress")) {
            progressForced = true;
        } else if (a == QLatin1String("-q") || a == QLatin1String("--quiet")) {
            options.quiet = true;
        } else if (a == QLatin1String("-v") || a == QLatin1String("--verbose")) {
            // Already handled before the loop; skipped here so it does not reach the
            // unknown-option branch.
            continue;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return usageError(QStringLiteral("unknown option %1").arg(a));
        } else if (options.file.isEmpty()) {
            options.file = a;
        } else {
            return usageError(QStringLiteral("more than one capture file"));
        }
    }
    // Exactly one source is required: both empty or both set fails, and the message picks
    // whichever case happened.
    if (options.file.isEmpty() == options.liveBackend.isEmpty())
        return usageError(options.file.isEmpty()
                              ? QStringLiteral("give a capture file or --live BACKEND")
                              : QStringLiteral("a capture file and --live exclude each other"));
    // --quiet overrides both the terminal default and an explicit --progress.
    options.progress = !options.quiet && (options.progress || progressForced);

    // Ctrl+C and SIGTERM end the session cleanly: frames already written still reach Kestrel.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        // The handlers are installed only when the socketpair exists, so onSignal never writes to
        // a descriptor of -1; otherwise the default termination stays in place.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    // With SIGPIPE ignored, writing to a socket that Kestrel has closed returns an error the
    // session can report, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The session lives on main's stack until main returns; the notifier lambda below captures it
    // by reference.
    CollectorSession session(options);
    QSocketNotifier *notifier = nullptr;
    if (signalPipe[0] >= 0) {
        // Parented to app, so it is deleted together with the application object.
        notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        // The session is the context object, so the connection goes away with it. Reading one byte
        // drains this signal's wakeup so the notifier does not fire again for it, and stop(true)
        // marks the run as interrupted.
        QObject::connect(notifier, &QSocketNotifier::activated, &session, [&session] {
            char byte = 0;
            const ssize_t got = ::read(signalPipe[0], &byte, 1);
            Q_UNUSED(got)
            session.stop(true);
        });
    }
    // The session's exit code ends the event loop and becomes the value of app.exec().
    QObject::connect(&session, &CollectorSession::finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    // When start fails, its exit code is returned without entering the event loop.
    if (!session.start())
        return session.exitCode();
    return app.exec();
}
