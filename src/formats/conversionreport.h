#ifndef CONVERSIONREPORT_H
#define CONVERSIONREPORT_H

#include <QString>
#include <QStringList>

class QFile;

// What a conversion tells its caller beside success: why it failed, and which parts of the input it left
// out or changed. The tabs show it in their closing box, kestrel-convert on standard error.
class ConversionReport
{
public:
    enum Failure {
        NoFailure,
        InputUnreadable,  // the input file cannot be opened or read
        InputDamaged,     // the input's content ends the conversion (what was written stays)
        OutputFolder,     // the output's folder is missing and cannot be created
        OutputUnopenable, // the output file cannot be created
        OutputUnwritable, // writing the output failed (disk full, ...)
        Stopped           // the user stopped it
    };

    // At most this many warnings are kept; the rest are only counted.
    static constexpr int MaxKeptWarnings = 100;

    bool failed() const { return failureKind != NoFailure; }
    Failure failure() const { return failureKind; }
    QString path() const { return failurePath; }
    QString detail() const { return failureDetail; }
    // The first failure is the one reported.
    void fail(Failure failure, const QString &path, const QString &detail = QString());

    void warn(const QString &text);
    QStringList warnings() const { return kept; }
    int warningCount() const { return count; }

    // The failure in one Chinese sentence for the tabs' boxes, empty without one.
    QString failureText() const;
    // The warnings for a box: the first few, then how many more there are.
    QString warningsText(int shown = 10) const;

    // Opens path for writing (truncating), creating its missing folders first; on failure the report says
    // why and false is returned.
    static bool openOutput(QFile &file, ConversionReport *report);
    // Records a failed write or close of an output opened by openOutput; true when the file is fine.
    static bool checkOutput(QFile &file, bool writesOk, ConversionReport *report);

private:
    Failure failureKind = NoFailure;
    QString failurePath;
    QString failureDetail;
    QStringList kept;
    int count = 0;
};

#endif // CONVERSIONREPORT_H
