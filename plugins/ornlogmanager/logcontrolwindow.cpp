/*
 * Shows the tail of a log file in a read-only text view, filtered by a minimum level and by text
 * matched regardless of case. reload reads at most the last MaxTailBytes into lines, each tagged
 * with a level, and refill rebuilds the text from them. While the window is shown, a timer calls
 * doRefreshTimeout, which reads only the bytes past offset and appends the new lines that pass the
 * filter. appendLines holds an unfinished last line in partial until its newline arrives. A file
 * that gets smaller than offset is reloaded from scratch.
 */
#include "logcontrolwindow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

const char LogProperty[] = "kestrelLogFile";
const char DefaultLog[] = "Logs/kestrel.log";

} // namespace

QString LogControlWindow::logFilePath()
{
    // Without an application object, or with the property empty, the default relative path is
    // resolved against the current working directory.
    const QString configured = qApp ? qApp->property(LogProperty).toString() : QString();
    return configured.isEmpty() ? QFileInfo(QLatin1String(DefaultLog)).absoluteFilePath() : configured;
}

// Skips two space-separated words and compares the third exactly, so case matters: "d t warning
// text" gives Warning. A line with fewer than two spaces, or an unknown word, gives -1.
int LogControlWindow::levelOfLine(const QString &line)
{
    // Date, time, then the level word.
    int start = 0;
    for (int word = 0; word < 2; ++word) {
        start = line.indexOf(QLatin1Char(' '), start);
        if (start < 0)
            return -1;
        // Moves past the space just found, so the next search starts inside the following word.
        ++start;
    }
    // With no space after the level word, the rest of the line is the word.
    const int end = line.indexOf(QLatin1Char(' '), start);
    const QStringRef type = line.midRef(start, end < 0 ? -1 : end - start);
    if (type == QLatin1String("debug"))
        return Debug;
    if (type == QLatin1String("info"))
        return Info;
    if (type == QLatin1String("warning"))
        return Warning;
    if (type == QLatin1String("critical"))
        return Critical;
    if (type == QLatin1String("fatal"))
        return Fatal;
    return -1;
}

LogControlWindow::LogControlWindow(const QString &logPath, QWidget *parent) : QWidget(parent), path(logPath)
{
    setObjectName(QStringLiteral("logControlWindow"));
    setWindowTitle(QStringLiteral("日志管理"));
    resize(900, 560);

    levelComboBox = new QComboBox(this);
    levelComboBox->setObjectName(QStringLiteral("levelComboBox"));
    // Each item's data is the minimum level that passes. "All" uses Debug, so every level shows.
    // Fatal has no item of its own but passes every choice.
    levelComboBox->addItem(QStringLiteral("全部"), int(Debug));
    levelComboBox->addItem(QStringLiteral("信息"), int(Info));
    levelComboBox->addItem(QStringLiteral("警告"), int(Warning));
    levelComboBox->addItem(QStringLiteral("严重"), int(Critical));
    levelComboBox->setToolTip(QStringLiteral("只显示该级别及以上的日志"));
    filterLineEdit = new QLineEdit(this);
    filterLineEdit->setObjectName(QStringLiteral("filterLineEdit"));
    filterLineEdit->setPlaceholderText(QStringLiteral("查找文字"));
    filterLineEdit->setClearButtonEnabled(true);
    auto *refreshButton = new QPushButton(QStringLiteral("刷新"), this);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    auto *openFolderButton = new QPushButton(QStringLiteral("打开日志文件夹"), this);
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    logTextEdit = new QPlainTextEdit(this);
    logTextEdit->setObjectName(QStringLiteral("logTextEdit"));
    logTextEdit->setReadOnly(true);
    logTextEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view drops its oldest blocks beyond MaxLines, the same cap appendLines keeps on lines.
    logTextEdit->setMaximumBlockCount(MaxLines);
    pathLabel = new QLabel(QDir::toNativeSeparators(path), this);
    pathLabel->setObjectName(QStringLiteral("pathLabel"));
    pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("级别："), this));
    top->addWidget(levelComboBox);
    top->addWidget(filterLineEdit, 1);
    top->addWidget(refreshButton);
    top->addWidget(openFolderButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(logTextEdit, 1);
    layout->addWidget(pathLabel);

    // A change of level or text rebuilds the view from the lines in memory without reading the
    // file. Only the button rereads it.
    connect(levelComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &LogControlWindow::refill);
    connect(filterLineEdit, &QLineEdit::textChanged, this, &LogControlWindow::refill);
    connect(refreshButton, &QPushButton::clicked, this, &LogControlWindow::reload);
    connect(openFolderButton, &QPushButton::clicked, this, &LogControlWindow::openLogFolder);
    // The timer is started and stopped by the show and hide events, so a hidden window reads
    // nothing.
    refreshTimer.setInterval(RefreshMs);
    connect(&refreshTimer, &QTimer::timeout, this, &LogControlWindow::doRefreshTimeout);
}

