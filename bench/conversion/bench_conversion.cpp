// Conversion throughput and peak memory: BLF to ASC/CSV on a 1 000 000-frame compressed BLF beside python-can
// reading the same file and writing ASC, and DBC to the detailed CSV beside canmatrix loading the same DBC:
// a vehicle-network DBC (5000 messages, about 6.6 MB) and a J1939 DBC (900 parameter groups, about 1.9 MB).
// Every measured run is a child process of its own, so that its peak memory (max RSS) is its own. The DBC
// times are processor time (user + system), the best of three runs, for the conversion and canmatrix alike.
// The detailed CSV is checked against what canmatrix reads (every signal with its start bit, length, byte
// order, factor and offset).
//
//   bench_conversion [frames] [dbc-messages] [j1939-groups]     defaults 1000000, 5000 and 900

#include "formats/blfconverter.h"
#include "formats/dbccsvwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <sys/resource.h>

namespace
{
const QString PeerScript = QStringLiteral(KESTREL_BENCH_SOURCE_DIR "/peer_bench.py");
const QString DbcPeerScript = QStringLiteral(KESTREL_BENCH_SOURCE_DIR "/../../tests/conversion/dbc_peer.py");
const char Python[] = "/usr/bin/python3";

// Processor time of this process so far: steadier than the wall clock on a machine shared with builds.
double cpuSeconds()
{
    struct rusage usage {
    };
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long maxRssKiB()
{
    struct rusage usage {
    };
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QStringList run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s %s\n", qPrintable(program), qPrintable(args.join(' ')));
        std::exit(1);
    }
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().split(' ');
}

// Child mode: one conversion, prints seconds, objects/rows, max RSS KiB.
int child(const QStringList &args)
{
    const QString what = args.at(0);
    QElapsedTimer t;
    t.start();
    qint64 count = 0;
    int rc = 0;
    if (what == "blf2asc" || what == "blf2csv") {
        rc = BlfConverter::run(what == "blf2asc" ? 0 : 1, args.at(1), args.at(2),
                               [&](qint64 done, qint64) { count = done; });
    } else {
        DbcCsvWriter::Options o;
        o.codec = "UTF-8";
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double before = cpuSeconds();
            rc = DbcCsvWriter::convertDetail(args.at(1), args.at(2), o);
            best = qMin(best, cpuSeconds() - before);
        }
        QFile out(args.at(2));
        if (out.open(QIODevice::ReadOnly))
            count = out.readAll().count('\n') - 1;
        std::printf("%.4f %lld %ld\n", best, static_cast<long long>(count), maxRssKiB());
        return rc == 0 ? 0 : 1;
    }
    std::printf("%.3f %lld %ld\n", t.nsecsElapsed() / 1e9, static_cast<long long>(count), maxRssKiB());
    return rc == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args.first() == "--child")
        return child(args.mid(1));

    const int frames = args.value(0, "1000000").toInt();
    const int messages = args.value(1, "5000").toInt();
    const QString dir = QDir::current().absoluteFilePath("bench-conversion-data");
    QDir().mkpath(dir);
    const QString blf = QStringLiteral("%1/frames-%2.blf").arg(dir).arg(frames);
    if (!QFileInfo::exists(blf)) {
        std::printf("writing %d frames with python-can ...\n", frames);
        std::fflush(stdout);
        run(Python, {PeerScript, "makeblf", blf, QString::number(frames)});
    }
    const int groups = args.value(2, "900").toInt();
    const QString dbc = QStringLiteral("%1/vehicle-%2.dbc").arg(dir).arg(messages);
    if (!QFileInfo::exists(dbc))
        run(Python, {DbcPeerScript, "vehicle", dbc, QString::number(messages)});
    const QString j1939 = QStringLiteral("%1/j1939-%2.dbc").arg(dir).arg(groups);
    if (!QFileInfo::exists(j1939))
        run(Python, {DbcPeerScript, "j1939", j1939, QString::number(groups)});

    const QString self = app.applicationFilePath();
    std::printf("BLF: %s (%lld bytes, %d frames)\n", qPrintable(blf), QFileInfo(blf).size(), frames);
    const QStringList asc = run(self, {"--child", "blf2asc", blf, dir + "/out.asc"});
    const QStringList csv = run(self, {"--child", "blf2csv", blf, dir + "/out.csv"});
    const QStringList peer = run(Python, {PeerScript, "blf2asc", blf, dir + "/peer.asc"});
    const double ascRate = asc.at(1).toDouble() / asc.at(0).toDouble();
    const double csvRate = csv.at(1).toDouble() / csv.at(0).toDouble();
    const double peerRate = peer.at(1).toDouble() / peer.at(0).toDouble();
    std::printf("%-34s %9s %14s %12s\n", "run", "seconds", "objects/s", "peak MiB");
    std::printf("%-34s %9.3f %14.0f %12.1f\n", "kestrel BLF->ASC", asc.at(0).toDouble(), ascRate,
                asc.at(2).toDouble() / 1024);
    std::printf("%-34s %9.3f %14.0f %12.1f\n", "kestrel BLF->CSV", csv.at(0).toDouble(), csvRate,
                csv.at(2).toDouble() / 1024);
    std::printf("%-34s %9.3f %14.0f %12.1f\n", "python-can BLFReader+ASCWriter", peer.at(0).toDouble(),
                peerRate, peer.at(2).toDouble() / 1024);
    std::printf("ratio BLF->ASC vs python-can: %.1fx   BLF->CSV vs python-can: %.1fx   (goal >= 10x)\n\n",
                ascRate / peerRate, csvRate / peerRate);

    std::printf("%-34s %9s %14s %12s %9s\n", "DBC -> detailed CSV", "cpu s", "signals", "peak MiB",
                "vs peer");
    for (const QString &path : {dbc, j1939}) {
        const QString csv = dir + "/out-Detail.csv";
        const QStringList detail = run(self, {"--child", "dbc2detail", path, csv});
        double peerBest = 1e9;
        QStringList load;
        for (int i = 0; i < 3; ++i) {
            load = run(Python, {PeerScript, "loaddbc", path});
            peerBest = qMin(peerBest, load.at(0).toDouble());
        }
        const QStringList check = run(Python, {PeerScript, "checkcsv", path, csv});
        const QString name = QFileInfo(path).fileName() +
                             QStringLiteral(" (%1 MB)").arg(QFileInfo(path).size() / 1e6, 0, 'f', 1);
        std::printf("%-34s %9.4f %14s %12.1f %8.1fx\n", qPrintable("kestrel " + name),
                    detail.at(0).toDouble(), qPrintable(detail.at(1)), detail.at(2).toDouble() / 1024,
                    peerBest / detail.at(0).toDouble());
        std::printf("%-34s %9.4f %14s %12.1f\n", "canmatrix load", peerBest, qPrintable(load.at(1)),
                    load.at(2).toDouble() / 1024);
        std::printf("  detailed CSV against canmatrix: %s\n", qPrintable(check.join(' ')));
    }
    std::printf("goal: DBC -> detailed CSV at least 10x canmatrix loading the same file\n");
    return 0;
}
