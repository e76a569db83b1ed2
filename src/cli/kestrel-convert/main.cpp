// kestrel-convert: BLF to ASC/CSV, DBC to CSV, C headers from signal CSV and UDS image extraction from the
// command line. The files written are those of the GUI tabs: both call the same conversion classes.

#include "formats/blfconverter.h"
#include "formats/ccodegenerator.h"
#include "formats/conversionreport.h"
#include "formats/dbccsvwriter.h"
#include "formats/udspackageextractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTextCodec>

#include <cstdio>
#include <unistd.h>

namespace
{

// Printed on standard output for -h and --help, and on standard error (with status 2) when no
// arguments are given.
const char Usage[] =
    "Usage: kestrel-convert COMMAND INPUT [options]\n"
    "\n"
    "Commands:\n"
    "  blf2asc INPUT.blf       BLF log to <dir>/<name>.asc\n"
    "  blf2csv INPUT.blf       BLF log to <dir>/<name>.csv\n"
    "  dbc2csv INPUT.dbc       DBC to <dir>/<file>.csv (play format) or <dir>/<file>-Detail.csv (--detail)\n"
    "  struct-code INPUT.csv   detailed signal CSV to <dir>/<file>-STRUCT_CODE.h\n"
    "  msgv2-code INPUT.csv    detailed signal CSV to <dir>/<file>-MSGV2_CODE.h\n"
    "  uds-extract INPUT       CAN capture (CSV/ASC/TXT) to the UDS image <dir>/<file>-UDS_UPG.bin\n"
    "\n"
    "Options:\n"
    "  -d, --dir DIR           output directory (default: the input file's directory)\n"
    "  --detail                dbc2csv: one row per signal instead of one row per message\n"
    "  --fill HEX              dbc2csv play format: data bytes (default \"01 02 03 04 05 06 07 08\")\n"
    "  --codec NAME            text encoding of the DBC or signal CSV and of the file written: GBK "
    "(default)\n"
    "                          or UTF-8\n"
    "  --ignore-breaks         uds-extract: go on past sequence breaks instead of stopping\n"
    "  -q, --quiet             no progress display\n"
    "  -v, --verbose           the conversion's log on standard error\n"
    "  -h, --help              this text\n"
    "\n"
    "An existing output file is overwritten without asking; a missing output directory is created.\n"
    "Exit status 0 on success; otherwise non-zero with a one-line reason on standard error.\n"
    "Input left out (for example a message with a DLC outside 0 to 64, or a signal that cannot become C)\n"
    "is named in a warning line on standard error. The output file's path is printed on standard output.\n";

// Kept at file scope because showProgress is handed to the conversions as a plain callback; it is
// set from isatty and cleared by -q.
bool progressShown = true;
// A value of -1 means nothing has been printed yet, so endProgress has nothing to erase.
int lastPercent = -1;

// A non-positive total is ignored, which also avoids dividing by zero. The percentage is clamped:
// done 1 of 3 gives 33, and done 150 of 100 gives 100. The line is redrawn in place with "\r" only
// when the whole percentage changes.
void showProgress(qint64 done, qint64 total)
{
    if (!progressShown || total <= 0)
        return;
    const int percent = int(qBound<qint64>(0, done * 100 / total, 100));
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    std::fprintf(stderr, "\r%3d%%", percent);
    std::fflush(stderr);
}

// Five spaces cover the widest output of "%3d%%", which is "100%". lastPercent is reset so that a
// later progress display starts fresh.
void endProgress()
{
    if (progressShown && lastPercent >= 0)
        std::fprintf(stderr, "\r     \r");
    lastPercent = -1;
}

// Clears the progress line first so the reason does not land after a percentage, then returns exit
// status 1.
int failWith(const QString &reason)
{
    endProgress();
    std::fprintf(stderr, "kestrel-convert: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

// The reason of a failed conversion in one line.
QString failureReason(const ConversionReport &report, const QString &fallback)
{
    // The fallback is used only when the report records no failure, that is, when the call failed
    // without filling it in. Every other case is a template whose %1 becomes report.path(), with
    // ": detail" appended when there is one. For example, OutputUnopenable with the path
    // /tmp/a.csv gives "cannot create /tmp/a.csv".
    QString text;
    switch (report.failure()) {
    case ConversionReport::NoFailure:
        return fallback;
    case ConversionReport::InputUnreadable:
        text = QStringLiteral("cannot read %1");
        break;
    case ConversionReport::InputDamaged:
        text = QStringLiteral("damaged input %1 (what was converted before the damage is kept)");
        break;
    case ConversionReport::OutputFolder:
        text = QStringLiteral("cannot create the output directory %1");
        break;
    case ConversionReport::OutputUnopenable:
        text = QStringLiteral("cannot create %1");
        break;
    case ConversionReport::OutputUnwritable:
        text = QStringLiteral("cannot write %1");
        break;
    case ConversionReport::Stopped:
        text = QStringLiteral("stopped %1");
        break;
    }
    text = text.arg(report.path());
    if (!report.detail().isEmpty())
        text += QStringLiteral(": ") + report.detail();
    return text;
}

// Prints every stored warning, then the remainder as a count when warningCount exceeds the stored
// list: 120 counted with 100 stored prints "20 more".
void printWarnings(const ConversionReport &report)
{
    endProgress();
    for (const QString &w : report.warnings())
        std::fprintf(stderr, "kestrel-convert: warning: %s\n", w.toLocal8Bit().constData());
    if (report.warningCount() > report.warnings().size())
        std::fprintf(stderr, "kestrel-convert: warning: %d more\n",
                     report.warningCount() - report.warnings().size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The reason of a failure is one line on standard error; the conversions' log goes there only on request.
    if (!app.arguments().contains(QStringLiteral("-v")) &&
        !app.arguments().contains(QStringLiteral("--verbose")))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Parsing works on a copy without the program name; the -v test above ran on the full list,
    // which makes no difference to its result.
    QStringList args = app.arguments().mid(1);
    // No arguments at all sends the usage text to standard error with status 2, unlike --help.
    if (args.isEmpty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    if (args.contains(QStringLiteral("-h")) || args.contains(QStringLiteral("--help"))) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // The first argument is always taken as the command, even when it looks like an option; it is
    // validated only after the loop.
    const QString command = args.takeFirst();
    QString input;
    QString dir;
    bool detail = false;
    bool ignoreBreaks = false;
    QString fill = QStringLiteral("01 02 03 04 05 06 07 08");
    // This applies to both reading and writing the DBC or signal CSV, and is used unless --codec
    // replaces it.
    QByteArray codec = "GBK";
    progressShown = isatty(fileno(stderr));
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Writes the next argument into *out and advances i; it returns false when the option is
        // the last argument.
        auto value = [&](QString *out) {
            if (i + 1 >= args.size())
                return false;
            *out = args.at(++i);
            return true;
        };
        QString text;
        if (a == QLatin1String("-d") || a == QLatin1String("--dir")) {
            if (!value(&dir))
                return failWith(QStringLiteral("%1 needs a directory").arg(a));
        } else if (a == QLatin1String("--detail")) {
            detail = true;
        } else if (a == QLatin1String("--fill")) {
            if (!value(&fill))
                return failWith(QStringLiteral("--fill needs hex bytes"));
        } else if (a == QLatin1String("--codec")) {
            if (!value(&text))
                return failWith(QStringLiteral("--codec needs GBK or UTF-8"));
            // Uppercased so "utf-8" and "gbk" are accepted; the error message shows the text as
            // typed.
            codec = text.toLatin1().toUpper();
            if (codec != "GBK" && codec != "UTF-8")
                return failWith(QStringLiteral("unknown codec %1 (GBK or UTF-8)").arg(text));
        } else if (a == QLatin1String("--ignore-breaks")) {
            ignoreBreaks = true;
        } else if (a == QLatin1String("-v") || a == QLatin1String("--verbose")) {
            continue;
        } else if (a == QLatin1String("-q") || a == QLatin1String("--quiet")) {
            progressShown = false;
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return failWith(QStringLiteral("unknown option %1 (see --help)").arg(a));
        } else if (input.isEmpty()) {
            input = a;
        } else {
            return failWith(QStringLiteral("more than one input file (see --help)"));
        }
    }
    // Checked after option parsing, so an unknown option is reported before an unknown command.
    static const QStringList commands = {QStringLiteral("blf2asc"),    QStringLiteral("blf2csv"),
                                         QStringLiteral("dbc2csv"),    QStringLiteral("struct-code"),
                                         QStringLiteral("msgv2-code"), QStringLiteral("uds-extract")};
    if (!commands.contains(command))
        return failWith(QStringLiteral("unknown command %1 (see --help)").arg(command));
    if (input.isEmpty())
        return failWith(QStringLiteral("%1 needs an input file").arg(command));
    // The GUI builds output names from "/"-separated paths; do the same here.
    input = QDir::fromNativeSeparators(input);
    // The input must exist and be a regular file, so a directory is refused here rather than
    // inside a conversion.
    if (!QFileInfo::exists(input) || !QFileInfo(input).isFile())
        return failWith(QStringLiteral("input file does not exist: %1").arg(input));
    // Without -d, output goes next to the input, using its absolute directory.
    if (dir.isEmpty())
        dir = QFileInfo(input).absolutePath();
    dir = QDir::fromNativeSeparators(dir);
    // A trailing slash is dropped so that output paths do not get "//"; the size test keeps a bare
    // "/" intact.
    if (dir.endsWith(QLatin1Char('/')) && dir.size() > 1)
        dir.chop(1);

    // The fill pattern is validated only for the play format, and before any file is written.
    if (command == QLatin1String("dbc2csv") && !detail && !DbcCsvWriter::isFillPattern(fill))
        return failWith(
            QStringLiteral("--fill needs whole hex byte pairs, e.g. \"01 02 03 04 05 06 07 08\""));

    QString output;
    bool ok = false;
    ConversionReport report;
    if (command == QLatin1String("blf2asc") || command == QLatin1String("blf2csv")) {
        const int format =
            command == QLatin1String("blf2asc") ? BlfConverter::AscFormat : BlfConverter::CsvFormat;
        output = BlfConverter::outputPath(format, input, dir);
        // The BLF and DBC conversions report success as a return value of 0, while the code
        // generators and the extractor return a bool.
        ok = BlfConverter::run(format, input, output, showProgress, &report) == 0;
        if (!ok)
            return failWith(QStringLiteral("conversion failed: ") +
                            failureReason(report, QStringLiteral("unreadable or damaged BLF")));
    } else if (command == QLatin1String("dbc2csv")) {
        DbcCsvWriter::Options options;
        options.codec = codec;
        options.fillPattern = fill;
        output =
            detail ? DbcCsvWriter::detailOutputPath(input, dir) : DbcCsvWriter::playOutputPath(input, dir);
        ok = (detail ? DbcCsvWriter::convertDetail(input, output, options, showProgress, &report)
                     : DbcCsvWriter::convertPlay(input, output, options, showProgress, &report)) == 0;
        if (!ok)
            return failWith(
                QStringLiteral("conversion failed: ") +
                failureReason(report, QStringLiteral("cannot read %1 or write %2").arg(input, output)));
    } else if (command == QLatin1String("struct-code") || command == QLatin1String("msgv2-code")) {
        CCodeGenerator::Options options;
        options.codec = codec;
        const bool structForm = command == QLatin1String("struct-code");
        output = structForm ? CCodeGenerator::structOutputPath(input, dir)
                            : CCodeGenerator::msgv2OutputPath(input, dir);
        ok = structForm ? CCodeGenerator::structCode(input, output, options, showProgress, &report)
                        : CCodeGenerator::msgv2Code(input, output, options, showProgress, &report);
        if (!ok)
            return failWith(
                QStringLiteral("code generation failed: ") +
                failureReason(report, QStringLiteral("cannot read %1 or write %2").arg(input, output)));
    } else {
        // Called at each sequence break: the callback stores the break's text and returns
        // ignoreBreaks, so extraction goes on past the break only with --ignore-breaks.
        output = UdsPackageExtractor::outputPath(input, dir);
        QString breakText;
        ok = UdsPackageExtractor::extract(
            input, output, showProgress,
            [&](const QString &text) {
                breakText = text;
                return ignoreBreaks;
            },
            &report);
        // A failure after a recorded break is reported as a stop at that break. Newlines are
        // flattened and the text is cut before the first "选择"; when that marker is absent, indexOf
        // gives -1 and left(-1) keeps the whole text.
        if (!ok && !breakText.isEmpty()) {
            breakText.replace(QLatin1Char('\n'), QLatin1Char(' '));
            return failWith(QStringLiteral("stopped at a sequence break: %1 (use --ignore-breaks to go on)")
                                .arg(breakText.left(breakText.indexOf(QStringLiteral("选择"))).trimmed()));
        }
        if (!ok)
            return failWith(
                QStringLiteral("extraction failed: ") +
                failureReason(report, QStringLiteral("cannot read %1 or write %2").arg(input, output)));
    }
    // Warnings are printed only on success, since every failure path returns through failWith
    // first. The output path is the only line written to standard output.
    printWarnings(report);
    std::printf("%s\n", output.toLocal8Bit().constData());
    return 0;
}
