#pragma once

#include <QAbstractButton>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace tallowin::test {

// What a screen reader calls the widget: its accessible name, or a button's text when it has none.
inline QString spokenName(const QWidget *widget)
{
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (auto button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    return QString();
}

// Every widget of type T under `parent` whose spoken name starts with `prefix`, in the order they
// were made.
template <typename T>
QList<T *> namedStartingWith(const QObject &parent, const QString &prefix)
{
    QList<T *> found;
    for (T *widget : parent.findChildren<T *>()) {
        if (spokenName(widget).startsWith(prefix))
            found.append(widget);
    }
    return found;
}

// The one widget of type T under `parent` with that spoken name. None, or more than one, stops the
// test run: a test must never go on with another widget than the one it meant.
template <typename T>
T *named(const QObject &parent, const QString &name)
{
    QList<T *> found;
    for (T *widget : parent.findChildren<T *>()) {
        if (spokenName(widget) == name)
            found.append(widget);
    }
    if (found.size() != 1)
        qFatal("%lld widgets of type %s named \"%s\" (one expected)", qlonglong(found.size()),
               T::staticMetaObject.className(), qPrintable(name));
    return found.first();
}

} // namespace tallowin::test
