#ifndef LOGCONTROLWINDOW_H
#define LOGCONTROLWINDOW_H

#include <QTimer>
#include <QVector>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The log manager's window: the tail of the program's log file, filtered by level (and text), kept
// up to date while it is shown, and a button that opens the folder of the log.
class LogControlWindow : public QWidget
{
    Q_OBJECT
public:
    // Levels as the log lines name them ("%{type}" of the message pattern).
    enum Level { Debug = 0, Info = 1, Warning = 2, Critical = 3, Fatal = 4 };
    // Most of the file shown: its last MaxTailBytes.
    static constexpr qint64 MaxTailBytes = 4 * 1024 * 1024;
    static constexpr int MaxLines = 50000;
    static constexpr int RefreshMs = 1000;

    // The program's log: the application property "kestrelLogFile", else "Logs/kestrel.log".
    static QString logFilePath();
    // The level a line names (third word: "2024-05-01 12:00:00.123 warning ..."); -1 for none.
    static int levelOfLine(const QString &line);

    explicit LogControlWindow(const QString &logPath, QWidget *parent = nullptr);

public slots:
    void reload();
    void doRefreshTimeout();
    void openLogFolder();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Line {
        int level;
        QString text;
    };

    void readFrom(qint64 offset, bool skipPartialFirst);
    void appendLines(const QByteArray &bytes);
    void refill();
    bool passes(const Line &line) const;

    QString path;
    QComboBox *levelComboBox;
    QLineEdit *filterLineEdit;
    QPlainTextEdit *logTextEdit;
    QLabel *pathLabel;
    QTimer refreshTimer;
    QVector<Line> lines;
    QByteArray partial; // a line still being written
    qint64 offset = 0;
    int lastLevel = Info;
};

#endif // LOGCONTROLWINDOW_H
