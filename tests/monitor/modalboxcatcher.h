#ifndef MODALBOXCATCHER_H
#define MODALBOXCATCHER_H

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Closes every message box that pops up while it lives (modal or not) and keeps title and text,
// so code paths that end in a box can run inside a test.
class ModalBoxCatcher : public QObject
{
public:
    ModalBoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] { sweep(); });
        timer.start(5);
    }
    ~ModalBoxCatcher() override { sweep(); }

    // Closes boxes that are open now (non-modal boxes do not block, so tests call this directly).
    void sweep()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            titles << box->windowTitle();
            texts << box->text();
            box->done(0);
            box->hide();
        }
    }

    QStringList titles;
    QStringList texts;

private:
    QTimer timer;
};

#endif // MODALBOXCATCHER_H