void LogControlWindow::showEvent(QShowEvent *event)
{
    refreshTimer.start();
    QWidget::showEvent(event);
}

void LogControlWindow::hideEvent(QHideEvent *event)
{
    refreshTimer.stop();
    QWidget::hideEvent(event);
}

void LogControlWindow::reload()
{
    // lastLevel goes back to Info, so continuation lines read before any line that names a level
    // count as Info.
    lines.clear();
    partial.clear();
    lastLevel = Info;
    QFile file(path);
    const qint64 size = file.exists() ? file.size() : 0;
    offset = 0;
    // Only a file larger than MaxTailBytes starts inside it, and then the cut first line is
    // dropped. Example: a 5 MiB file is read from 1 MiB on. A missing file reads from 0, fails to
    // open and leaves an empty view.
    readFrom(qMax<qint64>(0, size - MaxTailBytes), size > MaxTailBytes);
    refill();
}

void LogControlWindow::doRefreshTimeout()
{
    QFileInfo info(path);
    if (!info.exists())
        return;
    // A size below what was already read means the file was cut or replaced, so everything is read
    // again.
    if (info.size() < offset) {
        reload(); // a new file was started
        return;
    }
    if (info.size() == offset)
        return;
    // Lines from this index on are the ones this read added.
    const int before = lines.size();
    readFrom(offset, false);
    // Append what is new and shown, without rebuilding the view.
    QStringList shown;
    for (int i = before; i < lines.size(); ++i) {
        if (passes(lines.at(i)))
            shown.append(lines.at(i).text);
    }
    if (!shown.isEmpty()) {
        QScrollBar *bar = logTextEdit->verticalScrollBar();
        // Follows the end only when the user was already at the bottom. A view scrolled up stays
        // where it is.
        const bool atEnd = bar->value() == bar->maximum();
        logTextEdit->appendPlainText(shown.join(QLatin1Char('\n')));
        if (atEnd)
            bar->setValue(bar->maximum());
    }
}

// Reads at most MaxTailBytes from the given position and moves offset to the end of what was read,
// so a larger growth is read over several timer ticks.
void LogControlWindow::readFrom(qint64 from, bool skipPartialFirst)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // If the file can't be opened, offset goes back to 0, so the next tick reads the file
        // again from its start.
        offset = 0;
        return;
    }
    file.seek(from);
    QByteArray bytes = file.read(MaxTailBytes);
    offset = from + bytes.size();
    if (skipPartialFirst) {
        const int newline = bytes.indexOf('\n');
        bytes = newline < 0 ? QByteArray() : bytes.mid(newline + 1);
    }
    appendLines(bytes);
}

void LogControlWindow::appendLines(const QByteArray &bytes)
{
    // The leftover line is put in front of the new bytes, and everything after the last newline is
    // kept back. Example: "a\nb" yields the line "a" and keeps "b". With no newline at all, the
    // whole text is kept back and no line is added.
    QByteArray text = partial + bytes;
    const int lastNewline = text.lastIndexOf('\n');
    partial = text.mid(lastNewline + 1);
    text.truncate(lastNewline + 1);
    for (const QByteArray &raw : text.split('\n')) {
        // Blank lines and the empty piece after the final newline are skipped.
        if (raw.isEmpty())
            continue;
        QString line = QString::fromUtf8(raw);
        // Drops the carriage return of a line that ends in CRLF.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int level = levelOfLine(line);
        if (level >= 0)
            lastLevel = level; // lines of a multi-line message keep the level of its first line
        lines.append({lastLevel, line});
    }
    // Keeps only the newest MaxLines lines.
    if (lines.size() > MaxLines)
        lines.remove(0, lines.size() - MaxLines);
}

bool LogControlWindow::passes(const Line &line) const
{
    // A line must be at or above the level chosen in the box, and then contain the text if any
    // text is given.
    if (line.level < levelComboBox->currentData().toInt())
        return false;
    const QString needle = filterLineEdit->text();
    return needle.isEmpty() || line.text.contains(needle, Qt::CaseInsensitive);
}

void LogControlWindow::refill()
{
    QStringList shown;
    for (const Line &line : qAsConst(lines)) {
        if (passes(line))
            shown.append(line.text);
    }
    logTextEdit->setPlainText(shown.join(QLatin1Char('\n')));
    // After a rebuild the view always shows the newest lines.
    logTextEdit->verticalScrollBar()->setValue(logTextEdit->verticalScrollBar()->maximum());
}

void LogControlWindow::openLogFolder()
{
    const QString folder = QFileInfo(path).absolutePath();
    // Creates the folder first, so the file browser can open it even before any log is written.
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
