// SPDX-License-Identifier: MIT
#pragma once

// How a widget of the panel gets a screen-reader face of its own. Qt asks each
// installed factory, newest first, for an interface by the object's class
// name; the first that answers wins. Each face installs its factory once per
// process, from the first widget that needs it, so nothing else has to know
// about it.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QObject>
#include <QString>

namespace lmx {

// Takes objects of exactly class Widget: Qt asks about a subclass by its own
// name.
template <typename Widget> bool isExactly(const QString& className, QObject* /*object*/) {
    return className == QLatin1String(Widget::staticMetaObject.className());
}

// Gives every object that Accepts takes an Interface made from it. Safe to call
// more than once.
template <typename Interface, typename Widget,
          bool (*Accepts)(const QString&, QObject*) = isExactly<Widget>>
void installAccessibleFactory() {
    static const bool installed =
        (QAccessible::installFactory(
             [](const QString& className, QObject* object) -> QAccessibleInterface* {
                 return Accepts(className, object) ? new Interface(static_cast<Widget*>(object))
                                                   : nullptr;
             }),
         true);
    Q_UNUSED(installed);
}

// A widget announced by a text that it shows or holds (Text, a const member
// function) rather than by a name set on it, with the given role.
template <typename Widget, QAccessible::Role Role, auto Text>
class NamedByText : public QAccessibleWidget {
public:
    explicit NamedByText(Widget* widget)
        : QAccessibleWidget(widget, Role) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return (static_cast<const Widget*>(object())->*Text)();
        }
        return QAccessibleWidget::text(t);
    }
};

} // namespace lmx
