#ifndef BOXANSWERER_H
#define BOXANSWERER_H

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace TestSupport
{

// Answers every modal message box while it lives: records "title|text" and presses the next
// queued button (Ok when none is queued).
class BoxAnswerer : public QObject
{
public:
    QStringList seen;
    QList<QMessageBox::StandardButton> answers;

    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle() + QLatin1Char('|') + box->text();
            const QMessageBox::StandardButton a = answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
            box->button(a)->click();
        });
        timer.start(10);
    }

private:
    QTimer timer;
};

} // namespace TestSupport

#endif // BOXANSWERER_H
