#ifndef NOTICEBOX_H
#define NOTICEBOX_H

#include <QMessageBox>
#include <QPointer>

namespace NoticeBox
{

// Shows text in the caller's one message box, made on first use as a child of parent: not modal, so
// the traffic and the window go on while it is up, and reused, so repeated failures never stack boxes.
QMessageBox *show(QPointer<QMessageBox> &box, QWidget *parent, QMessageBox::Icon icon, const QString &title,
                  const QString &text, const QString &objectName = QString());

} // namespace NoticeBox

#endif // NOTICEBOX_H
